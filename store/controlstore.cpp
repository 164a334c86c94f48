#include "store/controlstore.h"

#include "codes/fieldtext.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQueryModel>

namespace {

using schema::Datering;

QString dateGroupsStatement()
{
    // Newest day first, along the summary's key: no sort.
    return QStringLiteral("SELECT Datering FROM tessaro_datumgroepen ORDER BY volgorde DESC");
}
const char *const FindStatement = "SELECT rowid FROM controle WHERE club = :club COLLATE NOCASE AND chipring "
                                  "= :chipring ORDER BY rowid LIMIT 1";
// The date group of a stored row, and of a datum (or of a group key: the key of a key is itself) with its
// number of controls.
QString rowGroupStatement()
{
    return QStringLiteral("SELECT %1 FROM controle WHERE rowid = :row").arg(Datering());
}
QString groupSizeStatement()
{
    return QStringLiteral(
               "SELECT g.Datering, g.n FROM (SELECT :datum AS datum) AS d JOIN tessaro_datumgroepen "
               "AS g ON g.volgorde = %1")
        .arg(schema::Volgorde("d."));
}
const char *const DataVersionStatement = "PRAGMA data_version";
// Every group key in one text, unambiguously: to tell whether another program's commit changed them.
QString dateGroupsTextStatement()
{
    return QStringLiteral("SELECT group_concat(quote(Datering), ',') FROM (%1)").arg(dateGroupsStatement());
}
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
    return QStringLiteral("SELECT %1 FROM controle WHERE %2 = :datering").arg(columnList(), Datering()) +
           (club ? QStringLiteral(" AND club = :club COLLATE NOCASE") : QString()) +
           QStringLiteral(" ORDER BY %1, rowid").arg(QLatin1String(CodeFormOf(format).column));
}

// The prepared statements of a save, on one connection.
struct SaveStatements
{
    QSqlQuery &find, &insert, &update;
};

// The one save of a control: finds the record of ring chipring in club, updates it or adds one, as
// stored. found, when given, sees the row of an earlier record before it is overwritten.
void saveRow(Connection &connection, SaveStatements statements, const QString &club, const QString &chipring,
             const Control &stored, const char *what,
             const std::function<void(const QVariant &row)> &found = {})
{
    statements.find.bindValue(QStringLiteral(":club"), club);
    statements.find.bindValue(QStringLiteral(":chipring"), chipring);
    connection.Exec(statements.find, "Het zoeken van de controle");
    const bool isFound = statements.find.next();
    const QVariant row = isFound ? statements.find.value(0) : QVariant();
    statements.find.finish();
    if (isFound && found)
        found(row);
    QSqlQuery &write = isFound ? statements.update : statements.insert;
    bindControl(write, stored);
    if (isFound)
        write.bindValue(QStringLiteral(":row"), row);
    connection.Exec(write, what);
    const int changed = write.numRowsAffected();
    write.finish();
    // A trigger of another program can swallow the write; a ring is beeped only for a stored record.
    if (changed != 1) {
        connection.Fail(what, QSqlError(QString(),
                                        QStringLiteral("%1 changed %2 rows instead of 1")
                                            .arg(isFound ? QLatin1String("UPDATE") : QLatin1String("INSERT"))
                                            .arg(changed),
                                        QSqlError::StatementError));
    }
}

} // namespace

// ---- the store

