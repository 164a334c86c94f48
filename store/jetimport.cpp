/*
 * Takes the controls out of an old Jet file and puts a new database in its place, so that an
 * interruption at any step can be settled later. A helper process reads the Jet file, and
 * JetStreamParser turns its output into rows while ReadJetControls watches for cancellation,
 * silence and crashes. TakeOverJetFile builds the new database under a hidden name, records an
 * intent file and then swaps the names. Before the intent exists a cut-off run is undone; after
 * it, settle decides from the files present whether to finish or undo. All of this happens under
 * FolderLock.
 */
#include "store/jetimport.h"

#include "store/dbfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcTakeOver, "tessaro.takeover")

// ---- the reader's output

namespace {

constexpr qsizetype MaxFieldBytes = 1 << 20; // far above any Text(50) or memo the reader binds
// The largest length allowed, 1048576, has seven digits, so this limit mainly stops endless
// leading zeros, and length cannot overflow.
constexpr int MaxLengthDigits = 7;
// Must match the list of field pointers in parseOne and the number of fields the helper writes per
// row.
constexpr int FieldsPerRow = 5;

} // namespace

// Broken is a final state: feed refuses all further input. m_consumed counts only whole lines, so
// the reported byte is where the offending line starts.
bool JetStreamParser::broken(const QString &why)
{
    m_state = State::Broken;
    m_error =
        QStringLiteral("uitvoer van het hulpprogramma onjuist bij byte %1: %2").arg(m_consumed).arg(why);
    return false;
}

// One line at p: the header, a row or the end line. Advances p only over a whole line.
JetStreamParser::Step JetStreamParser::parseOne(const char *&p, const char *end)
{
    const qsizetype available = end - p;
    if (m_state == State::Header) {
        const QByteArray expected = header();
        // Compares as much of the header as has arrived, so a wrong program is recognised from its
        // first bytes instead of being waited for.
        const qsizetype n = std::min(available, expected.size());
        if (QByteArrayView(p, n) != QByteArrayView(expected.constData(), n)) {
            broken(QStringLiteral("de eerste regel is niet \"TESSARO-JET 1\""));
            return Step::Broken;
        }
        if (n < expected.size())
            return Step::NeedMore;
        p += n;
        m_state = State::Rows;
        return Step::Done;
    }
    if (m_state == State::Ended) {
        broken(QStringLiteral("uitvoer na de regel END"));
        return Step::Broken;
    }
    // A row starts with a digit, so an E can only begin the end line. Reading *p needs at least
    // one byte, which feed's loop condition ensures.
    if (*p == 'E') {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(available)));
        if (!newline) {
            // "END " and a 64-bit count take at most 23 bytes, so 32 bytes without a newline
            // cannot become a valid end line.
            if (available > 32) {
                broken(QStringLiteral("de regel END is te lang"));
                return Step::Broken;
            }
            return Step::NeedMore;
        }
        // The count must equal the rows parsed so far: after three rows only "END 3" is accepted,
        // so a lost or doubled row shows.
        const QByteArray expected = QByteArray("END ") + QByteArray::number(m_rows.size());
        if (QByteArrayView(p, newline - p) != QByteArrayView(expected)) {
            broken(QStringLiteral("\"%1\" waar \"%2\" hoort")
                       .arg(QString::fromLatin1(p, newline - p), QString::fromLatin1(expected)));
            return Step::Broken;
        }
        p = newline + 1;
        m_state = State::Ended;
        return Step::Done;
    }

    // A row is five fields, each a byte length, a colon and that many bytes, and then a newline.
    // "2:120:1:x0:0:" and a newline give chipring "12", an empty tauris, tipes "x", and an empty
    // club and datum. Because lengths are given, a field may itself hold colons or newlines. The
    // lengths count UTF-8 bytes, not characters.
    Control row;
    // The order of these pointers is the order of the fields in the helper's output.
    QString *const fields[FieldsPerRow] = {&row.chipring, &row.tauris, &row.tipes, &row.club, &row.datum};
    const char *q = p;
    for (QString *field : fields) {
        qsizetype length = 0;
        const char *digits = q;
        while (q < end && *q >= '0' && *q <= '9') {
            length = length * 10 + (*q - '0');
            if (++q - digits > MaxLengthDigits || length > MaxFieldBytes) {
                broken(QStringLiteral("een veld is te lang"));
                return Step::Broken;
            }
        }
        // The digits may go on in the next piece, so a length is trusted only once the byte after
        // it is there.
        if (q == end)
            return Step::NeedMore;
        if (q == digits || *q != ':') {
            broken(QStringLiteral("een veldlengte ontbreekt"));
            return Step::Broken;
        }
        ++q;
        if (end - q < length)
            return Step::NeedMore;
        *field = QString::fromUtf8(q, length);
        q += length;
    }
    if (q == end)
        return Step::NeedMore;
    if (*q != '\n') {
        broken(QStringLiteral("een rij eindigt niet met een nieuwe regel"));
        return Step::Broken;
    }
    // p moves only now. Every NeedMore above leaves it at the start of the line, and the
    // half-filled row is dropped and parsed again when more bytes have come.
    p = q + 1;
    m_rows.append(std::move(row));
    return Step::Done;
}

