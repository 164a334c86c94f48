#pragma once

#include <QIcon>

// The program's icon at every size the build drew from icon/tessaro.svg.
QIcon AppIcon();
