#include "antenna/bridgedriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/driverchoice.h"
#include "antenna/velkordriver.h"
#include "codes/nativepath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/prctl.h>
#endif

namespace {

const QString RestartAdvice = QStringLiteral("Start Tessaro opnieuw; elke gepiepte ring is bewaard.");

#ifndef Q_OS_WIN
// The prefix wine will use: the user's own, where their COM port mapping lives.
bool winePrefixExists(const QProcessEnvironment &env)
{
    QString prefix = env.value(QStringLiteral("WINEPREFIX"));
    if (prefix.isEmpty())
        prefix = QDir::home().filePath(QStringLiteral(".wine"));
    return QFileInfo::exists(QDir(prefix).filePath(QStringLiteral("system.reg")));
}
#endif

} // namespace

QString WindowsLoadErrorText(uint32_t error)
{
    switch (error) {
    case 2:
    case 3:
        return QStringLiteral("het bestand is niet gevonden");
    case 5:
        return QStringLiteral("er is geen toegang tot het bestand");
    case 126:
        return QStringLiteral("het bestand, of een bestand dat het zelf nodig heeft, ontbreekt");
    case 193:
        return QStringLiteral("het is geen 32-bit Windows-DLL, of het bestand is beschadigd");
    case 1114:
        return QStringLiteral("het stuurprogramma meldde bij het laden zelf een fout");
    default:
        return QStringLiteral("Windows meldt een fout");
    }
}

BridgeDriver::BridgeDriver(const QString &bridgeProgram, BridgeTimeouts timeouts)
    : m_driverFile(QFileInfo(bridgeProgram).dir().absoluteFilePath(QStringLiteral("velkor.dll"))),
      m_timeouts(timeouts)
{
    start(bridgeProgram);
}

BridgeDriver::~BridgeDriver()
{
    // A closed input ends the bridge; one that does not end is stopped.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
#ifdef Q_OS_WIN
    if (m_job)
        CloseHandle(m_job);
#endif
}

void BridgeDriver::start(const QString &bridgeProgram)
{
    if (!QFileInfo::exists(bridgeProgram)) {
        throw DriverError(
            QStringLiteral("Het hulpprogramma %1 ontbreekt in de map van het programma (%2). Het "
                           "is nodig om het stuurprogramma van de antenne (velkor.dll) te gebruiken. "
                           "Installeer Tessaro opnieuw.")
                .arg(QFileInfo(bridgeProgram).fileName(), native(QFileInfo(bridgeProgram).path())));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    int greetingMs = m_timeouts.startMs;
#ifdef Q_OS_WIN
    m_process.setProgram(bridgeProgram);
    m_process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NO_WINDOW; });
#else
    const QString wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (wine.isEmpty()) {
        throw DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) is een Windows-stuurprogramma. Om het hier te "
                "gebruiken is Wine nodig, maar Wine is niet geïnstalleerd.\nInstalleer de pakketten "
                "wine en wine32 (als beheerder: dpkg --add-architecture i386; apt-get update; apt-get "
                "install wine wine32) en start Tessaro opnieuw.")
                .arg(native(m_driverFile)),
            QStringLiteral("wine niet gevonden in PATH=%1").arg(env.value(QStringLiteral("PATH"))));
    }
    m_process.setProgram(wine);
    m_process.setArguments({bridgeProgram});
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // A first start makes the user's prefix; it must not offer to install .NET or a browser engine.
    if (!env.contains(QStringLiteral("WINEDLLOVERRIDES")))
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    if (!winePrefixExists(env))
        greetingMs = m_timeouts.firstStartMs;
    // The bridge goes with the program, also when the program is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QIODevice::ReadWrite);
    if (!m_process.waitForStarted(m_timeouts.startMs)) {
        throw DriverError(
            QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne start niet. "
                           "Installeer Tessaro opnieuw.")
                .arg(BridgeProgramFileName()),
            m_process.program() + QStringLiteral(": ") + m_process.errorString());
    }
#ifdef Q_OS_WIN
    // Killing the program closes the job's last handle, and Windows ends the bridge with it.
    m_job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    const HANDLE bridge =
        OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(m_process.processId()));
    const bool inJob =
        m_job && bridge &&
        SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof limits) &&
        AssignProcessToJobObject(m_job, bridge);
    const DWORD jobError = GetLastError();
    if (bridge)
        CloseHandle(bridge);
    if (!inJob) {
        // Without the job the bridge still ends when its input closes; only a hard kill could leave it.
        qWarning("tessaro-bridge.exe is not in a job object (Windows error %lu)",
                 static_cast<unsigned long>(jobError));
    }
#endif
    awaitGreeting(greetingMs);
}

