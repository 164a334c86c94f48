/*
 * Starts a helper process that loads the antenna's driver, and puts questions to it one at a time
 * over its standard input and output. A phase runs from greeting to ready, then to asking and back
 * to ready for each question. ReadAnt waits in place for its answer, while Request returns and
 * lets process and timer events carry the call on; both go through the same ask and advance steps.
 * The first failure is kept and ends the object's use: each later call reports that same failure
 * without touching the process.
 */
#include "antenna/bridgedriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"
#include "antenna/loadcause.h"
#include "failure/nativepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

const QString RestartAdvice = QStringLiteral("Start Tessaro opnieuw; elke gepiepte ring is bewaard.");

} // namespace

// The process is started here, so a missing helper throws from the constructor and leaves no
// object behind. The greeting is not waited for: the first question is held until it has come.
BridgeDriver::BridgeDriver(const QString &programDir, const DriverChoice &choice, BridgeTimeouts timeouts,
                           const QString &nativeBridgeDir)
    : m_kind(choice.bridge), m_programDir(native(QDir(programDir).absolutePath())),
      m_driverFile(QDir::isAbsolutePath(choice.file) ? native(choice.file)
                                                     : BridgeLibraryFileName(choice.bridge)),
      m_timeouts(timeouts)
{
    // A Windows bridge loads velkor.dll beside itself; the native one is the program's own helper, beside
    // the program, and is told the library's path.
    const bool windows = KindOf(m_kind).windows();
    const QString bridgeDir = windows                        ? programDir
                              : !nativeBridgeDir.isEmpty()   ? nativeBridgeDir
                              : QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                             : programDir;
    QStringList arguments;
    // A choice that is not an absolute path becomes "--system". An absolute one is passed only to
    // a native bridge: a Windows bridge without arguments loads the library from its own folder,
    // which is why it is started from programDir.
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
    m_limit.stop();
    // The connected lambdas use this object, and the waits below can still emit the process's
    // signals, so these are cut off first.
    QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
    // A closed input ends the bridge; one that does not end is stopped.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            stopBridge();
            m_process.waitForFinished(2000);
        }
    }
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
    // Standard error is taken as it comes, so that a driver that writes without end costs no memory;
    // the reply, the bridge's end and the answer limit move a call beside the window on.
    m_limit.setSingleShot(true);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] { keepErrors(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { onBridgeEvent(); });
    QObject::connect(&m_process, &QProcess::finished, &m_process, [this] { onBridgeEvent(); });
    QObject::connect(&m_limit, &QTimer::timeout, &m_process, [this] { onBridgeEvent(); });
    // The signals are connected before the start, so that none from the launch is missed. The
    // greeting has a limit of its own, given by the launch.
    m_launch = StartBridge(m_process, m_kind, bridgeProgram, arguments, m_driverFile, m_timeouts);
    setLimit(m_launch.greetingMs);
}

// Blocks until the answer or a failure. Signals that arrive during the wait do nothing, because no
// callback is set. The outputs are written on success only, and reply must have room for the whole
// of m_reply.bytes, whatever length the driver reports.
int16_t BridgeDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (m_failure) // the bridge is gone: the same answer as the first time
        throw *m_failure;
    try {
        ask(port, busy);
        while (!advance())
            waitForBridge();
    } catch (const DriverError &e) {
        // Greeting errors are thrown without passing through fail, so they are stored here; one
        // that fail has already stored stays as it is.
        if (!m_failure)
            m_failure = std::make_unique<DriverError>(e);
        throw;
    }
    *replyLength = m_reply.length;
    std::copy(m_reply.bytes.begin(), m_reply.bytes.end(), reply);
    return m_reply.result;
}

// Holds one callback, so the next question must wait for the previous answer. The callback can run
// before this returns, when a failure is already known or the question cannot be sent.
void BridgeDriver::Request(uint8_t port, int16_t busy, Done done)
{
    m_done = std::move(done);
    moveOn([&] { ask(port, busy); });
}

void BridgeDriver::onBridgeEvent()
{
    moveOn(nullptr);
}