// Takes the output in pieces cut anywhere. With nothing carried over it parses the caller's bytes
// in place; otherwise it appends them to m_pending and parses there. An unfinished line is not an
// error here, so the caller must ask complete() after the last piece.
bool JetStreamParser::feed(QByteArrayView bytes)
{
    if (m_state == State::Broken)
        return false;
    // Only an unfinished line is carried over to the next piece, so no byte is copied more than twice.
    const bool carried = !m_pending.isEmpty();
    if (carried)
        m_pending.append(bytes);
    // Taken after the append, which may move the buffer of m_pending.
    const char *const begin = carried ? m_pending.constData() : bytes.data();
    const char *const end = begin + (carried ? m_pending.size() : bytes.size());
    const char *p = begin;
    Step step = Step::Done;
    while (p < end && step == Step::Done) {
        const char *start = p;
        step = parseOne(p, end);
        // Adds 0 when the line was unfinished, since parseOne then left p where it was.
        m_consumed += p - start;
    }
    if (step == Step::Broken)
        return false;
    if (carried)
        m_pending.remove(0, p - begin);
    else
        m_pending = QByteArray(p, end - p);
    return true;
}

// ---- reading through the helper

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

const QString NothingChanged = QStringLiteral("Er is niets overgenomen en het bestand is niet gewijzigd.");

// What happened, that nothing changed, what to do; the helper's own words go into the details.
[[noreturn]] void cannotRead(const QString &what, const QString &todo, const QString &details)
{
    qCWarning(lcTakeOver).noquote() << details;
    // The arg call with several strings replaces all places in one pass, so a "%1" inside a file
    // name is left as it is.
    throw ImportError(QStringLiteral("%1\n%2 %3").arg(what, NothingChanged, todo), details);
}

// Advice for trouble with the Jet file itself; Reinstall is the advice when the helper is missing
// or its output makes no sense.
const QString RepairOrSetAside = QStringLiteral(
    "Herstel het bestand in Microsoft Access (\"Database comprimeren en herstellen\") of in het oude "
    "programma, of zet het opzij; start Tessaro dan opnieuw.");
const QString Reinstall = QStringLiteral(
    "Zet Tessaro opnieuw neer (het hulpprogramma hoort naast het programma te staan) en start het opnieuw.");

} // namespace

