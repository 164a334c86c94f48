/*
 * Runs the store against database files in a temporary folder and judges it by what lies on disk
 * afterwards, read through plain SQLite handles, byte comparison or hashes. A test first brings a
 * file into some state, such as killed in mid-write, in WAL mode, damaged, made by another program
 * or replaced while open. It then opens a ControlStore on it, saves rings, and checks the rows,
 * the companion files, the rescue files and the text of the error thrown. The stores share one
 * artificial clock that moves on with each reading, so dates and the order of saves can be
 * foretold. The last tests add the till roll and compare it with the file at a second start. Three
 * SQLite VFS wrappers, installed as the default for the length of a test, let it watch or disturb
 * steps inside a commit or a rescue.
 */
#include "store/controlstore.h"

#include "codes/fieldtext.h"
#include "store/backup.h"
#include "store/opening.h"
#include "store/schema.h"
#include "store/tillroll.h"

#include "testsupport.h"

#include <QProcess>
#include <QSet>
#include <QSqlQueryModel>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Controle.mdb as clubs treat it: one file they copy, restore and keep on a stick, in whatever state
// SQLite or another program left it, with whatever table another program made.
class tst_StoreFiles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function and around each row of its data, so
    // no row sees a file, a rescue or a clock left by the row before.
    void init();
    void cleanup();

    // files and their states
    void copyAloneHoldsEveryControl();
    void restoredCopyIsWhatOpens();
    void worksWhereSharedMemoryCannotBe();
    void journalOfAnotherStateIsSetAside();
    void journalJudgedByWhatMadeIt_data();
    void journalJudgedByWhatMadeIt();
    void recoveredFilesOpenWhole_data();
    void recoveredFilesOpenWhole();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void fileGoneDuringRegistration_data();
    void fileGoneDuringRegistration();
    void commitSurvivesPowerCut();
    void backupCopiesAreWhole();
    void reservekopieKeepsWhatItMade_data();
    void reservekopieKeepsWhatItMade();
    void heldByAnotherProgram_data();
    void heldByAnotherProgram();
    void copyPutBackDuringRegistration();
    void replacementSeenInsideTheSave_data();
    void replacementSeenInsideTheSave();
    void symbolicLinkAtStartUp_data();
    void sessionAccountedFor_data();
    void sessionAccountedFor();
    void symbolicLinkAtStartUp();

    // schemas
    void schemasItCannotTrust_data();
    void schemasItCannotTrust();
    void olderFileGetsCodeFormColumns_data();
    void olderFileGetsCodeFormColumns();
    void columnTableWithOneMore_data();
    void columnTableWithOneMore();
    void olderSummaryIsCountedAgain();
    void refusedWalFileIsUnchanged();
    void usersOwnObjectsStay();
    void swallowedSaveIsAFailure();
    void eraseLeavesNoJournal();

    // the till roll
    void reconciledAtStartAfterACopyPutBack_data();
    void reconciledAtStartAfterACopyPutBack();
    void wissenOnTheRollIsNotMissed();
    void accidentsKeepEveryBeepedRing_data();
    void accidentsKeepEveryBeepedRing();
    void lockOfAnotherProgramIsInUse();
    void leftoverRescuePartIsRemoved();

private:
    // Both openStoreWithRoll and accountFor use this folder: the store writes its roll there, and
    // accountFor reads the roll directly when the store refuses the file. The two have to name the
    // same place, or that second way would find nothing.
    QString rollDir() const { return m_dir->filePath(QStringLiteral("appdata/Tessaro")); }
    std::unique_ptr<ControlStore> openStoreWithRoll();
    // Which of codes are in Controle.mdb, in a rescue beside it, or only on the roll (told at the next
    // start).
    void accountFor(const QStringList &beeped, const QString &trial);
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    std::unique_ptr<ControlStore> openStore();
    // Club 12 is the default because insertRaw writes its rows for club 12 too. A count for that
    // club therefore covers raw rows and saved ones together, as in recoveredFilesOpenWhole, where
    // 60 raw controls and one save make 61.
    void save(ControlStore &store, const QString &code, const QString &club = QStringLiteral("12"));
    QStringList companions() const;
    // A database in WAL mode whose n controls lie in its -wal only, as an older build or another tool
    // leaves it when it is stopped; copied beside the program as Controle.mdb and Controle.mdb-wal.
    // With checkpointPageOne, page 1 of the file is the checkpointed one (a checkpoint killed after
    // its first page).
    void makeWalFile(int n, bool checkpointPageOne = false);
    // An interrupted rollback-journal writer: Controle.mdb and its hot -journal as a kill leaves them,
    // over a file of n committed controls.
    void makeHotJournal(int n);
    // A writer killed inside a large change of the file state: state's content and its hot journal as
    // the kill leaves them, in killed.db and killed.db-journal. With pageOneFirst the writer begins as
    // every write of the program does.
    void killWriter(const QString &state, bool pageOneFirst);

    std::unique_ptr<QTemporaryDir> m_dir;
    // Each reading by a store moves this clock one second on, and stores opened one after another
    // in a test go on from where the last one stopped. Tests also push it by hand, for example a
    // whole day to make a control later than the copy of it on the stick.
    QDateTime m_now;
};

namespace {

// Opens a connection that has nothing to do with the store, to play another program or an older
// build. SQLite creates the file when it does not exist, so this also starts new databases. The
// caller owns the handle and has to close it. A failure ends the whole test run, because qFatal
// does not return.
sqlite3 *openRaw(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(path));
    return db;
}

// Runs every statement in sql, separated by semicolons, which the schema rows rely on when they
// give a table and a trigger in one text. The error text is not freed, since qFatal ends the
// program right after printing it.
void execRaw(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("%s: %s", sql, error);
}

// Writes n controls whose codes are the numbers from first on, as eight capital hex digits: first
// 1 and n 3 give 00000001 to 00000003. Without a transaction around the call each insert is a
// commit of its own. In WAL mode that appends frames for each row, and in a rollback-journal file
// it raises the change counter once per row.
void insertRaw(sqlite3 *db, int first, int n)
{
    for (int i = first; i < first + n; ++i) {
        const QByteArray sql =
            testsupport::controlInsert(
                {.chipring = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(),
                 .tauris = "T",
                 .tipes = "P",
                 .club = "12",
                 .datum = "21/12/2026 10:00:00"})
                .toLatin1();
        execRaw(db, sql.constData());
    }
}

// A VFS that records which files SQLite removes, and whether it syncs their folder afterwards.
sqlite3_vfs *g_realVfs = nullptr;
// SQLite keeps a pointer to a registered VFS, not a copy, so the wrappers have to be objects that
// outlive their registration. Each is filled from the real VFS by assignment, and then one
// function pointer and the name are changed.
sqlite3_vfs g_recordingVfs;
QList<std::pair<QString, int>> g_removals;

// Notes the name and SQLite's request to sync the folder, then lets the real VFS do the removal.
// The call goes through g_realVfs with g_realVfs as its first argument, so the file system behaves
// as it would without the wrapper.
int recordRemoval(sqlite3_vfs *, const char *path, int syncFolder)
{
    g_removals.append({QFile::decodeName(path), syncFolder});
    return g_realVfs->xDelete(g_realVfs, path, syncFolder);
}

// A VFS whose removal of a journal first runs g_beforeJournalRemoval: the last moment of a commit.
sqlite3_vfs g_momentVfs;
// Runs once: removeAtMoment empties it before calling it. A test can therefore look afterwards
// whether it is empty, and so know that the moment really came.
std::function<void()> g_beforeJournalRemoval;

int removeAtMoment(sqlite3_vfs *, const char *path, int syncFolder)
{
    // In rollback-journal mode the removal of the journal is what makes a commit final, so code
    // run here acts after the pages are written and before the commit stands. The exchange empties
    // the function first, so that a further journal removal, even one caused by the function
    // itself, does not run it again.
    if (g_beforeJournalRemoval && QByteArray(path).endsWith("-journal"))
        std::exchange(g_beforeJournalRemoval, {})();
    return g_realVfs->xDelete(g_realVfs, path, syncFolder);
}

// QFile::copy refuses to write over an existing file, hence the removal first; it may fail when
// there is nothing to remove, and its result is not looked at. The target becomes a new file.
// Tests that put another file's content under a running store write over the same file with
// testsupport::writeFile instead, which is a different event for an open connection.
bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

void tst_StoreFiles::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Expected values in the tests are written out from this moment: the date 21/12/2026 on saved
    // controls, and the copy name with 14.35.10 in it. Changing it means changing those texts too.
    m_now = QDateTime(QDate(2026, 12, 21), QTime(14, 35, 10));
}

void tst_StoreFiles::cleanup()
{
    m_dir.reset();
}

// The clock is moved before it is returned, so the first reading after init is 14:35:11. When the
// file is refused, OpenControlDatabase throws out of this function and the half-opened store is
// destroyed with it; the tests of refused files rely on that to compare the file afterwards with
// no store on it.
std::unique_ptr<ControlStore> tst_StoreFiles::openStore()
{
    auto store = std::make_unique<ControlStore>([this] {
        m_now = m_now.addSecs(1);
        return m_now;
    });
    store->OpenControlDatabase(m_dir->path());
    return store;
}

// Same clock and same folder as openStore, but the roll is named before the database is opened.
// Calling this a second time in a test plays the next start of the program, with the roll of the
// earlier one still there.
std::unique_ptr<ControlStore> tst_StoreFiles::openStoreWithRoll()
{
    auto store = std::make_unique<ControlStore>([this] {
        m_now = m_now.addSecs(1);
        return m_now;
    });
    store->UseTillRoll(rollDir());
    store->OpenControlDatabase(m_dir->path());
    return store;
}

// Saves one ring as a registration does, with the club's set opened afresh each time. No date is
// given: the stored control carries the date of the test's clock. A second save of the same code
// and club updates its row, so saving 00000001, 00000002, 00000001 and 00000003 leaves three
// controls.
void tst_StoreFiles::save(ControlStore &store, const QString &code, const QString &club)
{
    ClubSet set = store.OpenClubControls(club);
    store.SaveControl(set, {.chipring = code, .tauris = code, .tipes = code, .club = club});
}

// Lists what SQLite may leave beside the database, such as a -journal, -wal or -shm file. Folders
// are left out, and so is a journal the store has set aside, since
// Controle-logbestand-apart.mdb-journal does not begin with Controle.mdb-.
QStringList tst_StoreFiles::companions() const
{
    return QDir(m_dir->path()).entryList({QStringLiteral("Controle.mdb-*")}, QDir::Files | QDir::Hidden);
}

