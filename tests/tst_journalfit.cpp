// A hot journal beside Controle.mdb is played into it only when it was made for that very file: the
// program's own interrupted save is undone, whatever else lies there (the journal of a twin, which shares
// the file's identity and change counter, of another file, of an older state, of another program) is set
// aside and the file opens as it was. Every journal is a real one, as a kill leaves it.
#include "store/connection.h"
#include "store/controlstore.h"
#include "store/dbfile.h"

#include "testsupport.h"

#include <QProcess>
#include <QtEndian>
#include <QtTest>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <utility>

class tst_JournalFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void journalPlayedOnlyIntoItsFile_data();
    void journalPlayedOnlyIntoItsFile();
    void refusalAfterAnUndoneSaveSaysSo_data();
    void refusalAfterAnUndoneSaveSaysSo();
    void judgedUnderTheWritersLock();

private:
    // What a kill at the last moment of a commit leaves: the file as the commit wrote it, and its journal.
    struct Cut
    {
        QByteArray before;
        QByteArray written;
        QByteArray journal;
    };
    QString path(const QString &name) const { return m_dir->filePath(name); }
    QString dbPath() const { return path(QStringLiteral("Controle.mdb")); }
    std::unique_ptr<ControlStore> openAt(const QString &file);
    void saveAt(const QString &file, const QString &code, int times = 1);
    // The program's save of code into file, cut before the journal's removal.
    Cut cutSave(const QString &file, const QString &code);
    // The program's large change of file, which SQLite writes into the file before page 1: the file and
    // its journal as a kill leaves them.
    Cut cutSpilledChange(const QString &file);
    // A writer of another SQLite program (or, with pageOneFirst and id, an older build of this one),
    // cut before the journal's removal.
    Cut cutRawWriter(const QString &file, bool pageOneFirst);

    std::unique_ptr<QTemporaryDir> m_dir;
    QDateTime m_now;
};

namespace {

sqlite3_vfs *g_realVfs = nullptr;
sqlite3_vfs g_momentVfs;
// Runs at the removal of the next journal that SQLite would play (one a commit synced, not a
// rollback's): the last moment of a commit, when a kill leaves the file written and its journal hot.
std::function<void(const QByteArray &journal)> g_beforeJournalRemoval;

int removeAtMoment(sqlite3_vfs *, const char *file, int syncFolder)
{
    static const QByteArray magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    if (g_beforeJournalRemoval && QByteArray(file).endsWith("-journal")) {
        const QByteArray journal = testsupport::readFile(QFile::decodeName(file));
        if (journal.startsWith(magic))
            std::exchange(g_beforeJournalRemoval, {})(journal);
    }
    return g_realVfs->xDelete(g_realVfs, file, syncFolder);
}

void execRaw(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(sql), error);
}

QString code(const QString &prefix, int i)
{
    return QStringLiteral("%1%2").arg(prefix).arg(i, 8 - prefix.size(), 10, QLatin1Char('0'));
}

const QString Rows = QStringLiteral("SELECT group_concat(chipring, ',') FROM (SELECT chipring FROM controle "
                                    "ORDER BY rowid)");

quint32 counterOfJournal(const QByteArray &journal)
{
    const quint32 sector = qFromBigEndian<quint32>(journal.constData() + 20);
    return qFromBigEndian<quint32>(journal.constData() + sector + 4 + 24);
}

} // namespace

void tst_JournalFit::initTestCase()
{
    // Every connection of the test and of the store goes through it.
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_momentVfs = *g_realVfs;
    g_momentVfs.zName = "tessaro-journal-moment";
    g_momentVfs.xDelete = removeAtMoment;
    QCOMPARE(sqlite3_vfs_register(&g_momentVfs, 1), SQLITE_OK);
}

void tst_JournalFit::cleanupTestCase()
{
    sqlite3_vfs_unregister(&g_momentVfs);
}

void tst_JournalFit::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_now = QDateTime(QDate(2026, 12, 21), QTime(14, 35, 10));
}

void tst_JournalFit::cleanup()
{
    g_beforeJournalRemoval = {};
    m_dir.reset();
}

std::unique_ptr<ControlStore> tst_JournalFit::openAt(const QString &file)
{
    auto store = std::make_unique<ControlStore>([this] {
        m_now = m_now.addSecs(1);
        return m_now;
    });
    store->OpenDatabaseFile(file);
    return store;
}

