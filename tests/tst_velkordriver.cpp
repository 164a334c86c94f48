/*
 * Drives VelkorDriver against libraries loaded from disk: a simulator that follows a script, one
 * without ReadAnt, one that overruns its reply, and none at all. Some tests use callAndWait and
 * look at the raw reply; others use tickAndWait, which brings the ring into the queue of a
 * ModTestCom, where ReadRingCode takes it out. The simulator is steered through the environment:
 * TESSARO_ANTENNA_SCRIPT names its script and TESSARO_ANTENNA_LOG the file where it notes each
 * call. Both have to be settled before a test makes its first call.
 */
#include "antenna/codequeue.h"
#include "antenna/poller.h"
#include "antenna/velkordriver.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

using testsupport::ScriptedHost;

// The real loader against the simulated driver library, loaded from disk. Each test copies the library
// into a folder of its own, so every test gets a freshly loaded simulator.
class tst_VelkorDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void scriptedRingArrives();
    void simulatorFollowsScript();
    void demonstrationWithoutScript();
    void missingLibrary();
    void libraryWithoutReadAnt();
    void currentDirectoryIsIgnored();
    void overrunningDriverIsHarmless();

private:
    // Writes the steps to a file and passes its path on through the environment. A test that does
    // not call this gets the demonstration.
    QString script(const QByteArray &text)
    {
        const QString path = m_dir->filePath(QStringLiteral("script.txt"));
        testsupport::writeFile(path, text);
        qputenv("TESSARO_ANTENNA_SCRIPT", path.toLocal8Bit());
        return path;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_log;
};

void tst_VelkorDriver::init()
{
    // The new folder is made before the old one is dropped, so two tests in a row cannot get the
    // same path for their library.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(testsupport::installBridges(m_dir->path()));
    m_log = m_dir->filePath(QStringLiteral("antenna.log"));
    qputenv("TESSARO_ANTENNA_LOG", m_log.toLocal8Bit());
    // A script set outside the test run would otherwise steer the test that needs none.
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
}

// Takes the variables away but leaves the folder, which lasts until the next init replaces m_dir.
void tst_VelkorDriver::cleanup()
{
    qunsetenv("TESSARO_ANTENNA_LOG");
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
}

void tst_VelkorDriver::scriptedRingArrives()
{
    QVERIFY(testsupport::installSimulator(m_dir->path()));
    script("# one empty call, then a ring\n-\n01239AEF\n");
    VelkorDriver driver(m_dir->path());
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 2;
    testsupport::tickAndWait(com, driver);
    QCOMPARE(com.WriteIndex, int16_t(0));
    testsupport::tickAndWait(com, driver);
    // A ring moves WriteIndex on by nine places, one more than its eight digits; the empty call
    // before it moved nothing.
    QCOMPARE(com.WriteIndex, int16_t(9));
    ScriptedHost host;
    QCOMPARE(ReadRingCode(com, host), QStringLiteral("01239AEF"));
    QCOMPARE(driver.loadedFrom(), m_dir->filePath(testsupport::driverFile()));
    // One line for each tick: ComPort arrives as the port, and the driver sees busy as -1 during
    // the call.
    QCOMPARE(testsupport::readFile(m_log), QByteArray("port=2 busy=-1\nport=2 busy=-1\n"));
}

void tst_VelkorDriver::simulatorFollowsScript()
{
    QVERIFY(testsupport::installSimulator(m_dir->path()));
    // Blank lines and comments are no steps. x2 repeats a step, - is a call without a ring, and
    // raw gives the result, the length and then the bytes in hex. So calls 0 and 1 give a ring, 2
    // and 3 nothing, 4 and 5 the raw replies, 6 a ring, and 7 and 8 find the script used up.
    script("\n# comment\n0123ABCD x2\n   \n- x2\nraw 5 12 00 02 04\nraw 0 30 01 02 03 04 05 06 07 08 09 0A "
           "0B 0C 0D 0E 0F "
           "10 11 12 13 14 15 16 17 18\nFEDCBA98\n");
    VelkorDriver driver(m_dir->path());
    struct Answer
    {
        int16_t result, length;
        QByteArray bytes;
    };
    QList<Answer> answers;
    for (int i = 0; i < 9; ++i) {
        const DriverReply reply = testsupport::callAndWait(driver, 4, -1);
        // Takes 21 bytes whatever length the reply states, so the bytes can be checked even where
        // that length does not fit them.
        answers.append(
            {reply.result, reply.length, QByteArray(reinterpret_cast<const char *>(reply.bytes.data()), 21)});
    }
    // Each digit sits in bits 1 to 4 of its own byte, from byte 1 on. For 0x12, the mask 0x1E
    // leaves 18 and half of that is the digit 9.
    auto digits = [](const QByteArray &b) {
        QString s;
        for (int i = 1; i <= 8; ++i)
            s += QString::number((uint8_t(b[i]) & 0x1E) / 2, 16).toUpper();
        return s;
    };
    for (int i : {0, 1}) {
        QCOMPARE(answers[i].result, int16_t(0));
        QCOMPARE(answers[i].length, int16_t(12));
        QCOMPARE(digits(answers[i].bytes), QStringLiteral("0123ABCD"));
    }
    for (int i : {2, 3}) {
        QCOMPARE(answers[i].result, int16_t(0));
        QCOMPARE(answers[i].length, int16_t(0));
    }
    QCOMPARE(answers[4].result, int16_t(5));
    QCOMPARE(answers[4].length, int16_t(12));
    // The script gave three bytes, so the fourth is still zero. The explicit 4 is needed because
    // the literal begins with a zero byte, where a plain C string would end.
    QCOMPARE(answers[4].bytes.left(4), QByteArray("\x00\x02\x04\x00", 4));
    // The stated length comes through as 30, though the script lists only 24 bytes.
    QCOMPARE(answers[5].length, int16_t(30));
    QCOMPARE(answers[5].bytes.at(20), char(0x15)); // the simulator itself writes no more than 21 bytes
    QCOMPARE(digits(answers[6].bytes), QStringLiteral("FEDCBA98"));
    for (int i : {7, 8}) // after the last step: no ring
        QCOMPARE(answers[i].length, int16_t(0));
    QCOMPARE(testsupport::readFile(m_log).count("port=4 busy=-1\n"), 9);
}

