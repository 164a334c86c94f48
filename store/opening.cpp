#include "store/opening.h"

#include "store/integrity.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Only a regular SQLite file, or none, is handed to SQLite: a folder, FIFO or device could hang the
// program, and a file of another program (an Access file) must never be written to.
void refuseUnusableFile(const QString &path)
{
    switch (dbfile::PresenceOf(path)) {
    case dbfile::Presence::Missing:
        return;
    case dbfile::Presence::Other:
        RefuseFile(path,
                   QStringLiteral("Het is geen gewoon bestand (maar bijvoorbeeld een map of een apparaat). "
                                  "Geef het een andere naam; Tessaro maakt dan een nieuw Controle.mdb."));
    case dbfile::Presence::RegularFile:
        break;
    }
    // SQLite's locks are taken on a name's file as seen through that name alone: a second desk writing
    // through another name of the same file would not wait for this one.
    if (dbfile::LinkCount(path) > 1)
        RefuseFile(
            path,
            QStringLiteral("Het bestand heeft meer dan één naam (een harde koppeling): twee computers of "
                           "programma's zouden het tegelijk kunnen beschrijven en het beschadigen. Kopieer "
                           "het naar een gewoon bestand met de naam Controle.mdb en start Tessaro opnieuw."));
    if (dbfile::HeldByAnotherProgram(path)) {
        qCWarning(lcStore) << path << "held by another program";
        throw StoreError(QStringLiteral("Het openen van de database (%1) is mislukt.\n%2")
                             .arg(QDir::toNativeSeparators(path), InUseByAnotherProgram()));
    }
    QString why;
    if (!dbfile::HasSqliteHeader(path, &why)) {
        if (why.isEmpty())
            RefuseFile(path, QStringLiteral("Het is geen database van Tessaro (geen SQLite 3-bestand)."));
        RefuseFile(path, QStringLiteral("Het kan niet worden gelezen. Kijk of je het bestand mag lezen."),
                   why);
    }
    // SQLite would silently drop what follows a damaged spot of the WAL of a file in WAL mode.
    const QString wal = path + QStringLiteral("-wal");
    if (dbfile::IsInWalMode(path) && dbfile::WalIsDamaged(wal, &why)) {
        RefuseFile(
            path,
            QStringLiteral("Het logbestand %1 dat erbij hoort is beschadigd: controles zouden verloren "
                           "gaan. Laat beide bestanden zo staan en zet een reservekopie terug, of laat ze "
                           "nakijken.")
                .arg(QDir::toNativeSeparators(wal)),
            why);
    }
}

// A journal that another desk is writing right now is that desk's own, live: it is judged, and set aside,
// only while the program holds the writers' lock itself, so that no desk can begin a save in between (a
// desk that tries waits in SQLite's busy wait meanwhile). While a writer holds it, SQLite decides. True
// when the journal of an interrupted save of this file lies beside it: SQLite's next read undoes that save.
bool setForeignJournalAside(const QString &path, QStringList &notices)
{
    if (!QFileInfo::exists(path + QStringLiteral("-journal")))
        return false;
    const dbfile::WriterHold hold(path);
    if (!hold.Taken())
        return false;
    QString why;
    // Read through the hold itself, which keeps the lock.
    const dbfile::JournalFit fit =
        dbfile::HotJournalFitOf(hold.Head(dbfile::LargestPage), QFileInfo(path).size(), path, &why);
    if (fit != dbfile::JournalFit::Foreign)
        return fit == dbfile::JournalFit::Belongs;
    const QString journal = path + QStringLiteral("-journal");
    const QDir dir = QFileInfo(path).dir();
    QString aside;
    QString error;
    dbfile::FreeNumber(dir.absolutePath(), QStringLiteral("Controle-logbestand-apart"),
                       QStringLiteral(".mdb-journal"), 100, [&](const QString &name) {
                           if (!dbfile::RenameNoReplace(journal, name, &error))
                               return false;
                           aside = name;
                           return true;
                       });
    if (aside.isEmpty()) {
        RefuseFile(
            path,
            QStringLiteral("Naast het bestand ligt een logbestand van een onderbroken opslag (%1) dat er "
                           "niet bij hoort; het kan niet apart worden gezet. Zet het zelf in een andere "
                           "map en start Tessaro opnieuw.")
                .arg(QDir::toNativeSeparators(journal)),
            why + QLatin1Char('\n') + error);
    }
    dbfile::SyncFolder(dir.absolutePath());
    const QString notice =
        QStringLiteral(
            "Naast %1 lag een logbestand van een onderbroken opslag dat niet bij dit bestand hoort "
            "(bijvoorbeeld omdat een reservekopie is teruggezet). Het is niet gebruikt en apart "
            "gezet als %2.\n%1 is geopend zoals het is, ongewijzigd. Kijk of dit het bestand is "
            "dat je wilde gebruiken.")
            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside));
    qCWarning(lcStore) << notice << why;
    notices << notice;
    return false;
}

