// tessaro-bridge.exe: runs the vendor's 32-bit velkor.dll for a program that cannot load it (a 64-bit
// Tessaro on Windows, any Tessaro on Linux through wine). It loads velkor.dll from its own folder, greets its
// caller with what it found, then answers one request per tick until its input closes. The frames are in
// bridgewire.h. Plain Win32 and C++: stdin and stdout are used through ReadFile and WriteFile only, never
// the C runtime's text mode, which would turn a 0x0A reply byte into 0x0D 0x0A.

#include "antenna/bridge/bridgewire.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Far more than the 21 bytes that count: a driver that overruns its reply writes into this, not the stack.
constexpr size_t ReplyRoom = 64 * 1024;
uint8_t replyRoom[ReplyRoom];

bool readExactly(HANDLE in, uint8_t *data, DWORD size)
{
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(in, data, size, &got, nullptr) || got == 0)
            return false; // the caller closed its end, or went away
        data += got;
        size -= got;
    }
    return true;
}

bool writeExactly(HANDLE out, const uint8_t *data, DWORD size)
{
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(out, data, size, &put, nullptr) || put == 0)
            return false;
        data += put;
        size -= put;
    }
    return true;
}

// A crash inside the driver: say what and where on stderr for the caller's details, and end at once with
// the exception code. No dialog, no debugger.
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

// velkor.dll in the bridge's own folder, by absolute path: never the current directory.
std::wstring driverBesideBridge()
{
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    path.resize(n);
    const size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"velkor.dll";
}

} // namespace

int main()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(reportCrash);
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);

    bridgewire::Greeting greeting;
    ReadAntFunction readAnt = nullptr;
    // The altered search path lets the driver find DLLs of its own beside it.
    const HMODULE driver =
        LoadLibraryExW(driverBesideBridge().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!driver) {
        greeting.status = bridgewire::Status::NotLoadable;
        greeting.windowsError = GetLastError();
    } else {
        for (int i = 0; i < ReadAntNameCount && !readAnt; ++i) {
            readAnt = reinterpret_cast<ReadAntFunction>(
                reinterpret_cast<void *>(GetProcAddress(driver, ReadAntNames[i])));
            greeting.exportIndex = uint8_t(i);
        }
        if (!readAnt) {
            greeting.status = bridgewire::Status::NoReadAnt;
            greeting.exportIndex = 0;
            greeting.windowsError = GetLastError();
        }
    }
    uint8_t greetingFrame[bridgewire::GreetingSize];
    bridgewire::encode(greeting, greetingFrame);
    if (!writeExactly(out, greetingFrame, sizeof greetingFrame) || !readAnt)
        return 1;

    uint8_t requestFrame[bridgewire::RequestSize];
    uint8_t replyFrame[bridgewire::ReplySize];
    while (readExactly(in, requestFrame, sizeof requestFrame)) {
        const bridgewire::Request request = bridgewire::decodeRequest(requestFrame);
        std::memset(replyRoom, 0, sizeof replyRoom);
        bridgewire::Reply reply;
        reply.result = readAnt(request.port, request.busy, &reply.length, replyRoom);
        std::memcpy(reply.bytes, replyRoom, bridgewire::ReplyCells);
        bridgewire::encode(reply, replyFrame);
        if (!writeExactly(out, replyFrame, sizeof replyFrame))
            return 1;
    }
    return 0;
}
