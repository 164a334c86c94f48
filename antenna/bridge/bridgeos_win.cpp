// The Windows bridge's system: Win32 handles for the wire (never the C runtime's text mode, which would
// turn a 0x0A reply byte into 0x0D 0x0A), LoadLibrary, a crash filter.

#include "antenna/bridge/bridgeos.h"

#include "antenna/bridge/bridgewire.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

namespace bridgeos {

namespace {

HANDLE wireIn = INVALID_HANDLE_VALUE;
HANDLE wireOut = INVALID_HANDLE_VALUE;

// The call in progress, shared with the window watcher under callLock.
CRITICAL_SECTION callLock;
bool inCall = false;
bool noticed = false;
uint8_t callSequence = 0;
HANDLE watcher = nullptr;
HANDLE ownJob = nullptr; // the job of the bridge's own, when the program gave it none

BOOL CALLBACK findOwnWindow(HWND window, LPARAM found)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId() && IsWindowVisible(window)) {
        *reinterpret_cast<bool *>(found) = true;
        return FALSE;
    }
    return TRUE;
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS *info);

// In a job that ends everything in it with its last handle and lets no child leave it.
bool inHoldingJob()
{
    BOOL inJob = FALSE;
    if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) || !inJob)
        return false;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits, sizeof limits,
                                   nullptr))
        return false; // not known (wine may say nothing of it): a job of its own as well
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    return (flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) &&
           !(flags & (JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK));
}

// A driver may have changed them: an unhandled exception ends the bridge through its report, never with the
// system's crash window.
void keepCrashesQuiet()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(reportCrash);
}

// Looks ten times a second for a window of this process while a call runs. Its first look is made before
// it says it has started: that look sets up the process's windowing (under wine it loads the display driver,
// which needs the loader lock), and a driver that shows its window from DllMain holds that lock until the
// window is gone. A later first look would wait for it; so it did when the load took a while.
DWORD WINAPI watchWindows(LPVOID started)
{
    bool found = false;
    EnumWindows(findOwnWindow, reinterpret_cast<LPARAM>(&found));
    SetEvent(static_cast<HANDLE>(started));
    for (;;) {
        Sleep(100);
        keepCrashesQuiet();
        EnterCriticalSection(&callLock);
        if (inCall && !noticed) {
            bool found = false;
            EnumWindows(findOwnWindow, reinterpret_cast<LPARAM>(&found));
            if (found) {
                uint8_t notice[bridgewire::ReplySize];
                bridgewire::encodeNotice(callSequence, notice);
                noticed = writeWire(notice, sizeof notice);
            }
        }
        LeaveCriticalSection(&callLock);
    }
}

LONG WINAPI reportCrash(EXCEPTION_POINTERS *info)
{
    char line[160];
    const int n = std::snprintf(line, sizeof line, "tessaro-bridge: exception 0x%08lX at address %p\n",
                                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                                info->ExceptionRecord->ExceptionAddress);
    DWORD written = 0;
    if (n > 0)
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(n), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool duplicate(DWORD which, HANDLE &into)
{
    const HANDLE self = GetCurrentProcess();
    return DuplicateHandle(self, GetStdHandle(which), self, &into, 0, FALSE, DUPLICATE_SAME_ACCESS);
}

// The C runtime's descriptor fd and the system's standard handle both lead to NUL; the handle it held
// before is closed, so the wire's duplicate is the only way left into the pipe.
bool toNothing(int fd, DWORD which, int nul)
{
    const HANDLE before = GetStdHandle(which);
    if (_dup2(nul, fd) != 0)
        return false;
    const HANDLE now = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD flags = 0;
    if (before != now && before != INVALID_HANDLE_VALUE && GetHandleInformation(before, &flags))
        CloseHandle(before); // a runtime whose descriptor did not own the standard handle
    return SetStdHandle(which, now);
}

} // namespace

