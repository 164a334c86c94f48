#include "antenna/bridgedriver.h"
#include "antenna/driverchoice.h"
#include "antenna/velkordriver.h"
#include "store/controlstore.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <csignal>
#include <unistd.h>

using testsupport::queryTexts;

// The real tessaro-bridge.exe under wine, with 32-bit DLLs built from the simulator's and the test drivers'
// sources, against the same drivers loaded in the process. WINEPREFIX names the prefix the test run shares.
class tst_Bridge : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void sameAnswersAsInProcess_data();
    void sameAnswersAsInProcess();
    void decoratedExport_data();
    void decoratedExport();
    void failures_data();
    void failures();
    void builtDllIsI386();
    void registrationThroughTheBridge();
    void bridgeKilledMidRegistration();
    void programKilled();

private:
    // A program folder with the bridge and the given 32-bit DLL as velkor.dll ("" for none).
    std::unique_ptr<QTemporaryDir> bridgeFolder(const QString &dll);
    QString script(const QString &dir, const QByteArray &text);
    QProcess *startHost(const QString &dir, int closeAfter);
    static QList<qint64> bridgesOf(const QString &dir);
    static bool alive(qint64 pid);
    static QStringList lines(const QString &path)
    {
        return QString::fromUtf8(testsupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    std::vector<std::unique_ptr<QProcess>> m_hosts;
};

namespace {

QString win32File(const QString &name)
{
    return QDir(QStringLiteral(TESSARO_WIN32_DIR)).filePath(name);
}

struct Answer
{
    int16_t result, length;
    QByteArray bytes;
    bool operator==(const Answer &) const = default;
};

QList<Answer> ask(AntennaDriver &driver, int calls)
{
    QList<Answer> answers;
    for (int i = 0; i < calls; ++i) {
        std::array<uint8_t, AntennaDriver::ReplyRoom> reply{};
        int16_t length = 0;
        const int16_t result =
            driver.ReadAnt(uint8_t(1 + i % 4), int16_t(i % 2 ? -1 : 0), &length, reply.data());
        answers.append({result, length, QByteArray(reinterpret_cast<const char *>(reply.data()), 21)});
    }
    return answers;
}

char *describe(const QList<Answer> &answers)
{
    QByteArray text;
    for (const Answer &a : answers)
        text +=
            QByteArray::number(a.result) + ' ' + QByteArray::number(a.length) + ' ' + a.bytes.toHex() + '\n';
    return qstrdup(text.constData());
}

} // namespace

std::unique_ptr<QTemporaryDir> tst_Bridge::bridgeFolder(const QString &dll)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!QFile::copy(win32File(QStringLiteral("tessaro-bridge.exe")),
                     dir->filePath(QStringLiteral("tessaro-bridge.exe"))))
        return nullptr;
    if (!dll.isEmpty() && !QFile::copy(win32File(dll), dir->filePath(QStringLiteral("velkor.dll"))))
        return nullptr;
    return dir;
}

QString tst_Bridge::script(const QString &dir, const QByteArray &text)
{
    const QString path = QDir(dir).filePath(QStringLiteral("script.txt"));
    testsupport::writeFile(path, text);
    qputenv("TESSARO_ANTENNA_SCRIPT", path.toLocal8Bit());
    return path;
}

void tst_Bridge::init()
{
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    qunsetenv("TESSARO_ANTENNA_LOG");
    QVERIFY2(!qEnvironmentVariableIsEmpty("WINEPREFIX"), "the tests run in the prefix ctest's fixture makes");
}

void tst_Bridge::cleanup()
{
    for (auto &host : m_hosts) {
        if (host->state() != QProcess::NotRunning) {
            host->kill();
            host->waitForFinished(5000);
        }
    }
    m_hosts.clear();
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    qunsetenv("TESSARO_ANTENNA_LOG");
}

