// Antenna drivers that misbehave, for the loader's and the bridges' tests. One source, one variant per
// build (TESSARO_TEST_DRIVER_...): no ReadAnt, a reply written 4 KB long, a crash, a call that never returns,
// an exit of the whole process, a banner printed at load, a debug line printed (and standard input read)
// at every call, a flood on standard error, a child forked that lingers, a change of group and then a hang,
// an exit or a crash while it loads, a stack overflow, five rings and then a call that never returns;
// on Windows one that shows a window of its own at its first call or while it loads (at once or after a
// while), one that starts a child process that lingers and then answers, or answers once and then hangs; one
// that imports a library the PC lacks (tessaro-absent.dll or libtestdriver-absent.so, built from this source
// too and never put where the loader looks) and on Windows one whose DllMain refuses to start. The
// simulator's entry point under a decorated name is built from the simulator itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#define TEST_EXPORT extern "C" __declspec(dllexport)
#if !defined(_WIN64)
#define TEST_CALL __stdcall
#endif
#else
#include <unistd.h>
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#ifndef TEST_CALL
#define TEST_CALL
#endif

namespace {

// Output through every way a driver has: the C runtime's stdout, and the system's own standard output.
void print(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
#else
    if (::write(STDOUT_FILENO, text, std::strlen(text)) < 0)
        std::abort();
#endif
}

// The ring 89ABCDEF.
int16_t ring(int16_t *replyLength, uint8_t *reply)
{
    reply[0] = 0x02;
    for (int i = 0; i < 8; ++i)
        reply[1 + i] = uint8_t((8 + i) << 1);
    *replyLength = 12;
    return 0;
}

} // namespace

#if defined(TESSARO_TEST_DRIVER_MISSINGDEP) && defined(_WIN32)
extern "C" __declspec(dllimport) int TessaroAbsent();
#elif defined(TESSARO_TEST_DRIVER_MISSINGDEP)
extern "C" int TessaroAbsent();
#endif

#if defined(TESSARO_TEST_DRIVER_INITFAIL)
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE; // as a driver that finds no licence or no port
}
#endif

#if defined(TESSARO_TEST_DRIVER_WINDOW) || defined(TESSARO_TEST_DRIVER_WINDOWLOAD) ||                        \
    defined(TESSARO_TEST_DRIVER_WINDOWLATELOAD)
// A window of the driver's own for longer than any caller waits for an answer (as a message box the
// volunteer reads), closed by its timer as a volunteer's click would.
void showWindow(UINT milliseconds)
{
    // Under load wine can refuse a window for a moment (its desktop still starting): tried again a few
    // times, and said on standard error when it never comes, since a driver without its window answers
    // at once and the test that waits for the window fails without a word of why.
    HWND window = nullptr;
    for (int attempt = 0; attempt < 10 && !window; ++attempt) {
        if (attempt > 0)
            Sleep(100);
        window = CreateWindowExA(0, "STATIC", "Poort COM2 is bezet door een ander programma.",
                                 WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    }
    if (!window)
        std::fprintf(stderr, "testdriver: CreateWindowExA failed (error %lu)\n", GetLastError());
    const UINT_PTR timer = SetTimer(nullptr, 0, milliseconds, nullptr);
    MSG message;
    while (window && GetMessageA(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageA(&message);
    KillTimer(nullptr, timer);
    if (window)
        DestroyWindow(window);
}
#endif

#if defined(TESSARO_TEST_DRIVER_WINDOWLOAD)
// The window as the library is loaded, before the greeting.
const int shownAtLoad = (showWindow(6000), 0);
#elif defined(TESSARO_TEST_DRIVER_WINDOWLATELOAD)
// The same window after half a second spent on the port, as the load of a busy PC can take.
const int shownLateAtLoad = (Sleep(500), showWindow(6000), 0);
#endif

#if defined(TESSARO_TEST_DRIVER_EXITLOAD)
// The whole process ended as the library is loaded.
const int endedAtLoad = (std::exit(3), 0);
#endif

#if defined(TESSARO_TEST_DRIVER_CRASHLOAD)
// An access violation as the library is loaded.
struct CrashAtLoad
{
    CrashAtLoad()
    {
        volatile int *volatile nowhere = nullptr; // not known to be null: the store stays
        *nowhere = 1;
    }
} crashAtLoad;
#endif

#if defined(TESSARO_TEST_DRIVER_STACKOVERFLOW)
// Each call deeper than the one before, until the stack is gone.
int deeper(int depth)
{
    volatile char room[1024];
    room[0] = char(depth);
    return deeper(depth + 1) + room[0];
}
#endif

#if defined(TESSARO_TEST_DRIVER_CHILD) || defined(TESSARO_TEST_DRIVER_CHILDHANG)
// What the child runs: rundll32 calls it, and it lingers.
TEST_EXPORT void CALLBACK Linger(HWND, HINSTANCE, LPSTR, int)
{
    Sleep(60000);
}

// rundll32 on this very DLL, with every inheritable handle of the bridge.
void startChild()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&startChild), &self);
    char path[MAX_PATH] = {};
    GetModuleFileNameA(self, path, MAX_PATH);
    char command[2 * MAX_PATH + 32];
    std::snprintf(command, sizeof command, "rundll32.exe \"%s\",Linger", path);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}