// Runs the helper as a child process and waits in a local event loop, so the caller's thread keeps
// handling events. The handlers only note why to stop; the exceptions are thrown after the loop
// has ended. Rows are returned only if the helper ended normally with code 0 and its end line was
// seen.
QList<Control> ReadJetControls(const QString &readerProgram, const QString &jetPath,
                                  const JetReadOptions &options)
{
    enum class Stop { None, Cancelled, Silent, Broken };
    Stop stop = Stop::None;
    JetStreamParser parser;
    QProcess reader;
    QEventLoop loop;
    QElapsedTimer silence;
    QTimer tick;
    // Cancelling and silence are looked at on this beat, so either is noticed about a tenth of a
    // second late at most while events are handled.
    tick.setInterval(100);

    // Nothing may throw inside these handlers: an exception must not cross Qt's event dispatch.
    auto halt = [&](Stop why) {
        // The first reason is kept: killing the helper cuts its output, which must not turn a
        // cancellation into a broken stream.
        if (stop == Stop::None)
            stop = why;
        // The loop is not left here but when the killed process reports finished.
        reader.kill();
    };
    QObject::connect(&reader, &QProcess::readyReadStandardOutput, &loop, [&] {
        // Any output counts as life, even a piece that completes no row.
        silence.restart();
        if (!parser.feed(reader.readAllStandardOutput()))
            halt(Stop::Broken);
    });
    QObject::connect(&reader, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (stop != Stop::None)
            return;
        if (options.progress && !options.progress(parser.rowCount()))
            halt(Stop::Cancelled);
        else if (silence.hasExpired(options.silenceLimit.count()))
            halt(Stop::Silent);
    });

    // The reader opens the file by its name in its own working folder: Windows hands a program its
    // arguments in the PC's code page, which cannot spell every folder name, but the name of the file.
    // libmdb looks in MDBPATH for a name it does not find; this one must be there or nowhere.
    const QFileInfo jetFile(jetPath);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MDBPATH"));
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
    // Started once the helper runs, so a slow program start does not count as silence, and before
    // tick, whose handler reads it.
    silence.start();
    if (options.progress && !options.progress(0))
        halt(Stop::Cancelled);
    tick.start();
    // The helper may have ended already, while waiting for its start or in the progress call. Its
    // finished signal is then past, a quit before exec has no effect, and the loop would never
    // end.
    if (reader.state() != QProcess::NotRunning)
        loop.exec();
    tick.stop();
    // Picks up output that came in without a signal being handled. An earlier reason to stop is
    // kept, also when the cut stream fails to parse.
    if (!parser.feed(reader.readAllStandardOutput()))
        stop = stop == Stop::None ? Stop::Broken : stop;
    const QString errors = QString::fromUtf8(reader.readAllStandardError()).trimmed();
    auto technical = [&](const QString &what) {
        QString text = QStringLiteral("%1 %2: %3").arg(native(readerProgram), native(jetPath), what);
        if (!errors.isEmpty())
            text += QLatin1Char('\n') + errors;
        return text;
    };

    // The reasons of our own come first, because a killed helper also shows up as a crash below
    // and would be reported as a damaged file.
    switch (stop) {
    case Stop::Cancelled:
        throw ImportCancelled(
            QStringLiteral("Het lezen van %1 is afgebroken. %2").arg(native(jetPath), NothingChanged),
            technical(QStringLiteral("gestopt na %1 rijen").arg(parser.rowCount())));
    case Stop::Silent:
        // The limit is in milliseconds: 2500 is shown as 2.5 seconds.
        cannotRead(QStringLiteral("Het lezen van het Access-bestand %1 stond %2 seconden stil.")
                       .arg(native(jetPath), QString::number(options.silenceLimit.count() / 1000.0)),
                   RepairOrSetAside,
                   technical(QStringLiteral("geen uitvoer meer na %1 rijen").arg(parser.rowCount())));
    case Stop::Broken:
        cannotRead(QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: het hulpprogramma gaf "
                                  "onverwachte uitvoer.")
                       .arg(native(jetPath)),
                   Reinstall, technical(parser.error()));
    case Stop::None:
        break;
    }
    // Nobody here killed the helper, so it broke down by itself while reading; rows already parsed
    // are not used.
    if (reader.exitStatus() != QProcess::NormalExit)
        cannotRead(
            QStringLiteral(
                "Het Access-bestand %1 kan niet worden gelezen: het is beschadigd (het lezen brak af).")
                .arg(native(jetPath)),
            RepairOrSetAside,
            technical(QStringLiteral("afgebroken (%1) na %2 rijen")
                          .arg(reader.errorString(), QString::number(parser.rowCount()))));
    if (reader.exitCode() != 0)
        cannotRead(QStringLiteral("Het Access-bestand %1 kan niet worden gelezen: het is beschadigd, of het "
                                  "is niet het bestand van het oude programma (met de tabel controle).")
                       .arg(native(jetPath)),
                   RepairOrSetAside, technical(QStringLiteral("exitcode %1").arg(reader.exitCode())));
    // Exit code 0 is not enough: without the end line the last rows could be missing unnoticed.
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

// ---- the take-over and its recovery

namespace takeover {

// The lock, the new database and the intent share a prefix, which HiddenPattern matches; a renamed
// one would no longer be found after an interruption.
QString LockFile(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral(".Controle-overname.lock"));
}

// In the same folder as Controle.mdb, so that putting it in place is a rename and not a copy.
QString NewDatabase(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral(".Controle-overname.mdb"));
}

QString IntentFile(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral(".Controle-overname.txt"));
}

} // namespace takeover

