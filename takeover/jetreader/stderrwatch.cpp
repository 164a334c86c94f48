#include "stderrwatch.h"

#include "lowio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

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

// How often the watch looks, and how long a complaint may wait for the reading thread to ask: a call of
// the library that complained and returns is asked about at once.
constexpr auto LookEvery = std::chrono::milliseconds(20);
constexpr auto StuckAfter = std::chrono::milliseconds(500);

} // namespace

bool StderrWatch::start(Stuck onStuck)
{
    m_onStuck = std::move(onStuck);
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
    m_stopping = false;
    m_looker = std::thread([this] {
        auto waiting = std::chrono::milliseconds(0);
        while (!m_stopping) {
            std::this_thread::sleep_for(LookEvery);
            waiting = complained() ? waiting + LookEvery : std::chrono::milliseconds(0);
            if (waiting >= StuckAfter && !m_stopping && m_onStuck)
                m_onStuck();
        }
    });
    return true;
}

bool StderrWatch::complained() const
{
    return m_bytes > 0 || (m_readEnd >= 0 && lowio::pendingBytes(m_readEnd) != 0);
}

void StderrWatch::passOnWaiting(std::size_t limit)
{
    char buffer[4096];
    long waiting;
    while (m_readEnd >= 0 && limit > 0 && (waiting = lowio::pendingBytes(m_readEnd)) > 0) {
        const std::size_t want = std::min({std::size_t(waiting), limit, sizeof buffer});
        const long n = lowio::readSome(m_readEnd, buffer, want);
        if (n <= 0)
            return;
        m_bytes += std::size_t(n);
        limit -= std::size_t(n);
        writeAll(m_original, buffer, std::size_t(n));
    }
}

std::size_t StderrWatch::stop()
{
    if (m_original < 0)
        return m_bytes;
    m_stopping = true;
    if (m_looker.joinable())
        m_looker.join();
    std::fflush(stderr);
    // Putting standard error back closes the pipe's last write end: what is left in it ends.
    lowio::duplicateTo(m_original, 2);
    char buffer[4096];
    long n;
    while ((n = lowio::readSome(m_readEnd, buffer, sizeof buffer)) > 0) {
        m_bytes += std::size_t(n);
        writeAll(m_original, buffer, std::size_t(n));
    }
    lowio::closeFd(m_readEnd);
    lowio::closeFd(m_original);
    m_original = m_readEnd = -1;
    return m_bytes;
}

void StderrWatch::say(const char *line) const
{
    const int fd = m_original >= 0 ? m_original : 2;
    writeAll(fd, line, std::strlen(line));
    writeAll(fd, "\n", 1);
}
