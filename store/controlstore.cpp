#include "store/controlstore.h"

#include "codes/fieldtext.h"
#include "store/writetransaction.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QUrl>
#include <array>

Q_LOGGING_CATEGORY(lcStore, "tessaro.store")

namespace {

// The date group key of a row: the first eight characters of datum followed by "00-00-00". The
// expression of the index on it is the same text, so that SQLite can use that index.
QString datering(const char *row = "")
{
    return QStringLiteral("substr(coalesce(%1datum, '') || '00-00-00', 1, 8)").arg(QLatin1String(row));
}

const char *const CreateTable =
    "CREATE TABLE IF NOT EXISTS controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT)";

// A user column of one of these names would stand in for the row id, so that an update could hit
// other rows than the one found.
const std::array<const char *, 3> RowIdNames = {"rowid", "oid", "_rowid_"};

// What the program adds to a file: two indexes, and how many controls each date group and each
// club holds, kept by triggers in the same transaction as every change to controle (by this program
// or any other writer of the file), so that the date-group list and a club's count cost a few rows,
// however large the table grows. Every name starts with "tessaro_", and an object of such a name
// counts as the program's only when its statement text is exactly the one below: a user's table is
// never dropped or changed.
struct OwnObject
{
    const char *type;
    const char *name;
    QString sql;
};

QString groupsUp(const char *row)
{
    return QStringLiteral(" INSERT INTO tessaro_datumgroepen VALUES (%1, 1)"
                          " ON CONFLICT (Datering) DO UPDATE SET n = n + 1;"
                          " INSERT INTO tessaro_clubs SELECT %2club, 1 WHERE %2club IS NOT NULL"
                          " ON CONFLICT (club) DO UPDATE SET n = n + 1;")
        .arg(datering(row), QLatin1String(row));
}

QString groupsDown(const char *row)
{
    return QStringLiteral(" UPDATE tessaro_datumgroepen SET n = n - 1 WHERE Datering = %1;"
                          " DELETE FROM tessaro_datumgroepen WHERE n <= 0 AND Datering = %1;"
                          " UPDATE tessaro_clubs SET n = n - 1 WHERE club = %2club;"
                          " DELETE FROM tessaro_clubs WHERE n <= 0 AND club = %2club;")
        .arg(datering(row), QLatin1String(row));
}

const std::vector<OwnObject> &ownIndexes()
{
    static const std::vector<OwnObject> objects = {
        {"index", "tessaro_controle_club",
         QStringLiteral("CREATE INDEX tessaro_controle_club ON controle (club COLLATE NOCASE, chipring)")},
        {"index", "tessaro_controle_datering",
         QStringLiteral("CREATE INDEX tessaro_controle_datering ON controle (%1)").arg(datering())},
    };
    return objects;
}

const std::vector<OwnObject> &ownSummary()
{
    static const std::vector<OwnObject> objects = {
        {"table", "tessaro_datumgroepen",
         QStringLiteral("CREATE TABLE tessaro_datumgroepen (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) "
                        "WITHOUT ROWID")},
        {"table", "tessaro_clubs",
         QStringLiteral(
             "CREATE TABLE tessaro_clubs (club TEXT PRIMARY KEY COLLATE NOCASE, n INTEGER NOT NULL) "
             "WITHOUT ROWID")},
        {"trigger", "tessaro_na_invoegen",
         QStringLiteral("CREATE TRIGGER tessaro_na_invoegen AFTER INSERT ON controle BEGIN%1 END")
             .arg(groupsUp("new."))},
        {"trigger", "tessaro_na_verwijderen",
         QStringLiteral("CREATE TRIGGER tessaro_na_verwijderen AFTER DELETE ON controle BEGIN%1 END")
             .arg(groupsDown("old."))},
        {"trigger", "tessaro_na_wijzigen",
         QStringLiteral(
             "CREATE TRIGGER tessaro_na_wijzigen AFTER UPDATE OF club, datum ON controle BEGIN%1%2 END")
             .arg(groupsDown("old."), groupsUp("new."))},
    };
    return objects;
}

// Filling the summary tables from what controle holds, once, for a table made elsewhere.
QStringList fillSummary()
{
    return {
        QStringLiteral("INSERT INTO tessaro_datumgroepen SELECT %1, count(*) FROM controle GROUP BY 1")
            .arg(datering()),
        QStringLiteral("INSERT INTO tessaro_clubs SELECT club, count(*) FROM controle WHERE club IS NOT NULL "
                       "GROUP BY club COLLATE NOCASE")};
}

// Objects an earlier build of the program added under other names, with their exact statement texts:
// only these are removed, so a user's own controle_groups stays.
const std::array<std::pair<const char *, const char *>, 7> EarlierObjects = {{
    {"controle_summary_insert", "CREATE TRIGGER controle_summary_insert AFTER INSERT ON controle BEGIN "
                                "INSERT INTO controle_groups VALUES "
                                "(substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)  ON CONFLICT "
                                "(Datering) DO UPDATE SET n = n + 1; "
                                "INSERT INTO controle_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL  "
                                "ON CONFLICT (club) DO UPDATE SET "
                                "n = n + 1; END"},
    {"controle_summary_delete",
     "CREATE TRIGGER controle_summary_delete AFTER DELETE ON controle BEGIN UPDATE controle_groups SET n = n "
     "- 1 "
     "WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM controle_groups "
     "WHERE n "
     "<= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); UPDATE controle_clubs SET n = "
     "n - "
     "1 WHERE club = old.club; DELETE FROM controle_clubs WHERE n <= 0 AND club = old.club; END"},
    {"controle_summary_update",
     "CREATE TRIGGER controle_summary_update AFTER UPDATE OF club, datum ON controle BEGIN UPDATE "
     "controle_groups "
     "SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM "
     "controle_groups WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); "
     "UPDATE "
     "controle_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM controle_clubs WHERE n <= 0 AND club = "
     "old.club; INSERT INTO controle_groups VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)  "
     "ON "
     "CONFLICT (Datering) DO UPDATE SET n = n + 1; INSERT INTO controle_clubs SELECT new.club, 1 WHERE "
     "new.club "
     "IS NOT NULL  ON CONFLICT (club) DO UPDATE SET n = n + 1; END"},
    {"controle_groups",
     "CREATE TABLE controle_groups (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID"},
    {"controle_clubs",
     "CREATE TABLE controle_clubs (club TEXT PRIMARY KEY COLLATE NOCASE, n INTEGER NOT NULL) WITHOUT ROWID"},
    {"controle_club", "CREATE INDEX controle_club ON controle (club COLLATE NOCASE, chipring)"},
    {"controle_datering",
     "CREATE INDEX controle_datering ON controle (substr(coalesce(datum, '') || '00-00-00', 1, 8))"},
}};

const char *const ObjectStatement = "SELECT type, sql FROM sqlite_master WHERE name = :name COLLATE NOCASE";

const char *const DateGroupsStatement = "SELECT Datering FROM tessaro_datumgroepen ORDER BY Datering DESC";
const char *const FindStatement = "SELECT rowid FROM controle WHERE club = :club COLLATE NOCASE AND chipring "
                                  "= :chipring ORDER BY rowid LIMIT 1";
// The date group of a stored row, and of a datum (or of a group key: the key of a key is itself) with its
// number of controls.
QString rowGroupStatement()
{
    return QStringLiteral("SELECT %1 FROM controle WHERE rowid = :row").arg(datering());
}
QString groupSizeStatement()
{
    return QStringLiteral("SELECT Datering, n FROM tessaro_datumgroepen WHERE Datering = %1")
        .arg(datering(":"));
}
const char *const DataVersionStatement = "PRAGMA data_version";
// Every group key in one text, unambiguously: to tell whether another program's commit changed them.
const char *const DateGroupsTextStatement =
    "SELECT group_concat(quote(Datering), ',') FROM "
    "(SELECT Datering FROM tessaro_datumgroepen ORDER BY Datering DESC)";
// The columns of a control, and the placeholder each is bound to.
QString columnList()
{
    QStringList names;
    for (const ControlColumn &column : ControlColumns)
        names << QLatin1String(column.name);
    return names.join(QLatin1String(", "));
}
QString placeholder(const ControlColumn &column)
{
    return QLatin1Char(':') + QString::fromLatin1(column.name).toLower();
}
QString insertStatement()
{
    QStringList values;
    for (const ControlColumn &column : ControlColumns)
        values << placeholder(column);
    return QStringLiteral("INSERT INTO controle (%1) VALUES (%2)")
        .arg(columnList(), values.join(QLatin1String(", ")));
}
QString updateStatement()
{
    QStringList assignments;
    for (const ControlColumn &column : ControlColumns)
        assignments << QLatin1String(column.name) + QLatin1String(" = ") + placeholder(column);
    return QStringLiteral("UPDATE controle SET %1 WHERE rowid = :row")
        .arg(assignments.join(QLatin1String(", ")));
}
void bindControl(QSqlQuery &query, const Control &control)
{
    for (const ControlColumn &column : ControlColumns)
        query.bindValue(placeholder(column), control.*column.field);
}
const char *const CountClubStatement = "SELECT n FROM tessaro_clubs WHERE club = :club";
const char *const EraseStatement = "DELETE FROM controle";

QString reportStatement(bool club, CodeFormat format)
{
    return QStringLiteral("SELECT %1 FROM controle WHERE %2 = :datering").arg(columnList(), datering()) +
           (club ? QStringLiteral(" AND club = :club COLLATE NOCASE") : QString()) +
           QStringLiteral(" ORDER BY %1, rowid").arg(QLatin1String(CodeFormOf(format).column));
}

QString nextConnectionName(const char *kind)
{
    static QAtomicInt counter;
    return QStringLiteral("tessaro-%1-%2").arg(QLatin1String(kind)).arg(counter.fetchAndAddRelaxed(1));
}

QString dutchObjectType(const QString &type)
{
    if (type == QLatin1String("table"))
        return QStringLiteral("tabel");
    return type; // index, trigger, view read the same in Dutch
}

// SQLite's column affinity of a declared type.
enum class Affinity { Text, Blob, Numeric };
Affinity affinityOf(const QString &declared)
{
    const QString type = declared.toUpper();
    if (type.contains(QLatin1String("INT")))
        return Affinity::Numeric;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) ||
        type.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    if (type.isEmpty() || type.contains(QLatin1String("BLOB")))
        return Affinity::Blob;
    return Affinity::Numeric; // REAL, FLOAT, DOUBLE, NUMERIC, DATE, ...
}

