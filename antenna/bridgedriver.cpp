/*
 * Runs the antenna driver through a separate bridge process and turns its traffic into one answer
 * or one error per call. The constructor starts the process. After that, its output, its end and
 * the time limit arrive as Qt signals and are handed to the BridgeProtocol object, which returns
 * events that act() carries out in order: send bytes, set or drop a limit, answer, fail. The first
 * failure is stored in m_failure, ends the bridge and is the answer to later requests. Handlers
 * look at m_failure first, so signals that come after it change nothing.
 */
#include "antenna/bridgedriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/driverchoice.h"
#include "failure/nativepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <optional>

namespace {

const QString RestartAdvice = QStringLiteral("Start Tessaro opnieuw; elke gepiepte ring is bewaard.");

} // namespace

// Throws DriverError from start() when the bridge is missing or cannot be started. m_driverFile is
// what the messages name: the full path when the choice is absolute, else the bare library name.
BridgeDriver::BridgeDriver(const QString &programDir, const DriverChoice &choice, BridgeTimeouts timeouts,
                           const QString &nativeBridgeDir)
    : m_process(nullptr), m_kind(choice.bridge), m_programDir(native(QDir(programDir).absolutePath())),
      m_driverFile(QDir::isAbsolutePath(choice.file) ? native(choice.file)
                                                     : BridgeLibraryFileName(choice.bridge)),
      m_timeouts(timeouts)
{
    // A Windows bridge loads velkor.dll beside itself; the native one is the program's own helper, beside
    // the program, and is told the library's path.
    const bool windows = KindOf(m_kind).windows();
    // applicationDirPath() needs an application object, hence the test for one before programDir
    // is the last resort.
    const QString bridgeDir = windows                        ? programDir
                              : !nativeBridgeDir.isEmpty()   ? nativeBridgeDir
                              : QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                             : programDir;
    QStringList arguments;
    // A bare file name means the platform's search. An absolute one is passed on to the native
    // bridge only: a Windows bridge without arguments takes the library beside itself.
    if (!QDir::isAbsolutePath(choice.file))
        arguments << QStringLiteral("--system");
    else if (!windows)
        arguments << choice.file;
    start(QDir(bridgeDir).absoluteFilePath(BridgeProgramFileName(m_kind)), arguments);
}

BridgeDriver::~BridgeDriver()
{
    // A call in flight is forgotten: its caller is going too.
    m_done = nullptr;
    // The limit and the signals are cut before the bridge is ended, so that no handler runs on an
    // object that is half gone.
    m_limit.stop();
    if (!m_process)
        return;
    QObject::disconnect(m_process, nullptr, &m_context, nullptr);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    // The bridge and whatever its driver started end now; the process object goes once its end is seen,
    // or with the application when the program ends first.
    QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    // kill() does not wait for the end, so the process object outlives this driver and needs an
    // owner until finished arrives.
    m_process->setParent(QCoreApplication::instance());
    m_process->closeWriteChannel();
    stopBridge();
}

void BridgeDriver::start(const QString &bridgeProgram, const QStringList &arguments)
{
    if (!QFileInfo::exists(bridgeProgram)) {
        throw DriverError(
            QStringLiteral("Het hulpprogramma %1 ontbreekt in de map van het programma (%2). Het "
                           "is nodig om het stuurprogramma van de antenne (%3) te gebruiken. "
                           "Installeer Tessaro opnieuw.")
                .arg(QFileInfo(bridgeProgram).fileName(), native(QFileInfo(bridgeProgram).path()),
                     QFileInfo(m_driverFile).fileName()));
    }
    // Owned here until the start is known to have worked: a throw below deletes it, and m_process
    // stays null, which onStartFailed() relies on.
    auto process = std::make_unique<QProcess>();
    // Standard error is taken as it comes, so that a driver that writes without end costs no memory.
    QObject::connect(process.get(), &QProcess::readyReadStandardError, &m_context, [this] { keepErrors(); });
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &m_context, [this] { onOutput(); });
    QObject::connect(process.get(), &QProcess::finished, &m_context, [this] { onEnded(); });
    QObject::connect(process.get(), &QProcess::errorOccurred, &m_context,
                     [this](QProcess::ProcessError error) { onStartFailed(error); });
    m_limit.setSingleShot(true);
    m_limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_limit, &QTimer::timeout, &m_context, [this] { onLimit(); });
    m_launch = StartBridge(*process, m_kind, bridgeProgram, arguments, m_driverFile, m_timeouts);
    if (process->state() == QProcess::NotRunning) // Windows knows at once
        throw BridgeNotStarted(*process, m_kind);
    // m_process and m_wire are both set before the first act(), which may write to the process or
    // fail. From here the destructor looks after the process.
    m_process = process.release();
    m_wire = std::make_unique<BridgeProtocol>(m_launch.greetingMs, m_timeouts.replyMs);
    act(m_wire->start());
}

