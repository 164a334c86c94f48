/*
 * Checks ControlStore against a database file on disk: opening or refusing files, saving controls
 * per club, date groups, reports, locking and the till roll. Before a test, init makes a new
 * folder and sets the clock m_now to a fixed time; openStore then opens a store there that takes
 * its time from m_now. Tests write through the store with save, or past it with execDirect, and
 * read back through the store or with column, which uses a separate connection and so sees
 * committed data only. The globals at the top collect SQL text for the one test that looks for
 * input inside statements.
 */
#include "store/controlstore.h"
#include "store/tillroll.h"

#include "testsupport.h"

#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>
#include <sqlite3.h>

namespace {

// Every statement text that SQLite prepares on any connection of this process, while recording.
QStringList g_statements;
// Switched on and off by noInputInStatementText; while it is false the trace callback drops what
// it is given.
bool g_recording = false;

// SQLite calls this when a statement starts to run. For SQLITE_TRACE_STMT the last argument is the
// SQL as written, with its placeholders and without the bound values, so a value found in it must
// have been pasted into the text.
int traceStatement(unsigned type, void *, void *, void *text)
{
    // The text belongs to SQLite and need not outlive the callback, so fromUtf8 makes a copy.
    if (type == SQLITE_TRACE_STMT && g_recording)
        g_statements << QString::fromUtf8(static_cast<const char *>(text));
    // SQLite asks trace callbacks to return zero.
    return 0;
}

// Entry point for sqlite3_auto_extension: SQLite runs it for a connection while that connection is
// being opened, which lets the trace reach connections that the store opens itself.
int traceConnection(sqlite3 *db, const char **, const sqlite3_api_routines *)
{
    // A connection has one trace callback, so this call replaces an earlier one on the same
    // connection.
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
    // Another result would make the opening of the connection fail.
    return SQLITE_OK;
}

} // namespace

// Every test works on a real Controle.mdb in a temporary program folder.
class tst_ControlStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds init and cleanup by name and runs them around each test, and around each row
    // of a data-driven test, so rows do not see one another's files.
    void init();
    void cleanup();

    void createsMissingFile();
    // A slot ending in _data is not a test: Qt Test runs it first to fill the table from which the
    // test of the same name fetches its row.
    void foreignFileIsLeftAlone_data();
    void foreignFileIsLeftAlone();
    void sqliteFileWithoutTable();
    void extraColumnsKeepDefaults();

    void sameRingSameClubUpdates();
    void clubs_data();
    void clubs();
    void dateGroupsOrder_data();
    void dateGroupsOrder();
    void refreshGivesNewestDay();
    void eraseAll();
    void dateGroupsChanged_data();
    void dateGroupsChanged();

    void reportOrderAndSelection_data();
    void reportOrderAndSelection();
    void reportSnapshotIsolation();
    void reportUnknownGroupIsEmpty_data();
    void reportUnknownGroupIsEmpty();

    void noInputInStatementText();
    void otherConnectionReadsWhileOpen();
    void secondWriterWaits();

    void everySaveIsOnTheRollBeforeItReturns();
    void saveFailsWhenTheRollCannotBeWritten();

private:
    // Usable only between init and cleanup, while m_dir exists.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    // Exceptions from the opening pass through to the caller; foreignFileIsLeftAlone relies on
    // that.
    std::unique_ptr<ControlStore> openStore();
    // Runs a statement through a connection of the test's own.
    QVariantList column(const QString &statement);
    // Used for rows and tables that save cannot make, such as a Null or shortened datum.
    void execDirect(const QString &statement);
    void save(ControlStore &store, const QString &code, const QString &club);

    // Owns the folder: destroying the object deletes the folder with the database in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The time that stores made by openStore see. Assigning it also moves the clock of stores that
    // are already open.
    QDateTime m_now;
};

void tst_ControlStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Expected values such as "21/12/2004 14:35:10" in the tests below come from this time, so a
    // change here must be made there too.
    m_now = QDateTime(QDate(2004, 12, 21), QTime(14, 35, 10));
}

void tst_ControlStore::cleanup()
{
    // The stores are locals of the tests and are gone by now, so their files are closed before the
    // folder is deleted.
    m_dir.reset();
}

std::unique_ptr<ControlStore> tst_ControlStore::openStore()
{
    // The lambda captures this, not the time, and so returns the current m_now at every call.
    auto store = std::make_unique<ControlStore>([this] { return m_now; });
    store->OpenControlDatabase(m_dir->path());
    return store;
}

QVariantList tst_ControlStore::column(const QString &statement)
{
    return testsupport::queryColumn(dbPath(), statement);
}