// The engine's error in the user's words.
QString dutchCause(const QSqlError &error)
{
    switch (error.nativeErrorCode().toInt() & 0xFF) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("Het bestand is in gebruik door een ander programma. Wacht tot dat klaar is, "
                              "of sluit het, en probeer het opnieuw.");
    case 8: // SQLITE_READONLY
        return QStringLiteral("Het bestand of de map mag niet worden beschreven (alleen-lezen). Zet Tessaro "
                              "met Controle.mdb in een map waarin je mag schrijven.");
    case 10: // SQLITE_IOERR
        return QStringLiteral(
            "Er ging iets mis bij het lezen of schrijven van de schijf. Kijk of de schijf of "
            "USB-stick nog goed aangesloten is.");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return QStringLiteral("Het bestand is beschadigd of is geen database. Zet een reservekopie terug.");
    case 13: // SQLITE_FULL
        return QStringLiteral("De schijf is vol. Maak ruimte vrij en probeer het opnieuw.");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral(
            "Het bestand kan niet worden geopend of gemaakt (ontbreekt de map, of mag er niet "
            "in worden geschreven?).");
    default:
        return QString();
    }
}

} // namespace

// ---- the write transaction

ControlStore::WriteTransaction::WriteTransaction(ControlStore &store, const char *what)
    : m_store(store), m_what(what)
{
    QSqlQuery begin(m_store.m_db);
    // IMMEDIATE: what the transaction reads and writes forms one unit against a second program.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
        m_store.fail(m_what, begin.lastError());
    m_open = true;
}