void tst_Bridge::sameAnswersAsInProcess_data()
{
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<bool>("overrun"); // the driver that writes 4 KB instead of the simulator
    QTest::newRow("rings") << QByteArray("01239AEF\n0123ABCD x2\nFEDCBA98\n") << false;
    QTest::newRow("no ring") << QByteArray("- x3\n-\n") << false;
    QTest::newRow("after the last step") << QByteArray() << false;
    QTest::newRow("raw replies") << QByteArray(
                                        "raw 5 12 00 02 04\nraw -1 0\nraw 0 12 99 00 02 04 06 12 14 1C 1E\n")
                                 << false;
    // 0x0A and 0x0D are what a text-mode stdout would change.
    QTest::newRow("line-end bytes") << QByteArray(
                                           "raw 0 12 0A 0A 0D 0A 0D 0D 0A 1A 00 0A 0D\nraw 10 13 0D 0A\n")
                                    << false;
    QTest::newRow("lengths outside 0 to 21")
        << QByteArray(
               "raw 0 22 01\nraw 0 -1 02\nraw 0 32767 03\nraw 0 -32768 04\nraw 0 30 01 02 03 04 05 06 07 08 "
               "09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18\n")
        << false;
    QTest::newRow("extreme results") << QByteArray("raw 32767 12 01\nraw -32768 12 02\n") << false;
    QTest::newRow("a driver writing 4 KB") << QByteArray() << true;
}

void tst_Bridge::sameAnswersAsInProcess()
{
    QFETCH(QByteArray, steps);
    QFETCH(bool, overrun);
    constexpr int Calls = 9;

    QTemporaryDir inProcessDir;
    QVERIFY(QFile::copy(overrun ? QStringLiteral(TESSARO_OVERRUN_DRIVER)
                                : QDir(testsupport::buildDir()).filePath(testsupport::driverFile()),
                        inProcessDir.filePath(testsupport::driverFile())));
    const QString inProcessLog = inProcessDir.filePath(QStringLiteral("antenna.log"));
    script(inProcessDir.path(), steps);
    qputenv("TESSARO_ANTENNA_LOG", inProcessLog.toLocal8Bit());
    QList<Answer> expected;
    {
        VelkorDriver driver(inProcessDir.path());
        expected = ask(driver, Calls);
    }

    auto dir =
        bridgeFolder(overrun ? QStringLiteral("tests/velkor-overrun.dll") : QStringLiteral("velkor.dll"));
    QVERIFY(dir);
    const QString bridgeLog = dir->filePath(QStringLiteral("antenna.log"));
    script(dir->path(), steps);
    qputenv("TESSARO_ANTENNA_LOG", bridgeLog.toLocal8Bit());
    VelkorDriver driver(dir->path());
    const QList<Answer> answers = ask(driver, Calls);
    QCOMPARE(driver.LoadedFrom(), dir->filePath(QStringLiteral("velkor.dll")));

    QCOMPARE(answers, expected);
    QCOMPARE(testsupport::readFile(bridgeLog), testsupport::readFile(inProcessLog));
    // Guards against two sides that agree on nothing at all.
    if (overrun) {
        QCOMPARE(answers[0].bytes.at(20), char(0xFF)); // the overrun reached past the reply through both
    } else if (steps.startsWith("01239AEF")) {
        QCOMPARE(answers[0].length, int16_t(12));
        QVERIFY(testsupport::readFile(bridgeLog).startsWith("port=1 busy=0\nport=2 busy=-1\n"));
    }
}

void tst_Bridge::decoratedExport_data()
{
    QTest::addColumn<QString>("dll");
    QTest::newRow("ReadAnt@16, as mingw decorates it") << "tests/velkor-mingwname.dll";
    QTest::newRow("_ReadAnt@16, as MSVC decorates it") << "tests/velkor-msvcname.dll";
}

void tst_Bridge::decoratedExport()
{
    QFETCH(QString, dll);
    auto dir = bridgeFolder(dll);
    QVERIFY(dir);
    script(dir->path(), "-\n01239AEF\n");
    VelkorDriver driver(dir->path());
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 3;
    Tick(com, driver);
    Tick(com, driver);
    QCOMPARE(com.WriteIndex, int16_t(9));
    testsupport::ScriptedHost host;
    QCOMPARE(ReadRingCode(com, host), QStringLiteral("01239AEF"));
}

