#pragma once

// The C runtime's descriptor calls, which Windows spells with a leading underscore. One file per
// platform, chosen by CMake.

#include <cstddef>

namespace lowio {

// Standard output as bytes: text mode would turn every line end into CR LF and the field lengths would
// no longer match.
void binaryStdout();

// A pipe that a child process does not inherit; false when none can be made.
bool makePipe(int fds[2]);
int duplicate(int fd);
bool duplicateTo(int fd, int target);
long readSome(int fd, void *buffer, std::size_t size);
long writeSome(int fd, const void *buffer, std::size_t size);
// The bytes waiting in a pipe, left there; -1 when it cannot be asked.
long pendingBytes(int fd);
void closeFd(int fd);

} // namespace lowio
