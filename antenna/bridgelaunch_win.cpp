#include "antenna/bridgelaunch.h"

#include <windows.h>

namespace {

// Killing the program closes the job's last handle, and Windows ends the bridge with it.
class JobTie : public BridgeTie
{
public:
    explicit JobTie(HANDLE job) : m_job(job) {}
    ~JobTie() override { CloseHandle(m_job); }
    void end() override { TerminateJobObject(m_job, 1); }

private:
    HANDLE m_job;
};

} // namespace

BridgeLaunch StartBridge(QProcess &process, BridgeKind kind, const QString &bridgeProgram,
                         const QStringList &arguments, const QString &, const BridgeTimeouts &timeouts)
{
    BridgeLaunch launch;
    launch.greetingMs = timeouts.startMs;
    process.setProgram(bridgeProgram);
    process.setArguments(arguments);
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Windows starts the process, or knows that it cannot, before start returns.
    process.start(QIODevice::ReadWrite);
    if (process.state() == QProcess::NotRunning)
        throw BridgeNotStarted(process, kind);

    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job)
        launch.tie = std::make_unique<JobTie>(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    const HANDLE bridge =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process.processId()));
    const bool inJob =
        job && bridge &&
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(job, bridge);
    const DWORD jobError = GetLastError();
    if (bridge)
        CloseHandle(bridge);
    if (!inJob) {
        // Without the job the bridge still ends when its input closes; only a hard kill could leave it.
        qWarning("%s is not in a job object (Windows error %lu)", qPrintable(bridgeProgram),
                 static_cast<unsigned long>(jobError));
    }
    return launch;
}
