/*
 * Kills, blocks and doubles the desk program, then checks from outside what is left in its folder.
 * programDir prepares a folder with a simulated antenna and its script, startHost or startTakeOver
 * runs the deskhost helper on it, and the tests hold its beep log, exit state and messages against
 * the database, read with plain SQL. The tests that start a take-over of an Access file end in
 * stateAfterNextStart, which runs the program once more and sorts the folder into "old" or "new".
 * Two tests call the store or the recovery in this process instead, against a lock held by someone
 * else.
 */
#include "store/controlstore.h"
#include "store/tillroll.h"
#include "takeover/takeover.h"

#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::queryTexts;

// The real window in processes of its own: killed hard, started on files it cannot use, and run twice
// on one file. Nothing that was beeped may be lost.
class tst_Reliability : public QObject
{
    Q_OBJECT

private slots:
    void hardStopLosesNothing();
    void startUpOnFilesItCannotUse_data();
    void startUpOnFilesItCannotUse();
    void twoProgramsOnOneFile();
    void killDuringTakeOver_data();
    void killDuringTakeOver();
    void killAtRandomMomentsDuringTakeOver();
    void twoProgramsTakeOverOneFile();
    void staleTakeOverLock_data();
    void liveJournalOfAnotherDeskIsLeftAlone();
    void staleTakeOverLock();
    void killAroundTheTillRoll_data();
    void killAroundTheTillRoll();

private:
    // The process returned stays owned by m_processes. The mode is the answer given to the
    // question, and killAt names the step at which the program must die; when empty, it runs
    // undisturbed.
    QProcess *startTakeOver(const QString &dir, const char *mode, const QString &killAt = QString());
    static QString accessFixture()
    {
        return testsupport::jetFixtures() + QStringLiteral("/Controle-2000.mdb");
    }
    // The result comes back through a pointer because the test macros return without a value, so a
    // function that uses them must be void. After a failed check the caller goes on.
    void stateAfterNextStart(const QString &dir, QString *state);
    QStringList m_takenOver; // every row of a take-over that ran undisturbed
    std::unique_ptr<QTemporaryDir> programDir(const QByteArray &script);
    QProcess *startHost(const QString &dir, const QString &club, int closeAfter, bool asNobody = false);
    static QStringList lines(const QString &path)
    {
        return QString::fromUtf8(testsupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Keeps every process of startHost and startTakeOver until the test object goes, so the plain
    // pointers they return stay valid while the vector grows. Destroying a QProcess that still
    // runs kills it.
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

std::unique_ptr<QTemporaryDir> tst_Reliability::programDir(const QByteArray &script)
{
    // QTemporaryDir makes a folder for its owner alone. Mode 0755 lets the user nobody, as whom
    // startHost can run the program, enter and read it too.
    auto dir = std::make_unique<QTemporaryDir>();
    ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
    testsupport::installSimulator(dir->path());
    testsupport::writeFile(dir->filePath(QStringLiteral("script.txt")), script);
    return dir;
}

// Runs the helper with the folder, the club, a beep log and the number of beeps after which it
// ends; with 0 it has to be stopped from outside. The log is named after the club, as in
// beeps-A.txt, so two programs in one folder keep theirs apart.
QProcess *tst_Reliability::startHost(const QString &dir, const QString &club, int closeAfter, bool asNobody)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir + QStringLiteral("/script.txt"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The runtime folder belongs to the user who runs the tests, and nobody has no access to it.
    if (asNobody)
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process->setProcessEnvironment(env);
    const QString host = testsupport::helperProgram(QStringLiteral("deskhost"));
    QStringList args{dir, club, dir + QStringLiteral("/beeps-") + club + QStringLiteral(".txt"),
                     QString::number(closeAfter)};
    if (asNobody) {
        // The helper goes in front of its own arguments, and setpriv with its options in front of
        // that: setpriv ... -- deskhost folder club log count. setpriv replaces itself with the
        // helper, so the exit code read later is the helper's.
        args.prepend(host);
        args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + args;
        process->start(QStringLiteral("setpriv"), args);
    } else {
        process->start(host, args);
    }
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

// Each round has a new folder and a new random script, lets the program save rings, kills it with
// SIGKILL and starts it again. The beep log tells what the user was promised, the script tells
// what was offered, and the database has to lie between the two.
void tst_Reliability::hardStopLosesNothing()
{
    // A variable that is unset, zero or not a number reads as 0, which gives the 5 rounds of a
    // normal run.
    const int kills =
        qEnvironmentVariableIntValue("TESSARO_KILLS") > 0 ? qEnvironmentVariableIntValue("TESSARO_KILLS") : 5;
    QRandomGenerator random(uint(QDateTime::currentMSecsSinceEpoch()));
    int confirmed = 0, inFlight = 0;
    for (int k = 0; k < kills; ++k) {
        const QByteArray script = testsupport::ringScript(4000, random.generate());
        const QStringList presented =
            QString::fromLatin1(script).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        auto dir = programDir(script);
        QProcess *host = startHost(dir->path(), QStringLiteral("12"), 0);
        QVERIFY(host->waitForStarted());
        const QString beepLog = dir->filePath(QStringLiteral("beeps-12.txt"));
        // Waiting for the first beep makes sure that at least one ring was confirmed before the
        // kill. The random wait of 0 to 1499 ms after it spreads the kills over the moments of a
        // save.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(beepLog).size() > 0, 10000);
        QTest::qWait(int(random.bounded(1500)));
        ::kill(pid_t(host->processId()), SIGKILL);
        QVERIFY(host->waitForFinished());
        // The run must have ended by the kill. A program that stopped by itself would prove
        // nothing about a hard stop.
        QCOMPARE(host->exitStatus(), QProcess::CrashExit);

        const QStringList beeped = lines(beepLog);
        const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
        // A kill inside a save leaves its journal, which the next opening rolls back and removes.
        const QStringList left =
            QDir(dir->path()).entryList({QStringLiteral("Controle.mdb-*")}, QDir::Files | QDir::Hidden);
        // Only a rollback journal may remain beside the database; a file such as Controle.mdb-wal
        // fails the test.
        QVERIFY2(left.isEmpty() || left == QStringList{"Controle.mdb-journal"}, qPrintable(left.join(' ')));
        // This start has to come before the SQL below, because opening the database there could
        // roll the journal back as well and hide whether the program does it. It logs to next.txt,
        // so the beeps of the killed run stay as they were.
        QProcess next; // the next start, shown and ended at once
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        next.setProcessEnvironment(env);
        next.start(testsupport::helperProgram(QStringLiteral("deskhost")),
                   {dir->path(), QStringLiteral("12"), dir->filePath(QStringLiteral("next.txt")),
                    QStringLiteral("0"), QStringLiteral("shown")});
        QVERIFY(next.waitForFinished(20000));
        QCOMPARE(next.exitCode(), 0);
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("Controle.mdb-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
        QCOMPARE(queryTexts(db, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
        const QStringList stored =
            queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
        // Every beeped ring is stored, in order. The one ring whose commit had returned when the kill came,
        // before its beep, may be stored too: it is the next ring presented, never anything else.
        QVERIFY2(stored.size() == beeped.size() || stored.size() == beeped.size() + 1,
                 qPrintable(QStringLiteral("kill %1: %2 stored, %3 beeped")
                                .arg(k)
                                .arg(stored.size())
                                .arg(beeped.size())));
        // With 40 rings beeped and 41 stored, the first 40 stored must equal the log, and all 41
        // must equal the first 41 lines of the script. The second comparison is what shows that
        // the extra ring is the next one presented.
        QCOMPARE(stored.mid(0, beeped.size()), beeped);
        QCOMPARE(stored, presented.mid(0, stored.size()));
        // The club's counter has to agree with the rows even after a kill, so a save may not leave
        // one without the other. Only one club was used, hence the single value.
        QCOMPARE(queryTexts(db, QStringLiteral("SELECT n FROM tessaro_clubs")),
                 QStringList{QString::number(stored.size())});
        confirmed += int(beeped.size());
        inFlight += int(stored.size() - beeped.size());
    }
    qInfo("%d hard stops, %d beeped rings all stored, %d stored in the moment between commit and beep", kills,
          confirmed, inFlight);
}

void tst_Reliability::startUpOnFilesItCannotUse_data()
{
    // The cause has to appear in the message on the error output. Where the last column is true,
    // the test first makes a real database with 2000 controls and then spoils or blocks it;
    // otherwise nothing of ours is there and the folder must stay as it was.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // words of the Dutch message
    QTest::addColumn<bool>("ours");     // a database of ours, whose controls must stay
    QTest::newRow("random bytes") << "random"
                                  << "kan niet als database worden gebruikt" << false;
    QTest::newRow("text file") << "text"
                               << "geen database van Tessaro" << false;
    QTest::newRow("truncated") << "truncated"
                               << "afgekapt" << true;
    QTest::newRow("read-only file") << "readonly-file"
                                    << "alleen-lezen" << true;
    QTest::newRow("read-only folder") << "readonly-folder"
                                      << "mag niet worden beschreven" << true;
    QTest::newRow("read-only folder, no file") << "readonly-folder-empty"
                                               << "kan niet worden geopend of gemaakt" << false;
    QTest::newRow("locked longer than the busy timeout") << "locked"
                                                         << "in gebruik door een ander programma" << true;
    QTest::newRow("a FIFO of that name") << "fifo"
                                         << "geen gewoon bestand" << false;
    QTest::newRow("a folder of that name") << "folder"
                                           << "geen gewoon bestand" << false;
}

// Puts the folder in the state that the kind names, starts the program and expects it to end by
// itself with exit code 1 and a message that names the cause and the file. Afterwards the file or
// its controls must still be there as before.
void tst_Reliability::startUpOnFilesItCannotUse()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QFETCH(bool, ours);
    auto dir = programDir(QByteArray());
    const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
    // Permission bits do not hold root back, so as root these kinds are run as the user nobody. An
    // ordinary user runs them under his own name.
    const bool needsOtherUser = kind.startsWith(QLatin1String("readonly"));
    const bool root = ::geteuid() == 0;
    if (needsOtherUser && root) {
        // Tries whether nobody can run the helper at all, for instance when the build lies in a
        // folder closed to others. The helper gets no arguments here, and exit code 2 counts as
        // the sign that it ran; any other outcome skips the row.
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral("setpriv"), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                                testsupport::helperProgram(QStringLiteral("deskhost"))});
        if (!probe.waitForFinished() || probe.exitCode() != 2)
            QSKIP("running as root, and the user nobody cannot run the build's programs");
    }

    // The store lives in this block only, so it has let go of the file before the file is cut,
    // locked or closed off below. The rings are plain numbers from 00000000 to 00001999.
    if (ours) {
        ControlStore store;
        store.OpenControlDatabase(dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("9"));
        for (int i = 0; i < 2000; ++i)
            store.SaveControl(set, {.chipring = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')),
                                    .club = QStringLiteral("9")});
    }
    const QByteArray uid = QByteArray::number(65534);
    std::unique_ptr<QProcess> locker;
    if (kind == QLatin1String("random")) {
        QByteArray bytes(8192, '\0');
        for (char &c : bytes)
            c = char(QRandomGenerator::global()->bounded(256));
        testsupport::writeFile(db, bytes);
    } else if (kind == QLatin1String("text")) {
        testsupport::writeFile(db, "Dit is geen database.\n");
    } else if (kind == QLatin1String("truncated")) {
        // The first half keeps the SQLite header, which still gives the page count of the whole
        // file. The program can thus tell a database that was cut short from a file that is no
        // database.
        QFile file(db);
        QVERIFY(file.resize(file.size() / 2));
    } else if (kind == QLatin1String("readonly-file")) {
        ::chmod(QFile::encodeName(dir->path()).constData(), 0777);
        ::chmod(QFile::encodeName(db).constData(), 0444);
    } else if (kind == QLatin1String("readonly-folder")) {
        // As root the file is handed to the user the program will run as. The file itself can then
        // be written, and only the folder stands in the way, where SQLite has to make its journal.
        if (root)
            QVERIFY(::chown(QFile::encodeName(db).constData(), 65534, 65534) == 0);
        ::chmod(QFile::encodeName(dir->path()).constData(), 0555);
    } else if (kind == QLatin1String("readonly-folder-empty")) {
        ::chmod(QFile::encodeName(dir->path()).constData(), 0555);
    } else if (kind == QLatin1String("locked")) {
        locker = std::make_unique<QProcess>();
        locker->start(testsupport::helperProgram(QStringLiteral("dblocker")), {db, QStringLiteral("9")});
        // The helper reports once it holds the lock. Starting the program before that line could
        // let it open the file first.
        QVERIFY(locker->waitForReadyRead(5000));
        QCOMPARE(locker->readLine(), QByteArray("locked\n"));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(db).constData(), 0644), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Controle.mdb")));
    }
    // Reading a FIFO would wait for a writer: only a regular file's bytes are compared.
    auto bytesOf = [&db] { return QFileInfo(db).isFile() ? testsupport::fileHash(db) : QByteArray(); };
    // The hash is empty for a FIFO, a folder and a missing file. The comparison at the end
    // therefore also fails when the program has put a regular file where there was none.
    const QByteArray before = bytesOf();
    const QStringList files = QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Matches names that do not begin with b, which leaves out beeps-9.txt: the program may make
    // its log. The list above needs no such filter, since it is taken before the start.
    const QStringList notBeepLogs{QStringLiteral("[!b]*")};

    QProcess *host = startHost(dir->path(), QStringLiteral("9"), 0, needsOtherUser && root);
    const bool ended = host->waitForFinished(20000);
    // A program that accepted the file would keep running, as it was given no number of beeps to
    // end after. It is stopped here before the failure is reported, so that it does not outlive
    // the test.
    if (!ended) {
        host->kill();
        host->waitForFinished();
    }
    QVERIFY2(ended, "the program started on a file it cannot use");
    // Right after this the folder gets its write permission back. The checks below read the
    // database in it, and QTemporaryDir must be able to delete its contents.
    const QString message = QString::fromUtf8(host->readAllStandardError());
    ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 1);
    QVERIFY2(message.contains(cause) && message.contains(QStringLiteral("Controle.mdb")),
             qPrintable(message));
    // The lock must be gone before the controls are counted, or the query could meet it.
    if (locker)
        locker->waitForFinished();
    if (ours) {
        // A truncated database cannot be counted, so its bytes are compared below instead. The
        // other databases of ours must still hold all 2000 controls.
        if (kind != QLatin1String("truncated"))
            QCOMPARE(queryTexts(db, QStringLiteral("SELECT count(*) FROM controle")), QStringList{"2000"});
    }
    if (!ours || kind == QLatin1String("truncated"))
        QCOMPARE(bytesOf(), before);
    // No journal, backup or new database may appear beside a file that is not ours.
    if (!ours)
        QCOMPARE(QDir(dir->path()).entryList(notBeepLogs, QDir::AllEntries | QDir::NoDotAndDotDot), files);
}

// Both programs play the same script, made from a fixed seed, and each ends after 150 of its 400
// rings. They write to one file at the same time under clubs A and B, so the same ring may be
// stored once for each club.
void tst_Reliability::twoProgramsOnOneFile()
{
    auto dir = programDir(testsupport::ringScript(400, 0x1234567u));
    QProcess *first = startHost(dir->path(), QStringLiteral("A"), 150);
    QProcess *second = startHost(dir->path(), QStringLiteral("B"), 150);
    QVERIFY(first->waitForFinished(30000));
    QVERIFY(second->waitForFinished(30000));
    for (QProcess *p : {first, second}) {
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
    for (const QString club : {QStringLiteral("A"), QStringLiteral("B")}) {
        const QStringList beeped = lines(dir->filePath(QStringLiteral("beeps-%1.txt").arg(club)));
        QCOMPARE(beeped.size(), 150);
        // The rows of the two programs lie mixed in the table. Picking one club and ordering by
        // rowid gives back the order in which that program saved, which has to be the order of its
        // beeps.
        QCOMPARE(
            queryTexts(
                db,
                QStringLiteral("SELECT chipring FROM controle WHERE club = '%1' ORDER BY rowid").arg(club)),
            beeped);
    }
    QCOMPARE(queryTexts(db, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// Like startHost, but with club 9 and no end after a number of beeps, and with the mode as an
// extra argument. The step is added only when given, so a run without it has one argument less.
QProcess *tst_Reliability::startTakeOver(const QString &dir, const char *mode, const QString &killAt)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir + QStringLiteral("/script.txt"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(env);
    QStringList args{dir, QStringLiteral("9"), dir + QStringLiteral("/beeps-9.txt"), QStringLiteral("0"),
                     QString::fromLatin1(mode)};
    if (!killAt.isEmpty())
        args << killAt;
    process->start(testsupport::helperProgram(QStringLiteral("deskhost")), args);
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

namespace {

// Makes one text of each row, so that two databases can be compared as lists. Joining a NULL with
// || gives NULL for the whole row, hence the ifnull: a ring with only a club 9 reads
// 0123ABCD|||9|.
QStringList allRows(const QString &db)
{
    return queryTexts(
        db, QStringLiteral("SELECT chipring || '|' || ifnull(Tauris, '') || '|' || ifnull(tipes, '') "
                           "|| '|' || ifnull(club, '') || '|' || ifnull(datum, '') FROM controle "
                           "ORDER BY rowid"));
}

} // namespace

// Starts the program once more (a "Nee" to the question, should it come) and reads the folder: either the
// Access file as it was and nothing else ("old"), or the complete new database beside the untouched backup
// ("new"). Anything else fails.
void tst_Reliability::stateAfterNextStart(const QString &dir, QString *state)
{
    // The rows to compare with come from a take-over in this process, on a copy in a folder of its
    // own that nobody disturbs. It is done at the first call and kept for the later ones.
    if (m_takenOver.isEmpty()) {
        QTemporaryDir clean;
        QVERIFY(QFile::copy(accessFixture(), clean.filePath(QStringLiteral("Controle.mdb"))));
        TakeOverJetFile(clean.path(), testsupport::helperProgram(QStringLiteral("tessaro-jetreader")));
        m_takenOver = allRows(clean.filePath(QStringLiteral("Controle.mdb")));
        QVERIFY(!m_takenOver.isEmpty());
    }
    // The answer is no, so this start cannot begin a new take-over. What is found afterwards is
    // what the earlier run left plus what the start recovered by itself.
    QProcess *next = startTakeOver(dir, "takeover-no");
    QVERIFY(next->waitForFinished(20000));
    const QString said = QString::fromUtf8(next->readAllStandardError());
    QCOMPARE(next->exitStatus(), QProcess::NormalExit);

    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Drops what the test itself put there: the driver, the script and the beep logs. Hidden files
    // are listed too, so a lock, a journal or a half-built database left behind makes the names
    // differ and fails the test.
    names.removeIf([](const QString &name) {
        return name == testsupport::driverFile() || name == QLatin1String("script.txt") ||
               name.startsWith(QLatin1String("beeps-"));
    });
    const QString db = QDir(dir).filePath(QStringLiteral("Controle.mdb"));
    const QByteArray fixtureHash = testsupport::fileHash(accessFixture());
    // The same name stands for either format, so the name alone does not decide: the hash below
    // proves that this is still the Access file, byte for byte.
    if (names == QStringList{"Controle.mdb"}) {
        *state = QStringLiteral("old");
        QCOMPARE(testsupport::fileHash(db), fixtureHash);
        QVERIFY2(next->exitCode() == 0, qPrintable(said)); // as after "Nee"
        QVERIFY2(!said.contains(QStringLiteral("SQLite")), qPrintable(said));
        return;
    }
    *state = QStringLiteral("new");
    QVERIFY2(next->exitCode() == 0, qPrintable(said));
    // The list is sorted by name, which puts the backup first, as a hyphen sorts before a dot.
    // Exactly these two files may remain.
    QCOMPARE(names, (QStringList{"Controle-access.mdb", "Controle.mdb"}));
    QCOMPARE(testsupport::fileHash(QDir(dir).filePath(QStringLiteral("Controle-access.mdb"))), fixtureHash);
    QCOMPARE(queryTexts(db, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    QCOMPARE(allRows(db), m_takenOver);
}

void tst_Reliability::killDuringTakeOver_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("state"); // what the next start leaves
    // The turning point is the step "intent". A kill at one of these four earlier steps leaves the
    // Access file in force, while from "intent" on the next start has to finish the swap.
    for (const char *step : {"locked", "read", "building", "built"})
        QTest::newRow(step) << step << "old";
    for (const char *step : {"intent", "original-moved", "new-in-place", "done"})
        QTest::newRow(step) << step << "new";
}

void tst_Reliability::killDuringTakeOver()
{
    QFETCH(QString, step);
    QFETCH(QString, state);
    QVERIFY2(QFileInfo::exists(accessFixture()), qPrintable(QStringLiteral("missing: ") + accessFixture()));
    auto dir = programDir(QByteArray());
    QVERIFY(QFile::copy(accessFixture(), dir->filePath(QStringLiteral("Controle.mdb"))));
    QProcess *host = startTakeOver(dir->path(), "takeover-yes", step);
    QVERIFY(host->waitForFinished(20000));
    // A crash exit shows that the step was reached. If the program passed by without dying there,
    // it would end normally and the test would say nothing about that step.
    QVERIFY2(host->exitStatus() == QProcess::CrashExit, host->readAllStandardError().constData());
    QString after;
    stateAfterNextStart(dir->path(), &after);
    QCOMPARE(after, state);
}

void tst_Reliability::killAtRandomMomentsDuringTakeOver()
{
    QVERIFY2(QFileInfo::exists(accessFixture()), qPrintable(QStringLiteral("missing: ") + accessFixture()));
    const int kills = qEnvironmentVariableIntValue("TESSARO_KILLS") > 0
                          ? qEnvironmentVariableIntValue("TESSARO_KILLS")
                          : 12;
    QRandomGenerator random(uint(QDateTime::currentMSecsSinceEpoch()));
    QMap<QString, int> states;
    for (int k = 0; k < kills; ++k) {
        auto dir = programDir(QByteArray());
        QVERIFY(QFile::copy(accessFixture(), dir->filePath(QStringLiteral("Controle.mdb"))));
        QProcess *host = startTakeOver(dir->path(), "takeover-yes");
        QVERIFY(host->waitForStarted());
        // The wait of 0 to 149 ms is counted from the start of the process, so a kill may come
        // before the take-over begins, in the middle or after its end. Both states are therefore
        // accepted and only counted.
        QTest::qSleep(int(random.bounded(150)));
        ::kill(pid_t(host->processId()), SIGKILL);
        QVERIFY(host->waitForFinished());
        QString after;
        stateAfterNextStart(dir->path(), &after);
        // A failed check in stateAfterNextStart leaves that function only. Without this the loop
        // would go on and count a state that was not verified.
        if (QTest::currentTestFailed())
            return;
        ++states[after];
    }
    qInfo("%d kills during a take-over: the next start left the Access file as it was %d times, the new "
          "database with the backup %d times",
          kills, states.value(QStringLiteral("old")), states.value(QStringLiteral("new")));
}

// Two programs started at once on a folder with an Access file, both answered "Ja": one takes it over, the
// other says that another program is busy or finds the file taken over; never a second swap.
void tst_Reliability::twoProgramsTakeOverOneFile()
{
    QVERIFY2(QFileInfo::exists(accessFixture()), qPrintable(QStringLiteral("missing: ") + accessFixture()));
    int refused = 0;
    const int rounds = 5;
    // Which program comes first depends on timing, so the race is run several times.
    for (int round = 0; round < rounds; ++round) {
        auto dir = programDir(QByteArray());
        QVERIFY(QFile::copy(accessFixture(), dir->filePath(QStringLiteral("Controle.mdb"))));
        QProcess *first = startTakeOver(dir->path(), "takeover-yes");
        QProcess *second = startTakeOver(dir->path(), "takeover-yes");
        QVERIFY(first->waitForFinished(20000));
        QVERIFY(second->waitForFinished(20000));
        int succeeded = 0;
        for (QProcess *p : {first, second}) {
            const QString said = QString::fromUtf8(p->readAllStandardError());
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            // Both may succeed, when the second looks only after the first has finished and finds
            // the new database in place. At least one has to, so a round adds at most one refusal.
            if (p->exitCode() == 0) {
                ++succeeded;
                continue;
            }
            ++refused;
            QVERIFY2(said.contains(QStringLiteral("Een ander programma is nu bezig")) ||
                         said.contains(QStringLiteral("geen Access-bestand meer")),
                     qPrintable(said));
        }
        QVERIFY(succeeded >= 1);
        QString after;
        stateAfterNextStart(dir->path(), &after);
        QCOMPARE(after, QStringLiteral("new"));
    }
    qInfo("%d rounds of two programs taking over one file: %d times one program refused", rounds, refused);
}

// The windows are opened in the helper processes, so a core application is enough here. The test
// functions defined below this line still run, because they are found through the slots declared
// in the class.
QTEST_GUILESS_MAIN(tst_Reliability)
// A journal that looks like none of the file's, while another desk holds the file's write lock, is that
// desk's own, live: it is never set aside under it (the start waits, as SQLite does).
void tst_Reliability::liveJournalOfAnotherDeskIsLeftAlone()
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("Controle.mdb"));
    const QString source = dir.filePath(QStringLiteral("source.db"));
    {
        ControlStore store;
        store.OpenDatabaseFile(source);
        QList<Control> rows;
        // Makes enough rows for the update below to outgrow a cache of two pages. The codes run
        // from 00000000 to 00000BB7.
        for (int i = 0; i < 3000; ++i)
            rows << ControlOf(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(),
                              QStringLiteral("12"));
        store.AddControls(rows);
    }
    QVERIFY(QFile::copy(source, db));
    {
        // A change that spills before it touches page 1: its journal's first record is another page.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        raw.setDatabaseName(source);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        // With room for two pages SQLite has to write changed pages to the file in the middle of
        // the transaction, and before that it brings the journal to disk. The journal copied below
        // is thus one that a real crash could leave.
        QVERIFY(q.exec(QStringLiteral("PRAGMA cache_size=2")));
        QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        // Each value is replaced by as many Z's as it had characters, up to 16, so the rows keep
        // their size and the change stays within the existing pages.
        QVERIFY(q.exec(
            QStringLiteral("UPDATE controle SET Tauris = substr('ZZZZZZZZZZZZZZZZ', 1, length(Tauris))")));
        // The copy has to be made while the transaction is open, because the rollback removes the
        // journal.
        QVERIFY(QFile::copy(source + QStringLiteral("-journal"), dir.filePath(QStringLiteral("journal"))));
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        // The query and the handle must both let go of the connection before removeDatabase, or Qt
        // warns that it is still in use.
        q = QSqlQuery();
        raw.close();
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    }
    QProcess locker;
    // Another process takes the lock on the copy, and its line is awaited before the journal is
    // put in place, so the store below cannot get in first.
    locker.start(testsupport::helperProgram(QStringLiteral("dblocker")), {db, QStringLiteral("8")});
    QVERIFY(locker.waitForReadyRead(5000));
    QCOMPARE(locker.readLine(), QByteArray("locked\n"));
    // The journal appears beside the file while that desk holds it, as its own would.
    QVERIFY(QFile::rename(dir.filePath(QStringLiteral("journal")), db + QStringLiteral("-journal")));
    const QByteArray journal = testsupport::readFile(db + QStringLiteral("-journal"));
    // Opening has to wait for the busy time, give up and say that the file is in use. If it
    // succeeds, QFAIL ends the test at once.
    try {
        ControlStore store;
        store.OpenDatabaseFile(db);
        QFAIL("a file another desk holds for longer than the busy time cannot be written");
    } catch (const StoreError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("in gebruik")), qPrintable(e.message()));
    }
    // The refused opening may not have touched the journal: the same bytes under the same name,
    // and nothing under the name for journals set aside.
    QCOMPARE(testsupport::readFile(db + QStringLiteral("-journal")), journal);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("Controle-logbestand-apart.mdb-journal"))));
    QVERIFY(locker.waitForFinished(15000));
    // Once that desk is gone, the journal left behind is judged and set aside.
    ControlStore store;
    // With the lock gone, the same call on the same files has to succeed, give one notice and move
    // the journal to the name that was still free above.
    store.OpenDatabaseFile(db);
    QCOMPARE(store.Notices().size(), 1);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Controle-logbestand-apart.mdb-journal"))));
}

void tst_Reliability::killAroundTheTillRoll_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("between the commit and the roll") << "committed";
    QTest::newRow("between the roll and the beep") << "rolled";
}

