#include "store/controlstore.h"

#include "codes/fieldtext.h"
#include "store/schema.h"
#include "store/writetransaction.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QUrl>
#include <array>
#include <sqlite3.h>

namespace {

using schema::Datering;

const char *const DateGroupsStatement = "SELECT Datering FROM tessaro_datumgroepen ORDER BY Datering DESC";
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
    return QStringLiteral("SELECT Datering, n FROM tessaro_datumgroepen WHERE Datering = %1")
        .arg(Datering(":"));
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
    return QStringLiteral("SELECT %1 FROM controle WHERE %2 = :datering").arg(columnList(), Datering()) +
           (club ? QStringLiteral(" AND club = :club COLLATE NOCASE") : QString()) +
           QStringLiteral(" ORDER BY %1, rowid").arg(QLatin1String(CodeFormOf(format).column));
}

QString nextConnectionName(const char *kind)
{
    static QAtomicInt counter;
    return QStringLiteral("tessaro-%1-%2").arg(QLatin1String(kind)).arg(counter.fetchAndAddRelaxed(1));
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
    m_store.noteSeen();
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
    // A read or write that another program's lock refused: the engine says only "disk I/O error".
    int systemError = 0;
    if (m_db.isValid() && m_db.driver()->handle().isValid()) {
        if (auto *handle = *static_cast<sqlite3 *const *>(m_db.driver()->handle().constData()))
            systemError = sqlite3_system_errno(handle);
    }
    qCWarning(lcStore) << what << m_path << error.text() << "system error" << systemError;
    QString cause = dbfile::IsSharingViolation(systemError) ? InUseByAnotherProgram() : DutchCause(error);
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

void ControlStore::OpenControlDatabase(const QString &programDir, WholeCheckAt check)
{
    OpenDatabaseFile(QDir(programDir).absoluteFilePath(FileName()), check);
}

void ControlStore::prepareStatements()
{
    m_find = prepared(QString::fromLatin1(FindStatement));
    m_insert = prepared(insertStatement());
    m_update = prepared(updateStatement());
    m_count = prepared(QString::fromLatin1(CountClubStatement));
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
    exec(*m_count, "Het tellen van de controles");
    const int32_t count = m_count->next() ? m_count->value(0).toInt() : 0;
    m_count->finish();
    return count;
}

void ControlStore::SaveControl(ClubSet &set, const Control &control)
{
    Q_UNUSED(set); // the club's records are reached through the club index
    requireWhole();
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
    m_session.push_back(stored);
}

// Stores the controls of this session into the file rescue as SaveControl did, through a connection
// of its own.
bool ControlStore::addSessionControls(const QString &rescue, QString *error)
{
    const QString connection = nextConnectionName("rescue");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(rescue);
        const bool open = db.open();
        QSqlQuery find(db), insert(db), update(db);
        done = open && db.transaction() && find.prepare(QString::fromLatin1(FindStatement)) &&
               insert.prepare(insertStatement()) && update.prepare(updateStatement());
        for (size_t i = 0; done && i < m_session.size(); ++i) {
            const Control &control = m_session[i];
            find.bindValue(QStringLiteral(":club"), control.club);
            find.bindValue(QStringLiteral(":chipring"), control.chipring);
            done = find.exec();
            const bool found = done && find.next();
            const QVariant row = found ? find.value(0) : QVariant();
            find.finish();
            QSqlQuery &write = found ? update : insert;
            bindControl(write, control);
            if (found)
                write.bindValue(QStringLiteral(":row"), row);
            done = done && write.exec();
            write.finish();
        }
        done = done && db.commit();
        if (!done)
            *error += QLatin1Char('\n') + db.lastError().text() + find.lastError().text() +
                      insert.lastError().text() + update.lastError().text();
    }
    QSqlDatabase::removeDatabase(connection);
    return done;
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
    requireWhole();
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

void ControlStore::EraseAllControls()
{
    requireWhole();
    m_dateGroupsChanged = true;
    // Without its triggers the delete empties the table at once instead of row by row; the summary is
    // emptied and the triggers made again in the same transaction, so that it is all or nothing.
    const char *what = "Het wissen van de controles";
    WriteTransaction tx(*this, what);
    for (const schema::OwnObject &own : schema::OwnSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            execText(QStringLiteral("DROP TRIGGER %1").arg(QLatin1String(own.name)), what);
    }
    execText(QString::fromLatin1(EraseStatement), what);
    execText(QStringLiteral("DELETE FROM tessaro_datumgroepen"), what);
    execText(QStringLiteral("DELETE FROM tessaro_clubs"), what);
    for (const schema::OwnObject &own : schema::OwnSummary()) {
        if (QLatin1String(own.type) == QLatin1String("trigger"))
            execText(own.sql, what);
    }
    tx.commit();
}