void tst_JournalFit::saveAt(const QString &file, const QString &prefix, int times)
{
    auto store = openAt(file);
    ClubSet set = store->OpenClubControls(QStringLiteral("12"));
    for (int i = 0; i < times; ++i)
        store->SaveControl(set, ControlOf(code(prefix, i), set.club));
}

tst_JournalFit::Cut tst_JournalFit::cutSave(const QString &file, const QString &prefix)
{
    Cut cut;
    auto store = openAt(file);
    ClubSet set = store->OpenClubControls(QStringLiteral("12"));
    cut.before = testsupport::readFile(file);
    g_beforeJournalRemoval = [&](const QByteArray &journal) {
        cut.written = testsupport::readFile(file);
        cut.journal = journal;
    };
    store->SaveControl(set, ControlOf(code(prefix, 0), set.club));
    if (g_beforeJournalRemoval)
        qFatal("the save removed no journal");
    return cut;
}

tst_JournalFit::Cut tst_JournalFit::cutSpilledChange(const QString &file)
{
    Cut cut;
    cut.before = testsupport::readFile(file);
    Connection connection(file, Connection::Mode::ReadWrite, "test");
    if (!connection.Opened())
        qFatal("cannot open %s", qPrintable(file));
    // A small cache makes SQLite write changed pages into the file before the commit.
    connection.ExecText(QStringLiteral("PRAGMA cache_size=2"), "test");
    WriteTransaction tx(connection, "test");
    connection.ExecText(
        QStringLiteral("UPDATE controle SET Tauris = substr('ZZZZZZZZZZZZZZZZ', 1, length(Tauris))"), "test");
    cut.written = testsupport::readFile(file);
    cut.journal = testsupport::readFile(file + QStringLiteral("-journal"));
    return cut; // rolled back
}

tst_JournalFit::Cut tst_JournalFit::cutRawWriter(const QString &file, bool pageOneFirst)
{
    Cut cut;
    cut.before = testsupport::readFile(file);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(file));
    execRaw(db, QStringLiteral("PRAGMA journal_mode=DELETE"));
    execRaw(db, QStringLiteral("BEGIN IMMEDIATE"));
    if (pageOneFirst) {
        const QString id = testsupport::queryTexts(file, QStringLiteral("PRAGMA application_id")).value(0);
        execRaw(db, QStringLiteral("PRAGMA application_id = %1").arg(id));
    }
    for (int i = 0; i < 20; ++i)
        execRaw(db,
                testsupport::controlInsert(ControlOf(code(QStringLiteral("R"), i), QStringLiteral("12"))));
    g_beforeJournalRemoval = [&](const QByteArray &journal) {
        cut.written = testsupport::readFile(file);
        cut.journal = journal;
    };
    execRaw(db, QStringLiteral("COMMIT"));
    sqlite3_close(db);
    if (g_beforeJournalRemoval)
        qFatal("the commit removed no journal");
    return cut;
}

void tst_JournalFit::journalPlayedOnlyIntoItsFile_data()
{
    QTest::addColumn<QString>("journalOf");
    QTest::addColumn<bool>("played");
    // The program's own save, cut.
    QTest::newRow("own save, cut after it wrote the file") << "own written" << true;
    QTest::newRow("own save, cut after it wrote page 1") << "own page 1" << true;
    QTest::newRow("own save, cut before it wrote the file") << "own before" << true;
    QTest::newRow("own large change, cut after it wrote pages but not page 1") << "own spilled" << true;
    QTest::newRow("an older build's save (no nonce), cut after it wrote the file") << "older build" << true;
    QTest::newRow("the first save of this new file, cut after it wrote the file") << "own new file" << true;
    // What never belongs to the file.
    QTest::newRow("a twin's save, the file's counter equal") << "twin equal" << false;
    QTest::newRow("a twin's save, the file's counter one ahead") << "twin behind" << false;
    QTest::newRow("a twin's save, the file's counter one behind") << "twin ahead" << false;
    QTest::newRow("a twin's large change, page 1 not yet written") << "twin spilled" << false;
    QTest::newRow("another file's save") << "another file" << false;
    QTest::newRow("the first save of another, new file") << "another new file" << false;
    QTest::newRow("an older state of this file") << "older state" << false;
    QTest::newRow("another SQLite program's change of another file") << "another program" << false;
}

