#include "antenna/bridgedriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"
#include "antenna/loadcause.h"
#include "codes/nativepath.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

const QString RestartAdvice = QStringLiteral("Start Tessaro opnieuw; elke gepiepte ring is bewaard.");

// A library the driver needs is not on the PC: only the vendor's software brings it.
QString MissingLibraryText(const QString &driver, const QString &missing)
{
    return QStringLiteral("Het stuurprogramma van de antenne kan niet worden geladen: %1 heeft %2 nodig; dat "
                          "staat niet op deze pc. Installeer de software van de leverancier van de antenne.")
        .arg(driver, missing);
}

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
        return QStringLiteral("het is geen Windows-DLL voor een pc, of het bestand is beschadigd");
    case 1114:
        return QStringLiteral("het stuurprogramma meldde bij het laden zelf een fout");
    default:
        return QStringLiteral("Windows meldt een fout");
    }
}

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
    if (!QDir::isAbsolutePath(choice.file))
        arguments << QStringLiteral("--system");
    else if (!windows)
        arguments << choice.file;
    start(QDir(bridgeDir).absoluteFilePath(BridgeProgramFileName(m_kind)), arguments);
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
    m_launch = StartBridge(m_process, m_kind, bridgeProgram, arguments, m_driverFile, m_timeouts);
    awaitGreeting(m_launch.greetingMs);
}

void BridgeDriver::awaitGreeting(int timeoutMs)
{
    char frame[bridgewire::ReplySize]; // a greeting, or a notice of the driver's window before it
    bool got = readExactly(frame, bridgewire::GreetingSize, timeoutMs);
    if (got && bridgewire::isNotice(reinterpret_cast<const uint8_t *>(frame), 0)) {
        // The driver shows a window while it loads: its greeting comes when the volunteer has answered it.
        got = readExactly(frame + bridgewire::GreetingSize, bridgewire::ReplySize - bridgewire::GreetingSize,
                          timeoutMs) &&
              readWhileDriverWindow(frame, bridgewire::GreetingSize);
    }
    if (!got) {
        if (m_process.state() == QProcess::NotRunning) {
            const QString details = technicalDetails();
            // The bridge's own report of a crash: the driver stopped it while it was loaded.
            if (m_launch.endedBeforeGreeting.isEmpty() || details.contains(QLatin1String("tessaro-bridge: ")))
                failStopped(QStringLiteral("bij het starten"));
            throw DriverError(m_launch.endedBeforeGreeting, details);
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
                .arg(BridgeProgramFileName(m_kind)),
            QStringLiteral("begroeting: %1")
                .arg(QString::fromLatin1(QByteArray(frame, bridgewire::GreetingSize).toHex(' '))));
    }
    switch (greeting.status) {
    case bridgewire::Status::Ready:
        return;
    case bridgewire::Status::NotLoadable:
        m_process.waitForFinished(2000);
        failNotLoadable(greeting.error);
    case bridgewire::Status::NoReadAnt:
        m_process.waitForFinished(2000);
        throw DriverError(
            NoReadAntText(m_driverFile),
            QStringLiteral("%1 ReadAnt, _ReadAnt@16, ReadAnt@16: fout %2")
                .arg(KindOf(m_kind).windows() ? QStringLiteral("GetProcAddress") : QStringLiteral("dlsym"))
                .arg(greeting.error));
    }
}

int16_t BridgeDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (m_failure) // the bridge is gone: the same answer as the first time
        throw *m_failure;
    if (m_process.state() != QProcess::Running)
        failStopped(QStringLiteral("tussen twee vragen"));
    if (m_process.bytesAvailable() > 0) // nothing was asked for
        failUnreadable(m_process.readAll());
    uint8_t request[bridgewire::RequestSize];
    bridgewire::encode(bridgewire::Request{++m_sequence, port, busy}, request);
    if (m_process.write(reinterpret_cast<const char *>(request), sizeof request) != qint64(sizeof request))
        failStopped(QStringLiteral("bij een vraag"));
    char frame[bridgewire::ReplySize];
    const auto *bytes = reinterpret_cast<const uint8_t *>(frame);
    bool driverWindow = false;
    for (;;) {
        const bool got = driverWindow ? readWhileDriverWindow(frame, sizeof frame)
                                      : readExactly(frame, sizeof frame, m_timeouts.replyMs);
        if (!got) {
            if (m_process.state() == QProcess::NotRunning)
                failStopped(QStringLiteral("tijdens een vraag"));
            failSilent(m_timeouts.replyMs);
        }
        // The driver shows a window of its own: its answer comes when the volunteer has answered it.
        if (driverWindow || !bridgewire::isNotice(bytes, m_sequence))
            break;
        driverWindow = true;
    }
    bridgewire::Reply answer;
    if (!bridgewire::decode(reinterpret_cast<const uint8_t *>(frame), m_sequence, answer) ||
        m_process.bytesAvailable() > 0)
        failUnreadable(QByteArray(frame, sizeof frame) + m_process.readAll());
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

