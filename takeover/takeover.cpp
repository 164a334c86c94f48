#include "takeover/takeover.h"

#include "failure/nativepath.h"
#include "store/controlstore.h"
#include "store/dbfile.h"
#include "takeover/takeoverlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>
#include <limits>
#include <optional>

namespace takeover {

QString LockFile(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(QStringLiteral(".Controle-overname.lock"));
}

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
        state.id.valid = ok[0] && ok[1] && ok[2] && ok[3];
        return state;
    }
};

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

    QByteArray toText() const
    {
        return "backup " + backupName.toUtf8() + "\noriginal " + original.toText().toLatin1() + '\n';
    }
    bool operator==(const Intent &other) const
    {
        return backupName == other.backupName && original == other.original;
    }
};

[[noreturn]] void takeOverFailed(const QString &text, const QString &details)
{
    qCWarning(lcTakeOver).noquote() << text << details;
    throw ImportError(text, details);
}

QString originalPath(const QString &programDir)
{
    return QDir(programDir).absoluteFilePath(ControlStore::FileName());
}

// A rename in the folder made durable before the next step; a disk that fails it stops the take-over
// where it is, and the next start settles what it finds.
void syncFolder(const QString &programDir)
{
    QString error;
    if (!dbfile::SyncFolder(programDir, &error))
        takeOverFailed(QStringLiteral("De schijf met de map %1 meldt een fout; de overname van de controles "
                                      "is daarom niet afgemaakt.\nStart Tessaro opnieuw: het maakt de "
                                      "overname dan af of draait die terug. Komt deze melding terug, laat "
                                      "dan de schijf nakijken.")
                           .arg(native(programDir)),
                       error);
}

// The hidden files of a take-over, but its lock.
QStringList leftovers(const QString &programDir)
{
    QStringList names =
        QDir(programDir)
            .entryList({HiddenPattern}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) { return name.startsWith(LockName); });
    return names;
}

void removeLeftovers(const QString &programDir)
{
    const QDir dir(programDir);
    QStringList failed;
    for (const QString &name : leftovers(programDir)) {
        QFile file(dir.absoluteFilePath(name));
        if (!file.remove())
            failed << name + QStringLiteral(": ") + file.errorString();
    }
    QString error;
    if (!dbfile::SyncFolder(programDir, &error))
        failed << error;
    if (!failed.isEmpty())
        takeOverFailed(
            QStringLiteral("Tessaro kan de tijdelijke bestanden van een overname niet verwijderen "
                           "uit de map %1.\nZorg dat de map beschreven mag worden en start Tessaro "
                           "opnieuw.")
                .arg(native(programDir)),
            failed.join(QLatin1Char('\n')));
}

std::optional<Intent> readIntent(const QString &programDir);

// Each write, the file's and the folder's sync checked, and the intent read back before anything is
// renamed: QSaveFile::commit() drops an error of its final flush and of its sync, and an intent that
// is not on disk as written would leave the next start unable to tell how far the take-over came.
void writeIntent(const QString &programDir, const Intent &intent)
{
    const QString path = takeover::IntentFile(programDir);
    const QByteArray text = intent.toText();
    QString error;
    {
        // Unbuffered, so that a failed write shows in write() itself.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(text) != text.size() ||
            !file.commit())
            error = file.errorString();
    }
    if (error.isEmpty() && dbfile::SyncFile(path, &error) && dbfile::SyncFolder(programDir, &error) &&
        readIntent(programDir) != intent)
        error = QStringLiteral("%1 leest anders terug dan geschreven").arg(native(path));
    if (!error.isEmpty()) {
        removeLeftovers(programDir);
        takeOverFailed(QStringLiteral("In de map %1 kan niet worden geschreven.\nEr is niets overgenomen en "
                                      "het oude bestand is niet gewijzigd. Kijk of de schijf vol is en start "
                                      "Tessaro opnieuw.")
                           .arg(native(programDir)),
                       error);
    }
}

