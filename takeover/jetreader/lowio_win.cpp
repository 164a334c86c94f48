/*
 * The same calls on the Windows C runtime, with the pipe's waiting bytes asked from the system
 * itself.
 */
#include "lowio.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace lowio {

void binaryStdout()
{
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
    // _dup2 returns 0 on success, not the new descriptor as dup2 does.
    return _dup2(fd, target) == 0;
}

long readSome(int fd, void *buffer, std::size_t size)
{
    return _read(fd, buffer, unsigned(size));
}

long writeSome(int fd, const void *buffer, std::size_t size)
{
    return _write(fd, buffer, unsigned(size));
}

long pendingBytes(int fd)
{
    DWORD available = 0;
    const auto pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // Without a buffer PeekNamedPipe copies and removes nothing; it only fills in the count.
    if (pipe == INVALID_HANDLE_VALUE || !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return -1;
    return long(available);
}

void closeFd(int fd)
{
    _close(fd);
}

} // namespace lowio