void tst_Bridge::failures_data()
{
    QTest::addColumn<QString>("dll");       // beside the bridge as velkor.dll; "" none, "-" no bridge either
    QTest::addColumn<QString>("path");      // PATH while the driver opens, empty: unchanged
    QTest::addColumn<QStringList>("words"); // in the Dutch text
    QTest::addColumn<QStringList>("technical"); // in the details
    QTest::addColumn<int>("seconds");           // the failure comes within this time

    QTest::newRow("no DLL beside the bridge")
        << ""
        << "" << QStringList{"kan niet worden geladen", "ontbreekt", "velkor.dll"}
        << QStringList{"Windows-fout 126"} << 10;
    QTest::newRow("not a DLL") << "CMakeCache.txt"
                               << ""
                               << QStringList{"kan niet worden geladen", "geen 32-bit Windows-DLL", "193"}
                               << QStringList{"Windows-fout 193"} << 10;
    QTest::newRow("no ReadAnt") << "tests/velkor-noreadant.dll"
                                << "" << QStringList{"bevat de functie ReadAnt niet", "velkor.dll"}
                                << QStringList{"GetProcAddress"} << 10;
    QTest::newRow("crash in the driver") << "tests/velkor-crash.dll"
                                         << "" << QStringList{"vastgelopen", "elke gepiepte ring is bewaard"}
                                         << QStringList{"exception 0xC0000005"} << 10;
    QTest::newRow("driver never answers") << "tests/velkor-hang.dll"
                                          << "" << QStringList{"antwoordt niet", "3 seconden", "aangesloten"}
                                          << QStringList{"gestopt na het wachten"} << 8;
    QTest::newRow("bridge missing") << "-"
                                    << "" << QStringList{"tessaro-bridge.exe", "ontbreekt", "opnieuw"}
                                    << QStringList{} << 2;
    QTest::newRow("wine not installed")
        << "velkor.dll"
        << "empty" << QStringList{"Wine", "niet geïnstalleerd", "wine32", "dpkg --add-architecture i386"}
        << QStringList{"PATH="} << 2;
}

void tst_Bridge::failures()
{
    QFETCH(QString, dll);
    QFETCH(QString, path);
    QFETCH(QStringList, words);
    QFETCH(QStringList, technical);
    QFETCH(int, seconds);

    auto dir = bridgeFolder(dll == QLatin1String("-") ? QString() : dll);
    QVERIFY(dir);
    if (dll == QLatin1String("-")) {
        QVERIFY(QFile::remove(dir->filePath(QStringLiteral("tessaro-bridge.exe"))));
        QVERIFY(QFile::copy(win32File(QStringLiteral("velkor.dll")),
                            dir->filePath(QStringLiteral("velkor.dll"))));
    }
    script(dir->path(), "01239AEF x100\n");
    const QByteArray oldPath = qgetenv("PATH");
    const auto restorePath = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });
    QTemporaryDir emptyDir;
    if (path == QLatin1String("empty"))
        qputenv("PATH", emptyDir.path().toLocal8Bit());

    QElapsedTimer elapsed;
    elapsed.start();
    QString text, details;
    try {
        // Without a DLL the choice would never pick the bridge: start it directly.
        std::unique_ptr<AntennaDriver> driver;
        if (dll.isEmpty())
            driver = std::make_unique<BridgeDriver>(dir->filePath(QStringLiteral("tessaro-bridge.exe")));
        else
            driver = std::make_unique<VelkorDriver>(dir->path());
        try {
            ask(*driver, 3);
        } catch (const DriverError &e) {
            text = e.message();
            details = e.details();
        }
        if (!text.isEmpty()) // a driver that failed keeps failing the same way, at once
            QVERIFY_THROWS_EXCEPTION(DriverError, ask(*driver, 1));
    } catch (const DriverError &e) {
        text = e.message();
        details = e.details();
    }
    QVERIFY2(!text.isEmpty(), "the driver must fail");
    QVERIFY2(elapsed.elapsed() < seconds * 1000, qPrintable(QString::number(elapsed.elapsed())));
    for (const QString &word : words)
        QVERIFY2(text.contains(word), qPrintable(text));
    for (const QString &word : technical)
        QVERIFY2(details.contains(word), qPrintable(details));
    QTRY_VERIFY_WITH_TIMEOUT(bridgesOf(dir->path()).isEmpty(), 2000); // nothing left running
}

void tst_Bridge::builtDllIsI386()
{
    QCOMPARE(PeMachineOfFile(win32File(QStringLiteral("velkor.dll"))), DllMachine::I386);
    QCOMPARE(PeMachineOfFile(win32File(QStringLiteral("tessaro-bridge.exe"))), DllMachine::I386);
}