// A failing QVERIFY marks the test as failed but returns only from this helper; the calling test
// runs on.
void tst_ControlStore::execDirect(const QString &statement)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("direct"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }
    // The inner block has destroyed the query and the handle by now. Qt warns about a connection
    // that is still in use when its name is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("direct"));
}

// Saves the way the program does: open the club's set, then save into it. The other two codes are
// derived from the first, so "0123ABCD" is stored with "0123ABCDT" and "0123ABCDP". No datum is
// passed; the tests expect the one the store takes from its clock.
void tst_ControlStore::save(ControlStore &store, const QString &code, const QString &club)
{
    ClubSet set = store.OpenClubControls(club);
    store.SaveControl(set, {.chipring = code,
                            .tauris = code + QStringLiteral("T"),
                            .tipes = code + QStringLiteral("P"),
                            .club = club});
}

void tst_ControlStore::createsMissingFile()
{
    QVERIFY(!QFile::exists(dbPath()));
    {
        // The inner block closes the store before the file is inspected, so the checks below see
        // what remains on disk.
        auto store = openStore();
        QCOMPARE(store->FilePath(), dbPath());
        QSqlQueryModel model;
        store->LoadDateGroups(model);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral(" "))), 0);
    }
    QVERIFY(QFile::exists(dbPath()));
    // Sorting by name makes the comparison independent of the order in which the tables were
    // created.
    QCOMPARE(column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
             (QVariantList{QStringLiteral("controle"), QStringLiteral("tessaro_clubs"),
                           QStringLiteral("tessaro_datumgroepen")}));
    // WAL mode is recorded in the file itself and would be reported to this new connection as
    // "wal"; "delete" shows that the file uses the ordinary rollback journal.
    QCOMPARE(column(QStringLiteral("PRAGMA journal_mode")), QVariantList{QStringLiteral("delete")});
    // a second start opens the file it made
    auto again = openStore();
    QCOMPARE(again->CountControls(again->OpenClubControls(QStringLiteral("1"))), 0);
}

// A row gives either the bytes themselves or the name of a fixture to read them from; the test
// looks at the fixture name first.
void tst_ControlStore::foreignFileIsLeftAlone_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("fixture");
    QByteArray random(4096, '\0');
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (char &c : random)
        c = char(generator.bounded(256));
    QTest::newRow("random bytes") << random << QString();
    QTest::newRow("text file") << QByteArray("chipring;club\n01234567;12\n") << QString();
    // The explicit length 16 keeps the closing zero byte, which is part of the SQLite header. The
    // file thus starts like a database and can be refused only for what follows.
    QTest::newRow("SQLite header, garbage after it")
        << (QByteArray("SQLite format 3\0", 16) + random) << QString();
    QTest::newRow("Access 2000 file") << QByteArray() << QStringLiteral("Controle-2000.mdb");
    QTest::newRow("Access 2003 file") << QByteArray() << QStringLiteral("Controle-2003.mdb");
}

// The hash is taken before the attempt and compared after it, so refusing a file must not change a
// single byte of it.
void tst_ControlStore::foreignFileIsLeftAlone()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, fixture);
    if (!fixture.isEmpty()) {
        const QString source = testsupport::jetFixtures() + QLatin1Char('/') + fixture;
        // A missing fixture fails here by name; otherwise the test would go on with no content.
        QVERIFY2(QFile::exists(source), qPrintable(QStringLiteral("missing: ") + source));
        content = testsupport::readFile(source);
    }
    testsupport::writeFile(dbPath(), content);
    const QByteArray hash = testsupport::fileHash(dbPath());
    try {
        openStore();
        // Reached only if nothing was thrown. QFAIL returns from the test and is not an exception,
        // so the handler below does not swallow it.
        QFAIL("a foreign file must not open");
    } catch (const ForeignFileError &e) {
        const QString text = QString::fromUtf8(e.what());
        // The message has to name the file in the platform's notation, with backslashes on
        // Windows.
        QVERIFY2(text.contains(QDir::toNativeSeparators(dbPath())), qPrintable(text));
    }
    QCOMPARE(testsupport::fileHash(dbPath()), hash);
    // These are the side files SQLite puts next to a database in WAL mode or during a
    // rollback-journal transaction; either one would show a trace left beside the foreign file.
    QVERIFY(!QFile::exists(dbPath() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(dbPath() + QStringLiteral("-journal")));
}

// A valid SQLite database without the controle table is not foreign: the store adds what it needs
// and leaves the other table in place.
void tst_ControlStore::sqliteFileWithoutTable()
{
    execDirect(QStringLiteral("CREATE TABLE other (x)"));
    auto store = openStore();
    save(*store, QStringLiteral("01234567"), QStringLiteral("12"));
    QCOMPARE(column(QStringLiteral("SELECT chipring FROM controle")),
             QVariantList{QStringLiteral("01234567")});
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM other")), QVariantList{0});
}