ControlStore::WriteTransaction::~WriteTransaction()
{
    if (m_open) {
        QSqlQuery rollback(m_store.m_db);
        if (!rollback.exec(QStringLiteral("ROLLBACK")))
            qCWarning(lcStore) << "rollback" << m_store.m_path << rollback.lastError().text();
    }
}

void ControlStore::WriteTransaction::commit()
{
    QSqlQuery commit(m_store.m_db);
    if (!commit.exec(QStringLiteral("COMMIT")))
        m_store.fail(m_what, commit.lastError());
    m_open = false;
}

// ---- the store

ControlStore::ControlStore(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_connection(nextConnectionName("main"))
{
}

ControlStore::~ControlStore()
{
    closeConnection();
}

QString ControlStore::StoredDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

void ControlStore::fail(const char *what, const QSqlError &error) const
{
    qCWarning(lcStore) << what << m_path << error.text();
    QString cause = dutchCause(error);
    if (cause.isEmpty())
        cause = QStringLiteral("Start Tessaro opnieuw; lukt het dan nog niet, zet een reservekopie van "
                               "Controle.mdb terug.");
    throw StoreError(QStringLiteral("%1 (%2) is mislukt.\n%3")
                         .arg(QString::fromUtf8(what), QDir::toNativeSeparators(m_path), cause),
                     error.text());
}

void ControlStore::refuse(const QString &why, const QString &details) const
{
    qCWarning(lcStore) << m_path << why << details;
    throw ForeignFileError(QStringLiteral("Het bestand %1 kan niet als database worden gebruikt.\n%2\n"
                                          "Het bestand is niet gewijzigd.")
                               .arg(QDir::toNativeSeparators(m_path), why),
                           details);
}

QSqlQuery ControlStore::prepared(const QString &statement)
{
    QSqlQuery query(m_db);
    if (!query.prepare(statement))
        fail("Het voorbereiden van een opdracht voor de database", query.lastError());
    return query;
}

void ControlStore::exec(QSqlQuery &query, const char *what)
{
    if (!query.exec())
        fail(what, query.lastError());
}

void ControlStore::execText(const QString &statement, const char *what)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement))
        fail(what, query.lastError());
}