namespace {

// The open end also catches files SQLite puts beside the new database, such as its "-journal".
const QString HiddenPattern = QStringLiteral(".Controle-overname*");
const QString LockName = QStringLiteral(".Controle-overname.lock");

using StepHook = std::function<void(const char *)>;

// Which file the original is, and as it was: a file replaced has another identity, one rewritten in place
// another size or time.
struct FileState
{
    dbfile::Identity id;
    qint64 size = -1;
    qint64 modified = 0;

    static FileState of(const QString &path)
    {
        const QFileInfo info(path);
        return {dbfile::IdentityOf(path), info.exists() ? info.size() : -1,
                info.lastModified().toMSecsSinceEpoch()};
    }
    // Identities that are not valid never compare equal, so a missing original does not match even
    // another missing one.
    bool operator==(const FileState &other) const
    {
        return id == other.id && size == other.size && modified == other.modified;
    }
    QString toText() const
    {
        return QStringLiteral("%1 %2 %3 %4").arg(id.volume).arg(id.file).arg(size).arg(modified);
    }
    static FileState fromText(const QString &text)
    {
        const QStringList parts = text.split(QLatin1Char(' '));
        FileState state;
        bool ok[4] = {};
        if (parts.size() == 4) {
            state.id.volume = parts[0].toULongLong(&ok[0]);
            state.id.file = parts[1].toULongLong(&ok[1]);
            state.size = parts[2].toLongLong(&ok[2]);
            state.modified = parts[3].toLongLong(&ok[3]);
        }
        // Validity is not written in the text but follows from all four numbers being readable: "7
        // 42 8192 1000" gives volume 7, file 42, size 8192 and time 1000, while three numbers give
        // an invalid state.
        state.id.valid = ok[0] && ok[1] && ok[2] && ok[3];
        return state;
    }
};

// Anything with the name counts, a folder or device too, not only a regular file.
bool present(const QString &path)
{
    return dbfile::PresenceOf(path) != dbfile::Presence::Missing;
}

// What a take-over records once its new database is complete: where the original goes, and which file
// the original was when it was read.
struct Intent
{
    QString backupName;
    FileState original;
};

// Does not return, so callers clean up before they call it.
[[noreturn]] void takeOverFailed(const QString &text, const QString &details)
{
    qCWarning(lcTakeOver).noquote() << text << details;
    throw ImportError(text, details);
}

QString originalPath(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(ControlStore::FileName());
}

void syncFolder(const QString &programDir)
{
    dbfile::SyncFolder(programDir);
}

// The hidden files of a take-over, but its lock.
QStringList leftovers(const QString &programDir)
{
    // Names that begin with a dot are hidden on POSIX and are listed only with QDir::Hidden.
    QStringList names =
        QDir(programDir)
            .entryList({HiddenPattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The lock is held by this very process while the others are removed, so it must stay.
    names.removeIf([](const QString &name) { return name.startsWith(LockName); });
    return names;
}

// Removes the intent along with the rest, so call it only once the swap is complete or given up.
// It tries every file before it fails, and as it throws itself, a caller's own message after it is
// then not reached.
void removeLeftovers(const QString &programDir)
{
    const QDir dir(programDir);
    QStringList failed;
    for (const QString &name : leftovers(programDir)) {
        QFile file(dir.absoluteFilePath(name));
        if (!file.remove())
            failed << name + QStringLiteral(": ") + file.errorString();
    }
    syncFolder(programDir);
    if (!failed.isEmpty())
        takeOverFailed(
            QStringLiteral("Tessaro kan de tijdelijke bestanden van een overname niet verwijderen "
                           "uit de map %1.\nZorg dat de map beschreven mag worden en start Tessaro "
                           "opnieuw.")
                .arg(native(programDir)),
            failed.join(QLatin1Char('\n')));
}

void writeIntent(const QString &programDir, const Intent &intent)
{
    // QSaveFile puts the file in place only on commit, so a crash while writing leaves no half
    // intent under this name.
    QSaveFile file(takeover::IntentFile(programDir));
    // Two lines, for example "backup Controle-access.mdb" and "original 7 42 8192 1000".
    const QByteArray text =
        "backup " + intent.backupName.toUtf8() + "\noriginal " + intent.original.toText().toLatin1() + '\n';
    // A short write, as on a full disk, fails like an error would. The original has not been
    // touched at this point.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        const QString error = file.errorString();
        removeLeftovers(programDir);
        takeOverFailed(QStringLiteral("In de map %1 kan niet worden geschreven.\nEr is niets overgenomen en "
                                      "het oude bestand is niet gewijzigd. Kijk of de schijf vol is en start "
                                      "Tessaro opnieuw.")
                           .arg(native(programDir)),
                       error);
    }
    syncFolder(programDir);
}

// Gives nullopt both for no intent and for one it cannot use; settle tells the two apart by
// looking whether the file exists.
std::optional<Intent> readIntent(const QString &programDir)
{
    QFile file(takeover::IntentFile(programDir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Intent intent;
    // 7 and 9 are the lengths of "backup " and "original ". The rest of the line is the value, so
    // a name may contain spaces; lines that begin otherwise are passed over.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("backup "))
            intent.backupName = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("original "))
            intent.original = FileState::fromText(QString::fromLatin1(line.mid(9)));
    }
    // Only a plain name in this folder, never a path elsewhere.
    if (intent.backupName.isEmpty() || intent.backupName.contains(QLatin1Char('/')) ||
        intent.backupName.contains(QLatin1Char('\\')) || !intent.original.id.valid)
        return std::nullopt;
    return intent;
}

// The first of Controle-access.mdb, Controle-access-2.mdb, ... that nothing has: a name held by a
// symbolic link, dangling or not, is taken too, so the original never goes where a link points.
QString freeBackupName(const QString &programDir)
{
    const QDir dir(programDir);
    QString name = QStringLiteral("Controle-access.mdb");
    // With Controle-access.mdb and Controle-access-2.mdb taken, the loop tries both and ends with
    // Controle-access-3.mdb.
    for (int n = 2; present(dir.absoluteFilePath(name)); ++n)
        name = QStringLiteral("Controle-access-%1.mdb").arg(n);
    return name;
}

// Only one program takes over (or recovers) in a folder at a time.
class FolderLock
{
public:
    // Holds the lock or throws, so a FolderLock that exists means the folder is ours until it is
    // destroyed, also when an exception ends the work.
    explicit FolderLock(const QString &programDir) : m_lock(takeover::LockFile(programDir))
    {
        // A take-over can take long: only a lock whose process is gone counts as stale.
        m_lock.setStaleLockTime(0);
        // Does not wait: a second program gets its message at once.
        if (m_lock.tryLock(0))
            return;
        qint64 pid = 0;
        QString host, app;
        m_lock.getLockInfo(&pid, &host, &app);
        // This error means that another holder has the lock; the other errors mean that the lock
        // file could not be made, which is reported as a folder that cannot be written.
        if (m_lock.error() == QLockFile::LockFailedError)
            takeOverFailed(
                QStringLiteral("Een ander programma is nu bezig de controles over te nemen uit %1.\n"
                               "Er is niets veranderd. Wacht tot dat klaar is en start Tessaro dan "
                               "opnieuw.")
                    .arg(native(originalPath(programDir))),
                QStringLiteral("%1 is vergrendeld door proces %2 (%3) op %4")
                    .arg(native(m_lock.fileName()))
                    .arg(pid)
                    .arg(app, host));
        takeOverFailed(
            QStringLiteral("Tessaro mag in de map %1 niet schrijven en kan de controles uit het oude "
                           "Controle.mdb daarom niet overnemen.\nEr is niets veranderd. Zorg dat de "
                           "map beschreven mag worden (of zet Tessaro met het bestand in een map "
                           "waar dat mag) en start Tessaro opnieuw.")
                .arg(native(programDir)),
            QStringLiteral("%1 kan niet worden gemaakt (QLockFile-fout %2)")
                .arg(native(m_lock.fileName()))
                .arg(int(m_lock.error())));
    }

private:
    QLockFile m_lock;
};

// Tells the caller's hook which point has been passed. The hook may be empty, and it runs while
// the folder lock is held.
void reached(const StepHook &step, const char *name)
{
    if (step)
        step(name);
}

// From the intent on: the original to its backup name, the new database to Controle.mdb, the intent
// away. Each rename is made durable before the next.
void swapIn(const QString &programDir, const Intent &intent, const StepHook &step)
{
    const QString original = originalPath(programDir);
    const QString backup = QDir(programDir).absoluteFilePath(intent.backupName);
    const QString fresh = takeover::NewDatabase(programDir);
    QString error;
    // If this rename fails nothing has moved yet, so dropping the hidden files restores the state
    // from before.
    if (!dbfile::RenameNoReplace(original, backup, &error)) {
        removeLeftovers(programDir);
        takeOverFailed(
            QStringLiteral("Het oude bestand %1 kan niet worden hernoemd tot %2.\nEr is niets "
                           "overgenomen en het oude bestand staat er nog. Sluit programma's die het "
                           "open hebben (het oude programma, Microsoft Access) en start Tessaro "
                           "opnieuw.")
                .arg(native(original), native(backup)),
            error);
    }
    syncFolder(programDir);
    reached(step, "original-moved");
    // Between the two renames there is no Controle.mdb. A run cut off here leaves the intent and
    // the new database, from which settle finishes the swap.
    if (!dbfile::RenameNoReplace(fresh, original, &error)) {
        QString back;
        if (dbfile::RenameNoReplace(backup, original, &back)) {
            // The way back is made durable before the intent is removed; otherwise a power cut
            // could leave the original under its backup name with nothing to tell so.
            syncFolder(programDir);
            removeLeftovers(programDir);
            takeOverFailed(QStringLiteral("De nieuwe database kan niet de naam %1 krijgen.\nEr is niets "
                                          "overgenomen; het oude bestand staat weer op zijn plaats. Start "
                                          "Tessaro opnieuw.")
                               .arg(native(original)),
                           error);
        }
        // The intent stays: the next start finishes the swap.
        takeOverFailed(
            QStringLiteral("De nieuwe database kan niet de naam %1 krijgen; het oude bestand staat "
                           "nu als %2.\nStart Tessaro opnieuw: het maakt de overname dan af.")
                .arg(native(original), native(backup)),
            error + QLatin1Char('\n') + back);
    }
    syncFolder(programDir);
    reached(step, "new-in-place");
    // Last, because until the new database is durably in place the intent is what a recovery goes
    // by.
    removeLeftovers(programDir);
}

// Settles what a take-over that was cut off left, under the lock.
Recovery settle(const QString &programDir)
{
    // Needs the folder lock: without it, the files found could belong to a take-over still
    // running. Which of the new database, the original and the backup exist tells how far the
    // earlier run came.
    if (leftovers(programDir).isEmpty())
        return Recovery::Nothing;
    const QString original = originalPath(programDir);
    const bool haveIntent = QFileInfo::exists(takeover::IntentFile(programDir));
    const std::optional<Intent> intent = readIntent(programDir);
    // An intent that cannot be read stops everything and nothing is removed, since the original
    // may already have its backup name.
    if (haveIntent && !intent)
        takeOverFailed(QStringLiteral("Een overname van de controles is onderbroken en Tessaro kan niet "
                                      "lezen hoe ver die was: %1 is onleesbaar.\nLaat de map %2 zoals hij is "
                                      "en vraag hulp: de controles zijn niet verloren.")
                           .arg(native(takeover::IntentFile(programDir)), native(programDir)),
                       QString());
    if (!intent) {
        // Cut off before the new database was complete: the original never moved.
        removeLeftovers(programDir);
        qCInfo(lcTakeOver) << "an unfinished take-over was undone in" << programDir;
        return Recovery::Undone;
    }
    const QString backup = QDir(programDir).absoluteFilePath(intent->backupName);
    const bool fresh = present(takeover::NewDatabase(programDir));
    const bool haveOriginal = present(original);
    Recovery outcome = Recovery::Finished;
    QString error;
    // Cut off before the first rename: the swap is done from its start, but only if the original
    // is still the file that was read and the backup name is still free.
    if (fresh && haveOriginal && !present(backup) && FileState::of(original) == intent->original) {
        swapIn(programDir, *intent, {});
    } else if (fresh && !haveOriginal) {
        // Cut off between the renames: only the second one is left to do. On failure the intent
        // stays, so a later start can try again.
        if (!dbfile::RenameNoReplace(takeover::NewDatabase(programDir), original, &error))
            takeOverFailed(QStringLiteral("Een onderbroken overname kan niet worden afgemaakt: de nieuwe "
                                          "database kan niet de naam %1 krijgen.\nZorg dat de map %2 "
                                          "beschreven mag worden en start Tessaro opnieuw.")
                               .arg(native(original), native(programDir)),
                           error);
        syncFolder(programDir);
        removeLeftovers(programDir);
    } else if (fresh) {
        // Controle.mdb is no longer the file that was read: it stays, the new database goes.
        removeLeftovers(programDir);
        outcome = Recovery::Undone;
    } else {
        // Without a new database there is nothing to put in place. If Controle.mdb is gone as
        // well, the backup gets its name back; if it is there, only the hidden files go.
        if (!haveOriginal && present(backup) && dbfile::RenameNoReplace(backup, original, &error))
            outcome = Recovery::Undone;
        removeLeftovers(programDir);
    }
    qCInfo(lcTakeOver) << "an unfinished take-over was"
                       << (outcome == Recovery::Finished ? "finished" : "undone") << "in" << programDir;
    return outcome;
}

} // namespace

TakeOverResult TakeOverJetFile(const QString &programDir, const QString &readerProgram,
                               const TakeOverOptions &options)
{
    const QString original = originalPath(programDir);
    // Taken before settle, which deletes hidden files, and held until the function returns or
    // throws.
    FolderLock lock(programDir);
    reached(options.step, "locked");
    // Its outcome is not needed: if it finished an earlier take-over, Controle.mdb is no longer a
    // Jet file and the check below stops the run.
    settle(programDir);
    // Noted before the file is examined or read, so that a change from here on shows in the
    // comparison after the build.
    const FileState before = FileState::of(original);
    if (dbfile::DetectJetFile(original) == dbfile::JetVersion::None)
        takeOverFailed(
            QStringLiteral("%1 is geen Access-bestand meer: een ander programma heeft het intussen "
                           "veranderd of de controles al overgenomen.\nEr is niets overgenomen. "
                           "Start Tessaro opnieuw.")
                .arg(native(original)),
            QString());
    // A failure here needs no cleaning up, since no hidden file but the lock has been made yet.
    const QList<Control> rows = ReadJetControls(readerProgram, original, options.read);
    reached(options.step, "read");

    const QString fresh = takeover::NewDatabase(programDir);
    try {
        // The store lives only in this block, so it is destroyed before its file is renamed, or
        // before the handler below removes it.
        ControlStore store;
        store.OpenDatabaseFile(fresh);
        reached(options.step, "building");
        store.AddControls(rows);
        store.MakeSelfContained();
    } catch (const StoreError &e) {
        removeLeftovers(programDir);
        takeOverFailed(QStringLiteral("De controles kunnen niet in een nieuwe database worden gezet: %1\n"
                                      "Er is niets overgenomen en het oude bestand is niet gewijzigd. Start "
                                      "Tessaro opnieuw.")
                           .arg(e.message()),
                       e.details());
    }
    reached(options.step, "built");

    // The rows are used only if they come from the file as it still is. A save or a replacement
    // during the reading changes its time, size or identity, and the new database would lack that
    // work.
    if (FileState::of(original) != before) {
        removeLeftovers(programDir);
        takeOverFailed(
            QStringLiteral("%1 is veranderd terwijl Tessaro het las (een ander programma heeft het "
                           "gewijzigd of vervangen).\nEr is niets overgenomen en het bestand is niet "
                           "aangeraakt. Sluit het andere programma en start Tessaro opnieuw.")
                .arg(native(original)),
            QStringLiteral("voor het lezen %1, nu %2")
                .arg(before.toText(), FileState::of(original).toText()));
    }
    // The backup name is chosen before the intent is written, because a recovery must know where
    // the original went.
    const Intent intent{freeBackupName(programDir), before};
    writeIntent(programDir, intent);
    reached(options.step, "intent");
    swapIn(programDir, intent, options.step);
    reached(options.step, "done");
    return TakeOverResult{int(rows.size()), QDir(programDir).absoluteFilePath(intent.backupName)};
}

Recovery RecoverTakeOver(const QString &programDir, QString *backupPath)
{
    // Nothing hidden (the common start): no lock is taken, so a read-only folder stays untouched.
    if (QDir(programDir).entryList({HiddenPattern}, QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        return Recovery::Nothing;
    // A lock file left behind is enough to get here, as it matches the pattern too; settle then
    // finds nothing and says so. If another program holds the lock, this throws.
    FolderLock lock(programDir);
    // Read before settle, which removes the intent when it is done.
    const std::optional<Intent> intent = readIntent(programDir);
    const Recovery outcome = settle(programDir);
    // backupPath may be null, and it is left untouched unless a recorded swap was finished.
    if (backupPath && intent && outcome == Recovery::Finished)
        *backupPath = QDir(programDir).absoluteFilePath(intent->backupName);
    return outcome;
}