void tst_ControlStore::extraColumnsKeepDefaults()
{
    // "Controle": the table's name in another letter case is the same table.
    execDirect(testsupport::controlTable(QStringLiteral("opmerking TEXT DEFAULT 'geen', nummer INTEGER"))
                   .replace(QLatin1String("TABLE controle"), QLatin1String("TABLE Controle")));
    // This row has the same chipring and club as the first save below, so that save must update it
    // and leave the two extra columns as they are.
    execDirect(testsupport::controlInsert({.chipring = "AAAAAAAA",
                                           .tauris = "x",
                                           .tipes = "y",
                                           .club = "12",
                                           .datum = "01/01/2003 10:00:00"},
                                          {{"opmerking", "'oud'"}, {"nummer", "5"}})
                   .replace(QLatin1String("INTO controle"), QLatin1String("INTO Controle")));
    auto store = openStore();
    save(*store, QStringLiteral("AAAAAAAA"), QStringLiteral("12"));
    save(*store, QStringLiteral("BBBBBBBB"), QStringLiteral("12"));
    // The first row keeps 'oud' and 5. The second is new and gets the default 'geen' and a Null
    // nummer; coalesce is needed because joining a Null with || would make the whole text Null.
    QCOMPARE(column(QStringLiteral(
                 "SELECT opmerking || '/' || coalesce(nummer, 'null') FROM controle ORDER BY rowid")),
             (QVariantList{QStringLiteral("oud/5"), QStringLiteral("geen/null")}));
    // the rows found in the file are counted and listed like the program's own
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 2);
    QSqlQueryModel model;
    store->LoadDateGroups(model);
    // The update moved the old row from 01/01/2003 to the clock's day, so its former group is gone
    // and both rows share one.
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("21/12/2004"));
}

// A control is identified by ring and club together: a second save a day later replaces the datum
// and adds no row, which also empties the old date group.
void tst_ControlStore::sameRingSameClubUpdates()
{
    auto store = openStore();
    save(*store, QStringLiteral("0123ABCD"), QStringLiteral("12"));
    m_now = QDateTime(QDate(2004, 12, 22), QTime(8, 1, 2));
    save(*store, QStringLiteral("0123ABCD"), QStringLiteral("12"));
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 1);
    QCOMPARE(column(QStringLiteral("SELECT datum FROM controle")),
             QVariantList{QStringLiteral("22/12/2004 08:01:02")});
    QSqlQueryModel model;
    QCOMPARE(store->RefreshDateList(model), QStringLiteral("22/12/2004"));
    QCOMPARE(model.rowCount(), 1); // no longer under 21/12/2004
    QCOMPARE(column(QStringLiteral("SELECT Tauris || tipes FROM controle")),
             QVariantList{QStringLiteral("0123ABCDT0123ABCDP")});
}

void tst_ControlStore::clubs_data()
{
    // Controls saved for the first club; the count and the stored value seen for the second.
    QTest::addColumn<QString>("savedAs");
    QTest::addColumn<QString>("countedAs");
    QTest::addColumn<QString>("stored");
    QTest::newRow("blank") << " "
                           << " "
                           << " ";
    // Clubs that differ only in ASCII letter case are one club, and the spelling already stored
    // stays.
    QTest::newRow("letter case") << "ABC"
                                 << "abc"
                                 << "ABC";
    QTest::newRow("apostrophe") << "d'Hondt"
                                << "D'HONDT"
                                << "d'Hondt";
    // Percent sign, underscore and brackets are wildcards in some SQL matching; here they have to
    // count as plain characters.
    QTest::newRow("quotes") << "\"12\" [x] %_"
                            << "\"12\" [x] %_"
                            << "\"12\" [x] %_";
    QTest::newRow("statement text") << "'; DROP TABLE controle; --"
                                    << "'; drop table controle; --"
                                    << "'; DROP TABLE controle; --";
    // The accented letter has the same case in both spellings and only ASCII letters differ, so
    // the row does not ask for case folding beyond ASCII.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Liège €") << QString::fromUtf8("LIèGE €")
                               << QString::fromUtf8("Liège €");
}