bool BridgeDriver::readWhileDriverWindow(char *data, qint64 size)
{
    // No time limit: the volunteer reads the driver's message. The window keeps painting and can be
    // closed meanwhile; clicks wait (a tick that comes in between asks nothing: the poll is busy).
    while (m_process.bytesAvailable() < size && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(50);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
            .arg(m_driverFile, when, RestartAdvice),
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
            .arg(m_driverFile)
            .arg((timeoutMs + 999) / 1000)
            .arg(RestartAdvice),
        details));
}

void BridgeDriver::failUnreadable(const QByteArray &bytes)
{
    const QString details = QStringLiteral("geen antwoord van het hulpprogramma: %1\n%2")
                                .arg(QString::fromLatin1(bytes.left(64).toHex(' ')), technicalDetails());
    m_process.kill();
    m_process.waitForFinished(2000);
    fail(DriverError(
        QStringLiteral("Het stuurprogramma van de antenne (%1) gaf een antwoord dat Tessaro niet kan lezen; "
                       "de registratie is gestopt. %2 Gebeurt dit weer, vraag dan de leverancier van de "
                       "antenne om een nieuw stuurprogramma.")
            .arg(m_driverFile, RestartAdvice),
        details));
}

void BridgeDriver::failNotLoadable(uint32_t error)
{
    if (!KindOf(m_kind).windows()) {
        const QString details = technicalDetails();
        const QString missing = MissingLibraryOfLoader(details, m_driverFile);
        if (!missing.isEmpty()) {
            throw DriverError(MissingLibraryText(QFileInfo(m_driverFile).fileName(), missing), details);
        }
        throw DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.\nZet "
                           "het stuurprogramma van de leverancier (%2 of %3) in de map van het "
                           "programma: %4")
                .arg(m_driverFile, BridgeLibraryFileName(BridgeKind::Native), WindowsDriverFileName(),
                     m_programDir),
            details);
    }
    const QFileInfo dll(m_driverFile);
    if (error == 126 && dll.isAbsolute() && dll.exists()) {
        QFile file(dll.filePath());
        const QStringList imports =
            file.open(QIODevice::ReadOnly) ? PeImports(file.readAll()) : QStringList();
        const DllSearch search = WindowsDllSearch(m_kind, dll.path());
        const QString missing = FirstMissingImport(imports, search.folders, search.exists);
        if (!missing.isEmpty()) {
            throw DriverError(
                QStringLiteral(
                    "Het stuurprogramma van de antenne kan niet worden geladen: %1 heeft %2 nodig; dat "
                    "staat niet op deze pc. Installeer de software van de leverancier van de antenne.")
                    .arg(dll.fileName(), missing),
                QStringLiteral("LoadLibrary %1: Windows-fout 126\n%2 importeert: %3\nniet gevonden in: %4")
                    .arg(m_driverFile, dll.fileName(), imports.join(QStringLiteral(", ")),
                         search.folders.join(QStringLiteral("; "))));
        }
    }
    if (error == 1114) {
        throw DriverError(
            QStringLiteral(
                "Het stuurprogramma van de antenne (%1) kan niet worden geladen: het stuurprogramma "
                "weigerde zelf te starten (Windows-fout 1114). Installeer de software van de "
                "leverancier van de antenne opnieuw, of vraag de leverancier om hulp.")
                .arg(m_driverFile),
            QStringLiteral("LoadLibrary %1: Windows-fout 1114 (DllMain gaf FALSE)").arg(m_driverFile));
    }
    throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen: %2 "
                                     "(Windows-fout %3).\nZet het stuurprogramma van de leverancier van de "
                                     "antenne in de map van het programma: %4")
                          .arg(m_driverFile, WindowsLoadErrorText(error))
                          .arg(error)
                          .arg(m_programDir),
                      QStringLiteral("LoadLibrary: Windows-fout %1").arg(error));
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