std::optional<Intent> readIntent(const QString &programDir)
{
    QFile file(takeover::IntentFile(programDir));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Intent intent;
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

QString backupName(int n)
{
    return dbfile::NumberedName(QStringLiteral("Controle-access"), QStringLiteral(".mdb"), n);
}

// The first of Controle-access.mdb, Controle-access-2.mdb, ... that nothing has: a name held by a
// symbolic link, dangling or not, is taken too, so the original never goes where a link points.
int freeBackupNumber(const QString &programDir)
{
    return dbfile::FreeNumber(programDir, QStringLiteral("Controle-access"), QStringLiteral(".mdb"),
                              std::numeric_limits<int>::max());
}

QString freeBackupName(const QString &programDir)
{
    return backupName(freeBackupNumber(programDir));
}

// Without the intent: the backup a take-over made is the last name taken before the first free one,
// and it is an Access file; empty when there is none.
QString madeBackupName(const QString &programDir)
{
    const int n = freeBackupNumber(programDir);
    if (n == 1 || dbfile::DetectJetFile(QDir(programDir).absoluteFilePath(backupName(n - 1))) ==
                      dbfile::JetVersion::None)
        return QString();
    return backupName(n - 1);
}

// An SQLite file as long as its header says: the new database as it was when the intent was written.
bool completeDatabase(const QString &path)
{
    QString why;
    return QFileInfo(path).size() > 0 && dbfile::HasSqliteHeader(path, &why) &&
           !dbfile::IsShorterThanHeader(path);
}

// Only one program takes over (or recovers) in a folder at a time.
class FolderLock
{
public:
    explicit FolderLock(const QString &programDir) : m_lock(takeover::LockFile(programDir))
    {
        // A take-over can take long: only a lock whose process is gone counts as stale.
        m_lock.setStaleLockTime(0);
        if (m_lock.tryLock(0) || takeStaleLock())
            return;
        qint64 pid = 0;
        QString host, app;
        m_lock.getLockInfo(&pid, &host, &app);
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
    // A lock that names no process (empty or unreadable: a kill or a power cut between its making and
    // its first write) is stale once it stays so for a moment longer than any program takes to write it.
    bool takeStaleLock()
    {
        qint64 pid = 0;
        QString host, app;
        if (m_lock.error() != QLockFile::LockFailedError || m_lock.getLockInfo(&pid, &host, &app))
            return false;
        QThread::msleep(500);
        if (m_lock.getLockInfo(&pid, &host, &app) || !m_lock.removeStaleLockFile())
            return false;
        qCWarning(lcTakeOver) << m_lock.fileName() << "named no process: removed as stale";
        return m_lock.tryLock(0);
    }

    QLockFile m_lock;
};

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
    if (!dbfile::RenameNoReplace(fresh, original, &error)) {
        QString back;
        if (dbfile::RenameNoReplace(backup, original, &back)) {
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
    removeLeftovers(programDir);
}

[[noreturn]] void cannotTell(const QString &programDir, const QString &details)
{
    takeOverFailed(QStringLiteral("Een overname van de controles is onderbroken en Tessaro kan niet "
                                  "lezen hoe ver die was: %1 is onleesbaar.\nLaat de map %2 zoals hij is "
                                  "en vraag hulp: de controles zijn niet verloren.")
                       .arg(native(takeover::IntentFile(programDir)), native(programDir)),
                   details);
}

void renameNewIntoPlace(const QString &programDir)
{
    const QString original = originalPath(programDir);
    QString error;
    if (!dbfile::RenameNoReplace(takeover::NewDatabase(programDir), original, &error))
        takeOverFailed(QStringLiteral("Een onderbroken overname kan niet worden afgemaakt: de nieuwe "
                                      "database kan niet de naam %1 krijgen.\nZorg dat de map %2 "
                                      "beschreven mag worden en start Tessaro opnieuw.")
                           .arg(native(original), native(programDir)),
                       error);
    syncFolder(programDir);
}

// The intent was written (the new database was complete then) but cannot be read: where the files show
// how far the take-over came, that decides.
Recovery settleWithoutIntent(const QString &programDir, QString *backupName)
{
    const QString original = originalPath(programDir);
    const QString fresh = takeover::NewDatabase(programDir);
    const bool haveOriginal = present(original);
    const bool haveFresh = present(fresh);
    const QString backup = madeBackupName(programDir);
    if (haveOriginal && dbfile::DetectJetFile(original) != dbfile::JetVersion::None) {
        // The original never moved: the next take-over starts afresh.
        removeLeftovers(programDir);
        return Recovery::Undone;
    }
    if (!haveOriginal && haveFresh && completeDatabase(fresh) && !backup.isEmpty()) {
        renameNewIntoPlace(programDir);
        removeLeftovers(programDir);
        *backupName = backup;
        return Recovery::Finished;
    }
    if (haveOriginal && !haveFresh && completeDatabase(original) && !backup.isEmpty()) {
        removeLeftovers(programDir);
        *backupName = backup;
        return Recovery::Finished;
    }
    cannotTell(programDir, QStringLiteral("Controle.mdb %1, de nieuwe database %2, reservekopie %3")
                               .arg(haveOriginal ? QStringLiteral("aanwezig") : QStringLiteral("weg"),
                                    haveFresh ? QStringLiteral("aanwezig") : QStringLiteral("weg"),
                                    backup.isEmpty() ? QStringLiteral("niet gevonden") : backup));
}

// Settles what a take-over that was cut off left, under the lock. When it finished one, backupName gets
// the name the original is kept under.
Recovery settle(const QString &programDir, QString *backupName)
{
    if (leftovers(programDir).isEmpty())
        return Recovery::Nothing;
    const QString original = originalPath(programDir);
    const bool haveIntent = QFileInfo::exists(takeover::IntentFile(programDir));
    const std::optional<Intent> intent = readIntent(programDir);
    Recovery outcome = Recovery::Finished;
    if (haveIntent && !intent) {
        outcome = settleWithoutIntent(programDir, backupName);
        qCInfo(lcTakeOver) << "an unfinished take-over whose intent was unreadable was"
                           << (outcome == Recovery::Finished ? "finished" : "undone") << "in" << programDir;
        return outcome;
    }
    if (!intent) {
        // Cut off before the new database was complete: the original never moved.
        removeLeftovers(programDir);
        qCInfo(lcTakeOver) << "an unfinished take-over was undone in" << programDir;
        return Recovery::Undone;
    }
    *backupName = intent->backupName;
    const QString backup = QDir(programDir).absoluteFilePath(intent->backupName);
    const bool fresh = present(takeover::NewDatabase(programDir));
    const bool haveOriginal = present(original);
    QString error;
    if (fresh && haveOriginal && !present(backup) && FileState::of(original) == intent->original) {
        swapIn(programDir, *intent, {});
    } else if (fresh && !haveOriginal) {
        renameNewIntoPlace(programDir);
        removeLeftovers(programDir);
    } else if (fresh) {
        // Controle.mdb is no longer the file that was read: it stays, the new database goes.
        removeLeftovers(programDir);
        outcome = Recovery::Undone;
    } else {
        if (!haveOriginal && present(backup) && dbfile::RenameNoReplace(backup, original, &error)) {
            syncFolder(programDir);
            outcome = Recovery::Undone;
        }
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
    FolderLock lock(programDir);
    reached(options.step, "locked");
    QString settledBackup;
    settle(programDir, &settledBackup);
    const FileState before = FileState::of(original);
    if (dbfile::DetectJetFile(original) == dbfile::JetVersion::None)
        takeOverFailed(
            QStringLiteral("%1 is geen Access-bestand meer: een ander programma heeft het intussen "
                           "veranderd of de controles al overgenomen.\nEr is niets overgenomen. "
                           "Start Tessaro opnieuw.")
                .arg(native(original)),
            QString());
    const QList<Control> rows = ReadJetControls(readerProgram, original, options.read);
    reached(options.step, "read");

    const QString fresh = takeover::NewDatabase(programDir);
    try {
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
    const Intent intent{freeBackupName(programDir), before};
    writeIntent(programDir, intent);
    reached(options.step, "intent");
    swapIn(programDir, intent, options.step);
    reached(options.step, "done");
    TakeOverResult result{int(rows.size()), QDir(programDir).absoluteFilePath(intent.backupName)};
    CountOddCodes(rows, result);
    return result;
}

int AccessVersionToTakeOver(const QString &programDir)
{
    switch (dbfile::DetectJetFile(originalPath(programDir))) {
    case dbfile::JetVersion::Jet3:
        return 3;
    case dbfile::JetVersion::Jet4:
        return 4;
    case dbfile::JetVersion::None:
        break;
    }
    return 0;
}

Recovery RecoverTakeOver(const QString &programDir, QString *backupPath)
{
    // Nothing hidden (the common start): no lock is taken, so a read-only folder stays untouched.
    if (QDir(programDir).entryList({HiddenPattern}, QDir::Files | QDir::Hidden | QDir::System).isEmpty())
        return Recovery::Nothing;
    FolderLock lock(programDir);
    QString backupName;
    const Recovery outcome = settle(programDir, &backupName);
    if (backupPath && outcome == Recovery::Finished)
        *backupPath = QDir(programDir).absoluteFilePath(backupName);
    return outcome;
}