// Builds the state in source.db and copies it, so Controle.mdb looks like a file whose writer is
// gone. The checks inside this helper return from the helper only; a caller has to ask
// QTest::currentTestFailed before it goes on.
void tst_StoreFiles::makeWalFile(int n, bool checkpointPageOne)
{
    const QString source = m_dir->filePath(QStringLiteral("source.db"));
    sqlite3 *db = openRaw(source);
    execRaw(db, "PRAGMA journal_mode=WAL");
    // By default SQLite moves the WAL into the database file once it has grown enough. That would
    // take controls out of the -wal and spoil the state wanted here, so it is turned off.
    execRaw(db, "PRAGMA wal_autocheckpoint=0");
    execRaw(db, testsupport::controlTable().toUtf8().constData());
    execRaw(db, "PRAGMA wal_checkpoint(TRUNCATE)"); // the table in the file, the controls in the WAL
    insertRaw(db, 1, n);
    // Both copies are taken while the connection is still open. Closing the last connection would
    // fold the WAL into the file and delete it, leaving nothing to recover.
    QVERIFY(copyFile(source, dbPath()));
    QVERIFY(copyFile(source + QStringLiteral("-wal"), dbPath() + QStringLiteral("-wal")));
    if (checkpointPageOne) {
        // Writes the whole WAL into source.db, of which only page 1 is then used. The copy under
        // Controle.mdb keeps its other old pages and its complete -wal, so its first page
        // announces a larger database than the file holds and the missing pages can come from the
        // WAL alone.
        execRaw(db, "PRAGMA wal_checkpoint(FULL)");
        const QByteArray whole = testsupport::readFile(source);
        QByteArray spliced = testsupport::readFile(dbPath());
        QVERIFY(whole.size() > spliced.size()); // the checkpoint grows the file
        // Page 1 is the first 4096 bytes, at SQLite's default page size. Replacing the same number
        // of bytes keeps the short length of the file, and it is the mismatch between that length
        // and the new header that makes the state.
        spliced.replace(0, 4096, whole.left(4096));
        testsupport::writeFile(dbPath(), spliced);
    }
    sqlite3_close(db);
}

// Leaves Controle.mdb with half of an uncommitted change in it and the journal that can undo it.
// After recovery the file must hold the n committed controls again. As in makeWalFile, a failed
// check returns from here only, so callers ask whether the test has failed.
void tst_StoreFiles::makeHotJournal(int n)
{
    const QString source = m_dir->filePath(QStringLiteral("source.db"));
    sqlite3 *db = openRaw(source);
    execRaw(db, "PRAGMA journal_mode=DELETE");
    execRaw(db, testsupport::controlTable().toUtf8().constData());
    execRaw(db, "BEGIN");
    insertRaw(db, 1, n);
    execRaw(db, "COMMIT");
    // A small cache makes SQLite write changed pages into the file before the commit.
    execRaw(db, "PRAGMA cache_size=2");
    execRaw(db, "BEGIN");
    // As every write of the program: page 1 first.
    execRaw(db, "PRAGMA application_id = 0");
    execRaw(db, "DELETE FROM controle");
    // Deleting n rows and inserting twice as many touches far more pages than the cache of two can
    // hold, so SQLite has to sync the journal and write changed pages to the file before any
    // commit. The codes start at 100000, which is 000186A0, so they cannot be mistaken for the
    // committed ones.
    insertRaw(db, 100000, 2 * n);
    QVERIFY(QFile::exists(source + QStringLiteral("-journal")));
    // The two files are copied in the middle of the transaction, just as a kill would leave them.
    // Nobody holds a lock on the copies, so SQLite takes the copied journal for a hot one. The
    // rollback afterwards concerns source.db alone.
    QVERIFY(copyFile(source, dbPath()));
    QVERIFY(copyFile(source + QStringLiteral("-journal"), dbPath() + QStringLiteral("-journal")));
    execRaw(db, "ROLLBACK");
    sqlite3_close(db);
}

// Works on a copy of state, so the given file stays as it was and can serve as the expected
// content later. The caller decides which database ends up beside killed.db-journal, and that
// pairing is what journalJudgedByWhatMadeIt is about.
void tst_StoreFiles::killWriter(const QString &state, bool pageOneFirst)
{
    const QString work = m_dir->filePath(QStringLiteral("work.db"));
    const QString killed = m_dir->filePath(QStringLiteral("killed.db"));
    QVERIFY(copyFile(state, work));
    sqlite3 *db = openRaw(work);
    execRaw(db, "PRAGMA cache_size=2");
    execRaw(db, "BEGIN IMMEDIATE");
    if (pageOneFirst) {
        // Writing back the number the file already has changes no content, but it makes page 1
        // part of the transaction. Its original then stands in the journal, and with it the
        // application id of the file the journal belongs to. Without this step the journal holds
        // no page 1.
        const QString id = testsupport::queryTexts(state, QStringLiteral("PRAGMA application_id")).value(0);
        execRaw(db, QStringLiteral("PRAGMA application_id = %1").arg(id).toLatin1().constData());
    }
    // As long as it was: no page moves, page 1 stays as it is.
    execRaw(db, "UPDATE controle SET Tauris = substr('ZZZZZZZZZZZZZZZZ', 1, length(Tauris))");
    // A rollback journal begins with a header of 28 bytes in which bytes 8 to 11 give the number
    // of page records, high byte first. SQLite fills that number in when it syncs the journal, so
    // a value above zero shows that the change has reached the file. The length is tested first so
    // that the four bytes are certain to exist.
    const QByteArray journal = testsupport::readFile(work + QStringLiteral("-journal"));
    QVERIFY2(journal.size() > 28 && qFromBigEndian<quint32>(journal.constData() + 8) > 0,
             "the change spilled into the file, with a synced journal");
    QVERIFY(copyFile(work, killed));
    QVERIFY(copyFile(work + QStringLiteral("-journal"), killed + QStringLiteral("-journal")));
    execRaw(db, "ROLLBACK");
    sqlite3_close(db);
}

// ---- files and their states

void tst_StoreFiles::copyAloneHoldsEveryControl()
{
    // The store stays open throughout, because the copy is made by a user who does not close the
    // program. After the saves with i 9, 19, 29, 39 and 49 the folder must hold no companion file,
    // and the copy must count 10, 20, 30, 40 and 50 controls. A row that still lay in a -wal would
    // be lacking in such a copy.
    auto store = openStore();
    const QString copy = m_dir->filePath(QStringLiteral("stick.mdb"));
    for (int i = 0; i < 50; ++i) {
        save(*store, QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
        // Between two rings, a copy of the file alone is the whole database.
        if (i % 10 == 9) {
            QCOMPARE(companions(), QStringList());
            QVERIFY(copyFile(dbPath(), copy));
            QCOMPARE(testsupport::queryTexts(copy, QStringLiteral("SELECT count(*) FROM controle")),
                     QStringList{QString::number(i + 1)});
        }
    }
    store.reset();
    QCOMPARE(companions(), QStringList());
}

void tst_StoreFiles::restoredCopyIsWhatOpens()
{
    const QString backup = m_dir->filePath(QStringLiteral("backup.mdb"));
    {
        auto store = openStore();
        for (int i = 0; i < 3; ++i)
            save(*store, QStringLiteral("B000000%1").arg(i));
    }
    QVERIFY(copyFile(dbPath(), backup));
    {
        // A hundred more saves, so the file grows well past the copy that is put back next. If the
        // store left a journal or WAL behind when it closes, SQLite could play its pages into the
        // older file at the next opening, and the count of 3 below would no longer hold.
        auto store = openStore();
        for (int i = 0; i < 100; ++i)
            save(*store, QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
    }
    QVERIFY(copyFile(backup, dbPath())); // put back while the program is closed
    auto store = openStore();
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 3);
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"B0000000", "B0000001", "B0000002"}));
}

void tst_StoreFiles::worksWhereSharedMemoryCannotBe()
{
    // A network share gives no shared memory; a folder in the -shm file's place stands in for it.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Controle.mdb-shm")));
    // WAL mode with shared memory has to open this name as a file, which a folder prevents. The
    // ring can be stored and read back here as long as the store's way of journalling does not
    // depend on it.
    auto store = openStore();
    save(*store, QStringLiteral("0123ABCD"));
    store.reset();
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle")),
             QStringList{"0123ABCD"});
}

void tst_StoreFiles::journalOfAnotherStateIsSetAside()
{
    // A desk killed inside a save left its journal; the stick's older copy was then put back.
    const QString stick = m_dir->filePath(QStringLiteral("stick.mdb"));
    {
        // The stick's copy is made without the store and holds 130 controls, against the 300 of
        // the database the journal comes from. The two counts tell below which file won.
        sqlite3 *db = openRaw(stick);
        execRaw(db, testsupport::controlTable().toUtf8().constData());
        insertRaw(db, 1, 130);
        sqlite3_close(db);
    }
    // This also makes a Controle.mdb, which is replaced further on; what the test keeps from it is
    // the journal lying beside that name.
    makeHotJournal(300);
    if (QTest::currentTestFailed())
        return;
    const QByteArray journal = testsupport::readFile(dbPath() + QStringLiteral("-journal"));
    // Only the database is replaced, the journal stays. Rolled back into this file, it would write
    // pages of the 300-control database over the stick's 130 controls, which is what the integrity
    // check at the end would show.
    QVERIFY(copyFile(stick, dbPath()));
    {
        auto store = openStore();
        const QString aside = m_dir->filePath(QStringLiteral("Controle-logbestand-apart.mdb-journal"));
        QCOMPARE(store->Notices().size(), 1);
        QVERIFY2(store->Notices()[0].contains(QDir::toNativeSeparators(aside)),
                 qPrintable(store->Notices()[0]));
        // The journal is moved with its bytes intact, not deleted, and the user is told its new
        // name. It may still be wanted if the database it belongs to turns up.
        QCOMPARE(testsupport::readFile(aside), journal);
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 130);
    }
    QCOMPARE(companions(), QStringList());
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{"130"});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::journalJudgedByWhatMadeIt_data()
{
    // The state column names the file in which the writer was killed, and putBack names what lies
    // under Controle.mdb when that writer's journal is placed beside it. The journal should be
    // used only where both are the same database, which is the last row.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("pageOneFirst");
    QTest::addColumn<QString>("putBack");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("a writer killed before it touched page 1, the stick's copy put back")
        << "changed" << false << "stick" << true;
    QTest::newRow("one Reservekopie copy's journal, another copy put back")
        << "copy" << true << "later copy" << true;
    QTest::newRow("the file's own journal") << "file" << true << "killed" << false;
}

