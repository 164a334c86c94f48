#pragma once

#include <QLoggingCategory>

// The take-over's one logging category, "tessaro.takeover", for the reading and the swap alike.
Q_DECLARE_LOGGING_CATEGORY(lcTakeOver)