void tst_VelkorDriver::demonstrationWithoutScript()
{
    // Without a script: now and then a new ring, held over the antenna for a few calls, then nothing.
    QVERIFY(testsupport::installSimulator(m_dir->path()));
    VelkorDriver driver(m_dir->path());
    QStringList answers; // one per call: the ring code, or "-"
    QElapsedTimer elapsed;
    elapsed.start();
    // With 30 ms between calls this makes 150 calls at most.
    while (elapsed.elapsed() < 4500) {
        const DriverReply reply = testsupport::callAndWait(driver, 1, -1);
        QString code = QStringLiteral("-");
        if (reply.result == 0 && reply.length == 12) {
            code.clear();
            for (int i = 1; i <= 8; ++i)
                code += QString::number((reply.bytes[i] & 0x1E) / 2, 16).toUpper();
        } else {
            QCOMPARE(reply.length, int16_t(0));
        }
        answers << code;
        QThread::msleep(30);
    }
    QStringList rings; // runs of the same ring
    for (qsizetype i = 0; i < answers.size(); ++i) {
        // A run starts where the answer differs from the one before: A A - B gives A and B. The
        // same ring back after a pause would start a second run, which the comparison of rings[0]
        // and rings[1] refuses.
        if (answers[i] != QLatin1String("-") && (i == 0 || answers[i - 1] != answers[i]))
            rings << answers[i];
    }
    QVERIFY2(rings.size() >= 2, qPrintable(answers.join(QLatin1Char(' '))));
    QVERIFY(rings[0] != rings[1]);
    QVERIFY(answers.count(rings[0]) >= 2);                            // seen several times in a row
    QVERIFY(answers.count(QStringLiteral("-")) > answers.size() / 2); // and mostly nothing
}

void tst_VelkorDriver::missingLibrary()
{
    // Only the bridges are in the folder. The constructor stands outside the try, so the error is
    // expected at the first call and not here.
    VelkorDriver driver(m_dir->path());
    try {
        testsupport::callAndWait(driver, 1, -1);
        QFAIL("a missing driver library must fail");
    } catch (const DriverError &e) {
        const QString text = QString::fromUtf8(e.what());
        // told as missing, with what to copy where
        QVERIFY2(text.contains(testsupport::driverFile()) && text.contains(QStringLiteral("ontbreekt")) &&
                     text.contains(QStringLiteral("Kopieer")),
                 qPrintable(text));
        // and where the vendor's file belongs
        QVERIFY2(text.contains(QStringLiteral("velkor.dll")) &&
                     text.contains(QDir::toNativeSeparators(m_dir->path())),
                 qPrintable(text));
    }
}

void tst_VelkorDriver::libraryWithoutReadAnt()
{
    // A real library under the driver's file name, so the error has to be about the function and
    // not about a missing file.
    QVERIFY(QFile::copy(testsupport::helperLibrary(QStringLiteral("noreadant")),
                        m_dir->filePath(testsupport::driverFile())));
    VelkorDriver driver(m_dir->path());
    try {
        testsupport::callAndWait(driver, 1, -1);
        QFAIL("a library without ReadAnt must fail");
    } catch (const DriverError &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(QStringLiteral("ReadAnt")) &&
                     text.contains(QDir::toNativeSeparators(m_dir->path())),
                 qPrintable(text));
    }
}

void tst_VelkorDriver::currentDirectoryIsIgnored()
{
    // Holds the bridges but no driver, so the only driver to be found is the one in the current
    // directory.
    QTemporaryDir programDir;
    QVERIFY(testsupport::installBridges(programDir.path()));
    QVERIFY(testsupport::installSimulator(m_dir->path())); // planted in the current directory
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    VelkorDriver driver(programDir.path());
    QVERIFY_THROWS_EXCEPTION(DriverError, testsupport::callAndWait(driver, 1, -1));
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(before);
    QVERIFY(!QFile::exists(m_log)); // the planted library never ran
}

void tst_VelkorDriver::overrunningDriverIsHarmless()
{
    // The driver writes 4 KB into its reply: the tick survives it and reads the ring from the first bytes.
    QVERIFY(QFile::copy(QStringLiteral(TESSARO_OVERRUN_DRIVER), m_dir->filePath(testsupport::driverFile())));
    VelkorDriver driver(m_dir->path());
    ModTestCom com;
    com.CreateCodeBuffer();
    com.ComPort = 1;
    for (int i = 0; i < 3; ++i)
        testsupport::tickAndWait(com, driver);
    // The overrun must not leave the poll marked as busy once the ticks are over.
    QCOMPARE(com.PollBusy, int16_t(0));
    ScriptedHost host;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(ReadRingCode(com, host), QStringLiteral("89ABCDEF"));
    // Three rings of nine places each; reading them out does not set WriteIndex back.
    QCOMPARE(com.WriteIndex, int16_t(27));
}

QTEST_GUILESS_MAIN(tst_VelkorDriver)
#include "tst_velkordriver.moc"
