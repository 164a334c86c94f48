/*
 * Brings a database to the state the program works with, or refuses it: the table controle, two
 * indexes, and two summary tables in which triggers count controls per date and per club. Ensure
 * first runs CheckColumns and planOwnObjects, which only read; when there is work it calls
 * beforeWriting, opens a write transaction, looks again, and lets addFormColumns and
 * makeOwnObjects do it. The program's objects are recognised by name and exact statement text, so
 * changing one character of a statement makes existing files count as foreign unless the old text
 * is added to EarlierObjects.
 */
#include "store/schema.h"

#include "codes/fieldtext.h"
#include "store/connection.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <array>
#include <optional>

namespace schema {

// An SQL expression for the date group of a row; row is a prefix such as "new." or "g.". A datum
// of "05/03/2024 10:15" gives "05/03/2024"; a shorter text, or a NULL, whose length is NULL, falls
// to '00-00-00'. The index and the fill must share this text: SQLite uses an index on an
// expression only for the same expression.
QString Datering(const char *row)
{
    return QStringLiteral("CASE WHEN length(%1datum) >= 10 THEN substr(%1datum, 1, 10) ELSE '00-00-00' END")
        .arg(QLatin1String(row));
}

// A sort key: year, month and day, then the ten characters themselves. "05/03/2024" becomes "2024"
// + "03" + "05" + "05/03/2024", so plain text order is date order, and the text at the end gives
// "05-03-2024" a key of its own. A short or NULL datum gives '', which sorts first and is shared
// by the whole '00-00-00' group.
QString Volgorde(const char *row)
{
    return QStringLiteral(
               "CASE WHEN length(%1datum) >= 10 THEN substr(%1datum, 7, 4) || substr(%1datum, 4, 2) || "
               "substr(%1datum, 1, 2) || substr(%1datum, 1, 10) ELSE '' END")
        .arg(QLatin1String(row));
}

// Every column is TEXT, so a code such as 00000001 keeps its zeros. IF NOT EXISTS makes the
// statement do nothing where another program has made the table first.
QString CreateTableText(Columns columns)
{
    QStringList declared;
    for (const ControlColumn &column : columns)
        declared << QLatin1String(column.name) + QLatin1String(" TEXT");
    return QStringLiteral("CREATE TABLE IF NOT EXISTS controle (%1)").arg(declared.join(QLatin1String(", ")));
}

} // namespace schema

namespace {

using schema::Datering;
using schema::OwnObject;

// The ring code as the antenna read it: every other code form is made from it.
const char *const RingColumn = "chipring";

// A user column of one of these names would stand in for the row id, so that an update could hit
// other rows than the one found.
const std::array<const char *, 3> RowIdNames = {"rowid", "oid", "_rowid_"};

// Trigger steps that count one row in. A new group starts at 1 and an existing one goes up by 1
// through ON CONFLICT; its Datering needs no update, for the same volgorde means the same
// Datering. A NULL club is left out: the key of a WITHOUT ROWID table can't be NULL, and the error
// would make the insert into controle fail.
QString groupsUp(const char *row)
{
    return QStringLiteral(" INSERT INTO tessaro_datumgroepen VALUES (%1, %2, 1)"
                          " ON CONFLICT (volgorde) DO UPDATE SET n = n + 1;"
                          " INSERT INTO tessaro_clubs SELECT %3club, 1 WHERE %3club IS NOT NULL"
                          " ON CONFLICT (club) DO UPDATE SET n = n + 1;")
        .arg(schema::Volgorde(row), Datering(row), QLatin1String(row));
}

// The reverse of groupsUp, and it must use the same keys or the counts drift. A group that falls
// from 1 to 0 is deleted, so no empty date or club is left. A NULL club equals nothing in SQL, so
// these steps pass it by just as groupsUp does.
QString groupsDown(const char *row)
{
    return QStringLiteral(" UPDATE tessaro_datumgroepen SET n = n - 1 WHERE volgorde = %1;"
                          " DELETE FROM tessaro_datumgroepen WHERE n <= 0 AND volgorde = %1;"
                          " UPDATE tessaro_clubs SET n = n - 1 WHERE club = %2club;"
                          " DELETE FROM tessaro_clubs WHERE n <= 0 AND club = %2club;")
        .arg(schema::Volgorde(row), QLatin1String(row));
}

// Indexes hold no counts, so planOwnObjects can have an absent one created by itself, without
// renewing the summary.
const std::vector<OwnObject> &ownIndexes()
{
    static const std::vector<OwnObject> objects = {
        {"index", "tessaro_controle_club",
         QStringLiteral("CREATE INDEX tessaro_controle_club ON controle (club COLLATE NOCASE, chipring)")},
        {"index", "tessaro_controle_datering",
         QStringLiteral("CREATE INDEX tessaro_controle_datering ON controle (%1)").arg(Datering())},
    };
    return objects;
}

} // namespace