QProcess *tst_Bridge::startHost(const QString &dir, int closeAfter)
{
    auto host = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), QDir(dir).filePath(QStringLiteral("script.txt")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host->setProcessEnvironment(env);
    host->start(testsupport::helperProgram(QStringLiteral("deskhost")),
                {dir, QStringLiteral("12"), QDir(dir).filePath(QStringLiteral("beeps.txt")),
                 QString::number(closeAfter)});
    m_hosts.push_back(std::move(host));
    return m_hosts.back().get();
}

QList<qint64> tst_Bridge::bridgesOf(const QString &dir)
{
    // Under wine the bridge's command line is its own path.
    QList<qint64> pids;
    const QByteArray bridge = QDir(dir).filePath(QStringLiteral("tessaro-bridge.exe")).toLocal8Bit();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && alive(pid) &&
            testsupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith(bridge))
            pids << pid;
    }
    return pids;
}

bool tst_Bridge::alive(qint64 pid)
{
    // A zombie has ended; only its parent has not yet looked.
    const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z' && stat.at(close + 2) != 'X';
}

void tst_Bridge::registrationThroughTheBridge()
{
    // The real window offscreen with the 32-bit simulator beside it: the rings of the script are stored.
    auto dir = bridgeFolder(QStringLiteral("velkor.dll"));
    QVERIFY(dir);
    const QByteArray presented = testsupport::ringScript(6, 0x5EED0001);
    script(dir->path(), "- x5\n" + presented);
    QProcess *host = startHost(dir->path(), 6);
    QVERIFY(host->waitForFinished(30000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QVERIFY2(host->exitCode() == 0, host->readAllStandardError().constData());
    const QStringList expected = QString::fromLatin1(presented).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines(dir->filePath(QStringLiteral("beeps.txt"))), expected);
    const QString db = dir->filePath(ControlStore::FileName());
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")), expected);
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT DISTINCT club FROM controle")), QStringList{"12"});
    QTRY_VERIFY_WITH_TIMEOUT(bridgesOf(dir->path()).isEmpty(), 2000);
}

void tst_Bridge::bridgeKilledMidRegistration()
{
    auto dir = bridgeFolder(QStringLiteral("velkor.dll"));
    QVERIFY(dir);
    script(dir->path(), testsupport::ringScript(4000, 0xB0000001));
    QProcess *host = startHost(dir->path(), 0);
    const QString beepLog = dir->filePath(QStringLiteral("beeps.txt"));
    QTRY_VERIFY_WITH_TIMEOUT(lines(beepLog).size() >= 3, 20000);
    const QList<qint64> bridges = bridgesOf(dir->path());
    QCOMPARE(bridges.size(), 1);
    ::kill(pid_t(bridges[0]), SIGKILL);

    QVERIFY(host->waitForFinished(10000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QCOMPARE(host->exitCode(), 1);
    const QString error = QString::fromLocal8Bit(host->readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("vastgelopen")) &&
                 error.contains(QStringLiteral("elke gepiepte ring is bewaard")),
             qPrintable(error));
    const QStringList beeped = lines(beepLog);
    const QStringList stored = queryTexts(dir->filePath(ControlStore::FileName()),
                                          QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
    QVERIFY(stored.size() >= beeped.size());
    QCOMPARE(stored.mid(0, beeped.size()), beeped);
}

void tst_Bridge::programKilled()
{
    auto dir = bridgeFolder(QStringLiteral("velkor.dll"));
    QVERIFY(dir);
    script(dir->path(), testsupport::ringScript(4000, 0xC0000001));
    QProcess *host = startHost(dir->path(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lines(dir->filePath(QStringLiteral("beeps.txt"))).size() >= 2, 20000);
    const QList<qint64> bridges = bridgesOf(dir->path());
    QCOMPARE(bridges.size(), 1);

    ::kill(pid_t(host->processId()), SIGKILL);
    QElapsedTimer gone;
    gone.start();
    QVERIFY(host->waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!alive(bridges[0]), 2000);
    qInfo("bridge gone %lld ms after the program was killed", gone.elapsed());
}

QTEST_GUILESS_MAIN(tst_Bridge)
#include "tst_bridge.moc"