void tst_JournalFit::journalPlayedOnlyIntoItsFile()
{
    QFETCH(QString, journalOf);
    QFETCH(bool, played);
    const QString twin = path(QStringLiteral("twin.mdb"));
    const QString other = path(QStringLiteral("other.mdb"));
    if (journalOf != QLatin1String("own new file")) {
        saveAt(dbPath(), QStringLiteral("A"), 20);
        // Enough for a large change to be written into the file before its commit.
        auto store = openAt(dbPath());
        QList<Control> rows;
        for (int i = 0; i < 2000; ++i)
            rows << ControlOf(code(QStringLiteral("M"), i), QStringLiteral("12"));
        store->AddControls(rows);
    }
    // What lies in the file's place and beside it, and what the file is to hold once it opens.
    QByteArray file, journal, expected;
    if (journalOf == QLatin1String("own new file")) {
        g_beforeJournalRemoval = [&](const QByteArray &synced) {
            file = testsupport::readFile(dbPath());
            journal = synced;
        };
        openAt(dbPath());
        QVERIFY(!g_beforeJournalRemoval);
        QVERIFY(!file.isEmpty());
        expected = QByteArray(); // rolled back to an empty file, which the opening makes its table in
    } else if (journalOf.startsWith(QLatin1String("own")) || journalOf == QLatin1String("older build")) {
        const Cut cut = journalOf == QLatin1String("own spilled")   ? cutSpilledChange(dbPath())
                        : journalOf == QLatin1String("older build") ? cutRawWriter(dbPath(), true)
                                                                    : cutSave(dbPath(), QStringLiteral("N"));
        QVERIFY(cut.written != cut.before);
        journal = cut.journal;
        const int pageSize = qFromBigEndian<quint16>(cut.before.constData() + 16);
        if (journalOf == QLatin1String("own before"))
            file = cut.before;
        else if (journalOf == QLatin1String("own page 1"))
            file = cut.written.left(pageSize) + cut.before.mid(pageSize);
        else
            file = cut.written;
        if (journalOf == QLatin1String("own spilled"))
            QVERIFY2(file.left(pageSize) == cut.before.left(pageSize) && file != cut.before,
                     "pages written into the file, page 1 not");
        testsupport::writeFile(dbPath(), cut.before);
        expected = testsupport::queryTexts(dbPath(), Rows).value(0).toUtf8();
    } else if (journalOf.startsWith(QLatin1String("twin"))) {
        // A copy of the file, written on its own since, by this program.
        QVERIFY(QFile::copy(dbPath(), twin));
        saveAt(twin, QStringLiteral("T"), 3);
        const Cut cut = journalOf == QLatin1String("twin spilled") ? cutSpilledChange(twin)
                                                                   : cutSave(twin, QStringLiteral("U"));
        journal = cut.journal;
        const quint32 journalCounter = counterOfJournal(journal);
        const int ahead = journalOf == QLatin1String("twin behind")  ? 1
                          : journalOf == QLatin1String("twin ahead") ? -1
                                                                     : 0;
        for (int i = 0; dbfile::SeenOf(dbPath()).changeCounter < quint32(qint64(journalCounter) + ahead); ++i)
            saveAt(dbPath(), QStringLiteral("B%1").arg(i));
        QCOMPARE(qint64(dbfile::SeenOf(dbPath()).changeCounter), qint64(journalCounter) + ahead);
        QCOMPARE(dbfile::SeenOf(twin).fileId, dbfile::SeenOf(dbPath()).fileId);
        if (journalOf == QLatin1String("twin spilled")) {
            // The twin's page 1 as it was before the change, counter and identity the file's.
            const QByteArray twinHead = cut.before.left(100);
            QCOMPARE(dbfile::SeenOfHead(twinHead, cut.before.size()).fileId, dbfile::SeenOf(dbPath()).fileId);
        }
        file = testsupport::readFile(dbPath());
        expected = testsupport::queryTexts(dbPath(), Rows).value(0).toUtf8();
    } else {
        if (journalOf == QLatin1String("another file")) {
            saveAt(other, QStringLiteral("O"), 20);
            journal = cutSave(other, QStringLiteral("P")).journal;
        } else if (journalOf == QLatin1String("another new file")) {
            g_beforeJournalRemoval = [&](const QByteArray &synced) { journal = synced; };
            openAt(other);
            QVERIFY(!g_beforeJournalRemoval);
        } else if (journalOf == QLatin1String("older state")) {
            journal = cutSave(dbPath(), QStringLiteral("N")).journal;
            saveAt(dbPath(), QStringLiteral("C"), 3);
        } else {
            sqlite3 *db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
            execRaw(db, testsupport::controlTable());
            execRaw(db, QStringLiteral("PRAGMA user_version = 7"));
            sqlite3_close(db);
            journal = cutRawWriter(other, false).journal;
        }
        file = testsupport::readFile(dbPath());
        expected = testsupport::queryTexts(dbPath(), Rows).value(0).toUtf8();
    }
    QVERIFY(journal.size() > 28);
    QVERIFY2(qFromBigEndian<quint32>(journal.constData() + 8) > 0 ||
                 journalOf.endsWith(QLatin1String("new file")),
             "a synced journal that SQLite would play");
    testsupport::writeFile(dbPath(), file);
    testsupport::writeFile(dbPath() + QStringLiteral("-journal"), journal);

    const QString aside = path(QStringLiteral("Controle-logbestand-apart.mdb-journal"));
    {
        std::unique_ptr<ControlStore> store;
        try {
            store = openAt(dbPath());
        } catch (const StoreError &e) {
            QFAIL(qPrintable(e.message() + QLatin1Char('\n') + e.details()));
        }
        if (played) {
            QCOMPARE(store->Notices(), QStringList());
        } else {
            QCOMPARE(store->Notices().size(), 1);
            const QString notice = store->Notices()[0];
            QVERIFY2(notice.contains(QStringLiteral("niet bij dit bestand hoort")), qPrintable(notice));
            QVERIFY2(notice.contains(QDir::toNativeSeparators(aside)), qPrintable(notice));
            QVERIFY2(notice.contains(QStringLiteral("ongewijzigd")), qPrintable(notice));
            // As the notice says: opened as it was.
            QCOMPARE(testsupport::readFile(dbPath()), file);
        }
    }
    QVERIFY(!QFile::exists(dbPath() + QStringLiteral("-journal")));
    QCOMPARE(QFile::exists(aside), !played);
    if (!played)
        QCOMPARE(testsupport::readFile(aside), journal);
    QCOMPARE(testsupport::queryTexts(dbPath(), Rows).value(0).toUtf8(), expected);
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_JournalFit::refusalAfterAnUndoneSaveSaysSo_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("withJournal");
    QTest::newRow("a table of another program, an interrupted save beside it") << "table" << true;
    QTest::newRow("a table of another program") << "table" << false;
    QTest::newRow("a damaged index, an interrupted save beside it") << "damaged" << true;
    QTest::newRow("a damaged index") << "damaged" << false;
}