// One step of a call beside the window. first sends the question and is empty when an event only
// continues the call. No exception leaves through the event loop from here: a DriverError goes to
// the callback as an exception pointer.
void BridgeDriver::moveOn(const std::function<void()> &first)
{
    if (!m_done) // no call beside the window: a waited-for call reads for itself
        return;
    try {
        if (m_failure)
            throw *m_failure;
        if (first)
            first();
        if (!advance())
            return;
    } catch (const DriverError &e) {
        if (!m_failure)
            m_failure = std::make_unique<DriverError>(e);
        m_limit.stop();
        // The callback is taken out before it runs, so that it may place a new Request without
        // that one being cleared afterwards.
        std::exchange(m_done, nullptr)(DriverReply(), std::make_exception_ptr(*m_failure));
        return;
    }
    std::exchange(m_done, nullptr)(m_reply, nullptr);
}

void BridgeDriver::ask(uint8_t port, int16_t busy)
{
    // There is room for one question held back; advance sends it as soon as the greeting has been
    // accepted.
    if (m_phase == Phase::Greeting) { // sent once the bridge has greeted
        m_pending = true;
        m_pendingPort = port;
        m_pendingBusy = busy;
        return;
    }
    if (m_process.state() != QProcess::Running)
        failStopped(QStringLiteral("tussen twee vragen"));
    // Bytes that wait before a question is sent belong to no request. Left there, they would be
    // read as the start of the next reply and shift every frame after it.
    if (m_process.bytesAvailable() > 0) // nothing was asked for
        failUnreadable(m_process.readAll());
    uint8_t request[bridgewire::RequestSize];
    // The sequence is one byte and goes from 255 back to 0. That does no harm, since it is only
    // compared for equality with the one question that is out.
    bridgewire::encode(bridgewire::Request{++m_sequence, port, busy}, request);
    if (m_process.write(reinterpret_cast<const char *>(request), sizeof request) != qint64(sizeof request))
        failStopped(QStringLiteral("bij een vraag"));
    m_phase = Phase::Asking;
    m_driverWindow = false;
    setLimit(m_timeouts.replyMs);
}

// Takes what has arrived without waiting, and returns true only when m_reply holds the answer to
// the current question. False means try again after the next event, or that the greeting came and
// no question was held back.
bool BridgeDriver::advance()
{
    if (m_phase == Phase::Greeting) {
        if (!takeGreeting()) {
            // The bytes are tried before the process's end and the clock are looked at, so a
            // complete frame still counts when the bridge has ended right after it.
            checkEndAndTime();
            return false;
        }
        m_phase = Phase::Ready;
        m_limit.stop();
        if (!m_pending)
            return false;
        m_pending = false;
        ask(m_pendingPort, m_pendingBusy);
    }
    if (m_phase != Phase::Asking)
        return false;
    if (!takeReply()) {
        checkEndAndTime();
        return false;
    }
    m_phase = Phase::Ready;
    m_limit.stop();
    return true;
}

// Two frames of different length can come first. A greeting starts with 'T' and a notice with 'W'
// and sequence 0, so the first bytes tell them apart. m_driverWindow remembers between calls that
// the notice has been read, and the next call goes straight on to the greeting.
bool BridgeDriver::takeGreeting()
{
    char frame[bridgewire::ReplySize]; // a greeting, or a notice of the driver's window before it
    if (!m_driverWindow) {
        if (m_process.bytesAvailable() < qint64(bridgewire::GreetingSize))
            return false;
        // Only a look: if this is a notice that has not arrived in full, its bytes must stay in
        // the buffer so that the next call sees it from its start.
        m_process.peek(frame, bridgewire::GreetingSize);
        if (!bridgewire::isNotice(reinterpret_cast<const uint8_t *>(frame), 0)) {
            m_process.read(frame, bridgewire::GreetingSize);
            greeted(frame);
            return true;
        }
        // The driver shows a window while it loads: its greeting comes when the volunteer has answered it.
        if (m_process.bytesAvailable() < qint64(bridgewire::ReplySize))
            return false;
        m_process.read(frame, bridgewire::ReplySize);
        m_driverWindow = true;
        m_limit.stop();
    }
    if (m_process.bytesAvailable() < qint64(bridgewire::GreetingSize))
        return false;
    m_process.read(frame, bridgewire::GreetingSize);
    m_driverWindow = false;
    greeted(frame);
    return true;
}