void reportCrashes()
{
    keepCrashesQuiet();
    // Whatever the driver starts is in a job that ends with the bridge (kill on close, no breakaway): one
    // of the bridge's own, unless it already runs in such a job. Any other job is no hold: under wine a
    // 64-bit bridge runs in the job of wine's start.exe, whose children leave it silently and outlive
    // everything. The bridge's own job is then nested inside the other one.
    if (!inHoldingJob()) {
        const HANDLE job = ownJob = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        if (!job ||
            !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
            !AssignProcessToJobObject(job, GetCurrentProcess())) {
            char line[96];
            std::snprintf(line, sizeof line, "tessaro-bridge: no job object for what the driver starts (%lu)",
                          static_cast<unsigned long>(GetLastError()));
            complain(line);
        }
        // The handle stays open for the bridge's life: its end closes the job.
    }
}

bool takeWire()
{
    if (!duplicate(STD_INPUT_HANDLE, wireIn) || !duplicate(STD_OUTPUT_HANDLE, wireOut))
        return false;
    const int nul = _open("NUL", _O_RDWR | _O_BINARY);
    if (nul < 0)
        return false;
    const bool done = toNothing(0, STD_INPUT_HANDLE, nul) && toNothing(1, STD_OUTPUT_HANDLE, nul);
    _close(nul);
    return done;
}

bool readWire(uint8_t *data, size_t size)
{
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(wireIn, data, DWORD(size), &got, nullptr) || got == 0)
            return false; // the caller closed its end, or went away
        data += got;
        size -= got;
    }
    return true;
}

bool writeWire(const uint8_t *data, size_t size)
{
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(wireOut, data, DWORD(size), &put, nullptr) || put == 0)
            return false;
        data += put;
        size -= put;
    }
    return true;
}

void beginCall(uint8_t sequence)
{
    if (!watcher) {
        InitializeCriticalSection(&callLock);
        // Running, and its windowing set up, before the driver loads: a thread that starts while a DllMain
        // holds the loader lock waits for it, and would not see the window that DllMain shows. A busy PC
        // (wine starting its desktop for several programs at once) can take seconds for that.
        const HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        watcher = CreateThread(nullptr, 0, watchWindows, started, 0, nullptr);
        if (watcher && started)
            WaitForSingleObject(started, 30000);
        if (started)
            CloseHandle(started);
    }
    EnterCriticalSection(&callLock);
    inCall = true;
    noticed = false;
    callSequence = sequence;
    LeaveCriticalSection(&callLock);
}

bool endCall(const uint8_t *reply, size_t size)
{
    EnterCriticalSection(&callLock);
    inCall = false;
    const bool written = writeWire(reply, size);
    LeaveCriticalSection(&callLock);
    return written;
}

void *loadDriver(const DriverPlace &place, uint32_t &error)
{
    std::wstring path(32768, L'\0');
    if (place.path) {
        path.resize(size_t(MultiByteToWideChar(CP_ACP, 0, place.path, -1, path.data(), int(path.size()))));
        path.resize(path.empty() ? 0 : path.size() - 1);
    } else if (place.systemSearch) {
        // Windows' own search for a bare name looks in the current directory too: the system folder alone.
        path.resize(GetSystemDirectoryW(path.data(), UINT(path.size())));
        path += L'\\';
    } else {
        // velkor.dll in the bridge's own folder, by absolute path: never the current directory.
        path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
        const size_t slash = path.find_last_of(L"\\/");
        path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    }
    if (!place.path)
        path += L"velkor.dll";
    // The altered search path lets the driver find DLLs of its own beside it.
    const HMODULE driver = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!driver)
        error = GetLastError();
    return driver;
}

ReadAntFunction findReadAnt(void *driver, const char *name, uint32_t &error)
{
    const FARPROC function = GetProcAddress(static_cast<HMODULE>(driver), name);
    if (!function)
        error = GetLastError();
    return reinterpret_cast<ReadAntFunction>(reinterpret_cast<void *>(function));
}

void endDriversChildren()
{
    // At once, rather than when the job's handle closes with the process.
    if (ownJob)
        TerminateJobObject(ownJob, 0);
}

void complain(const char *text)
{
    DWORD written = 0;
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(err, text, DWORD(std::strlen(text)), &written, nullptr);
    WriteFile(err, "\n", 1, &written, nullptr);
}

} // namespace bridgeos