#endif

#if defined(TESSARO_TEST_DRIVER_PRINTLOAD)
// A banner as the library is loaded, before any call.
const int banner = (print("Velkor antenna driver 2.1 (c) loaded\r\n"), 0);
#endif

#if defined(TESSARO_TEST_DRIVER_ABSENT)

TEST_EXPORT int TessaroAbsent()
{
    return 0;
}

#elif defined(TESSARO_TEST_DRIVER_NOREADANT)

TEST_EXPORT int ReadAntenna()
{
    return 0;
}

#else

TEST_EXPORT int16_t TEST_CALL ReadAnt(uint8_t, int16_t, int16_t *replyLength, uint8_t *reply)
{
#if defined(TESSARO_TEST_DRIVER_OVERRUN)
    // The ring 89ABCDEF, then 4 KB of 0xFF: far past the 21 bytes any caller counts on.
    std::memset(reply, 0xFF, 4096);
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_PRINTLOAD) || defined(TESSARO_TEST_DRIVER_INITFAIL) ||                     \
    defined(TESSARO_TEST_DRIVER_EXITLOAD) || defined(TESSARO_TEST_DRIVER_CRASHLOAD)
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_STACKOVERFLOW)
    return int16_t(deeper(0)) + ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_MISSINGDEP)
    return TessaroAbsent() + ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_PRINTREAD)
    print("ReadAnt: port open.\n"); // 20 bytes, the size of a reply's tail
    if (std::getchar() != EOF)      // a driver that reads its standard input
        std::abort();
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_FLOOD)
    // A driver that logs without end: 256 KB of lines on standard error at every call.
    static char lines[256 * 1024];
    if (lines[0] == 0) {
        for (size_t i = 0; i < sizeof lines; ++i)
            lines[i] = (i + 1) % 64 == 0 ? '\n' : char('a' + i % 26);
    }
    for (size_t done = 0; done < sizeof lines;) {
#if defined(_WIN32)
        DWORD written = 0;
        if (!WriteFile(GetStdHandle(STD_ERROR_HANDLE), lines + done, DWORD(sizeof lines - done), &written,
                       nullptr))
            std::abort();
        done += written;
#else
        const ssize_t written = ::write(STDERR_FILENO, lines + done, sizeof lines - done);
        if (written <= 0)
            std::abort();
        done += size_t(written);
#endif
    }
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_FORK) && !defined(_WIN32)
    // A child that holds everything the driver inherited and lingers: the bridge's group ends it.
    static bool forked = false;
    if (!forked) {
        forked = true;
        if (::fork() == 0) {
            ::sleep(60);
            ::_exit(0);
        }
    }
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_SETEGID) && !defined(_WIN32)
    // As a serial-port driver may: another effective group (which clears the parent-death signal), then a
    // call that never returns.
    if (::setegid(65534) != 0)
        std::abort();
    *replyLength = 0;
    for (;;)
        ::pause();
#elif defined(TESSARO_TEST_DRIVER_WINDOW)
    static bool shown = false;
    if (!shown) {
        shown = true;
        showWindow(4000);
    }
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_WINDOWLOAD) || defined(TESSARO_TEST_DRIVER_WINDOWLATELOAD)
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_ERRORMODE)
    static bool changed = false;
    if (!changed) {
        changed = true;
        SetErrorMode(0);
        SetUnhandledExceptionFilter(nullptr);
        Sleep(300); // the call takes its time, as a serial line's
        return ring(replyLength, reply);
    }
    *replyLength = 0;
    *static_cast<volatile uint8_t *>(nullptr) = reply[0];
    return 0;
#elif defined(TESSARO_TEST_DRIVER_CHILD)
    static bool started = false;
    if (!started) {
        started = true;
        startChild();
    }
    return ring(replyLength, reply);
#elif defined(TESSARO_TEST_DRIVER_CHILDHANG)
    // The child and a ring, then a call that never returns.
    static bool started = false;
    if (!started) {
        started = true;
        startChild();
        return ring(replyLength, reply);
    }
    *replyLength = 0;
    for (;;)
        Sleep(1000);
#elif defined(TESSARO_TEST_DRIVER_EXIT)
    *replyLength = 0;
    std::exit(3);
#elif defined(TESSARO_TEST_DRIVER_CRASH)
    *replyLength = 0;
    *static_cast<volatile uint8_t *>(nullptr) = reply[0]; // an access violation inside the driver
    return 0;
#elif defined(TESSARO_TEST_DRIVER_HANGLATER)
    // Five rings, then a call that never returns, as an antenna unplugged during a registration.
    static int calls = 0;
    if (++calls <= 5)
        return ring(replyLength, reply);
    *replyLength = 0;
    for (;;) {
#if defined(_WIN32)
        Sleep(1000);
#else
        pause();
#endif
    }
#elif defined(TESSARO_TEST_DRIVER_HANG)
    *replyLength = 0;
    for (;;) {
#if defined(_WIN32)
        Sleep(1000);
#else
        pause();
#endif
    }
#else
#error "choose a TESSARO_TEST_DRIVER_ variant"
#endif
}

#endif