void BridgeDriver::greeted(const char *frame)
{
    bridgewire::Greeting greeting;
    if (!bridgewire::decode(reinterpret_cast<const uint8_t *>(frame), greeting)) {
        // Whatever answered does not speak this version of the wire, so it is not left to end by
        // itself.
        stopBridge();
        m_process.waitForFinished(2000);
        throw DriverError(
            QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne geeft een "
                           "onverwacht antwoord. Installeer Tessaro opnieuw.")
                .arg(BridgeProgramFileName(m_kind)),
            QStringLiteral("begroeting: %1")
                .arg(QString::fromLatin1(QByteArray(frame, bridgewire::GreetingSize).toHex(' '))));
    }
    switch (greeting.status) {
    case bridgewire::Status::Ready:
        return;
    case bridgewire::Status::NotLoadable:
        // After a greeting without a usable function the bridge ends by itself, so it is given
        // time for that and not killed.
        m_process.waitForFinished(2000);
        failNotLoadable(greeting.error);
    case bridgewire::Status::NoReadAnt:
        m_process.waitForFinished(2000);
        // The error is the one from the last name tried; a native bridge reports 0.
        throw DriverError(
            NoReadAntText(m_driverFile),
            QStringLiteral("%1 ReadAnt, _ReadAnt@16, ReadAnt@16: fout %2")
                .arg(KindOf(m_kind).windows() ? QStringLiteral("GetProcAddress") : QStringLiteral("dlsym"))
                .arg(greeting.error));
    }
}

bool BridgeDriver::takeReply()
{
    char frame[bridgewire::ReplySize];
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame);
    // Part of a frame stays in the process's buffer until the rest has come; nothing is read by
    // halves.
    if (m_process.bytesAvailable() < qint64(sizeof frame))
        return false;
    m_process.read(frame, sizeof frame);
    // The driver shows a window of its own: its answer comes when the volunteer has answered it.
    if (!m_driverWindow && bridgewire::isNotice(bytes, m_sequence)) {
        m_driverWindow = true;
        m_limit.stop();
        if (m_process.bytesAvailable() < qint64(sizeof frame))
            return false;
        m_process.read(frame, sizeof frame);
    }
    bridgewire::Reply answer;
    // With one question out, nothing may follow its reply. While question 7 is out, a reply marked
    // 6 fails, and so does a good reply with one byte behind it.
    if (!bridgewire::decode(bytes, m_sequence, answer) || m_process.bytesAvailable() > 0)
        failUnreadable(QByteArray(frame, sizeof frame) + m_process.readAll());
    m_reply.result = answer.result;
    m_reply.length = answer.length;
    std::copy(std::begin(answer.bytes), std::end(answer.bytes), m_reply.bytes.begin());
    return true;
}

// Called when a frame is not complete. The end of the process is checked before the time, so a
// bridge that stopped is reported as stopped even when the limit has passed too. Returning means
// keep waiting.
void BridgeDriver::checkEndAndTime()
{
    const bool greeting = m_phase == Phase::Greeting;
    if (m_process.state() == QProcess::NotRunning) {
        if (!greeting)
            failStopped(QStringLiteral("tijdens een vraag"));
        const QString details = technicalDetails();
        // The bridge ran, and the driver ended it (an exit or a crash) while it was being loaded.
        if (details.contains(QLatin1String(bridgewire::LoadingNote)))
            throw DriverError(StoppedWhileLoadingText(m_driverFile), details);
        if (m_launch.endedBeforeGreeting.isEmpty())
            failStopped(QStringLiteral("bij het starten"));
        throw DriverError(m_launch.endedBeforeGreeting, details);
    }
    if (!m_driverWindow && m_deadline.hasExpired())
        failSilent(m_limitMs);
}

