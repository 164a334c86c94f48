#include "confine.h"

#include <windows.h>

namespace {

bool confined = false;

constexpr SIZE_T MemoryLimit = SIZE_T(1) << 30;

} // namespace

bool BoundReader(std::string &why)
{
    // A job of its own: no process of its own, bounded memory. The job is never closed: it ends with
    // the reader.
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                              JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = MemoryLimit;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, GetCurrentProcess())) {
        why = "the reader cannot put itself in a job object (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    return true;
}

bool ConfineReader(std::string &)
{
    confined = true;
    return true;
}

bool ReaderConfined()
{
    return confined;
}