// Opening a file in WAL mode for writing folds its -wal in and rewrites its header: a table that is
// refused must be seen before, through a connection that cannot write.
void checkWalFileReadOnly(const QString &path, schema::Columns columns)
{
    if (!dbfile::IsInWalMode(path))
        return;
    try {
        Connection readOnly(path, Connection::Mode::ReadOnly, "readonly");
        QSqlQuery count(readOnly.Db());
        if (readOnly.Opened() &&
            count.exec(QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE")) &&
            count.next() && count.value(0).toInt() > 0) {
            count = QSqlQuery();
            schema::CheckColumns(readOnly, columns);
        }
    } catch (const ForeignFileError &) {
        throw;
    } catch (const StoreError &e) {
        // Unreadable this way: the same checks follow on the opened file.
        qCWarning(lcStore) << "read-only check" << path << e.details();
    }
}

[[noreturn]] void refuseTruncated(const QString &path)
{
    throw StoreError(QStringLiteral("Het bestand %1 is beschadigd: het is korter dan de database zelf "
                                    "aangeeft (afgekapt). Het bestand is niet gewijzigd. Zet een "
                                    "reservekopie terug.")
                         .arg(QDir::toNativeSeparators(path)));
}

std::unique_ptr<Connection> openConnection(const QString &path)
{
    // Only a missing file may be created: a present one is opened without the create flag.
    const bool present = dbfile::PresenceOf(path) != dbfile::Presence::Missing;
    auto connection = std::make_unique<Connection>(
        path, present ? Connection::Mode::ReadWrite : Connection::Mode::ReadWriteCreate, "main");
    if (!connection->Opened())
        connection->Fail("Het openen van de database", connection->LastError());

    // A file that only claims to be SQLite fails here, before anything is written to it. The read
    // also rolls back a journal that an interrupted writer left.
    QSqlQuery probe(connection->Db());
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
        const QSqlError error = probe.lastError();
        const int code = error.nativeErrorCode().toInt() & 0xFF;
        if (code != 11 && code != 26) // not SQLITE_CORRUPT or SQLITE_NOTADB: locked, unreadable, ...
            connection->Fail("Het openen van de database", error);
        if (dbfile::IsShorterThanHeader(path))
            refuseTruncated(path);
        RefuseFile(path, DutchCause(error), error.text());
    }
    return connection;
}

// A file cut short opens, and would only fail at some later ring. The check runs after SQLite's own
// recovery and under a read lock, so that a file another program is writing, or one SQLite has just
// made whole, is not taken for a damaged one.
void refuseTruncatedFile(Connection &connection)
{
    const char *what = "Het lezen van de database";
    connection.ExecText(QStringLiteral("BEGIN"), what);
    QSqlQuery read(connection.Db());
    const bool readable = read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && read.next();
    const QSqlError error = read.lastError();
    const bool truncated = readable && dbfile::IsShorterThanHeader(connection.Path());
    read = QSqlQuery();
    connection.ExecText(QStringLiteral("ROLLBACK"), what);
    if (!readable)
        connection.Fail(what, error);
    if (truncated)
        refuseTruncated(connection.Path());
}

// A read-only file or folder, or a lock held too long by another program, shows here at start-up
// rather than at the first ring. The lock alone does not show a read-only file: the transaction's
// first write (page 1) is made and rolled back.
void proveWritable(Connection &connection)
{
    WriteTransaction tx(connection, "Het schrijven in de database");
}

// A save tried and rolled back: an index on an expression or a computed column of another program
// under which every save fails refuses the file now, naming what is in the way, instead of at the
// first ring.
const char *const TrialWhat = "Het proberen van een opslag";