// Returns at once; done is called later from act() or failWith(), or right here when the bridge
// has already failed. There is one place for done, so a caller waits for its answer before it asks
// again.
void BridgeDriver::Request(uint8_t port, int16_t busy, Done done)
{
    if (m_failure) { // the bridge is gone: the same answer as the first time
        done(DriverReply(), std::make_exception_ptr(*m_failure));
        return;
    }
    m_done = std::move(done);
    act(m_wire->ask(port, busy));
}

void BridgeDriver::onOutput()
{
    // Read even after a failure, so that output does not pile up in the process object.
    const QByteArray bytes = m_process->readAllStandardOutput();
    if (!m_failure && !limitPassed())
        act(m_wire->received(bytes));
}

// Output may still be waiting when the process ends. It goes to the protocol first, so that a
// reply written just before the end counts as a reply, and only then is the end reported.
void BridgeDriver::onEnded()
{
    if (m_failure)
        return;
    const QByteArray rest = m_process->readAllStandardOutput();
    if (limitPassed())
        return;
    if (!rest.isEmpty())
        act(m_wire->received(rest));
    if (!m_failure)
        act(m_wire->ended());
}

// Handles a start that fails after the constructor has returned. While start() still runs
// m_process is null, and the exception thrown there tells it instead. Other process errors are
// left to onEnded() and the limit.
void BridgeDriver::onStartFailed(QProcess::ProcessError error)
{
    if (error == QProcess::FailedToStart && m_process && !m_failure)
        failWith(BridgeNotStarted(*m_process, m_kind));
}

void BridgeDriver::onLimit()
{
    if (m_failure || !m_limitRunning)
        return;
    if (!m_deadline.hasExpired()) { // early after all: the rest of the limit
        // Rounded up to whole milliseconds, so that the timer does not fire early again: 1,200,000
        // ns left gives 2 ms, and 0 gives the minimum of 1.
        const qint64 ns = m_deadline.remainingTimeNSecs();
        m_limit.start(int(qMax<qint64>(1, (ns + 999999) / 1000000)));
        return;
    }
    m_limitRunning = false;
    act(m_wire->timeUp());
}

// Checks the clock itself, because output can be handled before the timer's own event when the
// event loop was held up: a reply that comes after its limit is then too late. True only when the
// passed limit made the driver fail; otherwise the caller goes on with its bytes.
bool BridgeDriver::limitPassed()
{
    if (!m_limitRunning || !m_deadline.hasExpired())
        return false;
    m_limitRunning = false;
    m_limit.stop();
    act(m_wire->timeUp());
    return m_failure != nullptr;
}

void BridgeDriver::act(const BridgeEvents &events)
{
    // Held back until the other events are done, so that the limit is already up to date when the
    // caller hears its answer.
    std::optional<DriverReply> answer;
    for (const BridgeEvent &event : events) {
        switch (event.kind) {
        case BridgeEvent::Kind::Send:
            if (m_process->write(event.bytes) != event.bytes.size()) {
                failWith(stopped(QStringLiteral("bij een vraag")));
                return;
            }
            break;
        case BridgeEvent::Kind::Limit:
            setLimit(event.ms);
            break;
        case BridgeEvent::Kind::NoLimit:
            m_limit.stop();
            m_limitRunning = false;
            break;
        case BridgeEvent::Kind::Answer:
            answer = event.reply;
            break;
        case BridgeEvent::Kind::Fail:
            failWith(describe(event.fault));
            // failWith() has already answered the caller, so the remaining events, and an answer
            // found earlier in this list, are dropped.
            return;
        }
    }
    // Last: what done does may end this driver.
    if (answer && m_done)
        std::exchange(m_done, nullptr)(*answer, nullptr);
}

void BridgeDriver::setLimit(int ms)
{
    // The timer only wakes the driver; the deadline decides whether the limit has really passed.
    m_deadline = QDeadlineTimer(ms, Qt::PreciseTimer);
    m_limitRunning = true;
    m_limit.start(ms);
}

void BridgeDriver::failWith(const DriverError &error)
{
    if (m_failure)
        return;
    // Stored before the bridge is killed, so that the end this causes is not reported as a second
    // failure. The caller is told last, when the driver's state is settled.
    m_failure = std::make_unique<DriverError>(error);
    m_limit.stop();
    m_limitRunning = false;
    stopBridge();
    if (m_done)
        std::exchange(m_done, nullptr)(DriverReply(), std::make_exception_ptr(*m_failure));
}