// Both ways of calling judge the time by the deadline. The timer is there to give an event to a
// call beside the window, for which nothing stands waiting.
void BridgeDriver::setLimit(int ms)
{
    m_limitMs = ms;
    m_deadline.setRemainingTime(ms);
    m_limit.start(ms);
}

void BridgeDriver::waitForBridge()
{
    if (m_driverWindow) {
        // No time limit: the volunteer reads the driver's message. The window keeps painting and can be
        // closed meanwhile; clicks wait (a tick that comes in between asks nothing: the poll is busy).
        m_process.waitForReadyRead(50);
        // Bridge events handled in here find no callback and return at once, so the waiting loop
        // in ReadAnt stays the only reader of the frames.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    // False once the bridge has ended or the time is up; the next step says which. What the bridge
    // wrote before its end is still there.
    m_process.waitForReadyRead(int(qMax<qint64>(0, m_deadline.remainingTime())));
}

// kill does not wait for the end, so the callers follow this with a wait of at most two seconds.
void BridgeDriver::stopBridge()
{
    // The bridge with whatever its driver started.
    if (m_launch.tie)
        m_launch.tie->end();
    m_process.kill();
}

void BridgeDriver::keepErrors()
{
    constexpr qsizetype Kept = 4096;
    m_errors += m_process.readAllStandardError();
    // The newest bytes are kept, as the cause of a failure tends to come last: 4000 bytes with 200
    // more make 4200, and the first 104 go.
    if (m_errors.size() > Kept)
        m_errors = m_errors.right(Kept);
}

void BridgeDriver::failStopped(const QString &when)
{
    // A closed pipe can be noticed before the process's end is. Waiting first lets the details
    // carry its exit code and last lines.
    m_process.waitForFinished(2000);
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) is vastgelopen: het hulpprogramma "
                       "dat het uitvoert stopte onverwacht (%2). Controleer de antenne en de kabel. %3")
            .arg(m_driverFile, when, RestartAdvice),
        technicalDetails()));
}

void BridgeDriver::failSilent(int timeoutMs)
{
    // Taken before the bridge is stopped, or the details would show the end made here as if the
    // bridge had crashed by itself.
    const QString details = technicalDetails();
    stopBridge();
    m_process.waitForFinished(2000);
    // The seconds are rounded up: 1500 ms is told as 2 and 2000 ms also as 2.
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) antwoordt niet (%2 seconden gewacht). "
                       "Controleer dat de antenne is aangesloten en aan staat. %3")
            .arg(m_driverFile)
            .arg((timeoutMs + 999) / 1000)
            .arg(RestartAdvice),
        details));
}

void BridgeDriver::failUnreadable(const QByteArray &bytes)
{
    const QString details = QStringLiteral("geen antwoord van het hulpprogramma: %1\n%2")
                                .arg(QString::fromLatin1(bytes.left(64).toHex(' ')), technicalDetails());
    stopBridge();
    m_process.waitForFinished(2000);
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) gaf een antwoord dat Tessaro niet kan lezen; "
                       "de registratie is gestopt. %2 Gebeurt dit weer, vraag dan de leverancier van de "
                       "antenne om een nieuw stuurprogramma.")
            .arg(m_driverFile, RestartAdvice),
        details));
}

// Stored before it is thrown, so that the callers' handlers find it and later calls repeat it.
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
        // The code is also given as eight hex digits, the usual form of Windows status codes; the
        // cast makes -1 read ffffffff.
        details += m_process.exitStatus() == QProcess::CrashExit
                       ? QStringLiteral("\nafgebroken")
                       : QStringLiteral("\nafgesloten met code %1 (0x%2)")
                             .arg(m_process.exitCode())
                             .arg(uint(m_process.exitCode()), 8, 16, QLatin1Char('0'));
    } else {
        details += QStringLiteral("\ngestopt na het wachten");
    }
    // Fetches what arrived on standard error since its last signal, so the text is complete up to
    // this moment.
    keepErrors();
    const QByteArray errors = m_errors.trimmed();
    if (!errors.isEmpty())
        details += QLatin1Char('\n') + QString::fromLocal8Bit(errors.right(2000));
    return details;
}
