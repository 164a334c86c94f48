#include "stderrwatch.h"

#include "lowio.h"

#include <cstdio>

namespace {

void writeAll(int fd, const char *p, std::size_t size)
{
    while (size > 0) {
        const long n = lowio::writeSome(fd, p, size);
        if (n <= 0)
            return; // standard error itself is gone: the count still says the library complained
        p += n;
        size -= std::size_t(n);
    }
}

} // namespace

bool StderrWatch::start()
{
    std::fflush(stderr);
    int fds[2];
    m_original = lowio::duplicate(2);
    if (m_original < 0 || !lowio::makePipe(fds)) {
        if (m_original >= 0)
            lowio::closeFd(m_original);
        m_original = -1;
        return false;
    }
    const bool redirected = lowio::duplicateTo(fds[1], 2);
    lowio::closeFd(fds[1]);
    if (!redirected) {
        lowio::closeFd(fds[0]);
        lowio::closeFd(m_original);
        m_original = -1;
        return false;
    }
    m_readEnd = fds[0];
    m_bytes = 0;
    m_forwarder = std::thread([this] {
        char buffer[4096];
        long n;
        while ((n = lowio::readSome(m_readEnd, buffer, sizeof buffer)) > 0) {
            m_bytes += std::size_t(n);
            writeAll(m_original, buffer, std::size_t(n));
        }
    });
    return true;
}

std::size_t StderrWatch::stop()
{
    if (m_original < 0)
        return m_bytes;
    std::fflush(stderr);
    // Putting standard error back closes the pipe's last write end: the forwarder sees its end.
    lowio::duplicateTo(m_original, 2);
    m_forwarder.join();
    lowio::closeFd(m_readEnd);
    lowio::closeFd(m_original);
    m_original = m_readEnd = -1;
    return m_bytes;
}