ControlStore::ControlStore(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

ControlStore::~ControlStore()
{
    CloseConnection();
}

QString ControlStore::StoredDateTime(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

void ControlStore::OpenControlDatabase(const QString &programDir, WholeCheckAt check)
{
    OpenDatabaseFile(QDir(programDir).absoluteFilePath(FileName()), check);
}

void ControlStore::OpenDatabaseFile(const QString &path, WholeCheckAt check)
{
    CloseConnection();
    m_checkedWhole = false;
    m_path = path;
    m_notices.clear();
    opening::OpenedFile opened = opening::Open(path, check);
    m_connection = std::move(opened.connection);
    m_identity = opened.identity;
    m_checkedWhole = opened.checkedWhole;
    m_notices = opened.notices;
    try {
        PrepareStatements();
    } catch (...) {
        CloseConnection();
        throw;
    }
    m_session.clear();
    NoteSeen();
}

void ControlStore::PrepareStatements()
{
    m_find = m_connection->Prepared(QString::fromLatin1(FindStatement));
    m_insert = m_connection->Prepared(insertStatement());
    m_update = m_connection->Prepared(updateStatement());
    m_count = m_connection->Prepared(QString::fromLatin1(CountClubStatement));
}

void ControlStore::CloseConnection()
{
    m_find.reset();
    m_insert.reset();
    m_update.reset();
    m_count.reset();
    m_rowGroup.reset();
    m_groupSize.reset();
    m_version.reset();
    m_groupsText.reset();
    m_connection.reset();
}

void ControlStore::AcceptWholeCheck(const WholeCheck &check)
{
    m_checkedWhole = false;
    RequireWhole(m_path, check);
    m_checkedWhole = true;
}

void ControlStore::RequireCheckedWhole() const
{
    if (!m_checkedWhole)
        throw StoreError(QStringLiteral("Tessaro kijkt het bestand %1 nog na. Wacht tot Starten weer kan, en "
                                        "probeer het dan opnieuw.")
                             .arg(QDir::toNativeSeparators(m_path)));
}

void ControlStore::MakeSelfContained()
{
    // The rollback journal is deleted at every commit: check that no journal mode keeps companions.
    const QString mode =
        m_connection->Scalar(QStringLiteral("PRAGMA journal_mode"), "Het afronden van de database")
            .toString();
    if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        opening::UseRollbackJournal(*m_connection);
}

// ---- operations

void ControlStore::LoadDateGroups(QSqlQueryModel &data1)
{
    // Read first: a commit of another program after it makes the next check read the groups again.
    const qint64 version = DataVersion();
    QSqlQuery query(m_connection->Db());
    if (!query.exec(dateGroupsStatement()))
        m_connection->Fail("Het lezen van de datumgroepen", query.lastError());
    data1.setQuery(std::move(query));
    // Fetch every row, so that no statement stays open on the database.
    while (data1.canFetchMore())
        data1.fetchMore();
    if (data1.lastError().isValid())
        m_connection->Fail("Het lezen van de datumgroepen", data1.lastError());
    // The text DateGroupsText would give, made from the rows just read instead of a second query.
    QStringList quoted;
    quoted.reserve(data1.rowCount());
    QSqlQuery rows = data1.query(); // the model's own rows, all fetched
    for (bool more = rows.first(); more; more = rows.next()) {
        QString group = rows.value(0).toString();
        quoted << QLatin1Char('\'') + group.replace(QLatin1Char('\''), QLatin1String("''")) +
                      QLatin1Char('\'');
    }
    m_dataVersion = version;
    m_dateGroupsText = quoted.join(QLatin1Char(','));
    m_dateGroupsChanged = false;
}

bool ControlStore::DateGroupsChanged()
{
    if (m_dateGroupsChanged)
        return true;
    const qint64 version = DataVersion();
    if (version == m_dataVersion)
        return false;
    // Another program committed, often somewhere else than in the groups.
    m_dateGroupsChanged = DateGroupsText() != m_dateGroupsText;
    if (!m_dateGroupsChanged)
        m_dataVersion = version;
    return m_dateGroupsChanged;
}

QString ControlStore::DateGroupsText()
{
    if (!m_groupsText)
        m_groupsText = m_connection->Prepared(dateGroupsTextStatement());
    m_connection->Exec(*m_groupsText, "Het lezen van de datumgroepen");
    const QString text = m_groupsText->next() ? m_groupsText->value(0).toString() : QString();
    m_groupsText->finish();
    return text;
}

qint64 ControlStore::DataVersion()
{
    if (!m_version)
        m_version = m_connection->Prepared(QString::fromLatin1(DataVersionStatement));
    m_connection->Exec(*m_version, "Het lezen van de datumgroepen");
    const qint64 version = m_version->next() ? m_version->value(0).toLongLong() : -1;
    m_version->finish();
    return version;
}

QString ControlStore::RowGroup(const QVariant &row)
{
    if (!m_rowGroup)
        m_rowGroup = m_connection->Prepared(rowGroupStatement());
    m_rowGroup->bindValue(QStringLiteral(":row"), row);
    m_connection->Exec(*m_rowGroup, "Het zoeken van de controle");
    const QString group = m_rowGroup->next() ? m_rowGroup->value(0).toString() : QString();
    m_rowGroup->finish();
    return group;
}

std::pair<QString, int> ControlStore::DateGroup(const QString &datum)
{
    if (!m_groupSize)
        m_groupSize = m_connection->Prepared(groupSizeStatement());
    m_groupSize->bindValue(QStringLiteral(":datum"), datum);
    m_connection->Exec(*m_groupSize, "Het opslaan van de controle");
    std::pair<QString, int> group;
    if (m_groupSize->next())
        group = {m_groupSize->value(0).toString(), m_groupSize->value(1).toInt()};
    m_groupSize->finish();
    return group;
}

// After a save that put a control dated datum into its group (from oldGroup, when it was stored
// before): the list changes only when that group has just begun or the old one has just emptied.
void ControlStore::NoteDateGroups(const QString &datum, const std::optional<QString> &oldGroup)
{
    if (m_dateGroupsChanged)
        return;
    const auto [group, controls] = DateGroup(datum);
    if (oldGroup && *oldGroup == group)
        return;
    m_dateGroupsChanged = controls == 1 || (oldGroup && DateGroup(*oldGroup).second == 0);
}

QString ControlStore::RefreshDateList(QSqlQueryModel &data1)
{
    LoadDateGroups(data1);
    return FirstDateGroup(data1);
}

QString ControlStore::FirstDateGroup(const QSqlQueryModel &data1)
{
    return data1.rowCount() > 0 ? data1.index(0, 0).data().toString() : QString();
}

ClubSet ControlStore::OpenClubControls(const QString &club)
{
    return ClubSet{club, true};
}

int32_t ControlStore::CountControls(const ClubSet &set)
{
    m_count->bindValue(QStringLiteral(":club"), set.club);
    m_connection->Exec(*m_count, "Het tellen van de controles");
    const int32_t count = m_count->next() ? m_count->value(0).toInt() : 0;
    m_count->finish();
    return count;
}

void ControlStore::SaveControl(ClubSet &set, const Control &control)
{
    Q_ASSERT(set.open && set.club == control.club);
    RequireCheckedWhole();
    RequireSameFile();
    const char *what = "Het opslaan van de controle";
    WriteTransaction tx(*m_connection, what);
    const QString blank = QStringLiteral(" ");
    Control stored;
    for (const ControlColumn &column : ControlColumns)
        stored.*column.field = FieldText(control.*column.field, blank);
    const QString datum = StoredDateTime(m_clock());
    stored.datum = datum;
    std::optional<QString> oldGroup;
    saveRow(*m_connection, {*m_find, *m_insert, *m_update}, set.club, control.chipring, stored, what,
            [&](const QVariant &row) { oldGroup = RowGroup(row); });
    NoteDateGroups(datum, oldGroup);
    tx.Commit();
    NoteSeen();
    m_session.push_back(stored);
}

// Stores the controls of this session into the file rescue as SaveControl did, through a connection
// of its own.
bool ControlStore::AddSessionControls(const QString &rescue, QString *error)
{
    try {
        Connection connection(rescue, Connection::Mode::ReadWrite, "rescue");
        if (!connection.Opened())
            connection.Fail("Het openen van de reservekopie", connection.LastError());
        const char *what = "Het bewaren van de controles van deze sessie";
        WriteTransaction tx(connection, what);
        QSqlQuery find = connection.Prepared(QString::fromLatin1(FindStatement));
        QSqlQuery insert = connection.Prepared(insertStatement());
        QSqlQuery update = connection.Prepared(updateStatement());
        for (const Control &control : m_session)
            saveRow(connection, {find, insert, update}, control.club, control.chipring, control, what);
        tx.Commit();
        return true;
    } catch (const StoreError &e) {
        *error += QLatin1Char('\n') + e.details();
        return false;
    }
}

std::unique_ptr<ReportControls> ControlStore::OpenReportControls(const QString &dateGroup,
                                                                 const std::optional<QString> &club,
                                                                 CodeFormat format)
{
    QSqlQuery rows =
        m_connection->Prepared(reportStatement(club.has_value(), format), Connection::Rows::ForwardOnly);
    rows.bindValue(QStringLiteral(":datering"), dateGroup);
    if (club)
        rows.bindValue(QStringLiteral(":club"), *club);
    m_connection->Exec(rows, "Het openen van de controles voor de lijst");
    return std::make_unique<ReportControls>(rows);
}

void ControlStore::AddControls(const QList<Control> &rows)
{
    RequireCheckedWhole();
    m_dateGroupsChanged = true;
    const char *what = "Het overnemen van de controles";
    WriteTransaction tx(*m_connection, what);
    for (const Control &row : rows) {
        bindControl(*m_insert, row);
        m_connection->Exec(*m_insert, what);
    }
    m_insert->finish();
    tx.Commit();
    NoteSeen();
}

void ControlStore::EraseAllControls()
{
    RequireCheckedWhole();
    m_dateGroupsChanged = true;
    // Without its triggers the delete empties the table at once instead of row by row; the summary is
    // emptied and the triggers made again in the same transaction, so that it is all or nothing.
    const char *what = "Het wissen van de controles";
    WriteTransaction tx(*m_connection, what);
    for (const schema::OwnObject &own : schema::OwnSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            m_connection->ExecText(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(own.name)), what);
    }
    m_connection->ExecText(QString::fromLatin1(EraseStatement), what);
    m_connection->ExecText(QStringLiteral("DELETE FROM tessaro_datumgroepen"), what);
    m_connection->ExecText(QStringLiteral("DELETE FROM tessaro_clubs"), what);
    for (const schema::OwnObject &own : schema::OwnSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            m_connection->ExecText(own.sql, what);
    }
    tx.Commit();
    NoteSeen();
}

// ---- the watch on the file while the program works with it

// The path must still name the file SQLite has open: a file deleted or replaced under the program
// would take every further control with it, unseen. A copy written over the file keeps its identity,
// but not SQLite's change counter, which never goes back, nor its size, which never shrinks.
void ControlStore::RequireSameFile()
{
    if (dbfile::IdentityOf(m_path) != m_identity)
        FileGoneAway(false);
    const dbfile::Seen now = dbfile::SeenOf(m_path);
    if (dbfile::IsReplacement(m_seen, now))
        FileGoneAway(true);
    if (now.valid)
        m_seen = now;
}

void ControlStore::NoteSeen()
{
    m_seen = dbfile::SeenOf(m_path);
}

void ControlStore::FileGoneAway(bool replacedInPlace)
{
    // The open file still holds what was stored; keep it beside under a free name. A copy written over
    // it holds what the copy held: the controls stored since this program opened the file are added.
    const QDir dir = QFileInfo(m_path).dir();
    const QString stem = QStringLiteral("Controle-gered");
    const int n = dbfile::FreeNumber(dir.absolutePath(), stem, QStringLiteral(".mdb"));
    const QString rescue =
        n == 0 ? QString() : dir.absoluteFilePath(dbfile::NumberedName(stem, QStringLiteral(".mdb"), n));
    QString kept;
    QString details;
    if (!rescue.isEmpty() && dir.exists()) {
        QSqlQuery vacuum(m_connection->Db());
        if (vacuum.prepare(QStringLiteral("VACUUM INTO :path"))) {
            vacuum.bindValue(QStringLiteral(":path"), rescue);
            if (vacuum.exec())
                kept = rescue;
        }
        details = vacuum.lastError().text();
        if (!kept.isEmpty() && replacedInPlace && !AddSessionControls(kept, &details)) {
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