// The four saves leave three rows: rings 11111111 and 22222222 under the first club, and 11111111
// again under "andere club". The third save adds none, because it names the first club in its
// other spelling.
void tst_ControlStore::clubs()
{
    QFETCH(QString, savedAs);
    QFETCH(QString, countedAs);
    QFETCH(QString, stored);
    auto store = openStore();
    save(*store, QStringLiteral("11111111"), savedAs);
    save(*store, QStringLiteral("22222222"), savedAs);
    save(*store, QStringLiteral("11111111"), countedAs); // the same club: an update, not a new record
    save(*store, QStringLiteral("11111111"), QStringLiteral("andere club"));
    QCOMPARE(store->CountControls(store->OpenClubControls(countedAs)), 2);
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("andere club"))), 1);
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM controle")), QVariantList{3});
    // Ring 22222222 was saved once, with the first spelling, so this reads the stored form of the
    // club without the later update in play.
    QCOMPARE(column(QStringLiteral("SELECT club FROM controle WHERE chipring = '22222222'")),
             QVariantList{stored});
}

void tst_ControlStore::dateGroupsOrder_data()
{
    QTest::addColumn<QStringList>("data"); // datum of the rows; "NULL" for a Null
    QTest::addColumn<QStringList>("groups");
    // Four rows give three groups, since the two times on 25/12/2026 fall under one day. Day and
    // month are equal throughout, so the year alone decides the order.
    QTest::newRow("one day over the years") << QStringList{"25/12/2024 20:00:00", "25/12/2026 21:00:00",
                                                           "25/12/2025 19:00:00", "25/12/2026 21:30:00"}
                                            << QStringList{"25/12/2026", "25/12/2025", "25/12/2024"};
    // Compared as text, 31/01/2026 would come first; by year, month and day, 25/12/2026 does.
    QTest::newRow("tonight above the end of the month")
        << QStringList{"31/01/2026 08:00:00", "25/12/2026 21:00:00", "30/12/2025 10:00:00"}
        << QStringList{"25/12/2026", "31/01/2026", "30/12/2025"};
    // A datum of exactly ten characters, without a time, still forms a full key.
    QTest::newRow("months before days") << QStringList{"02/03/2026", "01/04/2026", "31/03/2026"}
                                        << QStringList{"01/04/2026", "31/03/2026", "02/03/2026"};
    QTest::newRow("across centuries")
        << QStringList{"15/06/1999 12:00:00", "01/01/2000 00:00:00", "31/12/2099 23:59:59"}
        << QStringList{"31/12/2099", "01/01/2000", "15/06/1999"};
    // A datum that is Null or shorter than the ten characters of a key goes into the group
    // "00-00-00", even "12/12/202" with its nine. That group comes after the real days.
    QTest::newRow("short, empty and Null last")
        << QStringList{"12/0", "", "NULL", "01/12/2020 09:00:00", "12/12/202"}
        << QStringList{"01/12/2020", "00-00-00"};
}

void tst_ControlStore::dateGroupsOrder()
{
    QFETCH(QStringList, data);
    QFETCH(QStringList, groups);
    auto store = openStore();
    // The rows go in past the store, because its own saves would write a full datum. NULL is
    // inserted without quotes to become a real Null and not the text "NULL".
    for (const QString &datum : data)
        execDirect(
            QStringLiteral("INSERT INTO controle (chipring, club, datum) VALUES ('A', '1', %1)")
                .arg(datum == QLatin1String("NULL") ? datum : QLatin1Char('\'') + datum + QLatin1Char('\'')));
    QSqlQueryModel model;
    store->LoadDateGroups(model);
    // The column name is checked as well as the rows, so renaming it in the query breaks this
    // test.
    QCOMPARE(model.record().fieldName(0), QStringLiteral("Datering"));
    QStringList keys;
    for (int i = 0; i < model.rowCount(); ++i)
        keys << model.index(i, 0).data().toString();
    QCOMPARE(keys, groups);
    // Each group selects exactly its controls.
    int listed = 0;
    // The counts per group must add up to the number of rows inserted. In the last data row that
    // is 1 for 01/12/2020 and 4 for "00-00-00", together 5.
    for (const QString &group : groups)
        listed += store->CountControls(*store->OpenReportControls(group, std::nullopt, CodeFormat::Ascii));
    QCOMPARE(listed, int(data.size()));
}

void tst_ControlStore::refreshGivesNewestDay()
{
    auto store = openStore();
    m_now = QDateTime(QDate(2020, 12, 30), QTime(10, 0));
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    // As text "30/12/2020" is greater than "02/01/2021", so picking the highest string would give
    // the older day.
    m_now = QDateTime(QDate(2021, 1, 2), QTime(10, 0));
    save(*store, QStringLiteral("22222222"), QStringLiteral("1"));
    QSqlQueryModel model;
    QCOMPARE(store->RefreshDateList(model),
             QStringLiteral("02/01/2021")); // the latest day, not the greatest text
    QCOMPARE(model.rowCount(), 2);
}

