#include "store/controlstore.h"

#include "store/writetransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

// The steps of opening Controle.mdb, and the watch on it as a file while the program works with it.

void ControlStore::OpenDatabaseFile(const QString &path, WholeCheckAt check)
{
    m_checkedWhole = false;
    m_path = path;
    m_notices.clear();
    try {
        refuseUnusableFile();
        setForeignJournalAside();
        checkWalFileReadOnly();
        openConnection();
        // Switching a file in WAL mode writes its -wal into it: it is checked first, whatever its size.
        if (dbfile::IsInWalMode(m_path))
            AcceptWholeCheck(CheckWhole(m_path));
        useRollbackJournal();
        refuseTruncatedFile();
        if (!m_checkedWhole && (check == WholeCheckAt::Open || QFileInfo(m_path).size() <= SmallFileBytes))
            AcceptWholeCheck(CheckWhole(m_path));
        proveWritable();
        ensureSchema();
        prepareStatements();
        m_identity = dbfile::IdentityOf(m_path);
        m_session.clear();
        noteSeen();
    } catch (...) {
        closeConnection();
        throw;
    }
}

// Only a regular SQLite file, or none, is handed to SQLite: a folder, FIFO or device could hang the
// program, and a file of another program (an Access file) must never be written to.
void ControlStore::refuseUnusableFile()
{
    switch (dbfile::PresenceOf(m_path)) {
    case dbfile::Presence::Missing:
        return;
    case dbfile::Presence::Other:
        refuse(QStringLiteral("Het is geen gewoon bestand (maar bijvoorbeeld een map of een apparaat). "
                              "Geef het een andere naam; Tessaro maakt dan een nieuw Controle.mdb."));
    case dbfile::Presence::RegularFile:
        break;
    }
    // SQLite's locks are taken on a name's file as seen through that name alone: a second desk writing
    // through another name of the same file would not wait for this one.
    if (dbfile::LinkCount(m_path) > 1)
        refuse(
            QStringLiteral("Het bestand heeft meer dan één naam (een harde koppeling): twee computers of "
                           "programma's zouden het tegelijk kunnen beschrijven en het beschadigen. Kopieer "
                           "het naar een gewoon bestand met de naam Controle.mdb en start Tessaro opnieuw."));
    if (dbfile::HeldByAnotherProgram(m_path)) {
        qCWarning(lcStore) << m_path << "held by another program";
        throw StoreError(QStringLiteral("Het openen van de database (%1) is mislukt.\n%2")
                             .arg(QDir::toNativeSeparators(m_path), InUseByAnotherProgram()));
    }
    QString why;
    if (!dbfile::HasSqliteHeader(m_path, &why)) {
        if (why.isEmpty())
            refuse(QStringLiteral("Het is geen database van Tessaro (geen SQLite 3-bestand)."));
        refuse(QStringLiteral("Het kan niet worden gelezen. Kijk of je het bestand mag lezen."), why);
    }
    // SQLite would silently drop what follows a damaged spot of the WAL of a file in WAL mode.
    const QString wal = m_path + QStringLiteral("-wal");
    if (dbfile::IsInWalMode(m_path) && dbfile::WalIsDamaged(wal, &why)) {
        refuse(QStringLiteral("Het logbestand %1 dat erbij hoort is beschadigd: controles zouden verloren "
                              "gaan. Laat beide bestanden zo staan en zet een reservekopie terug, of laat ze "
                              "nakijken.")
                   .arg(QDir::toNativeSeparators(wal)),
               why);
    }
}

