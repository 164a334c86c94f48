/*
 * The descriptor calls on POSIX, where an interrupted read, write or dup2 is repeated so that
 * callers see only real results.
 */
#include "lowio.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lowio {

// POSIX has no text mode to switch off.
void binaryStdout() {}

bool makePipe(int fds[2])
{
    if (::pipe(fds) != 0)
        return false;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

int duplicate(int fd)
{
    // Takes the lowest free descriptor, closed on exec.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool duplicateTo(int fd, int target)
{
    while (::dup2(fd, target) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

long readSome(int fd, void *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        // 0 means the end of the input, once every write end is closed; -1 is a real error.
        if (n >= 0 || errno != EINTR)
            return long(n);
    }
}

long writeSome(int fd, const void *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::write(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return long(n);
    }
}

long pendingBytes(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? long(n) : -1;
}

void closeFd(int fd)
{
    ::close(fd);
}

} // namespace lowio
