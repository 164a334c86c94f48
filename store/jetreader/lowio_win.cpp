/*
 * Thin wrappers over the Windows C runtime's file descriptor calls, with pipes and stdout in
 * binary mode.
 */
#include "lowio.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace lowio {

void binaryStdout()
{
    // In text mode every \n would go out as \r\n.
    _setmode(_fileno(stdout), _O_BINARY);
}

bool makePipe(int fds[2])
{
    return _pipe(fds, 65536, _O_BINARY | _O_NOINHERIT) == 0;
}

int duplicate(int fd)
{
    return _dup(fd);
}

bool duplicateTo(int fd, int target)
{
    // _dup2 gives 0 on success, not the target descriptor as POSIX dup2 does.
    return _dup2(fd, target) == 0;
}

long readSome(int fd, void *buffer, std::size_t size)
{
    return _read(fd, buffer, unsigned(size));
}

bool writeAll(int fd, const void *buffer, std::size_t size)
{
    const char *p = static_cast<const char *>(buffer);
    while (size > 0) {
        const int n = _write(fd, p, unsigned(size));
        // On failure, earlier chunks may already be written.
        if (n <= 0)
            return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

void closeFd(int fd)
{
    _close(fd);
}

} // namespace lowio
