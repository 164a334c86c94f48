/*
 * Runs the reader as a child process and turns its output into a list of controls, or into an
 * exception with Dutch text for the user and technical details. Arriving output goes to the
 * parser, while a timer checks for cancelling, silence and looping. The first reason to stop is
 * kept and the process killed, and its end quits the local event loop. Only then is the outcome
 * judged: stop reason, exit status, damage mark, exit code and end mark, in that order. Rows are
 * returned only when all of these pass.
 */
#include "takeover/jetimport.h"

#include "failure/nativepath.h"
#include "takeover/jetstream.h"
#include "takeover/processcpu.h"
#include "takeover/takeoverlog.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

const QString NothingChanged = QStringLiteral("Er is niets overgenomen en het bestand is niet gewijzigd.");

// What happened, that nothing changed, what to do; the helper's own words go into the details.
[[noreturn]] void cannotRead(const QString &what, const QString &todo, const QString &details)
{
    // Only the technical text is logged; the user's text travels in the exception.
    qCWarning(lcTakeOver).noquote() << details;
    // One arg() call fills all three places in a single pass, so a %1 inside a file name in what
    // stays as it is.
    throw ImportError(QStringLiteral("%1\n%2 %3").arg(what, NothingChanged, todo), details);
}

// The advice when the file is to blame: silence, looping, a crash, damage or a failing exit code.
const QString RepairOrSetAside = QStringLiteral(
    "Herstel het bestand in Microsoft Access (\"Database comprimeren en herstellen\") of in het oude "
    "programma, of zet het opzij; start Tessaro dan opnieuw.");
// The advice when the helper is to blame: it does not start, or its output is malformed or lacks
// the end.
const QString Reinstall = QStringLiteral(
    "Zet Tessaro opnieuw neer (het hulpprogramma hoort naast het programma te staan) en start het opnieuw.");

} // namespace