void tst_ControlStore::eraseAll()
{
    auto store = openStore();
    store->EraseAllControls(); // empty table: fine
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    save(*store, QStringLiteral("22222222"), QStringLiteral("2"));
    store->EraseAllControls();
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM controle")), QVariantList{0});
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("1"))), 0);
    QSqlQueryModel model;
    store->LoadDateGroups(model);
    QCOMPARE(model.rowCount(), 0);
    // counting goes on after an erase
    save(*store, QStringLiteral("33333333"), QStringLiteral("1"));
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("1"))), 1);
    // The clock has not moved since init, so the new control opens the same date group that was
    // just erased.
    QCOMPARE(store->RefreshDateList(model), QStringLiteral("21/12/2004"));
}

void tst_ControlStore::dateGroupsChanged_data()
{
    // After 11111111 and 22222222 on 21/12/2004 and 33333333 alone on 20/12/2004, all of club 1.
    QTest::addColumn<QString>("action"); // save, erase, or a save by another program
    QTest::addColumn<QString>("code");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("changed");
    // At the start 21/12/2004 holds two controls and 20/12/2004 one. The expected flag is true
    // only when a group appears or disappears, not when the number of controls within a group
    // changes.
    QTest::newRow("new ring, a day that has controls") << "save"
                                                       << "44444444" << QDate(2004, 12, 21) << false;
    QTest::newRow("new ring, the last save's day") << "save"
                                                   << "44444444" << QDate(2004, 12, 20) << false;
    QTest::newRow("new ring, a day's first control") << "save"
                                                     << "44444444" << QDate(2004, 12, 22) << true;
    QTest::newRow("same ring again, same day") << "save"
                                               << "11111111" << QDate(2004, 12, 21) << false;
    // Ring 22222222 keeps the group of 21/12 alive and 33333333 already made that of 20/12, so the
    // move changes neither key.
    QTest::newRow("moved from a shared group to one that exists")
        << "save"
        << "11111111" << QDate(2004, 12, 20) << false;
    // Ring 33333333 was alone on 20/12, so that group disappears although 21/12 already existed.
    QTest::newRow("a group's last control moved") << "save"
                                                  << "33333333" << QDate(2004, 12, 21) << true;
    QTest::newRow("a group's last control moved to a new day") << "save"
                                                               << "33333333" << QDate(2004, 12, 23) << true;
    QTest::newRow("erase") << "erase"
                           << "" << QDate() << true;
    QTest::newRow("another program's save, a day that has controls")
        << "other"
        << "44444444" << QDate(2004, 12, 21) << false;
    QTest::newRow("another program's save, a day's first control")
        << "other"
        << "44444444" << QDate(2004, 12, 22) << true;
    QTest::newRow("another program's move of a group's last control")
        << "other"
        << "33333333" << QDate(2004, 12, 21) << true;
}

// Loads the list, lets one action happen and then asks whether the list is out of date.
void tst_ControlStore::dateGroupsChanged()
{
    QFETCH(QString, action);
    QFETCH(QString, code);
    QFETCH(QDate, day);
    QFETCH(bool, changed);
    auto store = openStore();
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    save(*store, QStringLiteral("22222222"), QStringLiteral("1"));
    m_now = QDateTime(QDate(2004, 12, 20), QTime(9, 0));
    save(*store, QStringLiteral("33333333"), QStringLiteral("1"));
    QSqlQueryModel model;
    // Loading sets the point of comparison: the saves before it no longer count as a change, as
    // the next check shows.
    store->LoadDateGroups(model);
    QVERIFY(!store->DateGroupsChanged());
    QStringList before;
    for (int i = 0; i < model.rowCount(); ++i)
        before << model.index(i, 0).data().toString();

    m_now = QDateTime(day, QTime(10, 0));
    if (action == QLatin1String("save")) {
        save(*store, code, QStringLiteral("1"));
    } else if (action == QLatin1String("erase")) {
        store->EraseAllControls();
    } else {
        // A second store on the same file plays the other program. The first store makes no save
        // of its own here, so it has to learn of the change through the file.
        auto other = openStore();
        save(*other, code, QStringLiteral("1"));
    }
    QCOMPARE(store->DateGroupsChanged(), changed);
    // Guards against a wrong "unchanged": a fresh load must give the same keys in the same order
    // as the one before the action.
    if (!changed) {
        // the list read before is still the list
        QSqlQueryModel now;
        store->LoadDateGroups(now);
        QStringList after;
        for (int i = 0; i < now.rowCount(); ++i)
            after << now.index(i, 0).data().toString();
        QCOMPARE(after, before);
    }
}

