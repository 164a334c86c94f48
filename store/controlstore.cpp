#include "store/controlstore.h"

#include "codes/fieldtext.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QUrl>
#include <array>

Q_LOGGING_CATEGORY(lcStore, "tessaro.store")

namespace {

// The date group key: the first eight characters of datum followed by "00-00-00". The same text is
// the expression of the index controle_datering, so that SQLite can use that index.
#define DATERING "substr(coalesce(datum, '') || '00-00-00', 1, 8)"

const char *const CreateTable =
    "CREATE TABLE IF NOT EXISTS controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT)";
const char *const CreateClubIndex =
    "CREATE INDEX IF NOT EXISTS controle_club ON controle (club COLLATE NOCASE, chipring)";
const char *const CreateDateringIndex =
    "CREATE INDEX IF NOT EXISTS controle_datering ON controle (" DATERING ")";

// How many controls each date group and each club holds, kept by triggers in the same transaction
// as every change to controle (by this program or any other writer of the file). The date-group list
// and a club's count then cost a few rows, however large the table grows.
const char *const SummaryTrigger = "controle_summary_insert";
const std::array<const char *, 9> BuildSummary = {
    "DROP TABLE IF EXISTS controle_groups",
    "DROP TABLE IF EXISTS controle_clubs",
    "CREATE TABLE controle_groups (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
    "CREATE TABLE controle_clubs (club TEXT PRIMARY KEY COLLATE NOCASE, n INTEGER NOT NULL) WITHOUT ROWID",
    "INSERT INTO controle_groups SELECT " DATERING ", count(*) FROM controle GROUP BY 1",
    "INSERT INTO controle_clubs SELECT club, count(*) FROM controle WHERE club IS NOT NULL GROUP BY club "
    "COLLATE NOCASE",
    "CREATE TRIGGER controle_summary_insert AFTER INSERT ON controle BEGIN"
    " INSERT INTO controle_groups VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)"
    "  ON CONFLICT (Datering) DO UPDATE SET n = n + 1;"
    " INSERT INTO controle_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL"
    "  ON CONFLICT (club) DO UPDATE SET n = n + 1;"
    " END",
    "CREATE TRIGGER controle_summary_delete AFTER DELETE ON controle BEGIN"
    " UPDATE controle_groups SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, "
    "8);"
    " DELETE FROM controle_groups WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', "
    "1, 8);"
    " UPDATE controle_clubs SET n = n - 1 WHERE club = old.club;"
    " DELETE FROM controle_clubs WHERE n <= 0 AND club = old.club;"
    " END",
    "CREATE TRIGGER controle_summary_update AFTER UPDATE OF club, datum ON controle BEGIN"
    " UPDATE controle_groups SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, "
    "8);"
    " DELETE FROM controle_groups WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', "
    "1, 8);"
    " UPDATE controle_clubs SET n = n - 1 WHERE club = old.club;"
    " DELETE FROM controle_clubs WHERE n <= 0 AND club = old.club;"
    " INSERT INTO controle_groups VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)"
    "  ON CONFLICT (Datering) DO UPDATE SET n = n + 1;"
    " INSERT INTO controle_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL"
    "  ON CONFLICT (club) DO UPDATE SET n = n + 1;"
    " END",
};
const std::array<const char *, 3> DropSummaryTriggers = {"DROP TRIGGER IF EXISTS controle_summary_insert",
                                                         "DROP TRIGGER IF EXISTS controle_summary_delete",
                                                         "DROP TRIGGER IF EXISTS controle_summary_update"};

const char *const DateGroupsStatement = "SELECT Datering FROM controle_groups ORDER BY Datering DESC";

const char *const FindStatement =
    "SELECT rowid, " DATERING " FROM controle WHERE club = :club COLLATE NOCASE "
    "AND chipring = :chipring ORDER BY rowid LIMIT 1";
// The group of a datum (or of a group key: the key of a key is itself) and its number of controls.
const char *const GroupSizeStatement = "SELECT Datering, n FROM controle_groups WHERE Datering = "
                                       "substr(coalesce(:datum, '') || '00-00-00', 1, 8)";
const char *const DataVersionStatement = "PRAGMA data_version";
// Every group key in one text, unambiguously: to tell whether another program's commit changed them.
const char *const DateGroupsTextStatement = "SELECT group_concat(quote(Datering), ',') FROM "
                                            "(SELECT Datering FROM controle_groups ORDER BY Datering DESC)";
const char *const InsertStatement = "INSERT INTO controle (chipring, Tauris, tipes, club, datum)"
                                    " VALUES (:chipring, :tauris, :tipes, :club, :datum)";
const char *const UpdateStatement =
    "UPDATE controle SET chipring = :chipring, Tauris = :tauris, tipes = :tipes,"
    " club = :club, datum = :datum WHERE rowid = :row";
const char *const CountClubStatement = "SELECT n FROM controle_clubs WHERE club = :club";
const char *const EraseStatement = "DELETE FROM controle";

const char *const ReportWhere = " FROM controle WHERE " DATERING " = :datering";
const char *const ReportClub = " AND club = :club COLLATE NOCASE";
const std::array<const char *, 3> ReportOrder = {" ORDER BY chipring, rowid", " ORDER BY tauris, rowid",
                                                 " ORDER BY tipes, rowid"};

QString nextConnectionName(const char *kind)
{
    static QAtomicInt counter;
    return QStringLiteral("tessaro-%1-%2").arg(QLatin1String(kind)).arg(counter.fetchAndAddRelaxed(1));
}

// A file that is there and does not start as an SQLite file is somebody else's: it is never opened
// by SQLite, which might otherwise write to it. An empty file is an empty SQLite database.
bool looksLikeSqlite(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return false;
    }
    const QByteArray head = file.read(16);
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

quint32 bigEndian32(const QByteArray &b, int at)
{
    return (quint32(uchar(b[at])) << 24) | (quint32(uchar(b[at + 1])) << 16) |
           (quint32(uchar(b[at + 2])) << 8) | quint32(uchar(b[at + 3]));
}

// A file cut short (a copy broken off, a full disk) still opens, and would only fail at some later
// ring; its header tells how long it must be.
bool isTruncated(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(100);
    if (head.size() < 100)
        return head.size() > 0;
    const quint32 rawPageSize = (quint32(uchar(head[16])) << 8) | quint32(uchar(head[17]));
    const quint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    const quint32 pages = bigEndian32(head, 28);
    const bool sizeValid = pages != 0 && bigEndian32(head, 24) == bigEndian32(head, 92);
    return sizeValid && quint64(file.size()) < quint64(pages) * pageSize;
}

// The engine's error in the user's words; the engine's own text follows it.
QString dutchCause(const QSqlError &error)
{
    switch (error.nativeErrorCode().toInt() & 0xFF) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return QStringLiteral("Het bestand is in gebruik door een ander programma.");
    case 8: // SQLITE_READONLY
        return QStringLiteral("Het bestand of de map mag niet worden beschreven (alleen-lezen).");
    case 10: // SQLITE_IOERR
        return QStringLiteral("Er ging iets mis bij het lezen of schrijven van de schijf.");
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return QStringLiteral("Het bestand is beschadigd of is geen database.");
    case 13: // SQLITE_FULL
        return QStringLiteral("De schijf is vol.");
    case 14: // SQLITE_CANTOPEN
        return QStringLiteral(
            "Het bestand kan niet worden geopend of gemaakt (ontbreekt de map, of mag er niet in "
            "worden geschreven?).");
    default:
        return QString();
    }
}

} // namespace

