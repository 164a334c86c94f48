#include "store/controlstore.h"

#include "codes/fieldtext.h"
#include "store/accounting.h"
#include "store/rescue.h"
#include "store/schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQueryModel>
#include <stdexcept>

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
    m_savesBeforeCheck = check == WholeCheckAt::LaterWhenLarge;
    m_foundDamaged = false;
    m_undidSave = false;
    m_path = path;
    m_notices.clear();
    opening::OpenedFile opened = opening::Open(path, check);
    m_path = opened.path;
    m_connection = std::move(opened.connection);
    if (m_whileWaiting)
        m_connection->WaitForLocksWith(m_whileWaiting);
    m_identity = opened.identity;
    m_checkedWhole = opened.checkedWhole;
    m_undidSave = opened.undidSave;
    m_notices = opened.notices;
    try {
        PrepareStatements();
    } catch (...) {
        CloseConnection();
        throw;
    }
    m_session.clear();
    m_lastSaveDay.clear();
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
    if (check.whole) {
        m_checkedWhole = !m_foundDamaged;
        return;
    }
    if (check.inUse)
        return; // nothing is known: checked again later
    const bool written = m_checkedWhole || !m_session.empty();
    m_checkedWhole = false;
    m_foundDamaged = true;
    if (!written) {
        // The file is as it was found, or as the opening left it after undoing an interrupted save.
        try {
            RequireWhole(m_path, check);
        } catch (const StoreError &) {
            if (m_undidSave)
                opening::RethrowAfterUndo(m_path);
            throw;
        }
    }
    // A file deleted or replaced since is told as such.
    RequireSameFile(rescue::Moment::Reading);
    RescueSession(0, NightControls(), check.problems);
}

void ControlStore::RequireCheckedWhole() const
{
    // A ring registered while the check goes on is kept in a rescue when the check finds damage.
    if (m_foundDamaged || (!m_checkedWhole && !m_savesBeforeCheck))
        RequireCheckEnded();
}

void ControlStore::RequireCheckEnded() const
{
    if (!m_checkedWhole)
        throw StoreError(QStringLiteral("Tessaro kijkt het bestand %1 nog na. Wacht tot Wissen weer kan, en "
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
    const std::optional<qint64> atSave = std::exchange(m_versionAtSave, std::nullopt);
    if (m_dateGroupsChanged)
        return true;
    const qint64 version = atSave ? *atSave : DataVersion();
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
    const auto atSave = std::exchange(m_countAtSave, std::nullopt);
    return ClubSet{club, true, atSave && atSave->first == club ? atSave->second : -1};
}

int32_t ControlStore::CountControls(const ClubSet &set)
{
    if (set.counted >= 0)
        return set.counted;
    return CountClub(set.club);
}

int32_t ControlStore::CountClub(const QString &club)
{
    m_count->bindValue(QStringLiteral(":club"), club);
    m_connection->Exec(*m_count, "Het tellen van de controles");
    const int32_t count = m_count->next() ? m_count->value(0).toInt() : 0;
    m_count->finish();
    return count;
}

void ControlStore::SaveControl(ClubSet &set, const Control &control)
{
    // The set finds and counts by its club: a control of another club would be stored under the wrong one.
    if (!set.open || set.club != control.club)
        throw std::logic_error("SaveControl: the control's club is not that of an open set");
    RequireCheckedWhole();
    const char *what = "Het opslaan van de controle";
    const QString blank = QStringLiteral(" ");
    Control stored;
    for (const ControlColumn &column : ControlColumns)
        stored.*column.field = FieldText(control.*column.field, blank);
    const QString datum = StoredDateTime(m_clock());
    stored.datum = datum;
    quint32 fileId = 0;
    int32_t counted = -1;
    qint64 version = -1;
    // A group is keyed by the date, the first ten characters.
    const QString day = datum.left(10);
    const QString lastDay = std::exchange(m_lastSaveDay, QString());
    try {
        const auto tx = BeginWrite(what);
        std::optional<QString> oldGroup;
        saveRow(*m_connection, {*m_find, *m_insert, *m_update}, set.club, control.chipring, stored, what,
                [&](const QVariant &row) { oldGroup = RowGroup(row); });
        // Another program's commit meanwhile is seen by its data version when the list is asked for.
        if (oldGroup || day != lastDay)
            NoteDateGroups(datum, oldGroup);
        // Read here, in the transaction that holds the file anyway, instead of in read transactions of
        // their own after it.
        counted = CountClub(set.club);
        version = DataVersion();
        tx->Commit();
        fileId = tx->FileId();
    } catch (const FileGoneError &) {
        throw;
    } catch (const StoreError &e) {
        // A file that no longer reads as the one the program opened was put in its place while it was
        // written to (a copy put back at a stick's speed is first cut short): replaced, not damaged.
        if (dynamic_cast<const InUseError *>(&e) ||
            (!dynamic_cast<const DamagedFileError *>(&e) && ReadsAsItself()))
            throw;
        qCWarning(lcStore) << "the save failed on a file that no longer reads as itself:" << e.details();
        FileGoneAway(true, rescue::Moment::BeforeWriting);
    }
    m_session.push_back(stored);
    Step("committed");
    AppendToRoll(tillroll::Kind::Control, stored);
    Step("rolled");
    RequireOwnCommit(fileId);
    m_countAtSave.emplace(set.club, counted);
    m_versionAtSave = version;
    m_lastSaveDay = day;
}

// Stores the controls of this session into a rescue as SaveControl did; returns how many different
// controls (a ring of a club) they are.
int ControlStore::AddSessionControls(Connection &rescue)
{
    return AddControlsTo(rescue, m_session, "Het bewaren van de controles van deze sessie");
}

int ControlStore::AddControlsTo(Connection &connection, const std::vector<Control> &controls,
                                const char *what)
{
    QSqlQuery find = connection.Prepared(QString::fromLatin1(FindStatement));
    QSqlQuery insert = connection.Prepared(insertStatement());
    QSqlQuery update = connection.Prepared(updateStatement());
    QSet<QString> different;
    for (const Control &control : controls) {
        saveRow(connection, {find, insert, update}, control.club, control.chipring, control, what);
        different.insert(control.club.toUpper() + QLatin1Char('\n') + control.chipring);
    }
    return int(different.size());
}

// When no rescue could be made, the message lists the codes the program holds.
void ControlStore::TellCodes(rescue::Made &made) const
{
    made.onRoll = m_roll != nullptr;
    QSet<QString> seen;
    for (const Control &control : m_session) {
        if (!seen.contains(control.chipring)) {
            seen.insert(control.chipring);
            made.codes << control.chipring;
        }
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
    RequireCheckEnded();
    m_dateGroupsChanged = true;
    const char *what = "Het overnemen van de controles";
    const auto tx = BeginWrite(what);
    for (const Control &row : rows) {
        bindControl(*m_insert, row);
        m_connection->Exec(*m_insert, what);
    }
    m_insert->finish();
    tx->Commit();
    RequireOwnCommit(tx->FileId());
}

void ControlStore::EraseAllControls()
{
    RequireCheckEnded();
    m_dateGroupsChanged = true;
    // Without its triggers the delete empties the table at once instead of row by row; the summary is
    // emptied and the triggers made again in the same transaction, so that it is all or nothing.
    const char *what = "Het wissen van de controles";
    const auto tx = BeginWrite(what);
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
    tx->Commit();
    m_session.clear(); // erased on purpose: nothing of it is missed at Stoppen
    AppendToRoll(tillroll::Kind::Wissen, Control{});
    RequireOwnCommit(tx->FileId());
}