QVariant ControlStore::scalar(const QString &statement, const char *what)
{
    QSqlQuery query(m_db);
    if (!query.exec(statement) || !query.next())
        fail(what, query.lastError());
    return query.value(0);
}

void ControlStore::OpenControlDatabase(const QString &programDir)
{
    OpenDatabaseFile(QDir(programDir).absoluteFilePath(FileName()));
}

void ControlStore::OpenDatabaseFile(const QString &path)
{
    m_path = path;
    try {
        refuseUnusableFile();
        openConnection();
        useRollbackJournal();
        refuseTruncatedFile();
        proveWritable();
        ensureSchema();
        prepareStatements();
        m_identity = dbfile::IdentityOf(m_path);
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
        refuse(dutchCause(error), error.text());
    }
}

// A rollback journal keeps every committed control in the file itself, so the file alone can be
// copied, restored or kept on a share. A file left in WAL mode is folded back by the switch.
void ControlStore::useRollbackJournal()
{
    const char *what = "Het instellen van de database";
    for (const char *statement : {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL",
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

void ControlStore::ensureSchema()
{
    const QVariant type =
        scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE"),
               "Het lezen van de database");
    if (type.toInt() == 0) {
        // IF NOT EXISTS: a second program may make it at the same moment.
        WriteTransaction tx(*this, "Het inrichten van de database");
        execText(QString::fromLatin1(CreateTable), "Het inrichten van de database");
        tx.commit();
    }
    checkColumns();
    ensureOwnObjects();
}

void ControlStore::checkColumns()
{
    const QString table = QStringLiteral("De tabel controle in dit bestand");
    const QString advice =
        QStringLiteral("Zet het bestand in een andere map; Tessaro maakt dan een nieuw, leeg "
                       "Controle.mdb.");
    const QVariant kind = scalar(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'controle' "
                                                "COLLATE NOCASE"),
                                 "Het lezen van de database");
    if (kind.toString() != QLatin1String("table"))
        refuse(
            QStringLiteral("%1 is geen gewone tabel (maar een %2). %3").arg(table, kind.toString(), advice));

    QSqlQuery info(m_db);
    if (!info.exec(QStringLiteral("PRAGMA table_xinfo(controle)")))
        fail("Het lezen van de database", info.lastError());
    struct ColumnInfo
    {
        QString type;
        int hidden;
    };
    QHash<QString, ColumnInfo> columns;
    while (info.next())
        columns.insert(info.value(1).toString().toLower(), {info.value(2).toString(), info.value(6).toInt()});
    info = QSqlQuery();

    for (const char *name : RowIdNames) {
        if (columns.contains(QLatin1String(name)))
            refuse(QStringLiteral("%1 heeft een eigen kolom %2; daardoor kan Tessaro een controle niet zeker "
                                  "terugvinden en zou het andere controles kunnen overschrijven. %3")
                       .arg(table, QLatin1String(name), advice));
    }
    for (const ControlColumn &written : ControlColumns) {
        const char *name = written.name;
        const auto column = columns.constFind(QString::fromLatin1(name).toLower());
        if (column == columns.cend())
            refuse(QStringLiteral("%1 mist de kolom %2. %3").arg(table, QLatin1String(name), advice));
        if (column->hidden != 0)
            refuse(QStringLiteral("%1 heeft een berekende kolom %2, waarin Tessaro niet kan schrijven. %3")
                       .arg(table, QLatin1String(name), advice));
        if (affinityOf(column->type) == Affinity::Numeric)
            refuse(
                QStringLiteral("In %1 is de kolom %2 van het type %3, voor getallen. Ringcodes zijn tekst: "
                               "als getal zouden bijvoorbeeld 00000001 en 1E000000 dezelfde ring worden. %4")
                    .arg(table, QLatin1String(name), column->type, advice));
    }
    QSqlQuery rowid(m_db);
    if (!rowid.exec(QStringLiteral("SELECT rowid FROM controle LIMIT 0")))
        refuse(QStringLiteral("%1 heeft geen rijnummers (WITHOUT ROWID). %2").arg(table, advice),
               rowid.lastError().text());
}

// The indexes and the summary the program keeps in the file. An object of one of the program's names
// that the program did not make stops the start-up; nothing of the user's is ever dropped.
void ControlStore::ensureOwnObjects()
{
    const char *what = "Het inrichten van de database";
    QSqlQuery object = prepared(QString::fromLatin1(ObjectStatement));
    auto lookUp = [&](const QString &name) -> std::optional<std::pair<QString, QString>> {
        object.bindValue(QStringLiteral(":name"), name);
        exec(object, what);
        std::optional<std::pair<QString, QString>> found;
        if (object.next())
            found = std::make_pair(object.value(0).toString(), object.value(1).toString());
        object.finish();
        return found;
    };
    struct Work
    {
        QStringList drop;   // "TYPE name" of objects to remove
        QStringList create; // statements
        bool fillSummary = false;
        bool empty() const { return drop.isEmpty() && create.isEmpty() && !fillSummary; }
    };
    auto plan = [&] {
        Work work;
        for (const auto &[name, sql] : EarlierObjects) {
            const auto found = lookUp(QString::fromLatin1(name));
            if (found && found->second == QLatin1String(sql))
                work.drop << found->first.toUpper() + QLatin1Char(' ') + QLatin1String(name);
        }
        bool summaryWhole = true;
        for (const auto *set : {&ownIndexes(), &ownSummary()}) {
            for (const OwnObject &own : *set) {
                const auto found = lookUp(QString::fromLatin1(own.name));
                if (found && (found->first != QLatin1String(own.type) || found->second != own.sql)) {
                    refuse(
                        QStringLiteral("Het bevat al een %1 %2 die niet van Tessaro is. Geef die een andere "
                                       "naam, of zet het bestand in een andere map.")
                            .arg(found->first, QLatin1String(own.name)),
                        found->second);
                }
                if (set == &ownIndexes() && !found)
                    work.create << own.sql;
                if (set == &ownSummary() && !found)
                    summaryWhole = false;
            }
        }
        if (!summaryWhole) {
            // Counted once from what controle holds; a part left of an earlier summary is made anew.
            for (auto it = ownSummary().rbegin(); it != ownSummary().rend(); ++it) {
                if (lookUp(QString::fromLatin1(it->name)))
                    work.drop << QString::fromLatin1(it->type).toUpper() + QLatin1Char(' ') +
                                     QLatin1String(it->name);
            }
            work.fillSummary = true;
        }
        return work;
    };

    if (plan().empty())
        return;
    // Planned once more inside the transaction: another program may have done it meanwhile.
    WriteTransaction tx(*this, what);
    const Work work = plan();
    for (const QString &object : work.drop)
        execText(QStringLiteral("DROP ") + object, what);
    for (const QString &statement : work.create)
        execText(statement, what);
    if (work.fillSummary) {
        for (const OwnObject &own : ownSummary()) {
            if (QLatin1String(own.type) == QLatin1String("table"))
                execText(own.sql, what);
        }
        for (const QString &statement : fillSummary())
            execText(statement, what);
        for (const OwnObject &own : ownSummary()) {
            if (QLatin1String(own.type) == QLatin1String("trigger"))
                execText(own.sql, what);
        }
    }
    object = QSqlQuery();
    tx.commit();
}

void ControlStore::prepareStatements()
{
    m_find = prepared(QString::fromLatin1(FindStatement));
    m_insert = prepared(insertStatement());
    m_update = prepared(updateStatement());
    m_count = prepared(QString::fromLatin1(CountClubStatement));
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

// ---- operations

void ControlStore::LoadDateGroups(QSqlQueryModel &data1)
{
    // Read first: a commit of another program in between only makes the next check say "changed".
    const qint64 version = dataVersion();
    const QString groupsText = dateGroupsText();
    QSqlQuery query(m_db);
    if (!query.exec(QString::fromLatin1(DateGroupsStatement)))
        fail("Het lezen van de datumgroepen", query.lastError());
    data1.setQuery(std::move(query));
    // Fetch every row, so that no statement stays open on the database.
    while (data1.canFetchMore())
        data1.fetchMore();
    if (data1.lastError().isValid())
        fail("Het lezen van de datumgroepen", data1.lastError());
    m_dataVersion = version;
    m_dateGroupsText = groupsText;
    m_dateGroupsChanged = false;
}

bool ControlStore::DateGroupsChanged()
{
    if (m_dateGroupsChanged)
        return true;
    const qint64 version = dataVersion();
    if (version == m_dataVersion)
        return false;
    // Another program committed, often somewhere else than in the groups.
    m_dateGroupsChanged = dateGroupsText() != m_dateGroupsText;
    if (!m_dateGroupsChanged)
        m_dataVersion = version;
    return m_dateGroupsChanged;
}

QString ControlStore::dateGroupsText()
{
    if (!m_groupsText)
        m_groupsText = prepared(QString::fromLatin1(DateGroupsTextStatement));
    exec(*m_groupsText, "Het lezen van de datumgroepen");
    const QString text = m_groupsText->next() ? m_groupsText->value(0).toString() : QString();
    m_groupsText->finish();
    return text;
}

qint64 ControlStore::dataVersion()
{
    if (!m_version)
        m_version = prepared(QString::fromLatin1(DataVersionStatement));
    exec(*m_version, "Het lezen van de datumgroepen");
    const qint64 version = m_version->next() ? m_version->value(0).toLongLong() : -1;
    m_version->finish();
    return version;
}

QString ControlStore::rowGroup(const QVariant &row)
{
    if (!m_rowGroup)
        m_rowGroup = prepared(rowGroupStatement());
    m_rowGroup->bindValue(QStringLiteral(":row"), row);
    exec(*m_rowGroup, "Het zoeken van de controle");
    const QString group = m_rowGroup->next() ? m_rowGroup->value(0).toString() : QString();
    m_rowGroup->finish();
    return group;
}

std::pair<QString, int> ControlStore::dateGroup(const QString &datum)
{
    if (!m_groupSize)
        m_groupSize = prepared(groupSizeStatement());
    m_groupSize->bindValue(QStringLiteral(":datum"), datum);
    exec(*m_groupSize, "Het opslaan van de controle");
    std::pair<QString, int> group;
    if (m_groupSize->next())
        group = {m_groupSize->value(0).toString(), m_groupSize->value(1).toInt()};
    m_groupSize->finish();
    return group;
}

// After a save that put a control dated datum into its group (from oldGroup, when it was stored
// before): the list changes only when that group has just begun or the old one has just emptied.
void ControlStore::noteDateGroups(const QString &datum, const std::optional<QString> &oldGroup)
{
    if (m_dateGroupsChanged)
        return;
    const auto [group, controls] = dateGroup(datum);
    if (oldGroup && *oldGroup == group)
        return;
    m_dateGroupsChanged = controls == 1 || (oldGroup && dateGroup(*oldGroup).second == 0);
}

QString ControlStore::RefreshDateList(QSqlQueryModel &data1)
{
    LoadDateGroups(data1);
    return data1.rowCount() > 0 ? data1.index(0, 0).data().toString() : QString();
}

ClubSet ControlStore::OpenClubControls(const QString &club)
{
    return ClubSet{club, true};
}

int32_t ControlStore::CountControls(const ClubSet &set)
{
    m_count->bindValue(QStringLiteral(":club"), set.club);
    exec(*m_count, "Het tellen van de controles");
    const int32_t count = m_count->next() ? m_count->value(0).toInt() : 0;
    m_count->finish();
    return count;
}

// The path must still name the file SQLite has open: a file deleted or replaced under the program
// would take every further control with it, unseen.
void ControlStore::requireSameFile()
{
    if (dbfile::IdentityOf(m_path) != m_identity)
        fileGoneAway();
}

void ControlStore::fileGoneAway()
{
    // The open file still holds what was stored; keep it beside under a free name.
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
    }
    const QString text =
        QStringLiteral(
            "Het bestand %1 is verwijderd of vervangen terwijl Tessaro ermee werkte. De registratie "
            "is gestopt; de laatste ring is niet bewaard en niet gepiept.\n%2")
            .arg(QDir::toNativeSeparators(m_path),
                 kept.isEmpty()
                     ? QStringLiteral("Zet Controle.mdb terug en start Tessaro opnieuw.")
                     : QStringLiteral(
                           "Alle controles die al bewaard waren staan in %1. Zet dat bestand terug als "
                           "Controle.mdb en start Tessaro opnieuw.")
                           .arg(QDir::toNativeSeparators(kept)));
    qCWarning(lcStore) << text << details;
    throw StoreError(text, details);
}

void ControlStore::SaveControl(ClubSet &set, const Control &control)
{
    Q_UNUSED(set); // the club's records are reached through the club index
    requireSameFile();
    const char *what = "Het opslaan van de controle";
    WriteTransaction tx(*this, what);
    m_find->bindValue(QStringLiteral(":club"), control.club);
    m_find->bindValue(QStringLiteral(":chipring"), control.chipring);
    exec(*m_find, "Het zoeken van de controle");
    const bool found = m_find->next();
    const QVariant row = found ? m_find->value(0) : QVariant();
    m_find->finish();
    const std::optional<QString> oldGroup = found ? std::optional<QString>(rowGroup(row)) : std::nullopt;

    QSqlQuery &write = found ? *m_update : *m_insert;
    const QString blank = QStringLiteral(" ");
    Control stored;
    for (const ControlColumn &column : ControlColumns)
        stored.*column.field = FieldText(control.*column.field, blank);
    const QString datum = StoredDateTime(m_clock());
    stored.datum = datum;
    bindControl(write, stored);
    if (found)
        write.bindValue(QStringLiteral(":row"), row);
    exec(write, what);
    // A trigger of another program can swallow the write; a ring is beeped only for a stored record.
    const int changed = write.numRowsAffected();
    write.finish();
    if (changed != 1) {
        fail(what, QSqlError(QString(),
                             QStringLiteral("%1 changed %2 rows instead of 1")
                                 .arg(found ? QLatin1String("UPDATE") : QLatin1String("INSERT"))
                                 .arg(changed),
                             QSqlError::StatementError));
    }
    noteDateGroups(datum, oldGroup);
    tx.commit();
}

std::unique_ptr<ReportControls> ControlStore::OpenReportControls(const QString &dateGroup,
                                                                 const std::optional<QString> &club,
                                                                 CodeFormat format)
{
    QSqlQuery rows = prepared(reportStatement(club.has_value(), format));
    rows.setForwardOnly(true);
    rows.bindValue(QStringLiteral(":datering"), dateGroup);
    if (club)
        rows.bindValue(QStringLiteral(":club"), *club);
    exec(rows, "Het openen van de controles voor de lijst");
    return std::make_unique<ReportControls>(rows);
}

void ControlStore::AddControls(const QList<Control> &rows)
{
    m_dateGroupsChanged = true;
    const char *what = "Het overnemen van de controles";
    WriteTransaction tx(*this, what);
    for (const Control &row : rows) {
        bindControl(*m_insert, row);
        exec(*m_insert, what);
    }
    m_insert->finish();
    tx.commit();
}

void ControlStore::MakeSelfContained()
{
    // The rollback journal is deleted at every commit: check that no journal mode keeps companions.
    const QString mode =
        scalar(QStringLiteral("PRAGMA journal_mode"), "Het afronden van de database").toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        useRollbackJournal();
}

void ControlStore::EraseAllControls()
{
    m_dateGroupsChanged = true;
    // Without its triggers the delete empties the table at once instead of row by row; the summary is
    // emptied and the triggers made again in the same transaction, so that it is all or nothing.
    const char *what = "Het wissen van de controles";
    WriteTransaction tx(*this, what);
    for (const OwnObject &own : ownSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            execText(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(own.name)), what);
    }
    execText(QString::fromLatin1(EraseStatement), what);
    execText(QStringLiteral("DELETE FROM tessaro_datumgroepen"), what);
    execText(QStringLiteral("DELETE FROM tessaro_clubs"), what);
    for (const OwnObject &own : ownSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            execText(own.sql, what);
    }
    tx.commit();
}