// Makes several databases that resemble one another closely, kills a writer in one of them and
// pairs its journal with another or with its own. The store then has to tell from the files
// whether the journal may be played back, and either way the content must come out as it was
// before the killed change.
void tst_StoreFiles::journalJudgedByWhatMadeIt()
{
    QFETCH(QString, state);
    QFETCH(bool, pageOneFirst);
    QFETCH(QString, putBack);
    QFETCH(bool, setAside);
    const QString stick = m_dir->filePath(QStringLiteral("stick.mdb"));
    const QString folder = m_dir->filePath(QStringLiteral("Reservekopie"));
    QString copy, laterCopy;
    {
        auto store = openStore();
        QList<Control> rows;
        for (int i = 0; i < 3000; ++i)
            rows << ControlOf(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(),
                              QStringLiteral("12"));
        store->AddControls(rows);
        // The first copy holds 3000 controls. After fifty more saves come the later copy and the
        // stick's copy, both with 3050. The stick's copy is a plain file copy and so has the same
        // identity as Controle.mdb, while the copies from MakeCopy get one of their own.
        copy = backup::MakeCopy(dbPath(), folder, m_now).path;
        for (int i = 0; i < 50; ++i)
            save(*store, QStringLiteral("B%1").arg(i, 7, 10, QLatin1Char('0')));
        laterCopy = backup::MakeCopy(dbPath(), folder, m_now.addSecs(60)).path;
        QVERIFY(copyFile(dbPath(), stick));
    }
    QVERIFY(!copy.isEmpty() && !laterCopy.isEmpty());
    // Every copy is a file of its own, whatever its change counter.
    const QStringList ids{
        testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA application_id")).value(0),
        testsupport::queryTexts(copy, QStringLiteral("PRAGMA application_id")).value(0),
        testsupport::queryTexts(laterCopy, QStringLiteral("PRAGMA application_id")).value(0)};
    // Three different numbers, none of them zero, so a journal that contains page 1 can be matched
    // to the one file it came from. Zero is what SQLite gives a database in which no id was ever
    // set, and would tell nothing.
    QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    QVERIFY(!ids.contains(QStringLiteral("0")));
    if (state == QLatin1String("changed")) {
        // The file changed since the stick's copy, with the same number of pages.
        sqlite3 *db = openRaw(dbPath());
        execRaw(
            db,
            "UPDATE controle SET tipes = substr('YYYYYYYYYYYYYYYY', 1, length(tipes)) WHERE rowid <= 300");
        sqlite3_close(db);
        // A journal's header records how many pages the database had. With equal sizes that number
        // fits both files, so it cannot be what decides in this row.
        QCOMPARE(QFileInfo(dbPath()).size(), QFileInfo(stick).size());
    }
    killWriter(state == QLatin1String("copy") ? copy : dbPath(), pageOneFirst);
    if (QTest::currentTestFailed())
        return;
    const QString killed = m_dir->filePath(QStringLiteral("killed.db"));
    // Chooses the file whose content is expected at the end. In the row of the file's own journal
    // that is Controle.mdb as it is now, before the killed version is laid over it, because
    // playing the journal back has to undo the killed change completely.
    const QString before = putBack == QLatin1String("stick")        ? stick
                           : putBack == QLatin1String("later copy") ? laterCopy
                           : state == QLatin1String("copy")         ? copy
                                                                    : dbPath();
    const QString rows = QStringLiteral("SELECT group_concat(chipring || Tauris || tipes) FROM controle");
    // Read before the next lines replace Controle.mdb: in the last row it is that very file that
    // supplies the expected text. The query joins ring code and code forms of all rows into one
    // string, so a single row that was changed or moved makes the comparison fail.
    const QStringList expected = testsupport::queryTexts(before, rows);
    QVERIFY(copyFile(putBack == QLatin1String("killed") ? killed : before, dbPath()));
    QVERIFY(copyFile(killed + QStringLiteral("-journal"), dbPath() + QStringLiteral("-journal")));
    {
        auto store = openStore();
        // Playing back the file's own journal is ordinary recovery and is not reported. Setting a
        // journal aside is, with one notice.
        QCOMPARE(store->Notices().size(), setAside ? 1 : 0);
        if (setAside)
            QVERIFY2(store->Notices()[0].contains(QStringLiteral("apart")), qPrintable(store->Notices()[0]));
    }
    QCOMPARE(companions(), QStringList());
    QCOMPARE(QFile::exists(m_dir->filePath(QStringLiteral("Controle-logbestand-apart.mdb-journal"))),
             setAside);
    // The file holds what it held: the put-back copy as it was, or the file before the killed change.
    QCOMPARE(testsupport::queryTexts(dbPath(), rows), expected);
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::recoveredFilesOpenWhole_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("controls");
    // The 600 controls of the checkpoint row make the database grow by more than its first page,
    // which makeWalFile checks. The other two rows need only enough rows for their state.
    QTest::newRow("WAL file, controls in its -wal only") << "wal" << 60;
    QTest::newRow("checkpoint killed after page 1") << "checkpoint" << 600;
    QTest::newRow("writer killed with a hot journal") << "journal" << 300;
}

// Three kinds of interrupted writing, one outcome: the controls are all there, nothing is reported
// to the user, and the store can save at once. The extra ring FFFFFFFF makes the last count one
// higher, for example 61 for the 60 controls of the WAL row.
void tst_StoreFiles::recoveredFilesOpenWhole()
{
    QFETCH(QString, state);
    QFETCH(int, controls);
    if (state == QLatin1String("journal"))
        makeHotJournal(controls);
    else
        makeWalFile(controls, state == QLatin1String("checkpoint"));
    if (QTest::currentTestFailed())
        return;
    {
        auto store = openStore();
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), controls);
        QCOMPARE(store->Notices(), QStringList());
        save(*store, QStringLiteral("FFFFFFFF"));
    }
    QCOMPARE(companions(), QStringList());
    // The journal mode WAL is recorded in the database file itself, so this connection would read
    // wal if the store had left it. Reading delete shows that the file was converted for good,
    // which copying the file alone depends on.
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA journal_mode")), QStringList{"delete"});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{QString::number(controls + 1)});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::damagedFilesAreRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause");
    QTest::newRow("one flipped byte in the -wal") << "flip"
                                                  << "beschadigd";
    QTest::newRow("garbage -wal") << "garbage"
                                  << "beschadigd";
    QTest::newRow("file cut short") << "cut"
                                    << "afgekapt";
    QTest::newRow("one byte changed in a page") << "page"
                                                << "beschadigd";
    QTest::newRow("folder of that name") << "folder"
                                         << "geen gewoon bestand";
#ifdef Q_OS_UNIX
    QTest::newRow("FIFO of that name") << "fifo"
                                       << "geen gewoon bestand";
    QTest::newRow("a second name (hard link)") << "link"
                                               << "harde koppeling";
#endif
}

// Each row makes one kind of damage, then the opening must throw with the cause and the path in
// its message and leave the files as they were. A file that was changed while it was being refused
// could make a later attempt at saving its content harder.
void tst_StoreFiles::damagedFilesAreRefused()
{
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    const QString wal = dbPath() + QStringLiteral("-wal");
    if (damage == QLatin1String("flip") || damage == QLatin1String("garbage")) {
        makeWalFile(60);
        QByteArray bytes = testsupport::readFile(wal);
        if (damage == QLatin1String("flip")) {
            // A WAL file starts with a header of 32 bytes, and each frame is a header of 24 bytes
            // and a page of 4096. The fifth frame therefore starts at 32 + 4 * 4120 = 16512, and
            // the bit turned over is in byte 16512 + 24 + 2000 = 18536. SQLite itself stops at the
            // first frame whose checksum is wrong and drops that frame and the later ones without
            // an error, so the store has to notice the loss.
            const qsizetype frame = 32 + 4 * (24 + 4096); // in the fifth frame's page
            bytes[frame + 24 + 2000] = char(bytes[frame + 24 + 2000] ^ 0x10);
        } else {
            // Fills the file with a pattern that is the same in each run, at the old length, so
            // neither the header nor a frame is readable any more.
            for (qsizetype i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919) & 0xFF);
        }
        testsupport::writeFile(wal, bytes);
    } else if (damage == QLatin1String("cut")) {
        {
            auto store = openStore();
            QList<Control> rows;
            for (int i = 0; i < 2000; ++i) {
                const QString code = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
                rows.append({.chipring = code,
                             .tauris = code,
                             .tipes = code,
                             .club = QStringLiteral("12"),
                             .datum = QStringLiteral("21/12/2026 10:00:00")});
            }
            // The 2000 rows go in with one call and make a file of many pages. Half of it is then
            // cut off while the header still states the full number of pages.
            store->AddControls(rows);
        }
        QByteArray bytes = testsupport::readFile(dbPath());
        testsupport::writeFile(dbPath(), bytes.left(bytes.size() / 2));
    } else if (damage == QLatin1String("page")) {
        {
            auto store = openStore();
            for (int i = 0; i < 200; ++i)
                save(*store, QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper());
        }
        // A ring code in the table's page no longer matches its index entry.
        QByteArray bytes = testsupport::readFile(dbPath());
        // The codes run in hex from 00000000 to 000000C7, so 000000A7 is among them. Changing the
        // last of its eight characters makes it 000000A8: the record keeps its length and the page
        // can still be read, and the damage shows only when table and index are compared.
        const qsizetype at = bytes.indexOf("000000A7");
        QVERIFY(at > 0);
        bytes[at + 7] = '8';
        testsupport::writeFile(dbPath(), bytes);
    } else if (damage == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("Controle.mdb")));
    } else if (damage == QLatin1String("link")) {
        // The temporary store creates the database and is destroyed at the end of this statement,
        // so the file is complete and closed before it gets its second name.
        openStore()->FilePath();
#ifdef Q_OS_UNIX
        const QByteArray other = QFile::encodeName(m_dir->filePath(QStringLiteral("Ander.mdb")));
        QCOMPARE(::link(QFile::encodeName(dbPath()).constData(), other.constData()), 0);
#endif
    } else {
#ifdef Q_OS_UNIX
        QCOMPARE(::mkfifo(QFile::encodeName(dbPath()).constData(), 0644), 0);
#endif
    }
    if (QTest::currentTestFailed())
        return;
    // Reading a FIFO would wait for a writer: only regular files are compared.
    auto state = [&] {
        // For a folder or FIFO the state is an empty value both before and after, so for those the
        // check of the file's type at the end of the test has to show that nothing was put in its
        // place.
        return QFileInfo(dbPath()).isFile() ? testsupport::fileHash(dbPath()) + testsupport::fileHash(wal)
                                            : QByteArray();
    };
    const QByteArray before = state();
    try {
        openStore();
        QFAIL("a damaged file must not open");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(cause) && e.message().contains(QDir::toNativeSeparators(dbPath())),
                 qPrintable(e.message()));
    }
    QCOMPARE(state(), before);
    QCOMPARE(QFileInfo(dbPath()).isFile(),
             damage != QLatin1String("folder") && damage != QLatin1String("fifo"));
}

void tst_StoreFiles::fileGoneDuringRegistration_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("deleted") << false;
    QTest::newRow("replaced by another file") << true;
}

// The open connection outlives the file's name: on POSIX a deleted file stays readable for whoever
// has it open. SQLite alone could thus go on storing rings into a file nobody can find again. The
// save has to fail instead, and what was stored before has to be found in a rescue that the
// message names.
void tst_StoreFiles::fileGoneDuringRegistration()
{
    QFETCH(bool, replaced);
#ifndef Q_OS_UNIX
    QSKIP("Windows does not let an open database be deleted or replaced");
#endif
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    save(*store, QStringLiteral("00000002"));
    QVERIFY(QFile::remove(dbPath()));
    if (replaced) {
        // Another store makes a new, empty database under the same name. The path then exists
        // again, so looking for the name is not enough to see that the file is gone. The count of
        // 0 at the end shows that no ring went into the newcomer.
        auto other = std::make_unique<ControlStore>();
        other->OpenDatabaseFile(dbPath());
    }
    try {
        save(*store, QStringLiteral("00000003"));
        QFAIL("a save into a file that is gone must fail");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("verwijderd of vervangen")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("Controle-gered.mdb")), qPrintable(e.message()));
    }
    // What was stored is kept beside, complete; the ring that failed is nowhere.
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"00000001", "00000002"}));
    if (replaced) {
        QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
                 QStringList{"0"});
    }
}

void tst_StoreFiles::commitSurvivesPowerCut()
{
    // The real VFS has to be looked up before the wrapper is registered as the default. Afterwards
    // the same call would return the wrapper, and its removal function would call itself without
    // end.
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_recordingVfs = *g_realVfs;
    g_recordingVfs.zName = "tessaro-recording";
    g_recordingVfs.xDelete = recordRemoval;
    QCOMPARE(sqlite3_vfs_register(&g_recordingVfs, 1), SQLITE_OK);
    // Declared before the store, so it runs after the store is destroyed: the connection is closed
    // while its VFS is still registered.
    const auto unregister = qScopeGuard([] { sqlite3_vfs_unregister(&g_recordingVfs); });
    auto store = openStore();
    // Opening and creating the database remove journals of their own. Clearing the list leaves
    // just what the one save does.
    g_removals.clear();
    save(*store, QStringLiteral("0123ABCD"));
    // The commit's last step is the journal's removal; only a synced folder keeps it removed.
    QCOMPARE(g_removals.size(), 1);
    QCOMPARE(QFileInfo(g_removals[0].first).fileName(), QStringLiteral("Controle.mdb-journal"));
    // One means that SQLite asked for the folder to be synced after the removal, as it does with
    // synchronous set to EXTRA. Without that a power cut could bring the journal's name back, and
    // the next opening would roll back a ring that had already been beeped.
    QCOMPARE(g_removals[0].second, 1);
}

