#include "confine.h"

#include <cerrno>
#include <cstring>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

// GCC says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define TESSARO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSARO_ASAN 1
#endif
#endif

namespace {

bool confined = false;

// Far above what the largest club file needs (a few MB of rows), far below what would hurt the PC.
constexpr rlim_t MemoryLimit = rlim_t(1) << 30;
constexpr rlim_t CpuSeconds = 300;

bool limit(int resource, rlim_t value, const char *what, std::string &why)
{
    const rlimit bound{value, value};
    if (::setrlimit(resource, &bound) == 0)
        return true;
    why = std::string("the reader cannot bound its ") + what + ": " + std::strerror(errno);
    return false;
}

} // namespace

#ifdef TESSARO_ASAN
// The leak check at the end stops the threads with calls a confined reader may not make.
extern "C" int __lsan_is_turned_off()
{
    return confined ? 1 : 0;
}
#endif

bool BoundReader(std::string &why)
{
    // AddressSanitizer reserves terabytes of address space for its shadow: a build with it is bounded
    // only in time.
#ifndef TESSARO_ASAN
    if (!limit(RLIMIT_AS, MemoryLimit, "memory", why))
        return false;
#endif
    return limit(RLIMIT_CPU, CpuSeconds, "processor time", why);
}

bool ConfineReader(std::string &why)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!filter) {
        why = "the reader cannot confine itself (seccomp)";
        return false;
    }
    int failed = 0;
    auto allow = [&](int call) { failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0); };
    // The descriptors it holds: the file, standard output and error, the watch's pipe.
    for (int call : {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(write), SCMP_SYS(writev),
                     SCMP_SYS(lseek), SCMP_SYS(fstat), SCMP_SYS(newfstatat), SCMP_SYS(close), SCMP_SYS(dup2),
                     SCMP_SYS(dup3)})
        allow(call);
    // Memory, threads waiting on each other and on time, signals, the end.
    for (int call : {SCMP_SYS(brk),
                     SCMP_SYS(mmap),
                     SCMP_SYS(munmap),
                     SCMP_SYS(mremap),
                     SCMP_SYS(mprotect),
                     SCMP_SYS(madvise),
                     SCMP_SYS(futex),
                     SCMP_SYS(clock_nanosleep),
                     SCMP_SYS(nanosleep),
                     SCMP_SYS(clock_gettime),
                     SCMP_SYS(gettimeofday),
                     SCMP_SYS(sched_yield),
                     SCMP_SYS(rt_sigprocmask),
                     SCMP_SYS(rt_sigreturn),
                     SCMP_SYS(sigaltstack),
                     SCMP_SYS(getpid),
                     SCMP_SYS(gettid),
                     SCMP_SYS(getrandom),
                     SCMP_SYS(exit),
                     SCMP_SYS(exit_group)})
        allow(call);
    // Only asking: how much waits in a pipe, whether a descriptor is a terminal (the C library's stdio).
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, FIONREAD));
    failed |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS));
    const int loaded = failed ? failed : seccomp_load(filter);
    seccomp_release(filter);
    if (loaded != 0) {
        why = std::string("the reader cannot confine itself (seccomp): ") + std::strerror(-loaded);
        return false;
    }
    confined = true;
    return true;
}

bool ReaderConfined()
{
    return confined;
}