// Other events of the calling thread are handled while this waits, so other handlers there can run
// before it returns.
QList<Control> ReadJetControls(const QString &readerProgram, const QString &jetPath,
                               const JetReadOptions &options)
{
    enum class Stop { None, Cancelled, Silent, Looping, Broken };
    Stop stop = Stop::None;
    JetStreamParser parser;
    QProcess reader;
    // Declared after reader, so destroyed before it: the handlers below have loop as their context
    // and are disconnected before the process object goes.
    QEventLoop loop;
    QElapsedTimer silence;
    // Since the last row or end: how long, and the reader's processor time then.
    QElapsedTimer stalled;
    // No real count is -1, so the first tick always takes a starting point for the processor time.
    qsizetype rowsThen = -1;
    std::chrono::milliseconds cpuThen{0};
    std::chrono::milliseconds cpuUsed{0};
    QTimer tick;
    tick.setInterval(100);

    // Nothing may throw inside these handlers: an exception must not cross Qt's event dispatch.
    auto halt = [&](Stop why) {
        // A later reason does not replace the first: output cut off by the kill must not turn a
        // cancelled reading into a broken one.
        if (stop == Stop::None)
            stop = why;
        reader.kill();
    };
    QObject::connect(&reader, &QProcess::readyReadStandardOutput, &loop, [&] {
        // Any output restarts this clock, even part of a row; stalled restarts only when the count
        // in the tick changes.
        silence.restart();
        if (!parser.feed(reader.readAllStandardOutput()))
            halt(Stop::Broken);
    });
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        // The killed process may take a while to end; until then progress is not asked again.
        if (stop != Stop::None)
            return;
        const std::optional<std::chrono::milliseconds> cpu = ProcessCpuTime(reader.processId());
        // The end or damage line counts as one more step: after 40 rows it makes 41, which
        // restarts stalled and leaves the reader time to finish.
        const qsizetype rows = parser.rowCount() + (parser.complete() || parser.damaged() ? 1 : 0);
        if (rows != rowsThen) {
            rowsThen = rows;
            cpuThen = cpu.value_or(cpuThen);
            stalled.restart();
        }
        // Without a reading of the processor time this is 0, which leaves a stuck reader to
        // silenceLimit. With the default limit, 5100 ms without a row and 2600 ms of processor
        // time stops it (5200 >= 5100); 300 ms does not.
        cpuUsed = cpu ? *cpu - cpuThen : std::chrono::milliseconds(0);
        if (options.progress && !options.progress(parser.rowCount()))
            halt(Stop::Cancelled);
        else if (silence.hasExpired(options.silenceLimit.count()))
            halt(Stop::Silent);
        // Busy for at least half of that time: a loop, not a wait.
        else if (stalled.hasExpired(options.busyLimit.count()) && cpuUsed.count() * 2 >= stalled.elapsed())
            halt(Stop::Looping);
    });

    // The reader opens the file by its name in its own working folder: Windows hands a program its
    // arguments in the PC's code page, which cannot spell every folder name, but the name of the file.
    // libmdb looks in MDBPATH for a name it does not find; this one must be there or nowhere. MDBOPTS
    // would make it write debugging lines to standard error, which the reader takes for complaints.
    const QFileInfo jetFile(jetPath);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MDBPATH"));
    environment.remove(QStringLiteral("MDBOPTS"));
    reader.setProgram(readerProgram);
    reader.setArguments({jetFile.fileName()});
    reader.setWorkingDirectory(jetFile.absolutePath());
    reader.setProcessEnvironment(environment);
    reader.start(QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        cannotRead(QStringLiteral("De controles uit %1 kunnen niet worden overgenomen: het hulpprogramma "
                                  "%2 ontbreekt of start niet.")
                       .arg(native(jetPath), native(readerProgram)),
                   Reinstall, reader.errorString());
    silence.start();
    stalled.start();
    if (options.progress && !options.progress(0))
        halt(Stop::Cancelled);
    tick.start();
    // A reader that has already ended sends no further finished signal, and the loop would then
    // never quit.
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    tick.stop();
    // Takes what no handler has read yet, which for a very short run can be everything. An earlier
    // stop reason stays.
    if (!parser.feed(reader.readAllStandardOutput()))
        stop = stop == Stop::None ? Stop::Broken : stop;
    const QString errors = QString::fromUtf8(reader.readAllStandardError()).trimmed();
    auto technical = [&](const QString &what) {
        QString text = QStringLiteral("%1 %2: %3").arg(native(readerProgram), native(jetPath), what);
        if (!errors.isEmpty())
            text += QLatin1Char('\n') + errors;
        return text;
    };

    // Comes before the exit status, because a reader killed by halt() also counts as crashed and
    // would be reported as a damaged file.
    switch (stop) {
    case Stop::Cancelled:
        // Skips cannotRead(), so cancelling logs no warning and gives no repair advice.
        throw ImportCancelled(
            QStringLiteral("Het lezen van %1 is afgebroken. %2").arg(native(jetPath), NothingChanged),
            technical(QStringLiteral("gestopt na %1 rijen").arg(parser.rowCount())));
    case Stop::Silent:
        cannotRead(QStringLiteral("Het lezen van het Access-bestand %1 stond %2 seconden stil.")
                       .arg(native(jetPath), QString::number(options.silenceLimit.count() / 1000.0)),
                   RepairOrSetAside,
                   technical(QStringLiteral("geen uitvoer meer na %1 rijen").arg(parser.rowCount())));
    case Stop::Looping:
        cannotRead(
            QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: het is beschadigd (het lezen "
                           "kwam niet meer verder).")
                .arg(native(jetPath)),
            RepairOrSetAside,
            technical(QStringLiteral("geen rij en geen einde meer na %1 rijen, %2 s lang, terwijl het "
                                     "hulpprogramma %3 s rekentijd gebruikte")
                          .arg(parser.rowCount())
                          .arg(stalled.elapsed() / 1000.0)
                          .arg(cpuUsed.count() / 1000.0)));
    case Stop::Broken:
        cannotRead(QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: het hulpprogramma gaf "
                                  "onverwachte uitvoer.")
                       .arg(native(jetPath)),
                   Reinstall, technical(parser.error()));
    case Stop::None:
        break;
    }
    if (reader.exitStatus() != QProcess::NormalExit)
        cannotRead(
            QStringLiteral(
                "Het Access-bestand %1 kan niet worden gelezen: het is beschadigd (het lezen brak af).")
                .arg(native(jetPath)),
            RepairOrSetAside,
            technical(QStringLiteral("afgebroken (%1) na %2 rijen")
                          .arg(reader.errorString(), QString::number(parser.rowCount()))));
    // Tested before the exit code, since a reader that reports damage also exits with 1 and the
    // general message would hide the counts.
    if (parser.damaged()) {
        // With 40 of 40 rows the library complained without a row missing, so "40 van de 40" would
        // puzzle the user; 37 of 40 names both numbers.
        const QString counts =
            parser.rowCount() == parser.rowsHeld()
                ? QStringLiteral("Tessaro kon de %1 controles erin wel lezen, maar niet zonder leesfouten.")
                      .arg(parser.rowsHeld())
                : QStringLiteral("Tessaro kon er %1 van de %2 controles uit lezen.")
                      .arg(parser.rowCount())
                      .arg(parser.rowsHeld());
        cannotRead(QStringLiteral("Het Access-bestand %1 is beschadigd: %2").arg(native(jetPath), counts),
                   RepairOrSetAside,
                   technical(QStringLiteral("%1 van de %2 rijen gelezen, exitcode %3")
                                 .arg(parser.rowCount())
                                 .arg(parser.rowsHeld())
                                 .arg(reader.exitCode())));
    }
    if (reader.exitCode() != 0)
        cannotRead(QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: het is beschadigd, of het "
                                  "is niet het bestand van het oude programma (met de tabel controle).")
                       .arg(native(jetPath)),
                   RepairOrSetAside, technical(QStringLiteral("exitcode %1").arg(reader.exitCode())));
    // Exit code 0 alone is not enough: without the end line, rows may be missing.
    if (!parser.complete())
        cannotRead(
            QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: de uitvoer van het "
                           "hulpprogramma is onvolledig.")
                .arg(native(jetPath)),
            Reinstall,
            technical(
                QStringLiteral("uitvoer hield op na %1 rijen, zonder de regel END").arg(parser.rowCount())));
    return parser.takeRows();
}