ControlStore::ControlStore(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      m_connection(nextConnectionName("main"))
{
}

ControlStore::~ControlStore()
{
    m_find.reset();
    m_insert.reset();
    m_update.reset();
    m_count.reset();
    m_groupSize.reset();
    m_version.reset();
    m_groupsText.reset();
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QString ControlStore::StoredDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

void ControlStore::fail(const char *what, const QSqlError &error) const
{
    qCWarning(lcStore) << what << m_path << error.text();
    const QString cause = dutchCause(error);
    throw StoreError(QStringLiteral("%1 (%2) is mislukt.%3")
                         .arg(QString::fromUtf8(what), QDir::toNativeSeparators(m_path),
                              cause.isEmpty() ? QString() : QLatin1Char('\n') + cause),
                     error.text());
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

void ControlStore::OpenControlDatabase(const QString &programDir)
{
    OpenDatabaseFile(QDir(programDir).absoluteFilePath(FileName()));
}

void ControlStore::OpenDatabaseFile(const QString &path)
{
    m_path = path;
    const QFileInfo info(m_path);
    if (info.exists()) {
        QString why;
        if (info.isFile() && looksLikeSqlite(m_path, &why) && isTruncated(m_path)) {
            throw StoreError(
                QStringLiteral("Het bestand %1 is beschadigd: het is korter dan de database zelf "
                               "aangeeft (afgekapt). Het bestand is niet gewijzigd.")
                    .arg(QDir::toNativeSeparators(m_path)));
        }
        if (info.isDir() || !looksLikeSqlite(m_path, &why)) {
            const QString reason =
                why.isEmpty() ? QStringLiteral("Het is geen database van Tessaro (geen SQLite 3-bestand).")
                              : QStringLiteral("Het kan niet worden gelezen: %1").arg(why);
            throw ForeignFileError(
                QStringLiteral("Het bestand %1 kan niet als database worden gebruikt.\n%2\n"
                               "Het bestand is niet gewijzigd.")
                    .arg(QDir::toNativeSeparators(m_path), reason));
        }
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // Only a missing file may be created: a present one is opened without the create flag.
    const QString mode = info.exists() ? QStringLiteral("rw") : QStringLiteral("rwc");
    m_uri = QUrl::fromLocalFile(m_path).toString(QUrl::FullyEncoded);
    m_db.setDatabaseName(m_uri + QStringLiteral("?mode=") + mode);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!m_db.open())
        fail("Het openen van de database", m_db.lastError());

    {
        // A file that only claims to be SQLite fails here, before anything is written to it.
        QSqlQuery probe(m_db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
            const QSqlError error = probe.lastError();
            probe = QSqlQuery();
            m_db.close();
            const int code = error.nativeErrorCode().toInt() & 0xFF;
            if (code != 11 && code != 26) // not SQLITE_CORRUPT or SQLITE_NOTADB: locked, unreadable, ...
                fail("Het openen van de database", error);
            throw ForeignFileError(
                QStringLiteral("Het bestand %1 kan niet als database worden gebruikt.\n%2\n"
                               "Het bestand is niet gewijzigd.")
                    .arg(QDir::toNativeSeparators(m_path), dutchCause(error)),
                error.text());
        }
    }

    QSqlQuery setup(m_db);
    // A rollback journal keeps every committed control in the file itself; a file left in WAL mode is
    // folded back by the switch.
    if (!setup.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) || !setup.next() ||
        setup.value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        fail("Het instellen van de database (journaal)", setup.lastError());
    setup.finish();
    for (const char *statement :
         {"PRAGMA synchronous=FULL", CreateTable, CreateClubIndex, CreateDateringIndex}) {
        if (!setup.exec(QString::fromLatin1(statement)))
            fail("Het inrichten van de database", setup.lastError());
    }
    // A read-only file or folder, or a lock held too long by another program, shows here at start-up
    // rather than at the first ring.
    if (!setup.exec(QStringLiteral("BEGIN IMMEDIATE")))
        fail("Het schrijven in de database", setup.lastError());
    // The lock alone does not show a read-only file: write its header (unchanged, and rolled back).
    if (!setup.exec(QStringLiteral("PRAGMA user_version")) || !setup.next()) {
        const QSqlError error = setup.lastError();
        setup.exec(QStringLiteral("ROLLBACK"));
        fail("Het lezen van de database", error);
    }
    const QString userVersion = QString::number(setup.value(0).toLongLong());
    setup.finish();
    if (!setup.exec(QStringLiteral("PRAGMA user_version = ") + userVersion)) {
        const QSqlError error = setup.lastError();
        setup.exec(QStringLiteral("ROLLBACK"));
        fail("Het schrijven in de database", error);
    }
    if (!setup.exec(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = '%1'")
                .arg(QLatin1String(SummaryTrigger))) ||
        !setup.next()) {
        const QSqlError error = setup.lastError();
        setup.exec(QStringLiteral("ROLLBACK"));
        fail("Het inrichten van de database", error);
    }
    const bool summaryPresent = setup.value(0).toInt() > 0;
    setup.finish();
    if (!summaryPresent) {
        // A table made elsewhere, or by an earlier build: count what it holds, once.
        for (const char *statement : BuildSummary) {
            if (!setup.exec(QString::fromLatin1(statement))) {
                const QSqlError error = setup.lastError();
                setup.exec(QStringLiteral("ROLLBACK"));
                fail("Het inrichten van de database", error);
            }
        }
    }
    if (!setup.exec(summaryPresent ? QStringLiteral("ROLLBACK") : QStringLiteral("COMMIT")))
        fail("Het inrichten van de database", setup.lastError());

    m_find = prepared(QString::fromLatin1(FindStatement));
    m_insert = prepared(QString::fromLatin1(InsertStatement));
    m_update = prepared(QString::fromLatin1(UpdateStatement));
    m_count = prepared(QString::fromLatin1(CountClubStatement));
}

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

std::pair<QString, int> ControlStore::dateGroup(const QString &datum)
{
    if (!m_groupSize)
        m_groupSize = prepared(QString::fromLatin1(GroupSizeStatement));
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

void ControlStore::SaveControl(ClubSet &set, const QString &ringCode, const QString &taurisForm,
                               const QString &tipesForm, const QString &club)
{
    Q_UNUSED(set); // the club's records are reached through the club index
    QSqlQuery begin(m_db);
    // IMMEDIATE: the search and the write form one unit against a second program on the same file.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
        fail("Het opslaan van de controle", begin.lastError());
    try {
        m_find->bindValue(QStringLiteral(":club"), club);
        m_find->bindValue(QStringLiteral(":chipring"), ringCode);
        exec(*m_find, "Het zoeken van de controle");
        const bool found = m_find->next();
        const QVariant row = found ? m_find->value(0) : QVariant();
        const std::optional<QString> oldGroup =
            found ? std::optional<QString>(m_find->value(1).toString()) : std::nullopt;
        m_find->finish();

        QSqlQuery &write = found ? *m_update : *m_insert;
        const QString blank = QStringLiteral(" ");
        write.bindValue(QStringLiteral(":chipring"), FieldText(ringCode, blank));
        write.bindValue(QStringLiteral(":tauris"), FieldText(taurisForm, blank));
        write.bindValue(QStringLiteral(":tipes"), FieldText(tipesForm, blank));
        write.bindValue(QStringLiteral(":club"), FieldText(club, blank));
        const QString datum = StoredDateTime(m_clock());
        write.bindValue(QStringLiteral(":datum"), datum);
        if (found)
            write.bindValue(QStringLiteral(":row"), row);
        exec(write, "Het opslaan van de controle");
        write.finish();
        noteDateGroups(datum, oldGroup);

        QSqlQuery commit(m_db);
        if (!commit.exec(QStringLiteral("COMMIT")))
            fail("Het vastleggen van de controle", commit.lastError());
    } catch (...) {
        QSqlQuery rollback(m_db);
        rollback.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

std::unique_ptr<ReportControls> ControlStore::OpenReportControls(const QString &dateGroup,
                                                                 const std::optional<QString> &club,
                                                                 CodeFormat format)
{
    const QString where =
        QString::fromLatin1(ReportWhere) + (club ? QString::fromLatin1(ReportClub) : QString());
    const QString order = QString::fromLatin1(ReportOrder.at(static_cast<size_t>(format)));
    QSqlQuery rows = prepared(QStringLiteral("SELECT chipring, Tauris, tipes, club, datum") + where + order);
    rows.setForwardOnly(true);
    rows.bindValue(QStringLiteral(":datering"), dateGroup);
    if (club)
        rows.bindValue(QStringLiteral(":club"), *club);
    exec(rows, "Het openen van de controles voor de lijst");
    return std::make_unique<ReportControls>(rows);
}

void ControlStore::AddControls(const QList<ControlRow> &rows)
{
    m_dateGroupsChanged = true;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        fail("Het overnemen van de controles", q.lastError());
    for (const ControlRow &row : rows) {
        m_insert->bindValue(QStringLiteral(":chipring"), row.chipring);
        m_insert->bindValue(QStringLiteral(":tauris"), row.tauris);
        m_insert->bindValue(QStringLiteral(":tipes"), row.tipes);
        m_insert->bindValue(QStringLiteral(":club"), row.club);
        m_insert->bindValue(QStringLiteral(":datum"), row.datum);
        if (!m_insert->exec()) {
            const QSqlError error = m_insert->lastError();
            q.exec(QStringLiteral("ROLLBACK"));
            fail("Het overnemen van de controles", error);
        }
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        fail("Het overnemen van de controles", q.lastError());
}

void ControlStore::MakeSelfContained()
{
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")) || !q.next() ||
        q.value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        fail("Het afronden van de database", q.lastError());
}

void ControlStore::EraseAllControls()
{
    m_dateGroupsChanged = true;
    // Without its triggers the delete empties the table at once instead of row by row; the summary
    // is built anew, empty, in the same transaction.
    QSqlQuery erase(m_db);
    if (!erase.exec(QStringLiteral("BEGIN IMMEDIATE")))
        fail("Het wissen van de controles", erase.lastError());
    QStringList statements;
    for (const char *statement : DropSummaryTriggers)
        statements << QString::fromLatin1(statement);
    statements << QString::fromLatin1(EraseStatement);
    for (const char *statement : BuildSummary)
        statements << QString::fromLatin1(statement);
    statements << QStringLiteral("COMMIT");
    for (const QString &statement : statements) {
        if (!erase.exec(statement)) {
            const QSqlError error = erase.lastError();
            erase.exec(QStringLiteral("ROLLBACK"));
            fail("Het wissen van de controles", error);
        }
    }
}