QString trialStatement(Connection &connection)
{
    QStringList present;
    QSqlQuery info(connection.Db());
    if (info.exec(QStringLiteral("SELECT lower(name) FROM pragma_table_xinfo('controle')")))
        while (info.next())
            present << info.value(0).toString();
    QStringList names, values;
    for (const ControlColumn &column : ControlColumns) {
        if (!present.contains(QString::fromLatin1(column.name).toLower()))
            continue; // a code form the opening adds
        names << QLatin1String(column.name);
        values << QStringLiteral("'00000000'");
    }
    return QStringLiteral("INSERT INTO controle (%1) VALUES (%2)")
        .arg(names.join(QLatin1String(", ")), values.join(QLatin1String(", ")));
}

QSqlError trySave(Connection &connection)
{
    QSqlQuery save(connection.Db());
    if (!save.exec(trialStatement(connection)))
        return save.lastError();
    if (!save.exec(
            QStringLiteral("UPDATE controle SET datum = '01/01/2000 00:00:00', club = 'X' WHERE rowid = "
                           "last_insert_rowid()")))
        return save.lastError();
    return QSqlError();
}

// What another program added that a save passes through: its indexes and its computed columns.
QList<std::pair<QString, QString>> othersObjects(Connection &connection)
{
    QList<std::pair<QString, QString>> objects; // what to say, the statement that removes it
    QSqlQuery list(connection.Db());
    if (list.exec(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL AND "
                           "tbl_name = 'controle' COLLATE NOCASE")))
        while (list.next())
            objects.append({QStringLiteral("de index %1").arg(list.value(0).toString()),
                            QStringLiteral("DROP INDEX \"%1\"").arg(list.value(0).toString())});
    if (list.exec(QStringLiteral("SELECT name FROM pragma_table_xinfo('controle') WHERE hidden IN (2, 3)")))
        while (list.next())
            objects.append(
                {QStringLiteral("de berekende kolom %1").arg(list.value(0).toString()),
                 QStringLiteral("ALTER TABLE controle DROP COLUMN \"%1\"").arg(list.value(0).toString())});
    return objects;
}

void trySaveOrRefuse(Connection &connection, schema::Columns columns)
{
    if (connection
            .Scalar(
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE"),
                TrialWhat)
            .toInt() == 0)
        return; // the opening makes the table
    // What the table's own checks refuse is said in their words first.
    schema::CheckColumns(connection, columns);
    WriteTransaction tx(connection, TrialWhat);
    connection.ExecText(QStringLiteral("SAVEPOINT proef"), TrialWhat);
    const QSqlError error = trySave(connection);
    if (!error.isValid())
        return; // rolled back with the transaction
    QString culprit;
    for (const auto &[said, remove] : othersObjects(connection)) {
        connection.ExecText(QStringLiteral("ROLLBACK TO proef"), TrialWhat);
        QSqlQuery drop(connection.Db());
        if (drop.exec(remove) && !trySave(connection).isValid()) {
            culprit = said;
            break;
        }
    }
    const QString cause = UnknownExtension(error.text());
    RefuseFile(
        connection.Path(),
        QStringLiteral("Een controle kan er niet in worden bewaard: %1. %2")
            .arg(culprit.isEmpty()
                     ? QStringLiteral("een deel van het bestand dat niet van Tessaro is "
                                      "houdt elke opslag tegen")
                     : QStringLiteral("%1, die niet van Tessaro is, houdt elke opslag tegen").arg(culprit),
                 cause.isEmpty()
                     ? QStringLiteral("Laat het verwijderen, of zet het bestand in een andere map; "
                                      "Tessaro maakt dan een nieuw, leeg Controle.mdb.")
                     : cause),
        error.text());
}

// SQLite keeps the journal of a file reached through a symbolic link beside the file itself: the
// checks look there too. A link to nothing is never made into a new file.
QString followLink(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    if (target.isEmpty())
        RefuseFile(path,
                   QStringLiteral("Het is een koppeling (symbolische link) naar %1, en dat bestand bestaat "
                                  "niet. Verwijder de koppeling of zet het bestand terug waar ze naar "
                                  "wijst, en start Tessaro opnieuw.")
                       .arg(QDir::toNativeSeparators(info.symLinkTarget())));
    qCInfo(lcStore) << path << "is a link to" << target;
    return target;
}

} // namespace

