#pragma once

#include <cstddef>
#include <thread>

// libmdb says that it could not read a page only on standard error, and goes on as if the table ended
// there. While watched, everything written to standard error still reaches it (the program shows it as
// the details) and is counted.
class StderrWatch
{
public:
    StderrWatch() = default;
    StderrWatch(const StderrWatch &) = delete;
    StderrWatch &operator=(const StderrWatch &) = delete;
    ~StderrWatch() { stop(); }

    // False when standard error cannot be watched.
    bool start();
    // Ends the watch; the bytes written to standard error since start().
    std::size_t stop();

private:
    int m_original = -1; // standard error as it was
    int m_readEnd = -1;
    std::size_t m_bytes = 0;
    std::thread m_forwarder;
};
