/*
 * Adds up a process's kernel and user times, read through a handle that is closed on success and
 * failure alike.
 */
#include "takeover/processcpu.h"

#include <windows.h>

std::optional<std::chrono::milliseconds> ProcessCpuTime(qint64 pid)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return std::nullopt;
    FILETIME created, exited, kernel, user;
    const bool ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    if (!ok)
        return std::nullopt;
    auto hundredNs = [](const FILETIME &t) { return (quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    // The times count units of 100 ns, 10000 to the millisecond: 15000000 units give 1500 ms.
    return std::chrono::milliseconds((hundredNs(kernel) + hundredNs(user)) / 10000);
}