// A hot journal is played into the file it lies beside. One that belongs to another file, or to an
// earlier state of this one (a backup put back after a writer was killed), would damage it: it is kept
// under another name and the file opened as it is.
void ControlStore::setForeignJournalAside()
{
    QString why;
    if (dbfile::HotJournalFit(m_path, &why) != dbfile::JournalFit::Foreign)
        return;
    const QString journal = m_path + QStringLiteral("-journal");
    const QDir dir = QFileInfo(m_path).dir();
    QString aside;
    QString error;
    for (int n = 1; n < 100 && aside.isEmpty(); ++n) {
        const QString name = n == 1 ? QStringLiteral("Controle-logbestand-apart.mdb-journal")
                                    : QStringLiteral("Controle-logbestand-apart-%1.mdb-journal").arg(n);
        if (dbfile::RenameNoReplace(journal, dir.absoluteFilePath(name), &error))
            aside = dir.absoluteFilePath(name);
    }
    if (aside.isEmpty()) {
        refuse(QStringLiteral("Naast het bestand ligt een logbestand van een onderbroken opslag (%1) dat er "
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
            .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(aside));
    qCWarning(lcStore) << notice << why;
    m_notices << notice;
}

// Opening a file in WAL mode for writing folds its -wal in and rewrites its header: a table that is
// refused must be seen before, through a connection that cannot write.
void ControlStore::checkWalFileReadOnly()
{
    if (!dbfile::IsInWalMode(m_path))
        return;
    const QString connection = m_connection + QStringLiteral("-readonly");
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
        QSqlQuery count(db);
        if (db.open() &&
            count.exec(QStringLiteral(
                "SELECT count(*) FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE")) &&
            count.next() && count.value(0).toInt() > 0) {
            count = QSqlQuery();
            checkColumns(db);
        }
    } catch (const ForeignFileError &) {
        QSqlDatabase::removeDatabase(connection);
        throw;
    } catch (const StoreError &e) {
        // Unreadable this way: the same checks follow on the opened file.
        qCWarning(lcStore) << "read-only check" << m_path << e.details();
    }
    QSqlDatabase::removeDatabase(connection);
}

void ControlStore::openConnection()
{
    const bool present = dbfile::PresenceOf(m_path) != dbfile::Presence::Missing;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // Only a missing file may be created: a present one is opened without the create flag.
    m_uri = QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded);
    m_db.setDatabaseName(m_uri + (present ? QStringLiteral("?mode=rw") : QStringLiteral("?mode=rwc")));
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!m_db.open())
        fail("Het openen van de database", m_db.lastError());

    // A file that only claims to be SQLite fails here, before anything is written to it. The read
    // also rolls back a journal that an interrupted writer left.
    QSqlQuery probe(m_db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
        const QSqlError error = probe.lastError();
        const int code = error.nativeErrorCode().toInt() & 0xFF;
        if (code != 11 && code != 26) // not SQLITE_CORRUPT or SQLITE_NOTADB: locked, unreadable, ...
            fail("Het openen van de database", error);
        if (dbfile::IsShorterThanHeader(m_path))
            refuseTruncated();
        refuse(DutchCause(error), error.text());
    }
}

// A rollback journal keeps every committed control in the file itself, so the file alone can be
// copied, restored or kept on a share. A file left in WAL mode is folded back by the switch.
void ControlStore::useRollbackJournal()
{
    const char *what = "Het instellen van de database";
    // EXTRA: the commit ends by removing the journal, and only a synced folder keeps it removed through
    // a power cut; else the journal could come back and take a beeped ring with it.
    for (const char *statement : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=EXTRA",
                                  // Debian's SQLite zeroes freed pages; the program has no secrets
                                  // to wipe, and Wissen would write the whole file once more.
                                  "PRAGMA secure_delete=OFF"})
        execText(QString::fromLatin1(statement), what);
    // The switch answers before its own commit: read the mode back afresh.
    const QString mode = scalar(QStringLiteral("PRAGMA journal_mode"), what).toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0) {
        fail(what, QSqlError(QString(), QStringLiteral("journal_mode is %1, not delete").arg(mode),
                             QSqlError::StatementError));
    }
}

// A file cut short opens, and would only fail at some later ring. The check runs after SQLite's own
// recovery and under a read lock, so that a file another program is writing, or one SQLite has just
// made whole, is not taken for a damaged one.
void ControlStore::refuseTruncatedFile()
{
    const char *what = "Het lezen van de database";
    execText(QStringLiteral("BEGIN"), what);
    QSqlQuery read(m_db);
    const bool readable = read.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && read.next();
    const QSqlError error = read.lastError();
    const bool truncated = readable && dbfile::IsShorterThanHeader(m_path);
    read = QSqlQuery();
    execText(QStringLiteral("ROLLBACK"), what);
    if (!readable)
        fail(what, error);
    if (truncated)
        refuseTruncated();
}

void ControlStore::refuseTruncated() const
{
    throw StoreError(QStringLiteral("Het bestand %1 is beschadigd: het is korter dan de database zelf "
                                    "aangeeft (afgekapt). Het bestand is niet gewijzigd. Zet een "
                                    "reservekopie terug.")
                         .arg(QDir::toNativeSeparators(m_path)));
}

// A read-only file or folder, or a lock held too long by another program, shows here at start-up
// rather than at the first ring. The lock alone does not show a read-only file: the header is written
// (unchanged) and rolled back.
void ControlStore::proveWritable()
{
    WriteTransaction tx(*this, "Het schrijven in de database");
    const QString userVersion =
        scalar(QStringLiteral("PRAGMA user_version"), "Het lezen van de database").toString();
    execText(QStringLiteral("PRAGMA user_version = %1").arg(userVersion.toLongLong()),
             "Het schrijven in de database");
}

