#pragma once

#include <QtGlobal>
#include <chrono>
#include <optional>

// The processor time a running process has used so far, user and system together; nothing when the
// system does not say.
std::optional<std::chrono::milliseconds> ProcessCpuTime(qint64 pid);
