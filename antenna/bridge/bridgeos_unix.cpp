// The native bridge's system: file descriptors for the wire, dlopen, signal handlers for a crash.

#include "antenna/bridge/bridgeos.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace bridgeos {

namespace {

int wireIn = -1;
int wireOut = -1;

// The main thread's stack, where the driver's calls run: a fault just below it is a stack overflow.
uintptr_t stackLow = 0;
// The handler's own stack, for a fault of the stack itself.
alignas(16) char signalStack[64 * 1024];

void reportSignal(int signal, siginfo_t *info, void *)
{
    const auto address = reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr);
    const bool overflow = signal == SIGSEGV && stackLow != 0 && address < stackLow + 64 * 1024 &&
                          address + 16 * 1024 * 1024 > stackLow;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "tessaro-bridge: signal %d (%s) in the driver%s\n", signal,
                                strsignal(signal), overflow ? ": stack overflow" : "");
    if (n > 0 && ::write(STDERR_FILENO, line, size_t(n)) < 0) {
        // nothing more can be said
    }
    ::raise(signal); // the handler was reset: the default action ends the process by the signal
}

// The caller's end (its parent-death signal, or a stop asked for): the bridge's whole group ends.
void endGroup(int)
{
    ::kill(0, SIGKILL);
}

} // namespace

void reportCrashes()
{
    pthread_attr_t attributes;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
        void *low = nullptr;
        size_t size = 0;
        if (::pthread_attr_getstack(&attributes, &low, &size) == 0)
            stackLow = reinterpret_cast<uintptr_t>(low);
        ::pthread_attr_destroy(&attributes);
    }
    stack_t alternate = {};
    alternate.ss_sp = signalStack;
    alternate.ss_size = sizeof signalStack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = reportSignal;
    action.sa_flags = SA_RESETHAND | SA_SIGINFO | SA_ONSTACK;
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signal, &action, nullptr);
    struct sigaction end = {};
    end.sa_handler = endGroup;
    for (int signal : {SIGTERM, SIGHUP})
        ::sigaction(signal, &end, nullptr);
    // A program that went away while a reply was written: an error from write, not a silent end.
    ::signal(SIGPIPE, SIG_IGN);
}

namespace {

// The program's end of the wire closes when the program ends, however it ends: then the bridge's group
// (the bridge, its driver and whatever the driver started) ends too, whatever the driver's thread is doing.
void watchCaller()
{
    std::thread([] {
        pollfd wire{wireIn, 0, 0};
        while (::poll(&wire, 1, -1) < 0 && errno == EINTR) {
        }
        ::kill(0, SIGKILL);
    }).detach();
}

} // namespace

bool takeWire()
{
    // The group the watch ends is the bridge's own, never its caller's.
    if (::getpgrp() != ::getpid() && ::setpgid(0, 0) != 0)
        return false;
    wireIn = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    wireOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int nul = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (wireIn < 0 || wireOut < 0 || nul < 0)
        return false;
    const bool done =
        ::dup2(nul, STDIN_FILENO) == STDIN_FILENO && ::dup2(nul, STDOUT_FILENO) == STDOUT_FILENO;
    ::close(nul);
    if (done)
        watchCaller();
    return done;
}

bool readWire(uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(wireIn, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // the caller closed its end, or went away
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool writeWire(const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(wireOut, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

void *loadDriver(const DriverPlace &place, uint32_t &error)
{
    std::string path =
        "libvelkor.so"; // a name without a slash: the loader's search, never the current directory
    if (place.path) {
        path = place.path;
    } else if (!place.systemSearch) {
        // libvelkor.so in the bridge's own folder, by absolute path.
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir(self, n > 0 ? size_t(n) : 0);
        dir.resize(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/') + 1);
        path = dir + path;
    }
    void *driver = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!driver) {
        error = 0;
        const char *why = ::dlerror();
        complain(why ? why : path.c_str());
    }
    return driver;
}

ReadAntFunction findReadAnt(void *driver, const char *name, uint32_t &error)
{
    error = 0;
    return reinterpret_cast<ReadAntFunction>(::dlsym(driver, name));
}

void beginCall(uint8_t) {}

void endDriversChildren()
{
    // The group at once: the bridge's own end would otherwise leave behind what the driver started when it
    // comes before the watch of the wire (or the parent-death signal) has ended the group.
    ::kill(0, SIGKILL);
}

bool endCall(const uint8_t *reply, size_t size)
{
    return writeWire(reply, size);
}

void complain(const char *text)
{
    const std::string line = std::string(text) + '\n';
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // stderr is gone: nothing to tell
    }
}

} // namespace bridgeos