// A file that SQLite first rolls back from its own journal and that is then refused is not "niet
// gewijzigd": the refusal says the interrupted save was undone, and that is all that changed.
void tst_JournalFit::refusalAfterAnUndoneSaveSaysSo()
{
    QFETCH(QString, refused);
    QFETCH(bool, withJournal);
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        // Another program's: the controls in a table of its own, controle a view of them.
        const bool table = refused == QLatin1String("table");
        QString create = testsupport::controlTable();
        if (table)
            create.replace(QStringLiteral("TABLE controle"), QStringLiteral("TABLE eigen"));
        execRaw(db, create);
        if (table)
            execRaw(db, QStringLiteral("CREATE VIEW controle AS SELECT * FROM eigen"));
        const QString rows = table ? QStringLiteral("eigen") : QStringLiteral("controle");
        execRaw(db, QStringLiteral("CREATE INDEX ringen ON %1 (chipring)").arg(rows));
        for (int i = 0; i < 200; ++i)
            execRaw(db,
                    testsupport::controlInsert(ControlOf(code(QStringLiteral("A"), i), QStringLiteral("12")))
                        .replace(QStringLiteral("INTO controle"), QStringLiteral("INTO ") + rows));
        execRaw(db, QStringLiteral("CREATE TABLE ander (x)"));
        sqlite3_close(db);
    }
    if (refused == QLatin1String("damaged")) {
        // The index's keys no longer those of the rows: integrity_check finds it, a read does not.
        const int root =
            testsupport::queryTexts(dbPath(), QStringLiteral("SELECT rootpage FROM sqlite_master "
                                                             "WHERE name = 'ringen'"))
                .value(0)
                .toInt();
        QByteArray bytes = testsupport::readFile(dbPath());
        const int pageSize = qFromBigEndian<quint16>(bytes.constData() + 16);
        const qsizetype at =
            bytes.indexOf(code(QStringLiteral("A"), 7).toLatin1(), qsizetype(root - 1) * pageSize);
        QVERIFY(at > 0);
        bytes[at + 1] = 'Z';
        testsupport::writeFile(dbPath(), bytes);
        QVERIFY(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")) !=
                QStringList{"ok"});
    }
    const QByteArray before = testsupport::readFile(dbPath());
    if (withJournal) {
        // An older build's save, cut after it wrote the file: the file's own, played back at the opening.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath()).constData(), &db), SQLITE_OK);
        execRaw(db, QStringLiteral("BEGIN IMMEDIATE"));
        execRaw(db, QStringLiteral("PRAGMA application_id = 0"));
        execRaw(db, QStringLiteral("INSERT INTO ander VALUES (zeroblob(20000))"));
        QByteArray written, journal;
        g_beforeJournalRemoval = [&](const QByteArray &synced) {
            written = testsupport::readFile(dbPath());
            journal = synced;
        };
        execRaw(db, QStringLiteral("COMMIT"));
        sqlite3_close(db);
        QVERIFY(written != before);
        testsupport::writeFile(dbPath(), written);
        testsupport::writeFile(dbPath() + QStringLiteral("-journal"), journal);
    }
    try {
        openAt(dbPath());
        QFAIL("the file opened");
    } catch (const StoreError &e) {
        const QString message = e.message();
        const QString undone =
            QStringLiteral("Een onderbroken opslag is eerst ongedaan gemaakt met het logbestand "
                           "dat ernaast lag; verder is het bestand niet gewijzigd.");
        QVERIFY2(message.contains(refused == QLatin1String("table") ? QStringLiteral("geen gewone tabel")
                                                                    : QStringLiteral("beschadigd")),
                 qPrintable(message));
        QCOMPARE(message.contains(undone), withJournal);
        QCOMPARE(message.contains(QStringLiteral("het bestand is niet gewijzigd."), Qt::CaseInsensitive) &&
                     !message.contains(undone),
                 !withJournal);
    }
    // What the message says: the file as it was before the interrupted save.
    QVERIFY(!QFile::exists(dbPath() + QStringLiteral("-journal")));
    QCOMPARE(testsupport::readFile(dbPath()), before);
}

