#include "store/controlstore.h"

#include "testsupport.h"

#include <QProcess>
#include <QRandomGenerator>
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

private:
    std::unique_ptr<QTemporaryDir> programDir(const QByteArray &script);
    QProcess *startHost(const QString &dir, const QString &club, int closeAfter, bool asNobody = false);
    static QStringList lines(const QString &path)
    {
        return QString::fromUtf8(testsupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    static QByteArray rings(int count, uint32_t seed)
    {
        QByteArray script;
        for (int i = 0; i < count; ++i)
            script += QByteArray::number(seed + uint32_t(i) * 2654435761u, 16)
                          .rightJustified(8, '0')
                          .right(8)
                          .toUpper() +
                      '\n';
        return script;
    }
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

std::unique_ptr<QTemporaryDir> tst_Reliability::programDir(const QByteArray &script)
{
    auto dir = std::make_unique<QTemporaryDir>();
    ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
    testsupport::installSimulator(dir->path());
    testsupport::writeFile(dir->filePath(QStringLiteral("script.txt")), script);
    return dir;
}

QProcess *tst_Reliability::startHost(const QString &dir, const QString &club, int closeAfter, bool asNobody)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir + QStringLiteral("/script.txt"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (asNobody)
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process->setProcessEnvironment(env);
    const QString host = testsupport::helperProgram(QStringLiteral("deskhost"));
    QStringList args{dir, club, dir + QStringLiteral("/beeps-") + club + QStringLiteral(".txt"),
                     QString::number(closeAfter)};
    if (asNobody) {
        args.prepend(host);
        args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"} + args;
        process->start(QStringLiteral("setpriv"), args);
    } else {
        process->start(host, args);
    }
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void tst_Reliability::hardStopLosesNothing()
{
    const int kills =
        qEnvironmentVariableIntValue("TESSARO_KILLS") > 0 ? qEnvironmentVariableIntValue("TESSARO_KILLS") : 5;
    QRandomGenerator random(uint(QDateTime::currentMSecsSinceEpoch()));
    int confirmed = 0, inFlight = 0;
    for (int k = 0; k < kills; ++k) {
        const QByteArray script = rings(4000, random.generate());
        const QStringList presented =
            QString::fromLatin1(script).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        auto dir = programDir(script);
        QProcess *host = startHost(dir->path(), QStringLiteral("12"), 0);
        QVERIFY(host->waitForStarted());
        const QString beepLog = dir->filePath(QStringLiteral("beeps-12.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(beepLog).size() > 0, 10000);
        QTest::qWait(int(random.bounded(1500)));
        ::kill(pid_t(host->processId()), SIGKILL);
        QVERIFY(host->waitForFinished());
        QCOMPARE(host->exitStatus(), QProcess::CrashExit);

        const QStringList beeped = lines(beepLog);
        const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
        // A kill inside a save leaves its journal, which the next opening rolls back and removes.
        const QStringList left =
            QDir(dir->path()).entryList({QStringLiteral("Controle.mdb-*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty() || left == QStringList{"Controle.mdb-journal"}, qPrintable(left.join(' ')));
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
        QCOMPARE(stored.mid(0, beeped.size()), beeped);
        QCOMPARE(stored, presented.mid(0, stored.size()));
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
}

void tst_Reliability::startUpOnFilesItCannotUse()
{
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QFETCH(bool, ours);
    auto dir = programDir(QByteArray());
    const QString db = dir->filePath(QStringLiteral("Controle.mdb"));
    const bool needsOtherUser = kind.startsWith(QLatin1String("readonly"));
    const bool root = ::geteuid() == 0;
    if (needsOtherUser && root) {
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

    if (ours) {
        ControlStore store;
        store.OpenControlDatabase(dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("9"));
        for (int i = 0; i < 2000; ++i)
            store.SaveControl(set, QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')), QString(), QString(),
                              QStringLiteral("9"));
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
        QFile file(db);
        QVERIFY(file.resize(file.size() / 2));
    } else if (kind == QLatin1String("readonly-file")) {
        ::chmod(QFile::encodeName(dir->path()).constData(), 0777);
        ::chmod(QFile::encodeName(db).constData(), 0444);
    } else if (kind == QLatin1String("readonly-folder")) {
        if (root)
            QVERIFY(::chown(QFile::encodeName(db).constData(), 65534, 65534) == 0);
        ::chmod(QFile::encodeName(dir->path()).constData(), 0555);
    } else if (kind == QLatin1String("readonly-folder-empty")) {
        ::chmod(QFile::encodeName(dir->path()).constData(), 0555);
    } else if (kind == QLatin1String("locked")) {
        locker = std::make_unique<QProcess>();
        locker->start(testsupport::helperProgram(QStringLiteral("dblocker")), {db, QStringLiteral("9")});
        QVERIFY(locker->waitForReadyRead(5000));
        QCOMPARE(locker->readLine(), QByteArray("locked\n"));
    }
    const QByteArray before = testsupport::fileHash(db);
    const QStringList files = QDir(dir->path()).entryList(QDir::Files);
    const QStringList notBeepLogs{QStringLiteral("[!b]*")};

    QProcess *host = startHost(dir->path(), QStringLiteral("9"), 0, needsOtherUser && root);
    const bool ended = host->waitForFinished(20000);
    if (!ended) {
        host->kill();
        host->waitForFinished();
    }
    QVERIFY2(ended, "the program started on a file it cannot use");
    const QString message = QString::fromUtf8(host->readAllStandardError());
    ::chmod(QFile::encodeName(dir->path()).constData(), 0755);
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 1);
    QVERIFY2(message.contains(cause) && message.contains(QStringLiteral("Controle.mdb")),
             qPrintable(message));
    if (locker)
        locker->waitForFinished();
    if (ours) {
        if (kind != QLatin1String("truncated"))
            QCOMPARE(queryTexts(db, QStringLiteral("SELECT count(*) FROM controle")), QStringList{"2000"});
    }
    if (!ours || kind == QLatin1String("truncated"))
        QCOMPARE(testsupport::fileHash(db), before);
    if (!ours)
        QCOMPARE(QDir(dir->path()).entryList(notBeepLogs, QDir::Files), files);
}

void tst_Reliability::twoProgramsOnOneFile()
{
    auto dir = programDir(rings(400, 0x1234567u));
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
        QCOMPARE(
            queryTexts(
                db,
                QStringLiteral("SELECT chipring FROM controle WHERE club = '%1' ORDER BY rowid").arg(club)),
            beeped);
    }
    QCOMPARE(queryTexts(db, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

QTEST_GUILESS_MAIN(tst_Reliability)
#include "tst_reliability.moc"