namespace opening {

OpenedFile Open(const QString &name, WholeCheckAt check, schema::Columns columns)
{
    OpenedFile opened;
    const QString path = followLink(name);
    opened.path = path;
    // The opening writes into a file (its table, the program's objects) only once it is checked whole.
    auto checkWhole = [&] {
        if (opened.checkedWhole)
            return;
        RequireWhole(path, CheckWhole(path));
        opened.checkedWhole = true;
    };
    refuseUnusableFile(path);
    opened.undidSave = setForeignJournalAside(path, opened.notices);
    try {
        checkWalFileReadOnly(path, columns);
        opened.connection = openConnection(path);
        // Switching a file in WAL mode writes its -wal into it: it is checked first, whatever its size.
        if (dbfile::IsInWalMode(path))
            checkWhole();
        UseRollbackJournal(*opened.connection);
        refuseTruncatedFile(*opened.connection);
        if (check == WholeCheckAt::Open || QFileInfo(path).size() <= SmallFileBytes)
            checkWhole();
        proveWritable(*opened.connection);
        trySaveOrRefuse(*opened.connection, columns);
        schema::Ensure(*opened.connection, columns, checkWhole);
    } catch (const StoreError &) {
        if (opened.undidSave)
            RethrowAfterUndo(path);
        throw;
    }
    opened.identity = dbfile::IdentityOf(path);
    return opened;
}

void RethrowAfterUndo(const QString &path)
{
    try {
        throw;
    } catch (const StoreError &e) {
        const QString journal = path + QStringLiteral("-journal");
        // SQLite removes the journal once it has played it whole.
        const QString said =
            QFileInfo::exists(journal)
                ? QStringLiteral("Naast het bestand ligt nog het logbestand van een onderbroken opslag (%1); "
                                 "laat beide bestanden zo staan.")
                      .arg(QDir::toNativeSeparators(journal))
                : QStringLiteral("Een onderbroken opslag is eerst ongedaan gemaakt met het logbestand dat "
                                 "ernaast lag; verder is het bestand niet gewijzigd.");
        // The endings of the failures' texts that say the file is as it lay there.
        const QString WritesNothing =
            QStringLiteral("Tessaro schrijft er niets in; het bestand is niet gewijzigd.");
        const QString Unchanged = QStringLiteral("Het bestand is niet gewijzigd.");
        const QString WritesNothingNow = QStringLiteral("Tessaro schrijft er niets in. ");
        QString text = e.message();
        text.replace(WritesNothing, WritesNothingNow + said).replace(Unchanged, said);
        if (text == e.message())
            throw;
        qCWarning(lcStore) << path
                           << "after the journal of an interrupted save, beside the file:" << e.message();
        try {
            throw;
        } catch (const ForeignFileError &) {
            throw ForeignFileError(text, e.details());
        } catch (const DamagedFileError &) {
            throw DamagedFileError(text, e.details());
        } catch (const InUseError &) {
            throw InUseError(text, e.details());
        } catch (const FileGoneError &) {
            throw FileGoneError(text, e.details());
        } catch (const StoreError &) {
            throw StoreError(text, e.details());
        }
    }
}

// A rollback journal keeps every committed control in the file itself, so the file alone can be
// copied, restored or kept on a share. A file left in WAL mode is folded back by the switch.
void UseRollbackJournal(Connection &connection)
{
    const char *what = "Het instellen van de database";
    // EXTRA: the commit ends by removing the journal, and only a synced folder keeps it removed through
    // a power cut; else the journal could come back and take a beeped ring with it.
    for (const char *statement : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=EXTRA",
                                  // Debian's SQLite zeroes freed pages; the program has no secrets
                                  // to wipe, and Wissen would write the whole file once more.
                                  "PRAGMA secure_delete=OFF"})
        connection.ExecText(QString::fromLatin1(statement), what);
    // The switch answers before its own commit: read the mode back afresh.
    const QString mode = connection.Scalar(QStringLiteral("PRAGMA journal_mode"), what).toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        connection.Fail(what, QSqlError(QString(), QStringLiteral("journal_mode is %1, not delete").arg(mode),
                                        QSqlError::StatementError));
    }
}

} // namespace opening
