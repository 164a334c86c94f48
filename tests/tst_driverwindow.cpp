#include "antenna/driverchoice.h"
#include "antenna/velkordriver.h"
#include "desk/frmduvaro.h"

#include "testsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using testsupport::queryTexts;

// The driver's failures as the volunteer meets them: the real window offscreen, the production driver
// (its choice of the file beside the program and the bridge of that file's kind), a real driver file in a
// temporary program folder, and the message the window shows. One kind of bridge per run, named by
// TESSARO_BRIDGE_KIND as for tst_bridge: native, win32 or win64 (under wine, in the prefix WINEPREFIX names).
class tst_DriverWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loadCauses_data();
    void loadCauses();
    void callInFlightAtStoppen();

private:
    std::unique_ptr<FrmDuvaro> openWindow(std::unique_ptr<AntennaDriver> driver);
    // Starten, and the registration until the window has shown a failure (or timeoutMs has passed).
    void registerUntilFailure(int timeoutMs);
    template <typename T> T *child(const char *name) { return m_window->findChild<T *>(QLatin1String(name)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FrmDuvaro> m_window;
    QStringList m_failures;
    QList<int> m_ends;
    QStringList m_beeps;
};

namespace {

BridgeKind kind()
{
    const QByteArray name = qgetenv("TESSARO_BRIDGE_KIND");
    return name == "win32"   ? BridgeKind::Windows32
           : name == "win64" ? BridgeKind::Windows64
                             : BridgeKind::Native;
}

QString windowsBuild()
{
    return kind() == BridgeKind::Windows32 ? QStringLiteral(TESSARO_WIN32_DIR)
                                           : QStringLiteral(TESSARO_WIN64_DIR);
}

// A driver file of this run's kind: "sim" the simulator, else a variant of tests/testdriver.cpp; "absent"
// the library a driver of that variant imports (a real library without ReadAnt).
QString driverOfKind(const QString &variant)
{
    if (kind() != BridgeKind::Native) {
        const QDir dir(windowsBuild());
        if (variant == QLatin1String("sim"))
            return dir.filePath(QStringLiteral("velkor.dll"));
        if (variant == QLatin1String("absent"))
            return dir.filePath(QStringLiteral("absent/tessaro-absent.dll"));
        return dir.filePath(QStringLiteral("tests/velkor-%1.dll").arg(variant));
    }
    if (variant == QLatin1String("sim"))
        return testsupport::simulatorFile();
    if (variant == QLatin1String("absent"))
        return QDir(testsupport::buildDir()).filePath(QStringLiteral("absent/libtestdriver-absent.so"));
    return testsupport::helperLibrary(
        variant == QLatin1String("noreadant") ? variant : QStringLiteral("testdriver-") + variant);
}

} // namespace

void tst_DriverWindow::init()
{
    if (kind() != BridgeKind::Native)
        QVERIFY2(!qEnvironmentVariableIsEmpty("WINEPREFIX"),
                 "the tests run in the prefix ctest's fixture makes");
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    qunsetenv("TESSARO_ANTENNA_LOG");
    qunsetenv("TESSARO_ANTENNA_DELAY_MS");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A Windows bridge lies beside the program and velkor.dll; the native one beside the test.
    if (kind() != BridgeKind::Native) {
        const QString bridge = BridgeProgramFileName(kind());
        QVERIFY(QFile::copy(QDir(windowsBuild()).filePath(bridge), m_dir->filePath(bridge)));
    }
    m_failures.clear();
    m_ends.clear();
    m_beeps.clear();
}

void tst_DriverWindow::cleanup()
{
    m_window.reset();
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    qunsetenv("TESSARO_ANTENNA_LOG");
    qunsetenv("TESSARO_ANTENNA_DELAY_MS");
    m_dir.reset();
}

std::unique_ptr<FrmDuvaro> tst_DriverWindow::openWindow(std::unique_ptr<AntennaDriver> driver)
{
    DeskPlatform platform;
    platform.ProgramDir = m_dir->path();
    platform.Driver = std::move(driver);
    platform.Beep = [this] { m_beeps << child<QLabel>("Label1")->text(); };
    platform.ShowFailure = [this](const QString &text, const QString &) { m_failures << text; };
    platform.EndProgram = [this](int code) { m_ends << code; };
    platform.Clock = [] { return QDateTime(QDate(2027, 1, 4), QTime(20, 0, 0)); };
    platform.DefaultPrinter = [] { return nullptr; };
    platform.AskSavePath = [](QWidget *, const SavePathRequest &) { return QString(); };
    platform.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    auto window = std::make_unique<FrmDuvaro>(std::move(platform));
    window->show();
    return window;
}

void tst_DriverWindow::registerUntilFailure(int timeoutMs)
{
    QTRY_VERIFY(child<QPushButton>("Command1")->isEnabled());
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer watch; // a registration that never fails is stopped, so that the test cannot hang
    connect(&watch, &QTimer::timeout, this, [&] {
        if (elapsed.elapsed() > timeoutMs && child<QPushButton>("Command2")->isEnabled())
            child<QPushButton>("Command2")->click();
    });
    watch.start(10);
    child<QPushButton>("Command1")->click(); // returns when the registration has ended
}

void tst_DriverWindow::loadCauses_data()
{
    QTest::addColumn<QString>("file");      // what lies beside the program: a variant, or "" for nothing
    QTest::addColumn<QString>("content");   // instead of a file: "empty", "text", "folder", "mz"
    QTest::addColumn<QStringList>("meant"); // the words of the text meant for the cause, its advice with it
    QTest::addColumn<int>("withinMs");      // the message comes within this time of Starten
    QTest::addColumn<int>("beeps");         // rings beeped before it

    const bool windows = kind() != BridgeKind::Native;
    if (!windows) {
        QTest::newRow("nothing beside the program")
            << ""
            << ""
            << QStringList{"(libvelkor.so of velkor.dll) ontbreekt", "niet in de map van het programma",
                           "Kopieer libvelkor.so of velkor.dll"}
            << 10000 << 0;
        QTest::newRow("a Linux driver without ReadAnt")
            << "noreadant"
            << "" << QStringList{"bevat de functie ReadAnt niet"} << 10000 << 0;
        QTest::newRow("an empty libvelkor.so")
            << ""
            << "empty"
            << QStringList{"het bestand is leeg", "Vraag de leverancier van de antenne om een heel exemplaar"}
            << 10000 << 0;
        QTest::newRow("a text file named libvelkor.so")
            << ""
            << "text" << QStringList{"geen Linux-bibliotheek, of het bestand is beschadigd", "heel exemplaar"}
            << 10000 << 0;
        QTest::newRow("a DLL renamed libvelkor.so")
            << ""
            << "mz"
            << QStringList{"het is een Windows-DLL, geen Linux-bibliotheek",
                           "Zet het stuurprogramma van de leverancier"}
            << 10000 << 0;
        QTest::newRow("a library it needs is missing")
            << "missingdep"
            << ""
            << QStringList{"libvelkor.so heeft libtestdriver-absent.so nodig",
                           "Installeer de software van de leverancier"}
            << 10000 << 0;
    }
    QTest::newRow("a folder by the driver's name")
        << ""
        << "folder"
        << QStringList{"het is een map, geen bestand", "Zet het stuurprogramma van de leverancier"} << 10000
        << 0;
    QTest::newRow("a library without ReadAnt under the driver's name")
        << "absent"
        << "" << QStringList{"bevat de functie ReadAnt niet"} << 20000 << 0;
    QTest::newRow("the driver ends its process while it loads")
        << "exitload"
        << "" << QStringList{"stopte terwijl het werd geladen", "leverancier"} << 20000 << 0;
    QTest::newRow("a driver that does not answer")
        << "hang"
        << "" << QStringList{"antwoordt niet (3 seconden gewacht)", "kabel"} << 20000 << 0;
    // Its five rings are one ring held over the antenna: one beep.
    QTest::newRow("a driver that stops answering at its 6th call")
        << "hanglater"
        << "" << QStringList{"antwoordt niet (3 seconden gewacht)", "kabel"} << 20000 << 1;
    if (windows) {
        QTest::newRow("a DLL without ReadAnt")
            << "noreadant"
            << "" << QStringList{"bevat de functie ReadAnt niet"} << 20000 << 0;
        QTest::newRow("a DLL it needs is missing") << "missingdep"
                                                   << ""
                                                   << QStringList{"velkor.dll heeft tessaro-absent.dll nodig",
                                                                  "Installeer de software van de leverancier"}
                                                   << 20000 << 0;
    }
    // A file that is no PE file at all is given to the 32-bit bridge on Linux.
    if (kind() == BridgeKind::Windows32) {
        QTest::newRow("an empty velkor.dll")
            << ""
            << "empty"
            << QStringList{"het bestand is leeg", "Vraag de leverancier van de antenne om een heel exemplaar"}
            << 20000 << 0;
        QTest::newRow("a text file named velkor.dll")
            << ""
            << "text"
            << QStringList{"het is geen Windows-DLL, of het bestand is beschadigd", "heel exemplaar"} << 20000
            << 0;
    }
}

void tst_DriverWindow::loadCauses()
{
    QFETCH(QString, file);
    QFETCH(QString, content);
    QFETCH(QStringList, meant);
    QFETCH(int, withinMs);
    QFETCH(int, beeps);
    const QString library = m_dir->filePath(BridgeLibraryFileName(kind()));
    if (!file.isEmpty())
        QVERIFY(QFile::copy(driverOfKind(file), library));
    else if (content == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(library));
    else if (content == QLatin1String("empty"))
        QVERIFY(!testsupport::writeFile(library, QByteArray()).isEmpty());
    else if (content == QLatin1String("text"))
        QVERIFY(
            !testsupport::writeFile(library, "Hier komt het stuurprogramma van de antenne.\r\n").isEmpty());
    else if (content == QLatin1String("mz"))
        QVERIFY(!testsupport::writeFile(library, QByteArray("MZ") + QByteArray(510, '\0')).isEmpty());

    m_window = openWindow(OpenAntennaDriver(m_dir->path()));
    QElapsedTimer elapsed;
    elapsed.start();
    registerUntilFailure(withinMs + 5000);
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(elapsed.elapsed() < withinMs, qPrintable(QString::number(elapsed.elapsed())));
    const QString text = m_failures.first();
    QVERIFY2(text.startsWith(QStringLiteral("Het stuurprogramma van de antenne")), qPrintable(text));
    for (const QString &words : meant)
        QVERIFY2(text.contains(words), qPrintable(text));
    // Only a driver that ended its bridge while it loaded is told so.
    if (file != QLatin1String("exitload"))
        QVERIFY2(!text.contains(QStringLiteral("stopte terwijl het werd geladen")), qPrintable(text));
    QCOMPARE(m_ends, QList<int>{1});
    QCOMPARE(m_beeps.size(), beeps);
}

// A reply that comes after Stoppen, to a call that was in flight then, is no ring of the next registration:
// not queued, not beeped, not stored for the club typed before the next Starten. The ring is still over
// the antenna: the volunteer holds it again.
void tst_DriverWindow::callInFlightAtStoppen()
{
    QVERIFY(QFile::copy(driverOfKind(QStringLiteral("sim")), m_dir->filePath(BridgeLibraryFileName(kind()))));
    const QString script = m_dir->filePath(QStringLiteral("script.txt"));
    QVERIFY(!testsupport::writeFile(script, "01239AEF\n").isEmpty());
    const QString log = m_dir->filePath(QStringLiteral("antenna.log"));
    qputenv("TESSARO_ANTENNA_SCRIPT", script.toLocal8Bit());
    qputenv("TESSARO_ANTENNA_LOG", log.toLocal8Bit());
    qputenv("TESSARO_ANTENNA_DELAY_MS", "1500");
    // What the driver answered, as it reached the window.
    struct Recording : AntennaDriver
    {
        std::unique_ptr<AntennaDriver> driver;
        QStringList *rings;
        void Request(uint8_t port, int16_t busy, Done done) override
        {
            driver->Request(port, busy, [this, done](const DriverReply &reply, std::exception_ptr failure) {
                if (!failure && reply.length == 12) {
                    QString code;
                    for (int i = 1; i <= 8; ++i)
                        code += QString::number((reply.bytes[size_t(i)] & 0x1E) / 2, 16).toUpper();
                    *rings << code;
                }
                done(reply, failure);
            });
        }
    };
    QStringList answered;
    auto recording = std::make_unique<Recording>();
    recording->driver = OpenAntennaDriver(m_dir->path());
    recording->rings = &answered;
    m_window = openWindow(std::move(recording));
    const auto calls = [&] { return testsupport::readFile(log).count('\n'); };

    // Club 12: Stoppen while the driver works on its first call.
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    QTRY_VERIFY(child<QPushButton>("Command1")->isEnabled());
    QTimer stopInFlight;
    connect(&stopInFlight, &QTimer::timeout, this, [&] {
        if (calls() >= 1 && m_window->Com().PollBusy == -1 && child<QPushButton>("Command2")->isEnabled())
            child<QPushButton>("Command2")->click();
    });
    stopInFlight.start(5);
    child<QPushButton>("Command1")->click();
    stopInFlight.stop();
    QCOMPARE(m_window->Com().PollBusy, int16_t(-1));                     // still in flight
    QTRY_COMPARE_WITH_TIMEOUT(answered, QStringList{"01239AEF"}, 20000); // its ring came, after Stoppen

    // Another club, Starten: two more calls (no ring), then Stoppen.
    child<QLineEdit>("Text1")->setText(QStringLiteral("34"));
    QTimer stopLater;
    connect(&stopLater, &QTimer::timeout, this, [&] {
        if (calls() >= 3 && child<QPushButton>("Command2")->isEnabled())
            child<QPushButton>("Command2")->click();
    });
    stopLater.start(5);
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    child<QPushButton>("Command1")->click();
    stopLater.stop();
    QCOMPARE(m_beeps, QStringList());
    QCOMPARE(queryTexts(m_dir->filePath(ControlStore::FileName()),
                        QStringLiteral("SELECT chipring FROM controle")),
             QStringList());
    QVERIFY(m_failures.isEmpty());
}

QTEST_MAIN(tst_DriverWindow)
#include "tst_driverwindow.moc"
