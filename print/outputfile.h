#pragma once

#include <QString>

// Whether another program holds the file open so that it cannot be written over now (a PDF reader that
// shows the last list). Windows enforces such sharing rules; POSIX systems have none, so there it is never
// the case. The answer comes at once: the file is not waited for.
bool HeldOpenElsewhere(const QString &path);