void BridgeDriver::awaitGreeting(int timeoutMs)
{
    char frame[bridgewire::GreetingSize];
    if (!readExactly(frame, sizeof frame, timeoutMs)) {
        if (m_process.state() == QProcess::NotRunning) {
#ifdef Q_OS_WIN
            failStopped(QStringLiteral("bij het starten"));
#else
            throw DriverError(
                QStringLiteral(
                    "Het hulpprogramma %1 voor het stuurprogramma van de antenne start niet onder Wine. "
                    "Controleer dat het pakket wine32 is geïnstalleerd (als beheerder: dpkg "
                    "--add-architecture i386; apt-get update; apt-get install wine32) en start Tessaro "
                    "opnieuw.")
                    .arg(BridgeProgramFileName()),
                technicalDetails());
#endif
        }
        failSilent(timeoutMs);
    }
    bridgewire::Greeting greeting;
    if (!bridgewire::decode(reinterpret_cast<const uint8_t *>(frame), greeting)) {
        m_process.kill();
        m_process.waitForFinished(2000);
        throw DriverError(
            QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne geeft een "
                           "onverwacht antwoord. Installeer Tessaro opnieuw.")
                .arg(BridgeProgramFileName()),
            QStringLiteral("begroeting: %1")
                .arg(QString::fromLatin1(QByteArray(frame, sizeof frame).toHex(' '))));
    }
    switch (greeting.status) {
    case bridgewire::Status::Ready:
        return;
    case bridgewire::Status::NotLoadable:
        m_process.waitForFinished(2000);
        throw DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2 "
                           "(Windows-fout %3).\nZet het stuurprogramma van de leverancier van de "
                           "antenne in de map van het programma.")
                .arg(native(m_driverFile), WindowsLoadErrorText(greeting.windowsError))
                .arg(greeting.windowsError),
            QStringLiteral("LoadLibrary: Windows-fout %1").arg(greeting.windowsError));
    case bridgewire::Status::NoReadAnt:
        m_process.waitForFinished(2000);
        throw DriverError(NoReadAntText(native(m_driverFile)),
                          QStringLiteral("GetProcAddress ReadAnt, _ReadAnt@16, ReadAnt@16: Windows-fout %1")
                              .arg(greeting.windowsError));
    }
}

int16_t BridgeDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (m_failure) // the bridge is gone: the same answer as the first time
        throw *m_failure;
    if (m_process.state() != QProcess::Running)
        failStopped(QStringLiteral("tussen twee vragen"));
    uint8_t request[bridgewire::RequestSize];
    bridgewire::encode(bridgewire::Request{port, busy}, request);
    if (m_process.write(reinterpret_cast<const char *>(request), sizeof request) != qint64(sizeof request))
        failStopped(QStringLiteral("bij een vraag"));
    char frame[bridgewire::ReplySize];
    if (!readExactly(frame, sizeof frame, m_timeouts.replyMs)) {
        if (m_process.state() == QProcess::NotRunning)
            failStopped(QStringLiteral("tijdens een vraag"));
        failSilent(m_timeouts.replyMs);
    }
    const bridgewire::Reply answer = bridgewire::decodeReply(reinterpret_cast<const uint8_t *>(frame));
    *replyLength = answer.length;
    std::copy(std::begin(answer.bytes), std::end(answer.bytes), reply);
    return answer.result;
}

bool BridgeDriver::readExactly(char *data, qint64 size, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (m_process.bytesAvailable() < size) {
        const qint64 left = timeoutMs - elapsed.elapsed();
        // waitForReadyRead is false once the bridge has ended: what it wrote before is still there.
        if (left <= 0 || !m_process.waitForReadyRead(int(left)))
            break;
    }
    if (m_process.bytesAvailable() < size)
        return false;
    return m_process.read(data, size) == size;
}

void BridgeDriver::failStopped(const QString &when)
{
    m_process.waitForFinished(2000);
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) is vastgelopen: het hulpprogramma "
                       "dat het uitvoert stopte onverwacht (%2). Controleer de antenne en de kabel. %3")
            .arg(native(m_driverFile), when, RestartAdvice),
        technicalDetails()));
}

void BridgeDriver::failSilent(int timeoutMs)
{
    const QString details = technicalDetails();
    m_process.kill();
    m_process.waitForFinished(2000);
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) antwoordt niet (%2 seconden gewacht). "
                       "Controleer dat de antenne is aangesloten en aan staat. %3")
            .arg(native(m_driverFile))
            .arg((timeoutMs + 999) / 1000)
            .arg(RestartAdvice),
        details));
}

void BridgeDriver::fail(const DriverError &error)
{
    m_failure = std::make_unique<DriverError>(error);
    throw error;
}

QString BridgeDriver::technicalDetails()
{
    QString details =
        QStringLiteral("%1 %2").arg(m_process.program(), m_process.arguments().join(QLatin1Char(' ')));
    if (m_process.state() == QProcess::NotRunning) {
        details += m_process.exitStatus() == QProcess::CrashExit
                       ? QStringLiteral("\nafgebroken")
                       : QStringLiteral("\nafgesloten met code %1 (0x%2)")
                             .arg(m_process.exitCode())
                             .arg(uint(m_process.exitCode()), 8, 16, QLatin1Char('0'));
    } else {
        details += QStringLiteral("\ngestopt na het wachten");
    }
    const QByteArray errors = m_process.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        details += QLatin1Char('\n') + QString::fromLocal8Bit(errors.right(2000));
    return details;
}
