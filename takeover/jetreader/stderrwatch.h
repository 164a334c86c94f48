#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>

// libmdb says that it could not read a page only on standard error, and goes on as if the table ended
// there, or loops over the page for ever. While watched, standard error goes into a pipe that is only
// looked at: the reading thread asks after each row whether the library complained, and a thread of the
// watch hands a complaint that stays unasked (the library stuck inside one call) to a function that ends
// the process. Whatever was written reaches standard error as it was when the watch ends or that
// function runs (the program shows it as the details).
class StderrWatch
{
public:
    using Stuck = std::function<void()>;

    StderrWatch() = default;
    StderrWatch(const StderrWatch &) = delete;
    StderrWatch &operator=(const StderrWatch &) = delete;
    ~StderrWatch() { stop(); }

    // False when standard error cannot be watched. onStuck runs on the watch's thread when a complaint
    // has waited unasked for a while.
    bool start(Stuck onStuck);
    // True once the library has written anything; exact as soon as the library's call returned.
    bool complained() const;
    // Passes on what waits in the pipe now, at most limit bytes, while the watch goes on: a library
    // stuck in a loop of complaints may still be writing.
    void passOnWaiting(std::size_t limit);
    // Ends the watch (and passes on); the bytes written to standard error since start().
    std::size_t stop();
    // Writes a line to standard error as it was, around the watch.
    void say(const char *line) const;

private:
    int m_original = -1; // standard error as it was
    int m_readEnd = -1;
    std::atomic<std::size_t> m_bytes{0};
    Stuck m_onStuck;
    std::atomic<bool> m_stopping{false};
    std::thread m_looker;
};