void tst_StoreFiles::backupCopiesAreWhole()
{
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    const QString folder = backup::FolderOf(m_dir->path());
    QVERIFY(backup::ChangedSinceLastCopy(dbPath(), folder));
    backup::Result made;
    std::atomic<bool> stop{false};
    // The copy is made on a second thread while the store of this thread has the file open. The
    // result is read after join, so the two threads do not touch it at the same time. The stop
    // flag is passed but stays false.
    std::thread beside([&] { made = backup::MakeCopy(dbPath(), folder, m_now, &stop); });
    beside.join();
    QVERIFY2(!made.path.isEmpty(), qPrintable(made.problem));
    QCOMPARE(testsupport::queryTexts(made.path, QStringLiteral("SELECT chipring FROM controle")),
             QStringList{"00000001"});
    // The copy counts as up to date until the next save, so the answer goes from true to false and
    // back to true in this test. The first true comes from a folder without any copy.
    QVERIFY(!backup::ChangedSinceLastCopy(dbPath(), folder));
    save(*store, QStringLiteral("00000002"));
    QVERIFY(backup::ChangedSinceLastCopy(dbPath(), folder));
}

void tst_StoreFiles::reservekopieKeepsWhatItMade_data()
{
    QTest::addColumn<int>("minutesApart");
    QTest::addColumn<int>("setBackAfter"); // the clock goes back a day after this many copies; 0: never
    QTest::newRow("a copy a minute") << 1 << 0;
    QTest::newRow("twelve copies in one second") << 0 << 0;
    QTest::newRow("the clock set back a day after eight copies") << 1 << 8;
}

// Makes twelve copies with one save before each, so the copy at index i holds i + 1 controls and
// can be recognised by content whatever its name. Ten have to remain, chosen by the order in which
// they were made. The user's own files must stay, although their names look like those of copies.
void tst_StoreFiles::reservekopieKeepsWhatItMade()
{
    QFETCH(int, minutesApart);
    QFETCH(int, setBackAfter);
    const QString folder = backup::FolderOf(m_dir->path());
    const QDir dir(folder);
    QVERIFY(dir.mkpath(QStringLiteral(".")));
    // The user's own files with names like copies, and what a cut copy left long ago.
    const QStringList users{QStringLiteral("Controle 2020-01-01 10.00.00.mdb"),
                            QStringLiteral("Controle 2030-01-01 10.00.00.mdb")};
    for (const QString &name : users)
        testsupport::writeFile(dir.filePath(name), "notities van de club");
    const QStringList cut{QStringLiteral("Controle 2026-01-01 10.00.00.mdb.deel"),
                          QStringLiteral("Controle 2026-01-01 10.00.00.mdb.deel-journal")};
    for (const QString &name : cut) {
        testsupport::writeFile(dir.filePath(name), "half");
        QFile file(dir.filePath(name));
        // Qt can set a file's time only through an open file. The leftovers are dated one day
        // before the test's clock, so they do not pass for parts that are being written now.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(m_now.addDays(-1), QFileDevice::FileModificationTime));
    }
    auto store = openStore();
    QStringList made;
    QDateTime when = m_now;
    QDateTime newest;
    for (int i = 1; i <= 12; ++i) {
        save(*store, QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
        // Reckoned apart from the store's clock. In the row with the clock set back, copies 1 to 8
        // run from 14:36:10 to 14:43:10 on 21 December, copy 9 is at 14:43:10 on the 20th and copy
        // 12 at 14:46:10 that day. In the row of twelve in one second the time stays 14:35:10.
        when = i == setBackAfter + 1 && setBackAfter > 0 ? when.addDays(-1) : when.addSecs(60 * minutesApart);
        const backup::Result copy = backup::MakeCopy(dbPath(), folder, when);
        QVERIFY2(!copy.path.isEmpty(), qPrintable(copy.problem));
        made << QFileInfo(copy.path).fileName();
        // Told at every copy while the clock stays behind the newest copy made before.
        const bool behind = setBackAfter > 0 && i > setBackAfter;
        // The user's file named for 2030 lies in the folder all the time. That no copy in the
        // first two rows is told its clock is behind shows that such a file is not taken for the
        // newest copy.
        QCOMPARE(copy.clockBehind.isValid(), behind);
        if (!behind)
            newest = when;
        else {
            // Copies 9 to 12 are each compared with copy 8, the newest by time, and not with the
            // copy made just before them. The warning therefore lasts until the clock has passed
            // that moment.
            QCOMPARE(copy.clockBehind, newest);
            const QString text = backup::ClockBehindText(copy);
            QVERIFY2(text.contains(when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))) &&
                         text.contains(copy.clockBehind.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))),
                     qPrintable(text));
        }
    }
    // The ten made last stay, whatever their names say; the newest is one of them.
    for (int i = 0; i < 12; ++i) {
        // The first two copies made must be gone and the last ten there. With the clock set back,
        // copies 9 to 12 have the oldest names of all, and a choice by name would throw away
        // exactly the newest content.
        QCOMPARE(dir.exists(made[i]), i >= 2);
        if (i >= 2)
            QCOMPARE(testsupport::queryTexts(dir.filePath(made[i]),
                                             QStringLiteral("SELECT count(*) FROM controle")),
                     QStringList{QString::number(i + 1)});
    }
    if (minutesApart == 0) // same-second names numbered in the order they were made
        QCOMPARE(made.mid(0, 3), (QStringList{QStringLiteral("Controle 2026-12-21 14.35.10.mdb"),
                                              QStringLiteral("Controle 2026-12-21 14.35.10-2.mdb"),
                                              QStringLiteral("Controle 2026-12-21 14.35.10-3.mdb")}));
    for (const QString &name : users)
        QCOMPARE(testsupport::readFile(dir.filePath(name)), QByteArray("notities van de club"));
    for (const QString &name : cut)
        QVERIFY2(!dir.exists(name), qPrintable(name));
    QVERIFY(!backup::ChangedSinceLastCopy(dbPath(), folder));
}

void tst_StoreFiles::heldByAnotherProgram_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("open without sharing, at start-up") << "exclusive";
    QTest::newRow("shared for reading only, at start-up") << "read";
}

void tst_StoreFiles::heldByAnotherProgram()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows lets a program keep others out of a file");
#else
    QFETCH(QString, how);
    {
        auto store = openStore();
        save(*store, QStringLiteral("00000001"));
    }
    QProcess other;
    other.start(testsupport::helperProgram(QStringLiteral("filelocker")), {dbPath(), how});
    // The helper writes its word once it has the file, so the store is not opened before the file
    // is really held. Closing the helper's input further on lets it end.
    QVERIFY(other.waitForReadyRead(30000));
    QCOMPARE(other.readAll().trimmed(), QByteArray("held"));
    try {
        openStore();
        QFAIL("a file held by another program was used");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("in gebruik door een ander programma")) &&
                     e.message().contains(QStringLiteral("Sluit dat programma")),
                 qPrintable(e.message() + QLatin1Char('|') + e.details()));
    }
    other.closeWriteChannel();
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle")),
             QStringList{"00000001"});
#endif
}

// The stick's content is written into the same file under the running store, so its name and its
// place on disk stay the same and only the content goes back in time. The next save has to see
// this, must not touch the older copy, and has to bring the controls stored so far into a rescue.
void tst_StoreFiles::copyPutBackDuringRegistration()
{
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    save(*store, QStringLiteral("00000002"));
    // Taken after two saves, so the copy lacks the third ring, the ring of club 7 and the update
    // of 00000002. Once the file is written over, those can come only from what the running store
    // still holds.
    const QByteArray stick = testsupport::readFile(dbPath());
    save(*store, QStringLiteral("00000003"));
    save(*store, QStringLiteral("00000001"), QStringLiteral("7"));
    save(*store, QStringLiteral("00000002")); // an update of the copy's row
    // cp stick/Controle.mdb Controle.mdb: the same file, written over.
    testsupport::writeFile(dbPath(), stick);
    try {
        save(*store, QStringLiteral("00000009"));
        QFAIL("a save into a file written over by an older copy must fail");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("overschreven")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("Controle-gered.mdb")), qPrintable(e.message()));
    }
    QCOMPARE(testsupport::readFile(dbPath()), stick);
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("SELECT chipring || '/' || club FROM controle "
                                                            "ORDER BY 1")),
             (QStringList{"00000001/12", "00000001/7", "00000002/12", "00000003/12"}));
    // Controls 00000001, 00000002 and 00000003 of club 12 make three. The summary in the rescue
    // has to agree with its rows, so that the rescue can be used as a Controle.mdb. The failed
    // ring 00000009 is not in it.
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("SELECT n FROM tessaro_clubs WHERE club = '12'")),
             QStringList{"3"});
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::replacementSeenInsideTheSave_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("duringCommit");
    QTest::newRow("another club's file, larger and with a higher counter, between two rings")
        << "other club" << false;
    QTest::newRow("another club's file written over during the commit") << "other club" << true;
    QTest::newRow("the stick's older copy written over during the commit") << "stick" << true;
}

// The other file comes either between two saves or at the last moment of a commit. In the second
// case SQLite has written the ring and reports success, yet the content is gone, so the store has
// to look at the file once more before a save may return.
void tst_StoreFiles::replacementSeenInsideTheSave()
{
    QFETCH(QString, other);
    QFETCH(bool, duringCommit);
    const QString otherFile = m_dir->filePath(QStringLiteral("other.mdb"));
    {
        ControlStore club;
        club.OpenDatabaseFile(otherFile);
        ClubSet set = club.OpenClubControls(QStringLiteral("99"));
        // Four hundred saves, each a commit of its own, give this file more pages and a higher
        // change counter than the one it will replace. A test that only looks for a counter going
        // back, or a file getting shorter, would miss it; the two checks below make sure the file
        // is such a one.
        for (int i = 0; i < 400; ++i)
            club.SaveControl(set, ControlOf(QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0')), set.club));
    }
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    const QByteArray stick = testsupport::readFile(dbPath());
    save(*store, QStringLiteral("00000002"));
    const QByteArray over = other == QLatin1String("stick") ? stick : testsupport::readFile(otherFile);
    if (other != QLatin1String("stick")) {
        QVERIFY(dbfile::SeenOf(otherFile).changeCounter > dbfile::SeenOf(dbPath()).changeCounter);
        QVERIFY(over.size() > QFileInfo(dbPath()).size());
    }
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_momentVfs = *g_realVfs;
    g_momentVfs.zName = "tessaro-moment";
    g_momentVfs.xDelete = removeAtMoment;
    QCOMPARE(sqlite3_vfs_register(&g_momentVfs, 1), SQLITE_OK);
    // The function refers to local variables of the test, so it is emptied here as well, in case a
    // failed check ends the test before it has run.
    const auto unregister = qScopeGuard([] {
        g_beforeJournalRemoval = {};
        sqlite3_vfs_unregister(&g_momentVfs);
    });
    if (duringCommit) {
        // A connection keeps the VFS it was opened with, so the store has to be opened again to
        // pass through the wrapper. This also begins a new session, which is why the rescue then
        // holds 00000003 alone.
        store = openStore(); // through the VFS
        // Set after the opening, because the function runs at the first journal removal it meets
        // and the opening may have one of its own.
        g_beforeJournalRemoval = [&] { testsupport::writeFile(dbPath(), over); };
    } else {
        testsupport::writeFile(dbPath(), over);
    }
    try {
        save(*store, QStringLiteral("00000003"));
        QFAIL("a save into a file written over must not return as stored");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("overschreven")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("Controle-gered.mdb")), qPrintable(e.message()));
    }
    // Empty in each row: either it was never set, or it ran. In the commit rows this proves that
    // the file was really written over inside the save.
    QVERIFY(!g_beforeJournalRemoval);
    // The file written over is left as it was put there.
    QCOMPARE(testsupport::readFile(dbPath()), over);
    // The rescue holds what the program stored since it opened the file, and nothing of the other file.
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    // Between two rings the third save fails before it stores anything, so the rescue has the
    // first two rings. During the commit the store on hand had saved nothing before 00000003, and
    // that ring is rescued even though its save did not return.
    const QStringList session = duringCommit ? QStringList{"00000003"} : QStringList{"00000001", "00000002"};
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             session);
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    QVERIFY(!QFile::exists(rescue + QStringLiteral(".deel")));
}