void tst_ControlStore::reportOrderAndSelection_data()
{
    // Cast to CodeFormat in the test: 0 sorts by chipring, 1 by tauris and 2 by tipes.
    QTest::addColumn<int>("format");
    // An invalid QVariant means no restriction on the club.
    QTest::addColumn<QVariant>("club");
    QTest::addColumn<QStringList>("expected"); // chipring of the rows in print order
    QTest::newRow("ASCII, all clubs") << 0 << QVariant() << QStringList{"11", "22", "33", "44"};
    // The tauris values a, b, c, d belong to the rings 33, 11, 44, 22, which gives this order.
    QTest::newRow("Tauris, all clubs") << 1 << QVariant() << QStringList{"33", "11", "44", "22"};
    QTest::newRow("Tipes, all clubs") << 2 << QVariant() << QStringList{"22", "44", "33", "11"};
    QTest::newRow("ASCII, club 12") << 0 << QVariant(QStringLiteral("12")) << QStringList{"11", "33"};
    // The rows are stored under "D'x"; asking for "d'X" checks the quote and the letter case
    // together.
    QTest::newRow("Tauris, club "
                  "D'x")
        << 1 << QVariant(QStringLiteral("d'X")) << QStringList{"44", "22"};
    QTest::newRow("club with no rows") << 0 << QVariant(QStringLiteral("99")) << QStringList{};
}

void tst_ControlStore::reportOrderAndSelection()
{
    QFETCH(int, format);
    QFETCH(QVariant, club);
    QFETCH(QStringList, expected);
    auto store = openStore();
    // The three code columns each give a different order, so sorting by the wrong one shows up.
    // Ring 55 lies a day later and must not appear in any result, although its codes would sort
    // first by tauris or tipes.
    const Control rows[] = {
        {.chipring = "22", .tauris = "d", .tipes = "a", .club = "D'x", .datum = "21/12/2004 10:00:00"},
        {.chipring = "11", .tauris = "b", .tipes = "d", .club = "12", .datum = "21/12/2004 10:00:01"},
        {.chipring = "44", .tauris = "c", .tipes = "b", .club = "D'x", .datum = "21/12/2004 11:00:00"},
        {.chipring = "33", .tauris = "a", .tipes = "c", .club = "12", .datum = "21/12/2004 12:00:00"},
        {.chipring = "55", .tauris = "a", .tipes = "a", .club = "12", .datum = "22/12/2004 12:00:00"}};
    for (const Control &row : rows)
        execDirect(testsupport::controlInsert(row));

    // Validity and not emptiness decides here: an invalid variant becomes nullopt and selects all
    // clubs, while a valid one is passed on as a club.
    const std::optional<QString> clubId = club.isValid() ? std::optional(club.toString()) : std::nullopt;
    auto report = store->OpenReportControls(QStringLiteral("21/12/2004"), clubId, CodeFormat(format));
    QCOMPARE(store->CountControls(*report), int32_t(expected.size()));
    QStringList seen;
    for (report->MoveFirst(); !report->EndOfSet(); report->MoveNext())
        seen << report->Value(QStringLiteral("chipring")).toString();
    QCOMPARE(seen, expected);
}

// A report keeps the rows it had when it was opened. Later saves and even erasing the table must
// not change what is being printed.
void tst_ControlStore::reportSnapshotIsolation()
{
    auto store = openStore();
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    auto report = store->OpenReportControls(QStringLiteral("21/12/2004"), std::nullopt, CodeFormat::Ascii);
    save(*store, QStringLiteral("00000000"), QStringLiteral("1")); // sorts first, stored after the opening
    store->EraseAllControls();
    // The table is empty by now, so the one record can come only from what the report holds
    // itself.
    QCOMPARE(report->RecordCount(), 1);
    report->MoveFirst();
    QVERIFY(!report->EndOfSet());
    QCOMPARE(report->Value(QStringLiteral("chipring")).toString(), QStringLiteral("11111111"));
    QCOMPARE(report->Value(QStringLiteral("datum")).toString(), QStringLiteral("21/12/2004 14:35:10"));
    report->MoveNext();
    QVERIFY(report->EndOfSet());
}