// A kill at either moment of a save loses nothing: the ring is in Controle.mdb, the roll holds no record of
// a control that the file lacks, and the next start has nothing to ask.
void tst_Reliability::killAroundTheTillRoll()
{
    QFETCH(QString, step);
    // Four rings, so that the program still has one to go when the third save is cut off.
    auto dir = programDir("0123ABCD\n-\nBBBBBBBB\n-\nCCCCCCCC\n-\nDDDDDDDD\n");
    const QString roll = dir->filePath(QStringLiteral("appdata"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir->filePath(QStringLiteral("script.txt")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSARO_TILLROLL_DIR"), roll);
    QProcessEnvironment killing = env;
    // The value reads committed:3 or rolled:3, the moment and the number of the save. Only this
    // copy of the environment has it, so the next start runs through.
    killing.insert(QStringLiteral("TESSARO_KILL_AT_SAVE"), step + QStringLiteral(":3"));
    QProcess host;
    host.setProcessEnvironment(killing);
    const QString beepLog = dir->filePath(QStringLiteral("beeps.txt"));
    host.start(testsupport::helperProgram(QStringLiteral("deskhost")),
               {dir->path(), QStringLiteral("12"), beepLog, QStringLiteral("0")});
    QVERIFY(host.waitForFinished(30000));
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);
    // Both moments lie before the beep, so the third ring is missing from the log in either case.
    QCOMPARE(lines(beepLog), (QStringList{"0123ABCD", "BBBBBBBB"}));
    const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
    const QStringList stored{"0123ABCD", "BBBBBBBB", "CCCCCCCC"}; // the third committed, never beeped
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")), stored);
    const tillroll::Reading reading = tillroll::Read(roll);
    QCOMPARE(reading.bad, 0);
    // A save goes in the order commit, roll, beep. Killed after the commit, the roll has 2 records
    // against 3 stored rings; killed after the roll, it has 3. It can be one behind the database
    // but not ahead of it.
    QCOMPARE(int(reading.records.size()), step == QLatin1String("committed") ? 2 : 3);

    QProcess next; // the next start: a question would keep it from ending
    next.setProcessEnvironment(env);
    next.start(testsupport::helperProgram(QStringLiteral("deskhost")),
               {dir->path(), QStringLiteral("12"), dir->filePath(QStringLiteral("next.txt")),
                QStringLiteral("0"), QStringLiteral("shown")});
    QVERIFY(next.waitForFinished(20000));
    QCOMPARE(next.exitCode(), 0);
    // The next start neither drops the third ring nor adds it a second time, although it was never
    // beeped.
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")), stored);
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
}

#include "tst_reliability.moc"

void tst_Reliability::staleTakeOverLock_data()
{
    QTest::addColumn<QString>("lock");
    // Tells whether the recovery must get past the lock and clean up, or must refuse and leave
    // things to the program that holds it.
    QTest::addColumn<bool>("stale");
    QTest::newRow("empty (cut between its making and its first write)") << "empty" << true;
    QTest::newRow("unreadable") << "garbage" << true;
    QTest::newRow("naming a process that is gone") << "gone" << true;
    QTest::newRow("held by a live program") << "live" << false;
}

void tst_Reliability::staleTakeOverLock()
{
    QFETCH(QString, lock);
    QFETCH(bool, stale);
    QTemporaryDir dir;
    const QString lockFile = takeover::LockFile(dir.path());
    std::unique_ptr<QLockFile> live;
    if (lock == QLatin1String("empty")) {
        testsupport::writeFile(lockFile, QByteArray());
    } else if (lock == QLatin1String("garbage")) {
        // The length is given because the bytes contain a zero, at which a plain C string would
        // end: 3 bytes and 11 characters of text make 14.
        testsupport::writeFile(lockFile, QByteArray("\xff\xfe\x00 not a lock", 14));
    } else {
        // Takes a real lock in this process, without waiting. For "live" it stays held until the
        // end of the test, so the recovery below meets a process that is running.
        live = std::make_unique<QLockFile>(lockFile);
        QVERIFY(live->tryLock(0));
        if (lock == QLatin1String("gone")) {
            QProcess finished;
            finished.start(QStringLiteral("true"));
            QVERIFY(finished.waitForStarted());
            // The number has to be read while the process is known to QProcess; after it has
            // finished, processId() gives 0.
            const qint64 gonePid = finished.processId();
            QVERIFY(finished.waitForFinished());
            // Read before the unlock, which removes the lock file. The first line is the process
            // number, and only that is replaced: "4321" and its further lines become "5678" and
            // the same lines, with the line break kept from the old text.
            QByteArray content = testsupport::readFile(lockFile);
            live->unlock();
            content = QByteArray::number(gonePid) + content.mid(content.indexOf('\n'));
            testsupport::writeFile(lockFile, content);
        }
    }
    // A leftover of the take-over beside the lock, so that the start looks.
    testsupport::writeFile(takeover::NewDatabase(dir.path()), QByteArray());
    // The recovery may return only when the lock is stale, and then the leftover must be gone.
    // With a live holder it has to throw, and the message must say that another program is at
    // work.
    try {
        RecoverTakeOver(dir.path());
        QVERIFY2(stale, "a take-over that a live program holds must wait");
        QVERIFY(!QFile::exists(takeover::NewDatabase(dir.path())));
    } catch (const std::exception &e) {
        QVERIFY2(!stale, e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("Een ander programma")), e.what());
    }
}