void ControlStore::AcceptWholeCheck(const WholeCheck &check)
{
    if (!check.whole) {
        m_checkedWhole = false;
        throw StoreError(
            QStringLiteral(
                "Het bestand %1 is beschadigd: bij het nakijken van het hele bestand zijn fouten gevonden. "
                "Tessaro schrijft er niets in; het bestand is niet gewijzigd.\nZet een reservekopie terug: "
                "geef het beschadigde Controle.mdb een andere naam, kopieer de nieuwste kopie uit de map "
                "Reservekopie naast het programma en noem die Controle.mdb. Start Tessaro dan opnieuw.")
                .arg(QDir::toNativeSeparators(m_path)),
            check.problems);
    }
    m_checkedWhole = true;
}

void ControlStore::checkBeforeWriting()
{
    if (!m_checkedWhole)
        AcceptWholeCheck(CheckWhole(m_path));
}

void ControlStore::requireWhole() const
{
    if (!m_checkedWhole)
        throw StoreError(QStringLiteral("Tessaro kijkt het bestand %1 nog na. Wacht tot Starten weer kan, en "
                                        "probeer het dan opnieuw.")
                             .arg(QDir::toNativeSeparators(m_path)));
}

void ControlStore::closeConnection()
{
    m_find.reset();
    m_insert.reset();
    m_update.reset();
    m_count.reset();
    m_rowGroup.reset();
    m_groupSize.reset();
    m_version.reset();
    m_groupsText.reset();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

// The path must still name the file SQLite has open: a file deleted or replaced under the program
// would take every further control with it, unseen. A copy written over the file keeps its identity,
// but not SQLite's change counter, which never goes back, nor its size, which never shrinks.
void ControlStore::requireSameFile()
{
    if (dbfile::IdentityOf(m_path) != m_identity)
        fileGoneAway(false);
    const dbfile::Seen now = dbfile::SeenOf(m_path);
    if (dbfile::IsReplacement(m_seen, now))
        fileGoneAway(true);
    if (now.valid)
        m_seen = now;
}

void ControlStore::noteSeen()
{
    m_seen = dbfile::SeenOf(m_path);
}

void ControlStore::fileGoneAway(bool replacedInPlace)
{
    // The open file still holds what was stored; keep it beside under a free name. A copy written over
    // it holds what the copy held: the controls stored since this program opened the file are added.
    const QDir dir = QFileInfo(m_path).dir();
    QString rescue;
    for (int n = 1; n < 100 && rescue.isEmpty(); ++n) {
        const QString name =
            n == 1 ? QStringLiteral("Controle-gered.mdb") : QStringLiteral("Controle-gered-%1.mdb").arg(n);
        const QString candidate = dir.absoluteFilePath(name);
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink())
            rescue = candidate;
    }
    QString kept;
    QString details;
    if (!rescue.isEmpty() && dir.exists()) {
        QSqlQuery vacuum(m_db);
        if (vacuum.prepare(QStringLiteral("VACUUM INTO :path"))) {
            vacuum.bindValue(QStringLiteral(":path"), rescue);
            if (vacuum.exec())
                kept = rescue;
        }
        details = vacuum.lastError().text();
        if (!kept.isEmpty() && replacedInPlace && !addSessionControls(kept, &details)) {
            QFile::remove(kept);
            kept.clear();
        }
    }
    const QString what =
        replacedInPlace
            ? QStringLiteral(
                  "Het bestand %1 is overschreven door een ander of ouder bestand (bijvoorbeeld een "
                  "teruggezette kopie) terwijl Tessaro ermee werkte. De registratie is gestopt; de "
                  "laatste ring is niet bewaard en niet gepiept. Het teruggezette bestand is niet "
                  "gewijzigd.\n%2")
            : QStringLiteral(
                  "Het bestand %1 is verwijderd of vervangen terwijl Tessaro ermee werkte. De registratie "
                  "is gestopt; de laatste ring is niet bewaard en niet gepiept.\n%2");
    const QString where =
        kept.isEmpty() ? QStringLiteral("Zet Controle.mdb terug en start Tessaro opnieuw.")
        : replacedInPlace
            ? QStringLiteral(
                  "Dat bestand, met alle controles die Tessaro sinds de start heeft bewaard, staat "
                  "in %1. Zet dat bestand terug als Controle.mdb en start Tessaro opnieuw.")
                  .arg(QDir::toNativeSeparators(kept))
            : QStringLiteral("Alle controles die al bewaard waren staan in %1. Zet dat bestand terug als "
                             "Controle.mdb en start Tessaro opnieuw.")
                  .arg(QDir::toNativeSeparators(kept));
    const QString text = what.arg(QDir::toNativeSeparators(m_path), where);
    qCWarning(lcStore) << text << details;
    throw StoreError(text, details);
}

void ControlStore::MakeSelfContained()
{
    // The rollback journal is deleted at every commit: check that no journal mode keeps companions.
    const QString mode =
        scalar(QStringLiteral("PRAGMA journal_mode"), "Het afronden van de database").toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        useRollbackJournal();
}
