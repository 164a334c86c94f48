#include "antenna/bridgedriver.h"
#include "antenna/driverchoice.h"
#include "antenna/librarydriver.h"
#include "antenna/velkordriver.h"
#include "store/controlstore.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <unistd.h>

using testsupport::queryTexts;

// A real bridge with driver libraries built from the simulator's and the test drivers' sources, against the
// same drivers loaded in the process. One kind of bridge per run, named by TESSARO_BRIDGE_KIND: win32
// (tessaro-bridge.exe under wine), win64 (tessaro-bridge64.exe under wine), native (tessaro-bridge with a
// libvelkor.so). For the Windows kinds WINEPREFIX names the prefix the test run shares.
class tst_Bridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sameAnswersAsInProcess_data();
    void sameAnswersAsInProcess();
    void decoratedExport_data();
    void decoratedExport();
    void failures_data();
    void failures();
    void builtFilesOfTheirKind();
    void printingDriver_data();
    void printingDriver();
    void errorFlood();
    void unreadableBridge();
    void driverShowsAWindow_data();
    void driverShowsAWindow();
    void registrationThroughTheBridge();
    void bridgeKilledMidRegistration();
    void programKilled();
    void everythingEndsWithTheProgram_data();
    void everythingEndsWithTheProgram();

private:
    // A program folder with the bridge of this run's kind and the given driver ("" for none) as the file
    // that kind loads (velkor.dll or libvelkor.so).
    std::unique_ptr<QTemporaryDir> bridgeFolder(const QString &driver);
    QString script(const QString &dir, const QByteArray &text);
    QProcess *startHost(const QString &dir, int closeAfter);
    static QList<qint64> bridgesOf(const QString &dir);
    // The processes whose command line holds marker and names the folder.
    static QList<qint64> processesOf(const QString &dir, const QByteArray &marker);
    static QByteArray commandLines(const QList<qint64> &pids);
    static bool alive(qint64 pid);
    static QStringList lines(const QString &path)
    {
        return QString::fromUtf8(testsupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Owns the hosts a test started. A failed check returns from the test at once, so ending them
    // is left to cleanup(), which runs in that case too.
    std::vector<std::unique_ptr<QProcess>> m_hosts;
};

namespace {

// Any value but win32 and win64, an unset variable included, means the native kind.
BridgeKind kind()
{
    const QByteArray name = qgetenv("TESSARO_BRIDGE_KIND");
    return name == "win32"   ? BridgeKind::Windows32
           : name == "win64" ? BridgeKind::Windows64
                             : BridgeKind::Native;
}

bool windowsKind()
{
    return kind() != BridgeKind::Native;
}

// A driver of this run's kind by its variant: "sim" the simulator, "text" a file that is no library, else
// one of tests/testdriver.cpp's.
QString driverOfKind(const QString &variant)
{
    // Any folder CMake built in has this file, and its plain text is something no loader accepts
    // as a library.
    if (variant == QLatin1String("text"))
        return QDir(testsupport::buildDir()).filePath(QStringLiteral("CMakeCache.txt"));
    if (windowsKind()) {
        // "sim" is velkor.dll in the kind's own build folder; the others lie under tests, so
        // "crash" becomes tests/velkor-crash.dll.
        const QDir dir(kind() == BridgeKind::Windows32 ? QStringLiteral(TESSARO_WIN32_DIR)
                                                       : QStringLiteral(TESSARO_WIN64_DIR));
        return variant == QLatin1String("sim")
                   ? dir.filePath(QStringLiteral("velkor.dll"))
                   : dir.filePath(QStringLiteral("tests/velkor-%1.dll").arg(variant));
    }
    if (variant == QLatin1String("sim"))
        return testsupport::simulatorFile();
    // These two libraries are built under their bare names; the other variants carry a prefix, so
    // "crash" is asked for as testdriver-crash.
    return testsupport::helperLibrary(variant == QLatin1String("noreadant") ||
                                              variant == QLatin1String("overrun")
                                          ? variant
                                          : QStringLiteral("testdriver-") + variant);
}

QString bridgeProgram()
{
    const QString dir = kind() == BridgeKind::Windows32   ? QStringLiteral(TESSARO_WIN32_DIR)
                        : kind() == BridgeKind::Windows64 ? QStringLiteral(TESSARO_WIN64_DIR)
                                                          : testsupport::buildDir();
    return QDir(dir).filePath(BridgeProgramFileName(kind()));
}

// What one ReadAnt call gave back. The defaulted comparison takes result, length and bytes
// together, so two lists are equal only when every call agrees in all three.
struct Answer
{
    int16_t result, length;
    QByteArray bytes;
    bool operator==(const Answer &) const = default;
};

// One call as the window makes it. Throws the call's failure.
Answer call(AntennaDriver &driver, uint8_t port, int16_t busy)
{
    const DriverReply reply = testsupport::callAndWait(driver, port, busy);
    return {reply.result, reply.length,
            QByteArray(reinterpret_cast<const char *>(reply.bytes.data()), ReplyCells)};
}

QList<Answer> ask(AntennaDriver &driver, int calls)
{
    QList<Answer> answers;
    for (int i = 0; i < calls; ++i)
        answers.append(call(driver, uint8_t(1 + i % 4), int16_t(i % 2 ? -1 : 0)));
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

// Gives null when a copy or a write fails, so callers check the pointer first. The folder is
// deleted with the pointer; the tests declare it ahead of the driver they open in it, so the
// driver goes first.
std::unique_ptr<QTemporaryDir> tst_Bridge::bridgeFolder(const QString &driver)
{
    auto dir = std::make_unique<QTemporaryDir>();
    // A Windows bridge lies beside its DLL; the native one is the build's, beside the test.
    if (windowsKind() && !QFile::copy(bridgeProgram(), dir->filePath(QFileInfo(bridgeProgram()).fileName())))
        return nullptr;
    const QString library = dir->filePath(BridgeLibraryFileName(kind()));
    // Files that are no driver library at all, under its name.
    if (driver == QLatin1String("folder"))
        return QDir().mkdir(library) ? std::move(dir) : nullptr;
    // Stays empty for a variant that is copied from the build. "elf32" becomes 7 + 57 = 64 bytes
    // and "mz" 2 + 510 = 512 bytes, each with little more than the opening mark of its format.
    QByteArray content;
    // The literal is split after \x7f because the E that follows is a hex digit and would be read
    // as part of the escape. The byte after ELF is 1, the class of 32-bit files.
    if (driver == QLatin1String("elf32"))
        content = QByteArray("\x7f"
                             "ELF\x01\x01\x01",
                             7) +
                  QByteArray(57, '\0');
    else if (driver == QLatin1String("mz"))
        content = QByteArray("MZ") + QByteArray(510, '\0');
    // "empty" is named here because its content is as empty as that of a variant still to be
    // copied; without it the code below would look for a driver of that name.
    if (driver == QLatin1String("empty") || !content.isEmpty())
        return testsupport::writeFile(library, content).isEmpty() ? nullptr : std::move(dir);
    // With no driver named nothing is copied, and the folder is handed out with the library
    // missing, which is what the first row of failures() needs.
    if (!driver.isEmpty() && !QFile::copy(driverOfKind(driver), library))
        return nullptr;
    return dir;
}

// The variable holds one path, so a later call replaces the earlier one. sameAnswersAsInProcess()
// uses this to give each side its own copy of the same steps.
QString tst_Bridge::script(const QString &dir, const QByteArray &text)
{
    const QString path = QDir(dir).filePath(QStringLiteral("script.txt"));
    testsupport::writeFile(path, text);
    qputenv("TESSARO_ANTENNA_SCRIPT", path.toLocal8Bit());
    return path;
}

void tst_Bridge::initTestCase()
{
    // The wine fixture's virtual screen, for every bridge of the run: wine's desktop keeps the screen of
    // the first process that started it.
    const QByteArray display =
        testsupport::readFile(qEnvironmentVariable("WINEPREFIX") + QStringLiteral(".display"));
    // The file holds the bare screen number: 99 and a line end become ":99". Without a number
    // DISPLAY stays as it was, and driverShowsAWindow() skips itself if there is none.
    if (windowsKind() && !display.trimmed().isEmpty())
        qputenv("DISPLAY", ':' + display.trimmed());
}

// Runs before every row, so no row sees the script or log of the one before it. When the check
// fails, the row's test is not run at all.
void tst_Bridge::init()
{
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    qunsetenv("TESSARO_ANTENNA_LOG");
    if (windowsKind())
        QVERIFY2(!qEnvironmentVariableIsEmpty("WINEPREFIX"),
                 "the tests run in the prefix ctest's fixture makes");
}

// Runs after every row, also a failed one. The hosts are ended before the list is cleared, because
// a QProcess destroyed while its process still runs warns and does the killing and waiting itself.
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
    // The simulator's script, one step to a line: a ring, "-" for no ring, or a raw reply, with x3
    // after it to repeat the step.
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<bool>("overrun"); // the driver that writes 4 KB instead of the simulator
    QTest::newRow("rings") << QByteArray("01239AEF\n0123ABCD x2\nFEDCBA98\n") << false;
    QTest::newRow("no ring") << QByteArray("- x3\n-\n") << false;
    // With an empty script all nine calls come after its end.
    QTest::newRow("after the last step") << QByteArray() << false;
    // A raw step names the result, the length and then the bytes in hex: "raw 5 12 00 02 04"
    // returns 5 with length 12 and a reply that starts 00 02 04.
    QTest::newRow("raw replies") << QByteArray(
                                        "raw 5 12 00 02 04\nraw -1 0\nraw 0 12 99 00 02 04 06 12 14 1C 1E\n")
                                 << false;
    // 0x0A and 0x0D are what a text-mode stdout would change.
    QTest::newRow("line-end bytes") << QByteArray(
                                           "raw 0 12 0A 0A 0D 0A 0D 0D 0A 1A 00 0A 0D\nraw 10 13 0D 0A\n")
                                    << false;
    // Just outside the range at both ends (22 and -1), the two ends of int16_t, and 30 with 24
    // bytes given, more than the 21 that are compared. The bridge has to pass the number on as it
    // is.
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
    QVERIFY(QFile::copy(overrun ? QStringLiteral(TESSARO_OVERRUN_DRIVER) : testsupport::simulatorFile(),
                        inProcessDir.filePath(testsupport::driverFile())));
    const QString inProcessLog = inProcessDir.filePath(QStringLiteral("antenna.log"));
    script(inProcessDir.path(), steps);
    qputenv("TESSARO_ANTENNA_LOG", inProcessLog.toLocal8Bit());
    QList<Answer> expected;
    {
        LibraryDriver driver(inProcessDir.filePath(testsupport::driverFile()));
        for (int i = 0; i < Calls; ++i) {
            std::array<uint8_t, AntennaDriver::ReplyRoom> reply{};
            int16_t length = 0;
            const int16_t result =
                driver.ReadAnt(uint8_t(1 + i % 4), int16_t(i % 2 ? -1 : 0), &length, reply.data());
            expected.append(
                {result, length, QByteArray(reinterpret_cast<const char *>(reply.data()), ReplyCells)});
        }
    }

    auto dir = bridgeFolder(overrun ? QStringLiteral("overrun") : QStringLiteral("sim"));
    QVERIFY(dir);
    const QString bridgeLog = dir->filePath(QStringLiteral("antenna.log"));
    script(dir->path(), steps);
    qputenv("TESSARO_ANTENNA_LOG", bridgeLog.toLocal8Bit());
    VelkorDriver driver(dir->path());
    const QList<Answer> answers = ask(driver, Calls);
    QCOMPARE(driver.loadedFrom(), dir->filePath(BridgeLibraryFileName(kind())));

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

// The @16 is the size of the arguments in a 32-bit stdcall: ReadAnt takes four, each filling 4
// bytes on the stack, the one-byte port as well.
void tst_Bridge::decoratedExport_data()
{
    QTest::addColumn<QString>("dll");
    QTest::newRow("ReadAnt@16, as mingw decorates it") << "mingwname";
    QTest::newRow("_ReadAnt@16, as MSVC decorates it") << "msvcname";
}

void tst_Bridge::decoratedExport()
{
    QFETCH(QString, dll);
    if (kind() != BridgeKind::Windows32)
        QSKIP("only a 32-bit DLL's names are decorated");
    auto dir = bridgeFolder(dll);
    QVERIFY(dir);
    script(dir->path(), "-\n01239AEF\n");
    VelkorDriver driver(dir->path());
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 3;
    testsupport::tickAndWait(com, driver);
    testsupport::tickAndWait(com, driver);
    QCOMPARE(com.WriteIndex, int16_t(9));
    testsupport::ScriptedHost host;
    QCOMPARE(ReadRingCode(com, host), QStringLiteral("01239AEF"));
}

void tst_Bridge::failures_data()
{
    QTest::addColumn<QString>("dll");           // the driver's variant; "" none, "-" no bridge either
    QTest::addColumn<QString>("path");          // PATH while the driver opens, empty: unchanged
    QTest::addColumn<QStringList>("words");     // in the Dutch text
    QTest::addColumn<QStringList>("technical"); // in the details
    QTest::addColumn<int>("seconds");           // the failure comes within this time

    const bool windows = windowsKind();
    const QString library = BridgeLibraryFileName(kind());
    QTest::newRow("no driver beside the bridge")
        << ""
        << ""
        << QStringList{"kan niet worden geladen", library} +
               (windows ? QStringList{"ontbreekt"} : QStringList{})
        << (windows ? QStringList{"Windows-fout 126"} : QStringList{"libvelkor.so"}) << 10;
    QTest::newRow("not a library")
        << "text"
        << ""
        << QStringList{"kan niet worden geladen"} +
               (windows ? QStringList{"geen Windows-DLL", "niet heel", "heel exemplaar"} : QStringList{})
        << (windows ? QStringList{"Windows-fout 193"} : QStringList{"libvelkor.so"}) << 10;
    QTest::newRow("no ReadAnt") << "noreadant"
                                << "" << QStringList{"bevat de functie ReadAnt niet", library}
                                << QStringList{windows ? "GetProcAddress" : "dlsym"} << 10;
    QTest::newRow("crash in the driver") << "crash"
                                         << "" << QStringList{"vastgelopen", "elke gepiepte ring is bewaard"}
                                         << QStringList{windows ? "exception 0xC0000005" : "signal 11"} << 10;
    QTest::newRow("driver never answers") << "hang"
                                          << "" << QStringList{"antwoordt niet", "3 seconden", "aangesloten"}
                                          << QStringList{"gestopt na het wachten"} << 8;
    QTest::newRow("driver ends the process")
        << "exit"
        << "" << QStringList{"vastgelopen", "stopte onverwacht", "elke gepiepte ring is bewaard"}
        << QStringList{"afgesloten met code 3"} << 10;
    QTest::newRow("bridge missing") << "-"
                                    << ""
                                    << QStringList{BridgeProgramFileName(kind()), "ontbreekt", "opnieuw"}
                                    << QStringList{} << 2;
    QTest::newRow("a folder by the driver's name")
        << "folder"
        << "" << QStringList{"kan niet worden geladen", "het is een map, geen bestand", library}
        << QStringList{} << 10;
    QTest::newRow("the driver ends the process while it loads")
        << "exitload"
        << "" << QStringList{"stopte terwijl het werd geladen", "leverancier"}
        << QStringList{"afgesloten met code 3"} << 10;
    QTest::newRow("a crash while it loads")
        << "crashload"
        << "" << QStringList{"stopte terwijl het werd geladen", "leverancier"} << QStringList{} << 10;
    if (!windows) {
        QTest::newRow("a 32-bit library")
            << "elf32"
            << "" << QStringList{"kan niet worden geladen", "32-bits bibliotheek"}
            << QStringList{"ELFCLASS32"} << 10;
        QTest::newRow("an empty file")
            << "empty"
            << "" << QStringList{"kan niet worden geladen", "het bestand is leeg"} << QStringList{} << 10;
        QTest::newRow("a renamed DLL") << "mz"
                                       << "" << QStringList{"kan niet worden geladen", "Windows-DLL"}
                                       << QStringList{"invalid ELF header"} << 10;
        QTest::newRow("a stack overflow") << "stackoverflow"
                                          << "" << QStringList{"vastgelopen", "elke gepiepte ring is bewaard"}
                                          << QStringList{"stack overflow"} << 10;
        QTest::newRow("a library it needs is missing")
            << "missingdep"
            << ""
            << QStringList{"libvelkor.so heeft libtestdriver-absent.so nodig; dat staat niet op deze pc",
                           "Installeer de software van de leverancier van de antenne"}
            << QStringList{"cannot open shared object file"} << 10;
    }
    if (windows) {
        QTest::newRow("a DLL it needs is missing")
            << "missingdep"
            << ""
            << QStringList{"velkor.dll heeft tessaro-absent.dll nodig; dat staat niet op deze pc",
                           "Installeer de software van de leverancier van de antenne"}
            << QStringList{"Windows-fout 126", "tessaro-absent.dll"} << 10;
        QTest::newRow("a crash after the driver let the system show its crash window")
            << "errormode"
            << "" << QStringList{"vastgelopen", "elke gepiepte ring is bewaard"}
            << QStringList{"exception 0xC0000005"} << 10;
        QTest::newRow("the driver refuses to start")
            << "initfail"
            << "" << QStringList{"weigerde zelf te starten", "1114", "leverancier"}
            << QStringList{"Windows-fout 1114"} << 10;
        QTest::newRow("wine not installed")
            << "sim"
            << "empty"
            << QStringList{"Wine", "niet geïnstalleerd"} +
                   (kind() == BridgeKind::Windows32 ? QStringList{"wine32", "dpkg --add-architecture i386"}
                                                    : QStringList{"wine64", "apt-get install wine wine64"})
            << QStringList{"PATH="} << 2;
    }
}

void tst_Bridge::failures()
{
    QFETCH(QString, dll);
    QFETCH(QString, path);
    QFETCH(QStringList, words);
    QFETCH(QStringList, technical);
    QFETCH(int, seconds);

    // "-" starts as a complete folder, from which the bridge is then taken away, so that the
    // missing bridge is the one thing wrong.
    auto dir = bridgeFolder(dll == QLatin1String("-") ? QStringLiteral("sim") : dll);
    QVERIFY(dir);
    QString programDir = dir->path();
    QTemporaryDir bridgeless; // the native bridge lies beside the program: a program folder without it
    if (dll == QLatin1String("-")) {
        if (windowsKind()) {
            QVERIFY(QFile::remove(dir->filePath(BridgeProgramFileName(kind()))));
        } else {
            programDir = bridgeless.path();
            QVERIFY(QFile::copy(driverOfKind(QStringLiteral("sim")),
                                bridgeless.filePath(testsupport::driverFile())));
        }
    }
    script(dir->path(), "01239AEF x100\n");
    const QByteArray oldPath = qgetenv("PATH");
    // Puts PATH back on every way out, a failed check included. Otherwise the rows after this one
    // would look for wine in a folder that is gone.
    const auto restorePath = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });
    QTemporaryDir emptyDir;
    if (path == QLatin1String("empty"))
        qputenv("PATH", emptyDir.path().toLocal8Bit());

    // Starts before the driver is made, so the row's limit covers the loading, the first failure
    // and the repeated one together.
    QElapsedTimer elapsed;
    elapsed.start();
    QString text, details;
    try {
        // Without a driver the choice would never pick this bridge: start it directly.
        std::unique_ptr<AntennaDriver> driver;
        // This branch and the next name the kind and the library themselves, so the bridge is
        // started even though the folder holds no library a choice could be based on.
        if (dll.isEmpty()) {
            driver = std::make_unique<BridgeDriver>(
                dir->path(), DriverChoice{kind(), dir->filePath(BridgeLibraryFileName(kind()))});
        } else if (dll == QLatin1String("text")) { // each bridge's own loader says what is wrong with it
            driver = std::make_unique<BridgeDriver>(
                dir->path(), DriverChoice{kind(), dir->filePath(BridgeLibraryFileName(kind()))});
        } else if (dll == QLatin1String("-") && !windowsKind()) {
            // The last argument takes the place of the program's own folder, where the native
            // bridge is looked for. The driver is there, the bridge is not.
            driver = std::make_unique<BridgeDriver>(
                programDir, DriverChoice{kind(), QDir(programDir).filePath(testsupport::driverFile())},
                BridgeTimeouts(), programDir);
        } else {
            driver = std::make_unique<VelkorDriver>(programDir);
        }
        // A driver can fail when it is made or when it is called. The inner try catches the second
        // case while the driver still exists, so that it can be called once more; the outer one
        // catches the first.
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
    // The driver ended with the try block above, so its bridge has to go too. The process may need
    // a moment for that, hence the repeated look for up to 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(bridgesOf(dir->path()).isEmpty(), 2000); // nothing left running
}

// Guards the other tests against running on the wrong files: a win32 run with 64-bit files in its
// folder would otherwise pass under the wrong name. A Linux library is no PE file, so the native
// kind expects NotPe.
void tst_Bridge::builtFilesOfTheirKind()
{
    const DllMachine machine = kind() == BridgeKind::Windows32   ? DllMachine::I386
                               : kind() == BridgeKind::Windows64 ? DllMachine::X86_64
                                                                 : DllMachine::NotPe;
    QCOMPARE(PeMachineOfFile(driverOfKind(QStringLiteral("sim"))), machine);
    QCOMPARE(PeMachineOfFile(bridgeProgram()), machine);
}

void tst_Bridge::printingDriver_data()
{
    QTest::addColumn<QString>("dll");
    QTest::newRow("a banner at load") << "printload";
    QTest::newRow("a debug line at every call, standard input read") << "printread";
}

void tst_Bridge::printingDriver()
{
    // What the driver prints goes nowhere: every answer is its own ring, and the bridge keeps running.
    QFETCH(QString, dll);
    auto dir = bridgeFolder(dll);
    QVERIFY(dir);
    VelkorDriver driver(dir->path());
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 1;
    constexpr int Calls = 40;
    for (int i = 0; i < Calls; ++i)
        testsupport::tickAndWait(com, driver);
    QCOMPARE(com.WriteIndex, int16_t(Calls * ModTestCom::FrameCells));
    testsupport::ScriptedHost host;
    for (int i = 0; i < Calls; ++i)
        QCOMPARE(ReadRingCode(com, host), QStringLiteral("89ABCDEF"));
    QCOMPARE(ReadRingCode(com, host), QString()); // and nothing more
}

// A driver that writes to standard error without end: what it wrote is read as it comes and only its
// tail kept, so the program's memory stays flat.
void tst_Bridge::errorFlood()
{
    auto dir = bridgeFolder(QStringLiteral("flood"));
    QVERIFY(dir);
    const auto residentKb = [] {
        for (const QByteArray &line :
             testsupport::readFile(QStringLiteral("/proc/self/status")).split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1LL;
    };
    BridgeDriver driver(dir->path(), DriverChoice{kind(), dir->filePath(BridgeLibraryFileName(kind()))});
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 1;
    constexpr int Calls = 240; // 60 MB of standard error
    const qint64 before = residentKb();
    QVERIFY(before > 0);
    QString failed;
    for (int i = 0; i < Calls && failed.isEmpty(); ++i) {
        StartTick(com, driver, [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const DriverError &error) {
                failed = error.message();
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(com.PollBusy == 0, 5000);
    }
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QCOMPARE(FreeCells(com), ModTestCom::Cells - 1 - Calls * ModTestCom::FrameCells); // every call a ring
    const qint64 grown = residentKb() - before;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in its quarantine (up to 256 MB): the resident size says nothing.
    Q_UNUSED(grown);
#else
    QVERIFY2(grown < 20 * 1024, qPrintable(QStringLiteral("%1 kB more").arg(grown)));
#endif
    // The tail kept: a few kilobytes, ending with the driver's last whole line.
    const QByteArray tail = driver.errorTail();
    QVERIFY2(tail.size() <= 4096 && tail.endsWith('\n'), tail.right(80).constData());
    QCOMPARE(tail.chopped(1).split('\n').last().size(), 63);
}

void tst_Bridge::unreadableBridge()
{
    // Whatever reaches the program that is no frame ends the driver at once, with a Dutch message; here a
    // stand-in for the native bridge that greets, then answers with a line of text.
    if (windowsKind())
        QSKIP("the native kind's stand-in is a shell script");
    QTemporaryDir programDir;
    const QString fake = programDir.filePath(BridgeProgramFileName(BridgeKind::Native));
    // The script waits for four bytes of a request before it prints, so the text comes as the
    // answer to a call and not at the start. The sleep keeps the process alive, so that the
    // failure cannot come from its ending; exec makes the sleep take over the shell's process,
    // which leaves one to stop.
    QVERIFY(!testsupport::writeFile(
                 fake, "#!/bin/sh\nprintf 'TSBR\\002\\000\\000\\000\\000\\000\\000\\000'\n"
                       "head -c 4 >/dev/null\necho 'debug: port 1 open, 9600 baud'\nexec sleep 30\n")
                 .isEmpty());
    // A newly written file may not be executed; without this the bridge would fail to start and
    // the test would see another error.
    QVERIFY(QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(testsupport::installSimulator(programDir.path()));
    BridgeDriver driver(programDir.path(),
                        DriverChoice{BridgeKind::Native, programDir.filePath(testsupport::driverFile())},
                        BridgeTimeouts(), programDir.path());
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        ask(driver, 3);
        QFAIL("a reply that is no frame must fail");
    } catch (const DriverError &e) {
        QVERIFY2(e.message().contains(QStringLiteral("niet kan lezen")) &&
                     e.message().contains(QStringLiteral("elke gepiepte ring is bewaard")),
                 qPrintable(e.message()));
        QVERIFY2(e.details().contains(QStringLiteral("64 65 62 75 67")), qPrintable(e.details())); // "debug"
    }
    QVERIFY2(elapsed.elapsed() < 2500, qPrintable(QString::number(elapsed.elapsed()))); // not the 3 s limit
    // The unreadable reply ends the driver for good: the next call throws as well, rather than
    // reading on in the rest of the text.
    QVERIFY_THROWS_EXCEPTION(DriverError, ask(driver, 1));
}

void tst_Bridge::driverShowsAWindow_data()
{
    QTest::addColumn<QString>("dll");
    QTest::addColumn<bool>("atLoad");
    QTest::addColumn<int>("alongside"); // other bridges with the same driver, started at the same moment
    QTest::newRow("at its first call") << "window" << false << 0;
    QTest::newRow("while it loads") << "windowload" << true << 0;
    QTest::newRow("while it loads, after half a second") << "windowlateload" << true << 0;
    QTest::newRow("while it loads, six bridges starting at once") << "windowload" << true << 5;
    QTest::newRow("while it loads after half a second, six bridges starting at once")
        << "windowlateload" << true << 5;
}

void tst_Bridge::driverShowsAWindow()
{
    QFETCH(QString, dll);
    QFETCH(bool, atLoad);
    QFETCH(int, alongside);
    // A driver that shows a window of its own (its message box) for longer than the answer limit: the call
    // waits for it, the program's events go on meanwhile, and then the driver's answer counts.
    if (!windowsKind())
        QSKIP("a Linux driver has no windows the bridge could see");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("no virtual screen for wine (the wine fixture makes one with Xvfb)");
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    // Runs up to and including alongside, so 5 makes six folders, each with a bridge and a driver
    // of its own.
    for (int i = 0; i <= alongside; ++i) {
        dirs.push_back(bridgeFolder(dll));
        QVERIFY(dirs.back());
    }
    // Limits the window outlasts (it stays 4 s at a call, 6 s at the load), with room for wine to start its
    // desktop for the first window of the run, and for several wine processes starting at once.
    BridgeTimeouts timeouts;
    // The limits must stay below the time the window is shown, or the test would pass without any
    // waiting beyond them: 2 s against 4 s at a call, and 3 s, or 5 s for six bridges, against 6 s
    // at the load.
    timeouts.replyMs = 2000;
    if (atLoad)
        timeouts.startMs = timeouts.firstStartMs = alongside > 0 ? 5000 : 3000;
    int eventsMeanwhile = 0;
    QTimer timer;
    // Ticks every 30 ms, but only while an event loop runs on this thread. The drivers are made
    // and called on it too, so a count above zero shows that their waiting let events through.
    connect(&timer, &QTimer::timeout, this, [&] { ++eventsMeanwhile; });
    timer.start(30);
    QElapsedTimer elapsed;
    elapsed.start();
    QList<QList<Answer>> answers;
    try {
        std::vector<std::unique_ptr<BridgeDriver>> drivers;
        // All drivers are made in this loop and asked in the next, so nobody's answers are waited
        // for before the last one exists.
        for (const auto &dir : dirs) {
            drivers.push_back(std::make_unique<BridgeDriver>(
                dir->path(), DriverChoice{kind(), dir->filePath(BridgeLibraryFileName(kind()))}, timeouts));
        }
        for (const auto &driver : drivers)
            answers.append(ask(*driver, 3));
    } catch (const DriverError &e) {
        QFAIL(qPrintable(e.message() + QLatin1Char('\n') + e.details()));
    }
    // Shows that the window really outlasted the limit. Had the driver answered sooner, nothing
    // about the waiting would be proved.
    QVERIFY2(elapsed.elapsed() > (atLoad ? timeouts.startMs : timeouts.replyMs),
             qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(eventsMeanwhile > 0);
    QCOMPARE(answers.size(), alongside + 1);
    for (const QList<Answer> &ofOne : answers) {
        // Length 12 is a reply with a ring in it, so the call was answered in the end and not
        // merely given up without an error.
        for (const Answer &answer : ofOne)
            QCOMPARE(answer.length, int16_t(12));
    }
}

// Starts the helper program on the folder and returns without waiting; tests follow it through
// beeps.txt. closeAfter is the number of rings after which it closes by itself, 0 for never. The
// pointer belongs to m_hosts and is valid until cleanup(), also when the list grows, since the
// list moves the owners and not the processes.
QProcess *tst_Bridge::startHost(const QString &dir, int closeAfter)
{
    auto host = std::make_unique<QProcess>();
    // A copy of this environment with two changes for the child alone. The offscreen platform lets
    // its window work without a screen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), QDir(dir).filePath(QStringLiteral("script.txt")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host->setProcessEnvironment(env);
    host->start(testsupport::helperProgram(QStringLiteral("deskhost")),
                {dir, QStringLiteral("12"), QDir(dir).filePath(QStringLiteral("beeps.txt")),
                 QString::number(closeAfter)});
    // Stored after the start, and from here on cleanup() ends it whatever the test does.
    m_hosts.push_back(std::move(host));
    return m_hosts.back().get();
}

QList<qint64> tst_Bridge::bridgesOf(const QString &dir)
{
    // The native name, tessaro-bridge, is also how tessaro-bridge.exe and tessaro-bridge64.exe
    // begin, so this one marker finds the bridge of every kind.
    return processesOf(dir, BridgeProgramFileName(BridgeKind::Native).toUtf8());
}

QList<qint64> tst_Bridge::processesOf(const QString &dir, const QByteArray &marker)
{
    // A bridge's command line names the folder: under wine its own path (wine64 gives it as Z:\...), the
    // native one its library's.
    QList<qint64> pids;
    // The closing slash keeps a folder such as /tmp/a from matching a process that runs in
    // /tmp/ab.
    const QByteArray folder = QDir(dir).absolutePath().toLocal8Bit() + '/';
    // /tmp/x/ becomes Z:\tmp\x\. The replacement works on a copy, because the form with slashes is
    // needed below as well.
    const QByteArray windowsFolder = "Z:" + QByteArray(folder).replace('/', '\\');
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // /proc also holds names that are no process, such as self and sys. They convert to 0 with
        // number false, and the test below drops them.
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        const QByteArray cmdline = testsupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (number && alive(pid) && cmdline.contains(marker) &&
            (cmdline.contains(folder) || cmdline.contains(windowsFolder)))
            pids << pid;
    }
    return pids;
}

bool tst_Bridge::alive(qint64 pid)
{
    // A zombie has ended; only its parent has not yet looked.
    const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The line reads like "812 (name) S 1", and the name may itself hold a bracket or a space, so
    // the last bracket is the one to count from. The state letter is two places after it. Without
    // a bracket the index is -1 and the process counts as gone.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z' && stat.at(close + 2) != 'X';
}

void tst_Bridge::registrationThroughTheBridge()
{
    // The real window offscreen with the 32-bit simulator beside it: the rings of the script are stored.
    auto dir = bridgeFolder(QStringLiteral("sim"));
    QVERIFY(dir);
    // Six rings, and the host is told to close after 6, so it ends by itself once the last is
    // done. The five steps without a ring in front must leave no trace in the beeps or the store.
    const QByteArray presented = testsupport::ringScript(6, 0x5EED0001);
    script(dir->path(), "- x5\n" + presented);
    QProcess *host = startHost(dir->path(), 6);
    QVERIFY(host->waitForFinished(30000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    QVERIFY2(host->exitCode() == 0, host->readAllStandardError().constData());
    const QStringList expected = QString::fromLatin1(presented).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines(dir->filePath(QStringLiteral("beeps.txt"))), expected);
    const QString db = dir->filePath(ControlStore::FileName());
    // Ordered by rowid, the order of storing, so this checks the sequence of the rings as well as
    // their presence.
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")), expected);
    // 12 is the second argument startHost() gave the program; every stored row has to carry it.
    QCOMPARE(queryTexts(db, QStringLiteral("SELECT DISTINCT club FROM controle")), QStringList{"12"});
    QTRY_VERIFY_WITH_TIMEOUT(bridgesOf(dir->path()).isEmpty(), 2000);
}

void tst_Bridge::bridgeKilledMidRegistration()
{
    auto dir = bridgeFolder(QStringLiteral("sim"));
    QVERIFY(dir);
    // 4000 rings and no closing by itself: the script should still be running when the bridge is
    // killed, so that the ending is the kill's doing.
    script(dir->path(), testsupport::ringScript(4000, 0xB0000001));
    QProcess *host = startHost(dir->path(), 0);
    const QString beepLog = dir->filePath(QStringLiteral("beeps.txt"));
    // Waits for three beeps, so that the kill falls in the middle of a registration and there are
    // rings to compare afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(lines(beepLog).size() >= 3, 20000);
    const QList<qint64> bridges = bridgesOf(dir->path());
    // Exactly one, checked before its number is used: the signal below must reach this test's
    // bridge.
    QCOMPARE(bridges.size(), 1);
    ::kill(pid_t(bridges[0]), SIGKILL);

    QVERIFY(host->waitForFinished(10000));
    QCOMPARE(host->exitStatus(), QProcess::NormalExit);
    // The program has to notice the loss and end by itself, with code 1 and a message, instead of
    // crashing along with its bridge.
    QCOMPARE(host->exitCode(), 1);
    const QString error = QString::fromLocal8Bit(host->readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("vastgelopen")) &&
                 error.contains(QStringLiteral("elke gepiepte ring is bewaard")),
             qPrintable(error));
    const QStringList beeped = lines(beepLog);
    const QStringList stored = queryTexts(dir->filePath(ControlStore::FileName()),
                                          QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
    // A ring may be stored and not yet beeped when the bridge dies, but not the other way round.
    // With 4 beeps, 5 stored rings are fine if the first 4 are the beeped ones in the same order.
    QVERIFY(stored.size() >= beeped.size());
    QCOMPARE(stored.mid(0, beeped.size()), beeped);
}

void tst_Bridge::programKilled()
{
    auto dir = bridgeFolder(QStringLiteral("sim"));
    QVERIFY(dir);
    script(dir->path(), testsupport::ringScript(4000, 0xC0000001));
    QProcess *host = startHost(dir->path(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lines(dir->filePath(QStringLiteral("beeps.txt"))).size() >= 2, 20000);
    // Looked up while the program lives, so that there is a known process to watch once it is
    // gone.
    const QList<qint64> bridges = bridgesOf(dir->path());
    QCOMPARE(bridges.size(), 1);

    ::kill(pid_t(host->processId()), SIGKILL);
    QElapsedTimer gone;
    // Starts right after the kill. SIGKILL gives the program no chance to tidy up, so the bridge
    // has to find out on its own that its parent is gone.
    gone.start();
    QVERIFY(host->waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!alive(bridges[0]), 2000);
    qInfo("bridge gone %lld ms after the program was killed", gone.elapsed());
}

void tst_Bridge::everythingEndsWithTheProgram_data()
{
    QTest::addColumn<QString>("dll");
    QTest::addColumn<bool>("killed"); // the program killed, else Einde after the first beep
    if (windowsKind()) {
        QTest::newRow("a child process, Einde") << "child" << false;
        QTest::newRow("a child process, the program killed") << "child" << true;
        QTest::newRow("a child process, a ring, then a hang; the program killed") << "childhang" << true;
        return;
    }
    QTest::newRow("a forked child, Einde") << "fork" << false;
    QTest::newRow("a forked child, the program killed") << "fork" << true;
    QTest::newRow("another group, then a hang; the program killed") << "setegid" << true;
}

// Whatever the driver started, also when its thread then hangs, and a driver whose thread hangs after the
// parent-death signal was cleared, is gone within 5 s of the program's end.
void tst_Bridge::everythingEndsWithTheProgram()
{
    QFETCH(QString, dll);
    QFETCH(bool, killed);
    if (dll == QLatin1String("setegid") && ::geteuid() != 0)
        QSKIP("only root may change its group to another");
    auto dir = bridgeFolder(dll);
    QVERIFY(dir);
    QProcess *host = startHost(dir->path(), killed ? 0 : 1);
    // The child rundll32 runs the DLL's Linger; a forked child has the bridge's command line.
    const auto left = [&] { return bridgesOf(dir->path()) + processesOf(dir->path(), "Linger"); };
    if (dll.startsWith(QLatin1String("child")) && killed) {
        // The child lingers, and the call that started it has answered: the registration runs (a first call
        // that outlasts the answer limit, as starting a wine process can under load, ends the program by
        // itself instead, and is told so below).
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(dir->path(), "Linger").size() == 1 &&
                                     !lines(dir->filePath(QStringLiteral("beeps.txt"))).isEmpty(),
                                 20000);
    } else if (dll == QLatin1String("fork") && killed) {
        // The bridge and the child it forked, both with the bridge's command line.
        QTRY_VERIFY_WITH_TIMEOUT(bridgesOf(dir->path()).size() == 2, 20000);
    } else if (dll == QLatin1String("setegid")) {
        // The bridge's effective group has changed: the kernel's parent-death signal is gone.
        const auto changed = [&] {
            const QList<qint64> bridges = bridgesOf(dir->path());
            if (bridges.size() != 1)
                return false;
            for (const QByteArray &line :
                 testsupport::readFile(QStringLiteral("/proc/%1/status").arg(bridges[0])).split('\n')) {
                if (line.startsWith("Gid:"))
                    return line.simplified().split(' ').value(2) == "65534";
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(changed(), 20000);
    }
    if (killed) {
        QVERIFY2(host->state() == QProcess::Running, host->readAllStandardError().constData());
        ::kill(pid_t(host->processId()), SIGKILL);
        QVERIFY(host->waitForFinished(5000));
        // Killed, not ended by itself on a driver that stopped answering.
        QCOMPARE(host->exitStatus(), QProcess::CrashExit);
    } else {
        QVERIFY(host->waitForFinished(20000));
        QCOMPARE(host->exitCode(), 0);
        QCOMPARE(lines(dir->filePath(QStringLiteral("beeps.txt"))).size(), 1);
    }
    QTRY_VERIFY2_WITH_TIMEOUT(left().isEmpty(), commandLines(left()).constData(), 5000);
}

QByteArray tst_Bridge::commandLines(const QList<qint64> &pids)
{
    QByteArray text;
    // With each its state and parent, as /proc/PID/stat gives them after the command's name.
    for (qint64 pid : pids) {
        const QByteArray stat = testsupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        text += QByteArray::number(pid) + ' ' + stat.mid(stat.lastIndexOf(')') + 2, 12) + ": " +
                testsupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace('\0', ' ') + '\n';
    }
    return text;
}

// An application object without a GUI is enough: the timer and the waits need its event loop, and
// the windows belong to other processes.
QTEST_GUILESS_MAIN(tst_Bridge)
#include "tst_bridge.moc"