void tst_StoreFiles::symbolicLinkAtStartUp_data()
{
    QTest::addColumn<bool>("dangling");
    QTest::newRow("a link to a file with a journal of another state beside it") << false;
    QTest::newRow("a link to nothing") << true;
}

// The journal has to be looked for beside the file the link points to, since that is where SQLite
// puts it. With a link to nothing, opening would make a new database in a place the user does not
// expect, perhaps because a stick is not plugged in.
void tst_StoreFiles::symbolicLinkAtStartUp()
{
    QFETCH(bool, dangling);
#ifndef Q_OS_UNIX
    QSKIP("symbolic links are made on POSIX here");
#endif
    const QString target = m_dir->filePath(QStringLiteral("stick/Controle.mdb"));
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("stick")));
    if (!dangling) {
        // Used for its journal only: the journal is moved beside the link's target, and the
        // Controle.mdb that came with it is deleted so that the link can take its name. The target
        // has 30 controls against the 100 of the journal's database.
        makeHotJournal(100);
        if (QTest::currentTestFailed())
            return;
        sqlite3 *db = openRaw(target);
        execRaw(db, testsupport::controlTable().toUtf8().constData());
        insertRaw(db, 1, 30);
        sqlite3_close(db);
        QVERIFY(QFile::rename(dbPath() + QStringLiteral("-journal"), target + QStringLiteral("-journal")));
        QVERIFY(QFile::remove(dbPath()));
    }
    QVERIFY(QFile::link(target, dbPath()));
    if (dangling) {
        try {
            openStore();
            QFAIL("a link to nothing must be refused");
        } catch (const ForeignFileError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("koppeling")), qPrintable(e.message()));
        }
        QVERIFY(!QFile::exists(target));
        return;
    }
    {
        auto store = openStore();
        // The store gives the target's path, not the link's. The set-aside journal is then found
        // in the target's folder too.
        QCOMPARE(store->FilePath(), target);
        QCOMPARE(store->Notices().size(), 1);
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 30);
    }
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("stick/Controle-logbestand-apart.mdb-journal"))));
    QCOMPARE(testsupport::queryTexts(target, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::sessionAccountedFor_data()
{
    // The harm is done to the file while the store is open, and said is the part of the message
    // that must follow. Where said is empty, the session has to be accepted and no rescue may
    // appear.
    QTest::addColumn<QString>("harm");
    QTest::addColumn<QString>("said");
    QTest::newRow("nothing") << ""
                             << "";
    QTest::newRow("all erased by Wissen") << "erase"
                                          << "";
    QTest::newRow("a control taken out by another program") << "delete"
                                                            << "ontbraken 1 van de 3";
    QTest::newRow("a ring registered again later by another desk") << "later"
                                                                   << "";
    QTest::newRow("a ring's control of an earlier time put back") << "earlier"
                                                                  << "ontbraken 1 van de 3";
    QTest::newRow("a page damaged while running") << "damage"
                                                  << "beschadigd";
    QTest::newRow("another club's file written over it") << "other"
                                                         << "overschreven";
}

// After three controls in four saves the file is harmed from outside, and AccountForSession
// compares it with what the store remembers. A control taken out, or with an earlier date than the
// one saved, counts as missing. A later date counts as a newer registration of the same ring, and
// an erase by the store itself means nothing is expected.
void tst_StoreFiles::sessionAccountedFor()
{
    QFETCH(QString, harm);
    QFETCH(QString, said);
    const QString otherFile = m_dir->filePath(QStringLiteral("other.mdb"));
    {
        ControlStore club;
        club.OpenDatabaseFile(otherFile);
        ClubSet set = club.OpenClubControls(QStringLiteral("99"));
        club.SaveControl(set, ControlOf(QStringLiteral("CCCCCCCC"), set.club));
    }
    auto store = openStore();
    for (const char *ring : {"00000001", "00000002", "00000001", "00000003"})
        save(*store, QLatin1String(ring));
    if (harm == QLatin1String("erase")) {
        store->EraseAllControls();
    } else if (harm == QLatin1String("delete")) {
        sqlite3 *db = openRaw(dbPath());
        execRaw(db, "DELETE FROM controle WHERE chipring = '00000002'");
        sqlite3_close(db);
    } else if (harm == QLatin1String("later") || harm == QLatin1String("earlier")) {
        sqlite3 *db = openRaw(dbPath());
        execRaw(db, harm == QLatin1String("later")
                        ? "UPDATE controle SET datum = '01/01/2099 00:00:00' WHERE chipring = '00000002'"
                        : "UPDATE controle SET datum = '01/01/2001 00:00:00' WHERE chipring = '00000002'");
        sqlite3_close(db);
    } else if (harm == QLatin1String("damage")) {
        // Finds the page on which the clubs' summary begins. Page numbers start at 1, so page 5
        // would lie at byte 4 * 4096 = 16384. The check above 1 catches a table that was not
        // found, which gives 0, and keeps the header and schema on page 1 whole.
        const int page =
            testsupport::queryTexts(
                dbPath(), QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'tessaro_clubs'"))
                .value(0)
                .toInt();
        QVERIFY(page > 1);
        QFile file(dbPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.seek(qint64(page - 1) * 4096));
        // Overwrites the page's own header, so the summary can no longer be read while the
        // controls are untouched. A comparison of rings alone might not see it, hence the reading
        // with a quick check.
        file.write(QByteArray(64, '\xff'));
    } else if (harm == QLatin1String("other")) {
        testsupport::writeFile(dbPath(), testsupport::readFile(otherFile));
    }
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    try {
        store->AccountForSession(accounting::Reading::ReadBackAndQuickCheck);
        QVERIFY2(said.isEmpty(), "a session that is not all in the file must be said");
    } catch (const StoreError &e) {
        // An empty said is tested apart, since any message contains the empty text: without it an
        // unexpected error in the rows that should pass would be accepted.
        QVERIFY2(!said.isEmpty() && e.message().contains(said), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QDir::toNativeSeparators(rescue)), qPrintable(e.message()));
    }
    QCOMPARE(QFile::exists(rescue), !said.isEmpty());
    if (said.isEmpty())
        return;
    // The whole session, as stored, from what the program held.
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"00000001", "00000002", "00000003"}));
    QCOMPARE(testsupport::queryTexts(rescue, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    // Nothing more is written into the file.
    QVERIFY_THROWS_EXCEPTION(StoreError, save(*store, QStringLiteral("00000004")));
}

// ---- schemas

void tst_StoreFiles::schemasItCannotTrust_data()
{
    // Each row gives the SQL that makes the foreign file and a word that the refusal must contain,
    // so that the user can see which column, index or trigger is meant. Rows built on the usual
    // five columns differ from a good table in one thing only.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("named");
    const QString five = testsupport::controlColumns();
    QTest::newRow("a column missing")
        << "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT)"
        << "datum";
    // Every code form is made from the ring code: without it none can be.
    QTest::newRow("the ring code missing")
        << "CREATE TABLE controle (Tauris TEXT, tipes TEXT, club TEXT, datum TEXT)"
        << "chipring";
    // In a column of this type SQLite turns text that reads as a number into one: 00000001 would
    // be stored as 1 and the ring code would be lost. The rows with NUMERIC and DATE have the same
    // effect on their columns.
    QTest::newRow("ring code as INTEGER")
        << "CREATE TABLE controle (chipring INTEGER, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT)"
        << "chipring";
    QTest::newRow("Tipes as NUMERIC")
        << "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes NUMERIC, club TEXT, datum TEXT)"
        << "tipes";
    QTest::newRow("datum as DATE")
        << "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum DATE)"
        << "datum";
    // A column with this name hides SQLite's own row number, so a statement that finds a row by
    // rowid would read the user's data instead. SQLite knows the row number under three names, and
    // the next two rows take the others.
    QTest::newRow("a column named rowid")
        << QStringLiteral("CREATE TABLE controle (%1, rowid TEXT)").arg(five) << "rowid";
    QTest::newRow("a column named OID")
        << QStringLiteral("CREATE TABLE controle (%1, OID INTEGER)").arg(five) << "oid";
    QTest::newRow("a column named _rowid_")
        << QStringLiteral("CREATE TABLE controle (%1, _rowid_ TEXT)").arg(five) << "_rowid_";
    QTest::newRow("a computed column")
        << "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT "
           "GENERATED ALWAYS AS ('x'))"
        << "datum";
    QTest::newRow("without row ids")
        << QStringLiteral("CREATE TABLE controle (%1, PRIMARY KEY (chipring, club)) WITHOUT ROWID").arg(five)
        << "WITHOUT ROWID";
    QTest::newRow("a view") << "CREATE TABLE t (x); CREATE VIEW controle AS SELECT x AS chipring FROM t"
                            << "view";
    QTest::newRow("a trigger that deletes older rows")
        << QStringLiteral(
               "CREATE TABLE controle (%1); CREATE TRIGGER opruimen AFTER INSERT ON controle BEGIN "
               "DELETE FROM controle WHERE rowid < new.rowid; END")
               .arg(five)
        << "opruimen";
    QTest::newRow("a trigger that rewrites chipring")
        << QStringLiteral("CREATE TABLE controle (%1); CREATE TRIGGER klein AFTER INSERT ON controle BEGIN "
                          "UPDATE controle SET chipring = lower(new.chipring) WHERE rowid = new.rowid; END")
               .arg(five)
        << "klein";
    // The same ring may be registered for two clubs, as copyPutBackDuringRegistration does with
    // 00000001. With this index the second of them would fail in the middle of an evening.
    QTest::newRow("a unique index on chipring")
        << QStringLiteral("CREATE TABLE controle (%1); CREATE UNIQUE INDEX uniek ON controle (chipring)")
               .arg(five)
        << "uniek";
    QTest::newRow("a UNIQUE constraint on datum")
        << "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT UNIQUE)"
        << "UNIQUE";
    // An insert that does not name this column fails. An extra column with a default does no harm,
    // as usersOwnObjectsStay shows.
    QTest::newRow("a NOT NULL column without default")
        << QStringLiteral("CREATE TABLE controle (%1, nummer INTEGER NOT NULL)").arg(five) << "nummer";
    QTest::newRow("a CHECK constraint")
        << QStringLiteral("CREATE TABLE controle (%1, CHECK (length(chipring) = 8))").arg(five) << "CHECK";
    QTest::newRow("a trigger on the program's own summary")
        << QStringLiteral(
               "CREATE TABLE controle (%1); CREATE TABLE tessaro_datumgroepen (Datering TEXT PRIMARY KEY, "
               "n INTEGER NOT NULL) WITHOUT ROWID; CREATE TRIGGER leeg AFTER INSERT ON "
               "tessaro_datumgroepen BEGIN DELETE FROM controle; END")
               .arg(five)
        << "leeg";
    // A ring code such as 0123ABCD is not JSON, so json_extract raises an error while the index
    // entry is made, and the insert fails with it. The table looks ordinary until the first save,
    // so this has to be found when the file opens.
    QTest::newRow("an index on an expression that every save breaks")
        << QStringLiteral("CREATE TABLE controle (%1); CREATE INDEX jsonsleutel ON controle "
                          "(json_extract(chipring, '$.a'))")
               .arg(five)
        << "jsonsleutel";
    QTest::newRow("a stored computed column that every save breaks")
        << QStringLiteral(
               "CREATE TABLE controle (%1, sleutel TEXT GENERATED ALWAYS AS (json_extract(chipring, "
               "'$.a')) STORED)")
               .arg(five)
        << "sleutel";
    QTest::newRow("an index in a collation of another program")
        << QStringLiteral("CREATE TABLE controle (%1); CREATE INDEX gesorteerd ON controle (club COLLATE "
                          "nl_sortering)")
               .arg(five)
        << "nl_sortering";
    QTest::newRow("another program's tessaro_clubs")
        << QStringLiteral("CREATE TABLE controle (%1); CREATE TABLE tessaro_clubs (x)").arg(five)
        << "tessaro_clubs";
}

void tst_StoreFiles::schemasItCannotTrust()
{
    QFETCH(QString, table);
    QFETCH(QString, named);
    {
        sqlite3 *db = openRaw(dbPath());
        // Another program's collation, which this program does not have.
        sqlite3_create_collation(db, "nl_sortering", SQLITE_UTF8, nullptr,
                                 [](void *, int a, const void *x, int b, const void *y) {
                                     // The collation exists on this connection only, which is
                                     // enough to create the index. Once the connection is closed,
                                     // SQLite elsewhere knows just the name and cannot use or
                                     // check the index.
                                     const int c = std::memcmp(x, y, std::size_t(std::min(a, b)));
                                     return c != 0 ? c : a - b;
                                 });
        execRaw(db, table.toUtf8().constData());
        sqlite3_close(db);
    }
    const QByteArray before = testsupport::fileHash(dbPath());
    try {
        openStore();
        QFAIL("the store opened a table it cannot trust");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(named), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("niet gewijzigd")), qPrintable(e.message()));
        // The file is sound and merely unsuitable. Calling it damaged would send the user looking
        // for a backup instead of the program that made the table.
        QVERIFY2(!e.message().contains(QStringLiteral("is beschadigd")), qPrintable(e.message()));
    }
    QCOMPARE(testsupport::fileHash(dbPath()), before);
    QCOMPARE(companions(), QStringList());
}