// None of these texts is the key of an existing group. Several come close to 21/12/2004, to show
// that a group is matched whole, without trimming, prefixes or wildcards.
void tst_ControlStore::reportUnknownGroupIsEmpty_data()
{
    QTest::addColumn<QString>("dateGroup");
    QTest::newRow("Leeg") << "Leeg";
    QTest::newRow("empty") << "";
    QTest::newRow("the first eight characters of a key") << "21/12/20";
    QTest::newRow("a date and time") << "21/12/2004 14:35:10";
    QTest::newRow("statement text") << "' OR 1=1 --";
    QTest::newRow("long") << QString(10000, QLatin1Char('2'));
    QTest::newRow("quotes") << "21/12/\"'";
    QTest::newRow("wildcards") << "21/12/%_";
    QTest::newRow("spaces around a key") << " 21/12/2004 ";
    QTest::newRow("emoji") << QString::fromUtf8("🕊️");
    QTest::newRow("control characters") << QString::fromUtf8("21/12/2004\x01");
    QTest::newRow("lower-case of no key") << "leeg";
}

void tst_ControlStore::reportUnknownGroupIsEmpty()
{
    QFETCH(QString, dateGroup);
    auto store = openStore();
    // Puts one control under 21/12/2004, so that a match that is too loose has something to find.
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    auto report = store->OpenReportControls(dateGroup, std::nullopt, CodeFormat::Ascii);
    QCOMPARE(store->CountControls(*report), 0);
    // Moving to the first record of an empty report is allowed and leaves it at the end, so the
    // usual print loop runs zero times.
    report->MoveFirst();
    QVERIFY(report->EndOfSet());
}

// Runs saves, counts, lists, reports and an erase with a marker as the club, and then searches the
// recorded SQL for it. Values have to reach SQLite as bound parameters.
void tst_ControlStore::noInputInStatementText()
{
    // Has to come before the store is opened, because the hook acts only on connections opened
    // after it. The cast gives the function the general pointer type that the SQLite call takes.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    g_statements.clear();
    g_recording = true;
    // The quote would end a string literal if the text were pasted into SQL, and the letters "zq"
    // make it easy to search for.
    const QString marker = QStringLiteral("zq'; DROP TABLE controle; --");
    {
        auto store = openStore();
        save(*store, QStringLiteral("AB12CD34"), marker);
        // The repeated save takes the update path, so those statements are recorded too.
        save(*store, QStringLiteral("AB12CD34"), marker);
        QCOMPARE(store->CountControls(store->OpenClubControls(marker)), 1);
        QSqlQueryModel model;
        store->RefreshDateList(model);
        for (const std::optional<QString> &club :
             {std::optional<QString>(marker), std::optional<QString>()}) {
            // The marker also serves as a date group here, so this input is tried in a report as
            // well.
            auto report = store->OpenReportControls(marker, club, CodeFormat::Tipes);
            report->MoveFirst();
            auto real = store->OpenReportControls(QStringLiteral("21/12/2004"), club, CodeFormat::Tauris);
            QCOMPARE(real->RecordCount(), 1);
        }
        store->EraseAllControls();
    }
    g_recording = false;
    // Without this, connections opened by later tests in the process would be traced too.
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(traceConnection));
    // Shows that the trace worked: with an empty list the search below would pass without having
    // checked anything.
    QVERIFY(g_statements.size() > 10);
    QVERIFY(std::any_of(g_statements.begin(), g_statements.end(), [](const QString &s) {
        return s.startsWith(QLatin1String("INSERT INTO controle"));
    }));
    // Looks for the start of the day as well as the marker, so the datum and the date group must
    // not be written into SQL either.
    for (const QString &statement : g_statements)
        QVERIFY2(!statement.contains(QLatin1String("zq")) && !statement.contains(QLatin1String("21/12/20")),
                 qPrintable(statement));
}

void tst_ControlStore::otherConnectionReadsWhileOpen()
{
    auto store = openStore();
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    // committed at once: visible to any other reader while the program keeps the file open
    QCOMPARE(column(QStringLiteral("SELECT chipring FROM controle")),
             QVariantList{QStringLiteral("11111111")});
    // Saving again after another connection has read shows that such a reader does not block the
    // store.
    save(*store, QStringLiteral("22222222"), QStringLiteral("1"));
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM controle")), QVariantList{2});
}