// Called before failWith() kills the bridge, so the details show the process as it was when the
// fault was found.
DriverError BridgeDriver::describe(const BridgeFault &fault)
{
    switch (fault.cause) {
    case BridgeFault::Cause::EndedBeforeGreeting: {
        const QString details = technicalDetails();
        // The bridge ran, and the driver ended it (an exit or a crash) while it was being loaded.
        if (details.contains(QLatin1String(bridgewire::LoadingNote)))
            return DriverError(StoppedWhileLoadingText(m_driverFile), details);
        if (m_launch.endedBeforeGreeting.isEmpty())
            return stopped(QStringLiteral("bij het starten"));
        return DriverError(m_launch.endedBeforeGreeting, details);
    }
    case BridgeFault::Cause::EndedDuringCall:
        return stopped(QStringLiteral("tijdens een vraag"));
    case BridgeFault::Cause::EndedBetweenCalls:
        return stopped(QStringLiteral("tussen twee vragen"));
    case BridgeFault::Cause::Silent:
        // The limit is shown in whole seconds, rounded up: 1500 ms reads as 2, 3000 ms as 3.
        return DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) antwoordt niet (%2 seconden gewacht). "
                           "Controleer dat de antenne is aangesloten en aan staat, en kijk de kabel na. %3")
                .arg(m_driverFile)
                .arg((fault.limitMs + 999) / 1000)
                .arg(RestartAdvice),
            technicalDetails());
    case BridgeFault::Cause::Unreadable:
        return DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) gaf een antwoord dat Tessaro niet kan lezen; "
                "de registratie is gestopt. %2 Gebeurt dit weer, vraag dan de leverancier van de "
                "antenne om een nieuw stuurprogramma.")
                .arg(m_driverFile, RestartAdvice),
            QStringLiteral("geen antwoord van het hulpprogramma: %1\n%2")
                .arg(QString::fromLatin1(fault.bytes.left(64).toHex(' ')), technicalDetails()));
    case BridgeFault::Cause::BadGreeting:
        return DriverError(
            QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne geeft een "
                           "onverwacht antwoord. Installeer Tessaro opnieuw.")
                .arg(BridgeProgramFileName(m_kind)),
            QStringLiteral("begroeting: %1\n%2")
                .arg(QString::fromLatin1(fault.bytes.toHex(' ')), technicalDetails()));
    case BridgeFault::Cause::NotLoadable:
        return notLoadable(fault.error);
    case BridgeFault::Cause::NoReadAnt:
        return DriverError(
            NoReadAntText(m_driverFile),
            QStringLiteral("%1 ReadAnt, _ReadAnt@16, ReadAnt@16: fout %2\n%3")
                .arg(KindOf(m_kind).windows() ? QStringLiteral("GetProcAddress") : QStringLiteral("dlsym"))
                .arg(fault.error)
                .arg(technicalDetails()));
    }
    return stopped(QString());
}

DriverError BridgeDriver::stopped(const QString &when)
{
    return DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) is vastgelopen: het hulpprogramma "
                       "dat het uitvoert stopte onverwacht (%2). Controleer de antenne en de kabel. %3")
            .arg(m_driverFile, when, RestartAdvice),
        technicalDetails());
}

// Needs a process: the destructor checks for one, and failWith() is reached only once m_process is
// set. It does not wait for the end.
void BridgeDriver::stopBridge()
{
    // The bridge with whatever its driver started.
    if (m_launch.tie)
        m_launch.tie->end();
    m_process->kill();
}

void BridgeDriver::keepErrors()
{
    constexpr qsizetype Kept = 4096;
    m_errors += m_process->readAllStandardError();
    // Only the tail stays: 4000 bytes kept plus 500 new ones leave the last 4096, and the oldest
    // 404 go.
    if (m_errors.size() > Kept)
        m_errors = m_errors.right(Kept);
}

QString BridgeDriver::technicalDetails()
{
    QString details =
        QStringLiteral("%1 %2").arg(m_process->program(), m_process->arguments().join(QLatin1Char(' ')));
    if (m_process->state() == QProcess::NotRunning) {
        // The code is given in hexadecimal too, as eight digits, since Windows error codes are
        // usually written that way: 1 becomes "1 (0x00000001)", and a negative code shows its
        // 32-bit pattern.
        details += m_process->exitStatus() == QProcess::CrashExit
                       ? QStringLiteral("\nafgebroken")
                       : QStringLiteral("\nafgesloten met code %1 (0x%2)")
                             .arg(m_process->exitCode())
                             .arg(uint(m_process->exitCode()), 8, 16, QLatin1Char('0'));
    } else {
        details += QStringLiteral("\ngestopt na het wachten");
    }
    // Fetches what standard error holds but has not yet signalled, so that the last words before
    // an end are included.
    keepErrors();
    const QByteArray errors = m_errors.trimmed();
    if (!errors.isEmpty())
        details += QLatin1Char('\n') + QString::fromLocal8Bit(errors.right(2000));
    return details;
}