// An older file, made before a code form was added, gets the form's column, filled from chipring as
// a save would have filled it, when it opens.
void tst_StoreFiles::olderFileGetsCodeFormColumns_data()
{
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QStringList>("lacking");
    QTest::newRow("without Tauris") << "chipring TEXT, tipes TEXT, club TEXT, datum TEXT"
                                    << QStringList{"Tauris"};
    QTest::newRow("without tipes") << "chipring TEXT, Tauris TEXT, club TEXT, datum TEXT"
                                   << QStringList{"tipes"};
    // The two columns are missing and the others stand in another order, so columns have to be
    // found by name and not by position.
    QTest::newRow("without both") << "club TEXT, chipring TEXT, datum TEXT" << QStringList{"Tauris", "tipes"};
}

void tst_StoreFiles::olderFileGetsCodeFormColumns()
{
    QFETCH(QString, columns);
    QFETCH(QStringList, lacking);
    const QStringList rings{"0123ABCD", "1E000000", "FFFFFFFF"};
    {
        sqlite3 *db = openRaw(dbPath());
        execRaw(db, QStringLiteral("CREATE TABLE controle (%1)").arg(columns).toUtf8().constData());
        for (const QString &ring : rings)
            execRaw(db, QStringLiteral("INSERT INTO controle (chipring, club, datum) VALUES ('%1', '12', "
                                       "'20/12/2026 21:00:00')")
                            .arg(ring)
                            .toUtf8()
                            .constData());
        sqlite3_close(db);
    }
    {
        auto store = openStore();
        // Adding columns goes with a check of the whole file, and this asks the store to say that
        // it was done at opening.
        QVERIFY(store->CheckedWhole());
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 3);
        save(*store, QStringLiteral("00000001"));
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 4);
    }
    for (const QString &column : lacking) {
        // The expected values come from the program's own table of code forms, looked up by column
        // name, so the test follows when a form changes. The comparison is between columns filled
        // at opening and what the form gives for the same ring.
        const auto form = std::find_if(CodeForms.begin(), CodeForms.end(),
                                       [&](const CodeForm &f) { return column == QLatin1String(f.column); });
        QVERIFY(form != CodeForms.end());
        QStringList expected;
        for (const QString &ring : rings)
            expected << ring + QLatin1Char('=') + FieldText(form->form(ring), QStringLiteral(" "));
        // The date picks the three older rows. The ring saved after the opening has 21/12/2026 and
        // would otherwise add a fourth line.
        QCOMPARE(
            testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring || '=' || %1 FROM controle "
                                                             "WHERE datum LIKE '20/12/2026%' ORDER BY rowid")
                                                  .arg(column)),
            expected);
    }
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    QCOMPARE(companions(), QStringList());
}

namespace {

// Serves as the form of the extra column: 0123ABC0 becomes 0CBA3210. It differs visibly from the
// ring code, so a column that was merely copied from chipring would be noticed.
QString reversed(const QString &ringCode)
{
    QString text = ringCode;
    std::reverse(text.begin(), text.end());
    return text;
}

} // namespace

// The schema follows the column table it is given: one column more is made in a new file and added
// to an existing one, filled from chipring.
void tst_StoreFiles::columnTableWithOneMore_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("a new file") << false;
    QTest::newRow("an existing file with controls") << true;
}

void tst_StoreFiles::columnTableWithOneMore()
{
    QFETCH(bool, existing);
    std::array<ControlColumn, ControlColumns.size() + 1> table{};
    std::copy(ControlColumns.begin(), ControlColumns.end(), table.begin());
    // The added entry has a name, a field of Control and the function that makes its value from
    // the ring code. It is put last, and the names read back from the database must come in the
    // same order as this table.
    table.back() = {"omgekeerd", &Control::tauris, reversed};
    if (existing) {
        sqlite3 *db = openRaw(dbPath());
        execRaw(db, testsupport::controlTable().toUtf8().constData());
        insertRaw(db, 0x0123ABC0, 3);
        sqlite3_close(db);
    }
    {
        const opening::OpenedFile opened = opening::Open(dbPath(), opening::WholeCheckAt::Open, table);
        QVERIFY(opened.connection);
        QVERIFY(opened.checkedWhole);
    }
    QStringList names;
    for (const ControlColumn &column : table)
        names << QString::fromLatin1(column.name).toLower();
    QCOMPARE(testsupport::queryTexts(dbPath(),
                                     QStringLiteral("SELECT lower(name) FROM pragma_table_info('controle')")),
             names);
    const QStringList rings =
        testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
    // In a new file both lists are empty, so that row tests only the columns. In the existing file
    // the codes are 0123ABC0, 0123ABC1 and 0123ABC2, and each must have its reversed form.
    QCOMPARE(rings.size(), existing ? 3 : 0);
    QStringList expected;
    for (const QString &ring : rings)
        expected << reversed(ring);
    QCOMPARE(
        testsupport::queryTexts(dbPath(), QStringLiteral("SELECT omgekeerd FROM controle ORDER BY rowid")),
        expected);
    // The program's own table opens the file as well: the extra column is left alone.
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), existing ? 4 : 1);
}

// A file of an earlier build grouped its controls by the first eight characters of datum: its summary
// is counted again by whole dates when it opens, and its triggers are the program's own from then on.
void tst_StoreFiles::olderSummaryIsCountedAgain()
{
    {
        sqlite3 *db = openRaw(dbPath());
        // The schema is written out in full because the present program no longer makes it. Its
        // index, its summary and its triggers cut the date after eight characters, so 21/12/2025
        // and 21/12/2026 both fall under 21/12/20.
        const char *const earlier[] = {
            "CREATE TABLE controle (chipring TEXT, Tauris TEXT, tipes TEXT, club TEXT, datum TEXT)",
            "CREATE INDEX tessaro_controle_club ON controle (club COLLATE NOCASE, chipring)",
            "CREATE INDEX tessaro_controle_datering ON controle (substr(coalesce(datum, '') || '00-00-00', "
            "1, 8))",
            "CREATE TABLE tessaro_datumgroepen (Datering TEXT PRIMARY KEY, n INTEGER NOT NULL) WITHOUT ROWID",
            "CREATE TABLE tessaro_clubs (club TEXT PRIMARY KEY COLLATE NOCASE, n INTEGER NOT NULL) WITHOUT "
            "ROWID",
            "CREATE TRIGGER tessaro_na_invoegen AFTER INSERT ON controle BEGIN INSERT INTO "
            "tessaro_datumgroepen "
            "VALUES (substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1) ON CONFLICT (Datering) DO "
            "UPDATE SET "
            "n = n + 1; INSERT INTO tessaro_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL ON CONFLICT "
            "(club) "
            "DO UPDATE SET n = n + 1; END",
            "CREATE TRIGGER tessaro_na_verwijderen AFTER DELETE ON controle BEGIN UPDATE "
            "tessaro_datumgroepen SET n "
            "= n - 1 WHERE Datering = substr(coalesce(old.datum, '') || '00-00-00', 1, 8); DELETE FROM "
            "tessaro_datumgroepen WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') || '00-00-00', "
            "1, 8); "
            "UPDATE tessaro_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM tessaro_clubs WHERE n <= "
            "0 AND "
            "club = old.club; END",
            "CREATE TRIGGER tessaro_na_wijzigen AFTER UPDATE OF club, datum ON controle BEGIN UPDATE "
            "tessaro_datumgroepen SET n = n - 1 WHERE Datering = substr(coalesce(old.datum, '') || "
            "'00-00-00', 1, "
            "8); DELETE FROM tessaro_datumgroepen WHERE n <= 0 AND Datering = substr(coalesce(old.datum, '') "
            "|| "
            "'00-00-00', 1, 8); UPDATE tessaro_clubs SET n = n - 1 WHERE club = old.club; DELETE FROM "
            "tessaro_clubs WHERE n <= 0 AND club = old.club; INSERT INTO tessaro_datumgroepen VALUES "
            "(substr(coalesce(new.datum, '') || '00-00-00', 1, 8), 1) ON CONFLICT (Datering) DO UPDATE SET n "
            "= n + "
            "1; INSERT INTO tessaro_clubs SELECT new.club, 1 WHERE new.club IS NOT NULL ON CONFLICT (club) "
            "DO "
            "UPDATE SET n = n + 1; END",
        };
        for (const char *statement : earlier)
            execRaw(db, statement);
        // The rows as that version wrote them, into its own columns.
        for (const char *values :
             {"'00000001', 'T', 'P', '12', '21/12/2025 20:00:00'",
              "'00000002', 'T', 'P', '12', '21/12/2026 20:00:00'",
              "'00000003', 'T', 'P', '7', '21/12/2026 20:05:00'",
              "'00000004', 'T', 'P', '7', '31/01/2026 19:00:00'", "'00000005', 'T', 'P', '7', NULL"})
            execRaw(db, (QByteArray("INSERT INTO controle (chipring, Tauris, tipes, club, datum) VALUES (") +
                         values + ')')
                            .constData());
        sqlite3_close(db);
    }
    // Confirms that the old triggers did their work: three controls of two different years in one
    // group, one of January, and the control without a date under 00-00-00. Without this state the
    // recount below would prove nothing.
    QCOMPARE(testsupport::queryTexts(dbPath(),
                                     QStringLiteral("SELECT Datering || ' ' || n FROM tessaro_datumgroepen "
                                                    "ORDER BY 1")),
             (QStringList{"00-00-00 1", "21/12/20 3", "31/01/20 1"}));
    {
        auto store = openStore();
        QSqlQueryModel model;
        QCOMPARE(store->RefreshDateList(model), QStringLiteral("21/12/2026"));
        QStringList groups;
        for (int i = 0; i < model.rowCount(); ++i)
            groups << model.index(i, 0).data().toString();
        // Whole dates, newest first, with the undated control last. The old group of three has
        // become two controls of 2026 and one of 2025.
        QCOMPARE(groups, (QStringList{"21/12/2026", "31/01/2026", "21/12/2025", "00-00-00"}));
        auto report =
            store->OpenReportControls(QStringLiteral("21/12/2026"), std::nullopt, CodeFormat::Ascii);
        QCOMPARE(store->CountControls(*report), 2);
        // Kept by the program's own triggers from now on: a ring of today's date (21/12/2026) and the move
        // of last year's control to today.
        save(*store, QStringLiteral("00000006"));
        save(*store, QStringLiteral("00000001"));
        // Rings 00000001, 00000002 and 00000006. The save of 00000001 updated its row, so it adds
        // none.
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 3);
    }
    // The group of 2026 had two controls and gains the new ring and the one moved from 2025, which
    // makes four. The group of 21/12/2025 falls to zero and must disappear instead of staying with
    // a count of 0.
    QCOMPARE(testsupport::queryTexts(dbPath(),
                                     QStringLiteral("SELECT Datering || ' ' || n FROM tessaro_datumgroepen "
                                                    "ORDER BY 1")),
             (QStringList{"00-00-00 1", "21/12/2026 4", "31/01/2026 1"}));
    // Searches the definitions of all tables, indexes and triggers for the old cut after eight
    // characters. One that stayed behind would go on counting by the wrong key beside the new
    // ones.
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT name FROM sqlite_master WHERE sql LIKE "
                                                              "'%1, 8)%'")),
             QStringList());
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_StoreFiles::refusedWalFileIsUnchanged()
{
    // Another tool's file in WAL mode, its controls in the -wal, with a table the program refuses.
    const QString source = m_dir->filePath(QStringLiteral("source.db"));
    sqlite3 *db = openRaw(source);
    execRaw(db, "PRAGMA journal_mode=WAL");
    execRaw(db, "PRAGMA wal_autocheckpoint=0");
    execRaw(db, testsupport::controlTable()
                    .replace(QLatin1String("chipring TEXT"), QLatin1String("chipring INTEGER"))
                    .toUtf8()
                    .constData());
    execRaw(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    insertRaw(db, 1, 20);
    QVERIFY(copyFile(source, dbPath()));
    QVERIFY(copyFile(source + QStringLiteral("-wal"), dbPath() + QStringLiteral("-wal")));
    sqlite3_close(db);
    const QString wal = dbPath() + QStringLiteral("-wal");
    // Both files are compared. An ordinary connection that closes a WAL database folds the -wal
    // into it and deletes it, so the store has to come to its refusal without opening the original
    // in that way.
    const QByteArray before = testsupport::fileHash(dbPath()) + testsupport::fileHash(wal);
    try {
        openStore();
        QFAIL("the store opened a table it cannot trust");
    } catch (const ForeignFileError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("chipring")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("niet gewijzigd")), qPrintable(e.message()));
    }
    QCOMPARE(testsupport::fileHash(dbPath()) + testsupport::fileHash(wal), before);
}