void tst_ControlStore::secondWriterWaits()
{
    auto store = openStore();
    // Another program holds the write lock for a while; the save waits for it instead of failing.
    class Holder : public QThread
    {
    public:
        QString path;
        QSemaphore locked;
        void run() override
        {
            {
                // A Qt database connection may be used only in the thread that created it, so it
                // is made inside run and not in the test.
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
                db.setDatabaseName(path);
                db.open();
                QSqlQuery q(db);
                // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait until the
                // first write.
                q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                q.exec(QStringLiteral("INSERT INTO controle (chipring, club) VALUES ('99999999', 'ander')"));
                // Signals only after the lock is held and the row is inserted, so the main thread
                // cannot save too early.
                locked.release();
                // The lock is kept for 700 ms, so the store's wait for a busy file must last
                // longer than that for the save to succeed.
                QThread::msleep(700);
                q.exec(QStringLiteral("COMMIT"));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        }
    } holder;
    holder.path = dbPath();
    holder.start();
    holder.locked.acquire();
    save(*store, QStringLiteral("11111111"), QStringLiteral("1"));
    // The thread object must not be destroyed while it is still running.
    holder.wait();
    // Ring 99999999 has the lower rowid, which shows that the save went in after the other
    // transaction and that neither was lost.
    QCOMPARE(column(QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")),
             (QVariantList{QStringLiteral("99999999"), QStringLiteral("11111111")}));
}

// The order of a ring: committed into the file, then on the roll, then returned (and beeped).
void tst_ControlStore::everySaveIsOnTheRollBeforeItReturns()
{
    const QString roll = m_dir->filePath(QStringLiteral("appdata"));
    // The clock moves one second on with each reading, so the second save of the same ring gets a
    // later datum than the first.
    auto store = std::make_unique<ControlStore>([this] { return m_now = m_now.addSecs(1); });
    store->UseTillRoll(roll);
    store->OpenControlDatabase(m_dir->path());
    QStringList seen;
    // The store calls this during SaveControl, at the steps "committed" and "rolled", so file and
    // roll can be inspected between the two.
    store->OnSaveStep([&](const char *step) {
        const QStringList inFile = testsupport::queryTexts(
            dbPath(), QStringLiteral("SELECT chipring || ' ' || club FROM controle ORDER BY 1"));
        // Builds step, rows in the file and number of roll records, separated by colons.
        seen << QString::fromLatin1(step) + QLatin1Char(':') + inFile.join(QLatin1Char(',')) +
                    QLatin1Char(':') + QString::number(tillroll::Read(roll).records.size());
    });
    save(*store, QStringLiteral("0123ABCD"), QStringLiteral("12"));
    save(*store, QStringLiteral("0123ABCD"), QStringLiteral("12"));
    // At the first "committed" the row is in the file and the roll is still empty. The second save
    // leaves one row in the file but brings the roll from 1 to 2 records: the file keeps the
    // latest state, the roll every save.
    QCOMPARE(seen, (QStringList{"committed:0123ABCD 12:0", "rolled:0123ABCD 12:1", "committed:0123ABCD 12:1",
                                "rolled:0123ABCD 12:2"}));
    const tillroll::Reading reading = tillroll::Read(roll);
    QCOMPARE(reading.records[1].control.chipring, QStringLiteral("0123ABCD"));
    // Index 1 is the second save, which also wrote the row now in the file, so the roll record and
    // the row must agree.
    QCOMPARE(reading.records[1].control.tauris,
             testsupport::queryTexts(dbPath(), QStringLiteral("SELECT Tauris FROM controle")).value(0));
    QCOMPARE(reading.records[1].control.datum,
             testsupport::queryTexts(dbPath(), QStringLiteral("SELECT datum FROM controle")).value(0));
    // The part of the identity from the third colon-separated field onward is the id of the
    // database file, which ties a record to the file it was saved in.
    QCOMPARE(reading.records[1].identity.section(QLatin1Char(':'), 2),
             QString::number(dbfile::SeenOf(dbPath()).fileId));
    // An erase adds a record of its own kind at the end of the roll and does not clear the earlier
    // ones out of last place.
    store->EraseAllControls();
    QCOMPARE(tillroll::Read(roll).records.back().kind, tillroll::Kind::Wissen);
}

void tst_ControlStore::saveFailsWhenTheRollCannotBeWritten()
{
    const QString blocked = m_dir->filePath(QStringLiteral("blocked"));
    // A plain file at this path makes it impossible to create a folder below it, which forces the
    // failure without relying on access rights.
    testsupport::writeFile(blocked, "a file where the roll's folder should be");
    auto store = openStore();
    store->UseTillRoll(blocked + QStringLiteral("/Tessaro"));
    try {
        save(*store, QStringLiteral("0123ABCD"), QStringLiteral("12"));
        // The save has to report the failure by throwing; returning normally would count as
        // success.
        QFAIL("a ring that is not on the roll must not be beeped");
    } catch (const StoreError &e) {
        // The user has to read both that the roll is the cause and that the ring was not beeped,
        // so these words of the message are fixed by the test.
        QVERIFY2(e.message().contains(QStringLiteral("kasrol")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("niet gepiept")), qPrintable(e.message()));
    }
    // Stored all the same: nothing is lost.
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle")),
             QStringList{"0123ABCD"});
}

// Provides a main with a QCoreApplication, so the tests run without a display. The moc output is
// included below it because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_GUILESS_MAIN(tst_ControlStore)
#include "tst_controlstore.moc"