// The summary's statement texts are fixed once made: a file made by an earlier run must match them.
const std::vector<OwnObject> &schema::OwnSummary()
{
    // Tables stand before triggers here, and planOwnObjects relies on that when it walks the list
    // backwards. The update trigger takes the old row out and puts the new one in: moving a
    // control from club A to club B lowers A and raises B, while its date group ends where it was.
    // An update that sets neither club nor datum doesn't fire it.
    static const std::vector<OwnObject> objects = {
        {"table", "tessaro_datumgroepen",
         QStringLiteral(
             "CREATE TABLE tessaro_datumgroepen (volgorde TEXT PRIMARY KEY, Datering TEXT NOT NULL, "
             "n INTEGER NOT NULL) WITHOUT ROWID")},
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

namespace {

using schema::OwnSummary;

// Filling the summary tables from what controle holds, once, for a table made elsewhere.
QStringList fillSummary()
{
    // The inner query has reduced datum to its group, and the key made from that is the one
    // groupsUp makes: a whole date still has ten characters, and '00-00-00' has eight and gives
    // ''. Clubs are grouped without regard to letter case because their key is: "Noord" and
    // "NOORD" as two rows would break the primary key.
    return {
        // Grouped along the index on the date group; the key of a group is the key of its text.
        QStringLiteral("INSERT INTO tessaro_datumgroepen SELECT %1, g.datum, g.n FROM "
                       "(SELECT %2 AS datum, count(*) AS n FROM controle GROUP BY 1) AS g")
            .arg(schema::Volgorde("g."), Datering()),
        QStringLiteral("INSERT INTO tessaro_clubs SELECT club, count(*) FROM controle WHERE club IS NOT NULL "
                       "GROUP BY club COLLATE NOCASE")};
}

// Objects an earlier build of the program added, with their exact statement texts: only these are
// removed, so a user's own controle_groups stays. The tessaro_ ones grouped by the first eight
// characters of datum ("dd/mm/20", every year of a century in one group); without them the summary is
// counted again by whole dates.
const std::
    array<std::pair<const char *, const char *>, 12>
        EarlierObjects =
            {
                {
                    {"tessaro_datumgroepen",
                     R"sql(CREATE TABLE tessaro_datumgroepen (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID)sql"},

                    {"tessaro_na_invoegen",
                     R"sql(CREATE TRIGGER tessaro_na_invoegen AFTER INSERT ON controle BEGIN INSERT INTO tessaro_datumgroepen VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1) ON CONFLICT (Datering) DO UPDATE SET n = n + 1; INSERT INTO tessaro_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL ON CONFLICT (club) DO UPDATE SET n = n + 1; END)sql"},
                    {"tessaro_na_verwijderen",
                     R"sql(CREATE TRIGGER tessaro_na_verwijderen AFTER DELETE ON controle BEGIN UPDATE tessaro_datumgroepen SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM tessaro_datumgroepen WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); UPDATE tessaro_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM tessaro_clubs WHERE n <= 0 AND club = old.club; END)sql"},
                    {"tessaro_na_wijzigen",
                     R"sql(CREATE TRIGGER tessaro_na_wijzigen AFTER UPDATE OF club, datum ON controle BEGIN UPDATE tessaro_datumgroepen SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM tessaro_datumgroepen WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); UPDATE tessaro_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM tessaro_clubs WHERE n <= 0 AND club = old.club; INSERT INTO tessaro_datumgroepen VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1) ON CONFLICT (Datering) DO UPDATE SET n = n + 1; INSERT INTO tessaro_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL ON CONFLICT (club) DO UPDATE SET n = n + 1; END)sql"},
                    {"tessaro_controle_datering",
                     R"sql(CREATE INDEX tessaro_controle_datering ON controle (substr(coalesce(datum, '') || '00-00-00', 1, 8)))sql"},
                    {"controle_summary_insert", R"sql(CREATE TRIGGER controle_summary_insert AFTER INSERT ON controle BEGIN INSERT INTO controle_groups VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)  ON CONFLICT (Datering) DO UPDATE SET n = n + 1; INSERT INTO controle_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL  ON CONFLICT (club) DO UPDATE SET n = n + 1; END)sql"},
                    {"controle_summary_delete",
                     R"sql(CREATE TRIGGER controle_summary_delete AFTER DELETE ON controle BEGIN UPDATE controle_groups SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM controle_groups WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); UPDATE controle_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM controle_clubs WHERE n <= 0 AND club = old.club; END)sql"},
                    {"controle_summary_update",
                     R"sql(CREATE TRIGGER controle_summary_update AFTER UPDATE OF club, datum ON controle BEGIN UPDATE controle_groups SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM controle_groups WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); UPDATE controle_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM controle_clubs WHERE n <= 0 AND club = old.club; INSERT INTO controle_groups VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1)  ON CONFLICT (Datering) DO UPDATE SET n = n + 1; INSERT INTO controle_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL  ON CONFLICT (club) DO UPDATE SET n = n + 1; END)sql"},
                    {"controle_groups",
                     R"sql(CREATE TABLE controle_groups (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID)sql"},
                    {"controle_clubs",
                     R"sql(CREATE TABLE controle_clubs (club TEXT PRIMARY KEY COLLATE NOCASE, n INTEGER NOT NULL) WITHOUT ROWID)sql"},
                    {"controle_club",
                     R"sql(CREATE INDEX controle_club ON controle (club COLLATE NOCASE, chipring))sql"},
                    {"controle_datering",
                     R"sql(CREATE INDEX controle_datering ON controle (substr(coalesce(datum, '') || '00-00-00', 1, 8)))sql"},
                }};

const char *const ObjectsStatement = "SELECT name, type, sql FROM sqlite_master";

// SQLite compares the names of objects without regard to ASCII letter case.
QString asciiLower(const QString &name)
{
    QString lower = name;
    for (QChar &c : lower) {
        // Only A to Z: QString::toLower would also fold É to é, which SQLite keeps as two names.
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lower;
}

// SQLite's column affinity of a declared type.
enum class Affinity { Text, Blob, Numeric };
// Tested in SQLite's own order, where the first hit decides: POINT contains INT and is Numeric,
// VARCHAR(20) is Text, no type at all is Blob. Text and Blob both store a bound text unchanged;
// integer and real columns are one case here because either turns 00000001 into 1.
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

void checkIndexesAndTriggers(Connection &connection, const QString &table, const QString &advice);

} // namespace

// Refuses a table the program can't write controls into, and returns the columns addFormColumns
// has to add; an empty list means the table fits. The table must exist, or the first query ends in
// Fail. RefuseFile must not return: the code after a refusal counts on it, as where column is
// dereferenced after the test for an absent one.
QStringList schema::CheckColumns(Connection &connection, Columns controlColumns)
{
    QSqlDatabase &db = connection.Db();
    const QString table = QStringLiteral("De tabel controle in dit bestand");
    const QString advice =
        QStringLiteral("Zet het bestand in een andere map; Tessaro maakt dan een nieuw, leeg "
                       "Controle.mdb.");
    QSqlQuery master(db);
    if (!master.exec(
            QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE")) ||
        !master.next())
        connection.Fail("Het lezen van de database", master.lastError());
    const QVariant kind = master.value(0);
    const QString tableSql = master.value(1).toString();
    // Ends the statement: a SELECT left on a row keeps its read open, which can get in the way of
    // a later DROP or ALTER on this connection.
    master = QSqlQuery();
    if (kind.toString() != QLatin1String("table"))
        RefuseFile(
            connection.Path(),
            QStringLiteral("%1 is geen gewone tabel (maar een %2). %3").arg(table, kind.toString(), advice));

    QSqlQuery info(db);
    // table_xinfo, unlike table_info, also lists generated columns, with a hidden value other than
    // 0. Without them a calculated column would be reported as absent.
    if (!info.exec(QStringLiteral("PRAGMA table_xinfo(controle)")))
        connection.Fail("Het lezen van de database", info.lastError());
    struct ColumnInfo
    {
        QString type;
        int hidden;
        bool notNull;
        bool hasDefault;
        // An INTEGER PRIMARY KEY is the row id itself, and SQLite fills it in when an insert
        // leaves it out.
        bool rowidAlias;
    };
    QHash<QString, ColumnInfo> columns;
    while (info.next())
        columns.insert(
            info.value(1).toString().toLower(),
            {info.value(2).toString(), info.value(6).toInt(), info.value(3).toInt() != 0,
             !info.value(4).isNull(),
             info.value(5).toInt() == 1 &&
                 info.value(2).toString().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0});
    info = QSqlQuery();

    // This must come before the rowid probe at the end, which would succeed on a user's own column
    // of that name.
    for (const char *name : RowIdNames) {
        if (columns.contains(QLatin1String(name)))
            RefuseFile(
                connection.Path(),
                QStringLiteral("%1 heeft een eigen kolom %2; daardoor kan Tessaro een controle niet zeker "
                               "terugvinden en zou het andere controles kunnen overschrijven. %3")
                    .arg(table, QLatin1String(name), advice));
    }
    QStringList lacking;
    for (const ControlColumn &written : controlColumns) {
        const char *name = written.name;
        const auto column = columns.constFind(QString::fromLatin1(name).toLower());
        // An older file may lack a later code form: it is made from the ring code.
        if (column == columns.cend() && written.form && QLatin1String(name) != QLatin1String(RingColumn) &&
            columns.contains(QLatin1String(RingColumn))) {
            lacking << QLatin1String(name);
            continue;
        }
        if (column == columns.cend())
            RefuseFile(connection.Path(),
                       QStringLiteral("%1 mist de kolom %2. %3").arg(table, QLatin1String(name), advice));
        if (column->hidden != 0)
            RefuseFile(
                connection.Path(),
                QStringLiteral("%1 heeft een berekende kolom %2, waarin Tessaro niet kan schrijven. %3")
                    .arg(table, QLatin1String(name), advice));
        if (affinityOf(column->type) == Affinity::Numeric)
            RefuseFile(
                connection.Path(),
                QStringLiteral("In %1 is de kolom %2 van het type %3, voor getallen. Ringcodes zijn tekst: "
                               "als getal zouden bijvoorbeeld 00000001 en 1E000000 dezelfde ring worden. %4")
                    .arg(table, QLatin1String(name), column->type, advice));
    }
    // A column of another program that no save fills stops the first ring.
    for (auto column = columns.cbegin(); column != columns.cend(); ++column) {
        // Such a column passes when something fills it: a default value, a generated expression,
        // the row id, or the program itself.
        if (column->notNull && !column->hasDefault && column->hidden == 0 && !column->rowidAlias &&
            std::none_of(controlColumns.begin(), controlColumns.end(), [&](const ControlColumn &written) {
                return column.key() == QString::fromLatin1(written.name).toLower();
            }))
            RefuseFile(
                connection.Path(),
                QStringLiteral("%1 heeft een kolom %2 die altijd een waarde moet hebben (NOT NULL, zonder "
                               "standaardwaarde); Tessaro kan er niets in zetten. %3")
                    .arg(table, column.key(), advice));
    }
    if (QRegularExpression(QStringLiteral("\\bCHECK\\s*\\("), QRegularExpression::CaseInsensitiveOption)
            .match(tableSql)
            .hasMatch())
        RefuseFile(connection.Path(),
                   QStringLiteral("%1 heeft een voorwaarde (CHECK) die een controle kan weigeren. %2")
                       .arg(table, advice),
                   tableSql);
    checkIndexesAndTriggers(connection, table, advice);
    QSqlQuery rowid(db);
    // LIMIT 0 reads no rows; preparing the statement already fails when the table has no row id.
    // addFormColumns finds the row to update by it.
    if (!rowid.exec(QStringLiteral("SELECT rowid FROM controle LIMIT 0")))
        RefuseFile(connection.Path(),
                   QStringLiteral("%1 heeft geen rijnummers (WITHOUT ROWID). %2").arg(table, advice),
                   rowid.lastError().text());
    return lacking;
}

// Indexes and triggers of another program on controle that would harm the controls later: a unique index
// that a second club's ring or a repeat breaks (one that covers club and chipring keeps one row per ring
// and club, as the save does), and any trigger that is not the program's own, which could delete, rewrite
// or swallow what is stored.
namespace {

void checkIndexesAndTriggers(Connection &connection, const QString &table, const QString &advice)
{
    QSqlDatabase &db = connection.Db();
    QSqlQuery list(db);
    if (!list.exec(QStringLiteral("PRAGMA index_list(controle)")))
        connection.Fail("Het lezen van de database", list.lastError());
    // Collected first, so that the list is finished before each index is looked up. An INTEGER
    // PRIMARY KEY has no index of its own and so doesn't turn up here.
    QList<std::pair<QString, QString>> unique; // name, origin
    while (list.next()) {
        if (list.value(2).toInt() != 0)
            unique.append({list.value(1).toString(), list.value(3).toString()});
    }
    list = QSqlQuery();
    for (const auto &[name, origin] : unique) {
        QSqlQuery info(db);
        if (!info.prepare(QStringLiteral("SELECT name FROM pragma_index_info(:index)")))
            connection.Fail("Het lezen van de database", info.lastError());
        info.bindValue(QStringLiteral(":index"), name);
        if (!info.exec())
            connection.Fail("Het lezen van de database", info.lastError());
        QStringList columns;
        while (info.next())
            columns << info.value(0).toString().toLower();
        // UNIQUE (chipring) is refused, since the same ring at a second club would collide; UNIQUE
        // (club, chipring) passes, and so does an index on those two and more columns.
        if (!columns.contains(QLatin1String("club")) || !columns.contains(QLatin1String("chipring"))) {
            // Origin c is an index from CREATE INDEX, which the user can find by name. Other
            // origins are conditions in the table's statement, with an automatic index name, so
            // their columns are named instead.
            const QString what = origin == QLatin1String("c")
                                     ? QStringLiteral("een unieke index %1").arg(name)
                                     : QStringLiteral("een UNIQUE- of PRIMARY KEY-voorwaarde (%1)")
                                           .arg(columns.join(QLatin1String(", ")));
            RefuseFile(
                connection.Path(),
                QStringLiteral("%1 heeft %2: dezelfde ring bij een tweede club of een herhaling zou dan niet "
                               "kunnen worden bewaard. %3")
                    .arg(table, what, advice));
        }
    }
    // On controle and on every table of the program's own (a trigger on a summary table can empty
    // controle as well).
    QSqlQuery triggers(db);
    // LIKE takes _ as any character, so it is escaped: without that, a trigger on a table called
    // tessaroXlijst would be picked up too.
    if (!triggers.exec(
            QStringLiteral("SELECT name, sql, tbl_name FROM sqlite_master WHERE type = 'trigger' AND "
                           "(tbl_name = 'controle' COLLATE NOCASE OR tbl_name LIKE 'tessaro\\_%' "
                           "ESCAPE '\\')")))
        connection.Fail("Het lezen van de database", triggers.lastError());
    while (triggers.next()) {
        const QString name = triggers.value(0).toString();
        const QString sql = triggers.value(1).toString();
        const QString on = triggers.value(2).toString();
        const bool own = std::any_of(OwnSummary().begin(), OwnSummary().end(), [&](const OwnObject &object) {
            return name == QLatin1String(object.name) && sql == object.sql;
        });
        const bool earlier =
            std::any_of(EarlierObjects.begin(), EarlierObjects.end(), [&](const auto &object) {
                return name == QLatin1String(object.first) && sql == QLatin1String(object.second);
            });
        const QString where = on.compare(QLatin1String("controle"), Qt::CaseInsensitive) == 0
                                  ? table
                                  : QStringLiteral("De tabel %1 van Tessaro in dit bestand").arg(on);
        // A trigger of an earlier build is let through because planOwnObjects puts it on the drop
        // list.
        if (!own && !earlier)
            RefuseFile(
                connection.Path(),
                QStringLiteral("%1 heeft een trigger %2 die niet van Tessaro is: die kan bewaarde controles "
                               "wijzigen of weggooien. Verwijder die trigger, of zet het bestand in een "
                               "andere map; Tessaro maakt dan een nieuw, leeg Controle.mdb.")
                    .arg(where, name),
                sql);
    }
}

// What is to be done for the indexes and the summary the program keeps in the file. An object of one
// of the program's names that the program did not make stops the start-up; nothing of the user's is
// ever dropped.
struct OwnWork
{
    QStringList drop;   // "TYPE name" of objects to remove
    QStringList create; // statements
    // Stands for the whole summary: its tables and triggers are not in create, for makeOwnObjects
    // takes them from OwnSummary.
    bool fillSummary = false;
    bool empty() const { return drop.isEmpty() && create.isEmpty() && !fillSummary; }
};

// Compares the file with the program's lists and writes nothing, so Ensure can ask it first
// whether there is work and ask again inside the transaction. A refusal comes while the plan is
// made, before a single DROP of it has run.
OwnWork planOwnObjects(Connection &connection)
{
    // Every object of the file read once: type and statement text by name.
    QHash<QString, std::pair<QString, QString>> objects;
    {
        QSqlQuery all = connection.Prepared(QString::fromLatin1(ObjectsStatement));
        connection.Exec(all, "Het inrichten van de database");
        while (all.next())
            objects.insert(asciiLower(all.value(0).toString()),
                           {all.value(1).toString(), all.value(2).toString()});
        // next() also gives false on an error; a list cut short would make existing objects look
        // absent.
        if (all.lastError().isValid())
            connection.Fail("Het inrichten van de database", all.lastError());
    }
    auto lookUp = [&](const QString &name) -> std::optional<std::pair<QString, QString>> {
        const auto found = objects.constFind(asciiLower(name));
        if (found == objects.cend())
            return std::nullopt;
        return *found;
    };
    OwnWork work;
    QStringList earlier; // names of an earlier build's objects found, dropped before anything is made
    for (const auto &[name, sql] : EarlierObjects) {
        const auto found = lookUp(QString::fromLatin1(name));
        // Name and text must both match. A user's controle_clubs with another statement is left
        // alone, while a tessaro_datumgroepen with an unknown text is refused in the next loop.
        if (found && found->second == QLatin1String(sql)) {
            work.drop << found->first.toUpper() + QLatin1Char(' ') + QLatin1String(name);
            earlier << QString::fromLatin1(name);
        }
    }
    bool summaryWhole = true;
    for (const auto *set : {&ownIndexes(), &OwnSummary()}) {
        for (const OwnObject &own : *set) {
            auto found = lookUp(QString::fromLatin1(own.name));
            // Some names are in both lists. An old tessaro_datumgroepen is about to be dropped, so
            // it counts as absent; otherwise its different statement would have it refused below
            // as foreign.
            if (earlier.contains(QLatin1String(own.name)))
                found.reset();
            if (found && (found->first != QLatin1String(own.type) || found->second != own.sql)) {
                RefuseFile(
                    connection.Path(),
                    QStringLiteral("Het bevat al een %1 %2 die niet van Tessaro is. Geef die een andere "
                                   "naam, of zet het bestand in een andere map.")
                        .arg(found->first, QLatin1String(own.name)),
                    found->second);
            }
            if (set == &ownIndexes() && !found)
                work.create << own.sql;
            // One absent part makes the whole summary doubtful: with the insert trigger gone, rows
            // added since then were not counted, though the tables still look right.
            if (set == &OwnSummary() && !found)
                summaryWhole = false;
        }
    }
    if (!summaryWhole) {
        // Counted once from what controle holds; a part left of an earlier summary is made anew.
        for (auto it = OwnSummary().rbegin(); it != OwnSummary().rend(); ++it) {
            // Backwards, so the triggers go before the tables they write to. Objects already
            // listed as earlier ones are passed over, for a second DROP of the same name would
            // fail. When an old tessaro_datumgroepen is found beside a tessaro_clubs whose
            // statement is still right, the latter is dropped here too and counted again.
            if (!earlier.contains(QLatin1String(it->name)) && lookUp(QString::fromLatin1(it->name)))
                work.drop << QString::fromLatin1(it->type).toUpper() + QLatin1Char(' ') +
                                 QLatin1String(it->name);
        }
        work.fillSummary = true;
    }
    return work;
}

// Carries out a plan in a fixed order: drops first, to free the names; then the indexes, since the
// fill groups along one of them; then the summary. It must run in the transaction the plan was
// made in, or a control saved between the fill and the triggers would be absent from the counts.
void makeOwnObjects(Connection &connection, const OwnWork &work, const char *what)
{
    for (const QString &object : work.drop)
        connection.ExecText(QStringLiteral("DROP ") + object, what);
    for (const QString &statement : work.create)
        connection.ExecText(statement, what);
    if (work.fillSummary) {
        for (const OwnObject &own : OwnSummary()) {
            if (QLatin1String(own.type) == QLatin1String("table"))
                connection.ExecText(own.sql, what);
        }
        for (const QString &statement : fillSummary())
            connection.ExecText(statement, what);
        // The triggers come last and go on from the counts just filled in.
        for (const OwnObject &own : OwnSummary()) {
            if (QLatin1String(own.type) == QLatin1String("trigger"))
                connection.ExecText(own.sql, what);
        }
    }
}

// Adds the columns a table lacks and fills each from chipring, row by row, as a save would have.
void addFormColumns(Connection &connection, schema::Columns columns, const QStringList &lacking,
                    const char *what)
{
    for (const QString &name : lacking) {
        // This finds a column each time: lacking comes from CheckColumns over the same columns,
        // which lists only those with a form, so column->form can be called below.
        const auto column = std::find_if(columns.begin(), columns.end(), [&](const ControlColumn &c) {
            return name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0;
        });
        // Existing rows hold NULL in the new column until the loop below fills them.
        connection.ExecText(QStringLiteral("ALTER TABLE controle ADD COLUMN %1 TEXT").arg(name), what);
        QSqlQuery rows(connection.Db());
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT rowid, %1 FROM controle").arg(QLatin1String(RingColumn))))
            connection.Fail(what, rows.lastError());
        // All values are gathered before the first UPDATE, so the table isn't changed under a
        // running SELECT. This holds one value per row in memory.
        QList<std::pair<QVariant, QString>> values;
        while (rows.next())
            values.append(
                {rows.value(0), FieldText(column->form(FieldText(rows.value(1))), QStringLiteral(" "))});
        // Tested before writing, or a read that broke off halfway would leave the remaining rows
        // without the form.
        if (rows.lastError().isValid())
            connection.Fail(what, rows.lastError());
        rows = QSqlQuery();
        QSqlQuery fill = connection.Prepared(
            QStringLiteral("UPDATE controle SET %1 = :value WHERE rowid = :row").arg(name));
        for (const auto &[row, value] : values) {
            fill.bindValue(QStringLiteral(":value"), value);
            fill.bindValue(QStringLiteral(":row"), row);
            connection.Exec(fill, what);
        }
    }
}

bool tableMissing(Connection &connection)
{
    // Any object named controle counts, a view too: Ensure then doesn't try to create the table,
    // and CheckColumns refuses the view with its reason.
    return connection
               .Scalar(QStringLiteral(
                           "SELECT count(*) FROM sqlite_master WHERE name = 'controle' COLLATE NOCASE"),
                       "Het lezen van de database")
               .toInt() == 0;
}

} // namespace

void schema::Ensure(Connection &connection, Columns columns, const std::function<void()> &beforeWriting)
{
    const char *what = "Het inrichten van de database";
    const bool missing = tableMissing(connection);
    // The quick way out for a file in order: no write transaction and no beforeWriting. The table
    // test must come first, as CheckColumns fails without a table. An existing table that doesn't
    // fit is refused here, still before beforeWriting is called.
    if (!missing && CheckColumns(connection, columns).isEmpty() && planOwnObjects(connection).empty())
        return;
    beforeWriting();
    // Looked at once more inside the transaction: a second program may have done part of it meanwhile
    // (hence IF NOT EXISTS).
    WriteTransaction tx(connection, what);
    if (tableMissing(connection))
        connection.ExecText(CreateTableText(columns), what);
    addFormColumns(connection, columns, CheckColumns(connection, columns), what);
    // Planned only now, when controle is sure to exist with its columns, for the indexes and
    // triggers are made on it. A refusal or an error in these steps skips the commit below.
    makeOwnObjects(connection, planOwnObjects(connection), what);
    tx.Commit();
}