void tst_StoreFiles::usersOwnObjectsStay()
{
    // Names an earlier build used, and extra columns of every kind: the user's, never touched.
    {
        sqlite3 *db = openRaw(dbPath());
        // The types VARCHAR and CHAR keep text as text, and a column without a type stores what it
        // is given, so these are accepted where INTEGER and NUMERIC are refused.
        execRaw(db,
                "CREATE TABLE controle (chipring VARCHAR(8), Tauris CHAR(8), tipes, club TEXT, datum TEXT, "
                "nr INTEGER, opmerking TEXT DEFAULT 'geen')");
        execRaw(db, "CREATE TABLE controle_groups (Datering TEXT, n INTEGER)");
        execRaw(db, "INSERT INTO controle_groups VALUES ('mijn', 1)");
        sqlite3_close(db);
    }
    {
        auto store = openStore();
        save(*store, QStringLiteral("00000001"));
        // This code also reads as a number, 1 times 10 to the power 0. A column that prefers
        // numbers would store it as 1, so its return unchanged shows that the accepted types keep
        // ring codes as they are.
        save(*store, QStringLiteral("1E000000"));
        QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 2);
    }
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT Datering FROM controle_groups")),
             QStringList{"mijn"});
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring || opmerking FROM controle "
                                                              "ORDER BY 1")),
             (QStringList{"00000001geen", "1E000000geen"}));
}

void tst_StoreFiles::swallowedSaveIsAFailure()
{
    auto store = openStore();
    save(*store, QStringLiteral("00000001"));
    // Another program adds them while this one runs (at start-up they are refused).
    {
        sqlite3 *db = openRaw(dbPath());
        // RAISE(IGNORE) makes SQLite skip the row without an error, so the statement succeeds and
        // has stored nothing. Only the number of changed rows gives it away.
        execRaw(db, "CREATE TRIGGER niets BEFORE INSERT ON controle BEGIN SELECT RAISE(IGNORE); END");
        execRaw(db, "CREATE TRIGGER nooit BEFORE UPDATE ON controle BEGIN SELECT RAISE(IGNORE); END");
        sqlite3_close(db);
    }
    // The first code is new and takes the way of an insert, the second exists and takes the way of
    // an update, so each of the two triggers swallows one save.
    for (const QString &code : {QStringLiteral("00000002"), QStringLiteral("00000001")}) {
        try {
            save(*store, code);
            QFAIL("a save that stored nothing was reported as done");
        } catch (const StoreError &e) {
            QVERIFY2(e.message().contains(QStringLiteral("opslaan")), qPrintable(e.message()));
            QVERIFY2(e.details().contains(QStringLiteral("0 rows")), qPrintable(e.details()));
        }
    }
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("12"))), 1);
    QCOMPARE(companions(), QStringList());
}

void tst_StoreFiles::eraseLeavesNoJournal()
{
    auto store = openStore();
    // Seven clubs with a hundred controls each, so the erase has to empty many pages and both
    // summaries. Counting one club and the date groups afterwards shows that no summary kept an
    // old number.
    for (int i = 0; i < 700; ++i)
        save(*store, QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')),
             QStringLiteral("club %1").arg(i % 7));
    store->EraseAllControls();
    QCOMPARE(companions(), QStringList());
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("club 1"))), 0);
    QSqlQueryModel groups;
    store->LoadDateGroups(groups);
    QCOMPARE(groups.rowCount(), 0);
    // the summary still follows every change after the erase
    save(*store, QStringLiteral("0000AAAA"), QStringLiteral("club 1"));
    QCOMPARE(store->CountControls(store->OpenClubControls(QStringLiteral("club 1"))), 1);
    store.reset();
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// ---- the till roll

void tst_StoreFiles::reconciledAtStartAfterACopyPutBack_data()
{
    QTest::addColumn<bool>("putBack");
    QTest::newRow("put back into Controle.mdb") << true;
    QTest::newRow("into a named rescue") << false;
}