// The journal is judged, and set aside, while the program holds the file's write lock: reading the file
// for it keeps the lock, so that no other program can begin a save in between.
void tst_JournalFit::judgedUnderTheWritersLock()
{
    const QString other = path(QStringLiteral("other.mdb"));
    saveAt(dbPath(), QStringLiteral("A"), 3);
    saveAt(other, QStringLiteral("O"), 3);
    const QByteArray journal = cutSave(other, QStringLiteral("P")).journal;
    testsupport::writeFile(dbPath() + QStringLiteral("-journal"), journal);
    const QByteArray file = testsupport::readFile(dbPath());
    {
        const dbfile::WriterHold hold(dbPath());
        QVERIFY(hold.Taken());
        QCOMPARE(hold.Head(dbfile::LargestPage), file.left(dbfile::LargestPage));
        QString why;
        QCOMPARE(dbfile::HotJournalFitOf(hold.Head(dbfile::LargestPage), QFileInfo(dbPath()).size(), dbPath(),
                                         &why),
                 dbfile::JournalFit::Foreign);
        QVERIFY(!why.isEmpty());
        // Another program's save waits for the lock as long as it would (its busy timeout), then gives up.
        QProcess locker;
        locker.start(testsupport::helperProgram(QStringLiteral("dblocker")), {dbPath(), QStringLiteral("0")});
        QVERIFY(locker.waitForFinished(60000));
        QCOMPARE(locker.readAllStandardOutput(), QByteArray());
        QCOMPARE(locker.exitCode(), 1);
    }
    QCOMPARE(testsupport::readFile(dbPath() + QStringLiteral("-journal")), journal);
}

QTEST_GUILESS_MAIN(tst_JournalFit)
#include "tst_journalfit.moc"