// Three sessions on one roll: the evening whose file is lost, the start that finds the older copy
// and settles it, and a start after that. The settling is done either in Controle.mdb itself or in
// a rescue, and the roll must remember it in both cases.
void tst_StoreFiles::reconciledAtStartAfterACopyPutBack()
{
    QFETCH(bool, putBack);
    const QString stick = m_dir->filePath(QStringLiteral("stick.mdb"));
    {
        auto store = openStoreWithRoll();
        save(*store, QStringLiteral("00000001"));
        save(*store, QStringLiteral("00000002"));
        QVERIFY(copyFile(dbPath(), stick));
        // The copy now holds 00000001 and 00000002 of the 21st. What follows is dated the 22nd,
        // including a second registration of 00000001, so this ring is in the copy but with an
        // earlier date.
        m_now = m_now.addDays(1);
        save(*store, QStringLiteral("00000003"));
        save(*store, QStringLiteral("00000001")); // later than the copy's
        save(*store, QStringLiteral("00000004"), QStringLiteral("7"));
    }
    // Last week's copy from the stick, put back while the program is closed.
    QVERIFY(copyFile(stick, dbPath()));
    const QByteArray before = testsupport::readFile(dbPath());
    auto store = openStoreWithRoll();
    const reconciliation::Finding finding = store->FindMissingFromRoll(accounting::Reading::ReadBack);
    // Five saves but four controls, since ring and club together make a control and 00000001 of
    // club 12 was saved twice.
    QCOMPARE(finding.controls, 4);
    QStringList missing;
    for (const Control &control : finding.missing)
        missing << control.chipring + QLatin1Char('/') + control.club + QLatin1Char(' ') +
                       control.datum.left(10);
    missing.sort();
    // Ring 00000002 is in the copy with the date on the roll and is not missing. Ring 00000001 is
    // listed with its later date, because the row in the file is older than the registration.
    QCOMPARE(missing,
             (QStringList{"00000001/12 22/12/2026", "00000003/12 22/12/2026", "00000004/7 22/12/2026"}));
    QCOMPARE(reconciliation::DatesOf(finding.missing), QStringList{"22/12/2026"});
    QVERIFY(reconciliation::PutBackQuestion(dbPath(), finding).contains(QStringLiteral("3 van de 4")));
    if (putBack) {
        store->PutBack(finding.missing);
        // The row of 00000001 is brought up to the later date and not doubled, and 00000002 keeps
        // its own. The four controls of the roll are in the file again.
        QCOMPARE(testsupport::queryTexts(dbPath(),
                                         QStringLiteral("SELECT chipring || '/' || club || ' ' || "
                                                        "substr(datum, 1, 10) FROM controle ORDER BY 1")),
                 (QStringList{"00000001/12 22/12/2026", "00000002/12 21/12/2026", "00000003/12 22/12/2026",
                              "00000004/7 22/12/2026"}));
    } else {
        const rescue::Made made = store->SettleInRescue(finding.missing);
        QCOMPARE(made.path, m_dir->filePath(QStringLiteral("Controle-gered.mdb")));
        QCOMPARE(
            testsupport::queryTexts(made.path, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
            (QStringList{"00000001", "00000003", "00000004"}));
        // With a rescue the put-back copy is not touched by a single byte, and the rescue holds
        // only the three missing controls, not the one that the copy has.
        QCOMPARE(testsupport::readFile(dbPath()), before);
        QVERIFY(reconciliation::RescuedText(dbPath(), finding, made)
                    .contains(QDir::toNativeSeparators(made.path)));
    }
    // Told once: the next start finds nothing more to say.
    store.reset();
    store = openStoreWithRoll();
    QVERIFY(store->FindMissingFromRoll(accounting::Reading::ReadBack).missing.empty());
}

void tst_StoreFiles::wissenOnTheRollIsNotMissed()
{
    auto store = openStoreWithRoll();
    save(*store, QStringLiteral("00000001"));
    save(*store, QStringLiteral("00000002"));
    store->EraseAllControls();
    save(*store, QStringLiteral("00000003"));
    const reconciliation::Finding finding =
        store->FindMissingFromRoll(accounting::Reading::ReadBackAndQuickCheck);
    // The erase is on the roll too, so the two controls from before it are no longer expected.
    // Only the ring saved after it counts.
    QCOMPARE(finding.controls, 1);
    QVERIFY(finding.missing.empty());
    QCOMPARE(reconciliation::NightLine(dbPath(), store->NightControls(), 0, QString()),
             QStringLiteral("Alle 1 controles van deze avond staan in Controle.mdb."));
}

namespace {

// A VFS that cannot create the part of a rescue: the disk is full.
sqlite3_vfs g_fullVfs;
int openOnFullDisk(sqlite3_vfs *, const char *path, sqlite3_file *file, int flags, int *outFlags)
{
    // Refuses only files with .deel in their name, so the database and its journal still open as
    // usual. SQLite may ask for a temporary file without giving a name, hence the test of path
    // first.
    if (path && QByteArray(path).contains(".deel"))
        return SQLITE_FULL;
    return g_realVfs->xOpen(g_realVfs, path, file, flags, outFlags);
}

} // namespace

void tst_StoreFiles::accidentsKeepEveryBeepedRing_data()
{
    QTest::addColumn<QString>("accident");
    QTest::newRow("an older copy put back at a stick's speed during a registration") << "stick";
    QTest::newRow("another club's file copied over ours during a registration") << "other club";
    QTest::newRow("a twin with a higher counter put back, then a kill") << "twin";
    QTest::newRow("an older copy put back, the disk full while the rescue is written") << "disk full";
}

// Each trial's beeped rings (a save that returned) are all in Controle.mdb, in a named rescue, or on the
// roll, which tells the next start every one that the file lacks.
void tst_StoreFiles::accidentsKeepEveryBeepedRing()
{
    // Five rings are in the copy and five come after it; then the copy or another club's file
    // takes the place of Controle.mdb while the store is open. The store goes out of scope before
    // accountFor looks at the files, and with it the VFS of the full disk, so the next start finds
    // room again.
    QFETCH(QString, accident);
    const bool atStickSpeed = accident == QLatin1String("stick") || accident == QLatin1String("other club");
#ifndef Q_OS_UNIX
    if (atStickSpeed)
        QSKIP("the club's copy runs in a process of its own through sh and dd");
#endif
    const QString over = m_dir->filePath(QStringLiteral("over.mdb"));
    QStringList beeped;
    int n = 0;
    QString message;
    {
        auto store = openStoreWithRoll();
        auto beep = [&] {
            const QString code = QStringLiteral("%1").arg(++n, 8, 16, QLatin1Char('0')).toUpper();
            // The code is noted after the save has returned, which is when a volunteer would hear
            // the beep. A ring whose save throws is not in the list, and nothing is promised about
            // it.
            save(*store, code);
            beeped << code;
        };
        for (int i = 0; i < 5; ++i)
            beep();
        if (accident == QLatin1String("other club")) {
            ControlStore club;
            club.OpenDatabaseFile(over);
            ClubSet set = club.OpenClubControls(QStringLiteral("99"));
            for (int i = 0; i < 300; ++i)
                club.SaveControl(set,
                                 ControlOf(QStringLiteral("C%1").arg(i, 7, 10, QLatin1Char('0')), set.club));
        } else {
            QVERIFY(copyFile(dbPath(), over));
        }
        for (int i = 0; i < 5; ++i)
            beep();
        g_realVfs = sqlite3_vfs_find(nullptr);
        g_fullVfs = *g_realVfs;
        g_fullVfs.zName = "tessaro-full";
        g_fullVfs.xOpen = openOnFullDisk;
        // The store is open already and keeps the ordinary VFS. Connections made from now on, such
        // as the one for the rescue, go through the full disk.
        if (accident == QLatin1String("disk full"))
            QCOMPARE(sqlite3_vfs_register(&g_fullVfs, 1), SQLITE_OK);
        const auto unregister = qScopeGuard([] { sqlite3_vfs_unregister(&g_fullVfs); });
        if (!atStickSpeed) {
            if (accident == QLatin1String("twin")) {
                sqlite3 *db = openRaw(over);
                insertRaw(db, 0x7000, 3); // three commits: a higher counter, the same identity
                sqlite3_close(db);
            }
            testsupport::writeFile(dbPath(), testsupport::readFile(over)); // between two rings
            try {
                for (int i = 0; i < 5; ++i)
                    beep();
            } catch (const FileGoneError &e) {
                message = e.message();
            }
            // Then the kill: the store goes without Stoppen.
        } else {
            // The copy as a stick writes it: the file cut to nothing, then 8 KB pieces over 0.36 s.
            const qint64 pieces = (QFileInfo(over).size() + 8191) / 8192;
            QProcess copy;
            // With sh -c the first argument after the script is $0, so the script reads from $0,
            // writes to $1, and has the number of pieces in $2 and the pause in $3. The option
            // conv=notrunc keeps dd from cutting the file at each piece, which would throw away
            // what lies behind it.
            copy.start(
                QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral(": > \"$1\"; i=0; while [ $i -lt $2 ]; do dd if=\"$0\" of=\"$1\" bs=8192 "
                                "skip=$i seek=$i count=1 conv=notrunc status=none; i=$((i+1)); sleep $3; "
                                "done"),
                 over, dbPath(), QString::number(pieces), QString::number(0.36 / double(pieces), 'f', 3)});
            QVERIFY(copy.waitForStarted());
            try {
                // Rings go on while the copy is written and a few after it. A save can also land between two
                // pieces and leave a mix of both files that reads as ours: then nothing is seen until
                // Stoppen, and the roll holds what the mix lacks.
                for (int after = 0, tries = 0; after < 3 && tries < 5000; ++tries) {
                    beep();
                    // No event loop runs here, so the state of the process is not brought up to
                    // date by itself; waitForFinished with 0 does that without waiting. Three
                    // rings must succeed after the copy has ended, and the limit on tries keeps a
                    // copy that hangs from holding the test forever.
                    if (copy.state() == QProcess::NotRunning || copy.waitForFinished(0))
                        ++after;
                }
            } catch (const StoreError &e) {
                message = e.message();
            }
            // The loop may have ended early by an exception. The copy has to be complete before
            // the file is examined, and a failed copy would make the trial meaningless.
            QVERIFY(copy.state() == QProcess::NotRunning || copy.waitForFinished());
            QCOMPARE(copy.exitCode(), 0);
        }
        if (accident == QLatin1String("disk full")) {
            // Neither the file nor a rescue can hold the rings now, so the message is the place
            // where the volunteer can read them. It has to name each beeped code, those in the
            // older copy included.
            QVERIFY2(message.contains(QStringLiteral("nergens anders")), qPrintable(message));
            for (const QString &code : std::as_const(beeped))
                QVERIFY2(message.contains(code), qPrintable(code + QStringLiteral(" not told: ") + message));
        }
    }
    accountFor(beeped, accident);
}

// Collects the codes found in the files first, then those told by the next start, and finally
// looks up each beeped ring in the two. It does not ask which way a ring was kept, since the
// accidents depend on timing and may end differently from run to run.
void tst_StoreFiles::accountFor(const QStringList &beeped, const QString &trial)
{
    QSet<QString> kept;
    for (const QString &code :
         testsupport::queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle WHERE club = '12'")))
        kept.insert(code);
    for (const QString &rescue :
         QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*.mdb")}, QDir::Files)) {
        for (const QString &code : testsupport::queryTexts(m_dir->filePath(rescue),
                                                           QStringLiteral("SELECT chipring FROM controle")))
            kept.insert(code);
    }
    // The next start: every beeped ring that the file lacks is told. A file it refuses (a mix of two files
    // that is damaged) leaves them on the roll, for the start after the file is put right.
    QSet<QString> told;
    try {
        auto store = openStoreWithRoll();
        for (const Control &control : store->FindMissingFromRoll(accounting::Reading::ReadBack).missing)
            told.insert(control.chipring);
    } catch (const StoreError &e) {
        qInfo("%s: the next start refuses the file: %s", qPrintable(trial), qPrintable(e.message()));
        // The store does not open, so the question is put to the roll itself: what it still holds
        // as pending for this file. Those rings can be settled once a readable file is there.
        for (const Control &control : tillroll::Pending(tillroll::Read(rollDir()), dbPath()))
            told.insert(control.chipring);
    }
    int lacking = 0;
    for (const QString &code : beeped) {
        const bool inControle =
            testsupport::queryTexts(
                dbPath(),
                QStringLiteral("SELECT count(*) FROM controle WHERE club = '12' AND chipring = '%1'")
                    .arg(code)) != QStringList{"0"};
        if (!inControle) {
            ++lacking;
            // A ring that the file lacks must be told at the next start even if a rescue has it,
            // because the volunteer has to learn that Controle.mdb is not complete.
            QVERIFY2(told.contains(code), qPrintable(trial + QStringLiteral(": ") + code +
                                                     QStringLiteral(" lacks and is not told")));
        }
        QVERIFY2(kept.contains(code) || told.contains(code), qPrintable(code));
    }
    qInfo("%s: %lld beeped, %d in Controle.mdb, %d lacking and told at the next start", qPrintable(trial),
          qlonglong(beeped.size()), int(beeped.size()) - lacking, lacking);
}

void tst_StoreFiles::lockOfAnotherProgramIsInUse()
{
    auto store = openStoreWithRoll();
    save(*store, QStringLiteral("00000001"));
    sqlite3 *other = openRaw(dbPath());
    // An exclusive transaction keeps readers out as well in rollback-journal mode, so the
    // read-back cannot see a single row. That must be reported as in use: the rings cannot be
    // read, which does not mean that they are missing, and a rescue would be made for nothing.
    execRaw(other, "BEGIN EXCLUSIVE");
    const auto release = qScopeGuard([other] {
        execRaw(other, "ROLLBACK");
        sqlite3_close(other);
    });
    const reconciliation::Finding finding =
        store->FindMissingFromRoll(accounting::Reading::ReadBackAndQuickCheck);
    QVERIFY(finding.inUse);
    QVERIFY(finding.missing.empty());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
    // Without a roll the read-back says the same: in use, no damage and no rescue.
    store->UseTillRoll(QString());
    // Returns without an exception although nothing could be compared; a StoreError here would end
    // the test.
    store->AccountForSession(accounting::Reading::ReadBackAndQuickCheck);
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
}

void tst_StoreFiles::leftoverRescuePartIsRemoved()
{
    auto store = openStoreWithRoll();
    const QString cut = m_dir->filePath(QStringLiteral("Controle-gered-2.mdb.deel"));
    const QString live = m_dir->filePath(QStringLiteral("Controle-gered-3.mdb.deel"));
    testsupport::writeFile(cut, "cut short");
    testsupport::writeFile(live, "being written");
    QFile old(cut);
    QVERIFY(old.open(QIODevice::ReadWrite));
    // The age is reckoned from the computer's clock, not from m_now, because the other part has
    // just been written and bears the real time. An hour sets the two apart: the old one is a
    // leftover, while the fresh one may belong to a desk that is still writing.
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();
    QCOMPARE(store->RemoveRescueLeftovers(), QStringList{"Controle-gered-2.mdb.deel"});
    QVERIFY(!QFile::exists(cut));
    QVERIFY(QFile::exists(live)); // another desk's rescue, being written now
}

// The store, the query models and the helper processes need an application object but no window
// system, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_StoreFiles)
#include "tst_storefiles.moc"
