/*
 * Exercises the circular queue that carries ring codes from the poller to the reader. A scripted
 * driver offers a ring, Tick writes it as a frame of nine cells (the marker 27, then eight
 * characters), and ReadRingCode takes it out again while a scripted host answers its waits and
 * yields. Both sides share one ModTestCom: each index names the last cell its side handled, so
 * equal indexes mean an empty queue. Frames use cells 0 to 3999, and init starts each test afresh.
 */
#include "antenna/codequeue.h"
#include "antenna/poller.h"

#include "testsupport.h"

#include <QtTest>

using testsupport::ScriptedDriver;
using testsupport::ScriptedHost;

class tst_CodeQueue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstFrameAfterStartUp();
    void framesComeInOrder_data();
    void framesComeInOrder();
    void frameStraddlesTheWrap();
    void indexesWrap();
    void stopWhileEmpty();
    void stopBetweenCharacters();
    void stopAndRestartKeepQueue();
    void writerNeverOverrunsReader();
    void lastElementNeverTouched();
    void ringCodes_data();
    void ringCodes();

private:
    // Queues one frame as the poller does, through a real tick.
    void queue(const QString &code)
    {
        m_driver.addRing(code);
        Tick(m_com, m_driver);
    }
    // Captures the code by value, because the action runs later, inside ReadRingCode, when the
    // caller's temporary string is gone.
    std::function<void()> queueing(const QString &code)
    {
        return [this, code] { queue(code); };
    }

    ModTestCom m_com;
    ScriptedDriver m_driver;
};

void tst_CodeQueue::init()
{
    m_com = ModTestCom();
    m_com.CreateCodeBuffer();
    m_com.ComPort = 1;
    m_driver = ScriptedDriver();
}

void tst_CodeQueue::firstFrameAfterStartUp()
{
    ScriptedHost host;
    // The queue starts empty: the first yield does nothing, and the ring is queued only during the
    // wait that follows, so the frame arrives in the middle of a read.
    host.actions = {nullptr, queueing(QStringLiteral("01239AEF"))};
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("01239AEF"));
    QCOMPARE(m_com.CodeBuffer[1], uint8_t(27));
    QCOMPARE(m_com.CodeBuffer[2], uint8_t('0'));
    QCOMPARE(m_com.CodeBuffer[9], uint8_t('F'));
    QCOMPARE(m_com.ReadIndex, int16_t(9));
    QCOMPARE(m_com.WriteIndex, int16_t(9));
    // cell 0 passed over with one yield, one wait for the tick, then a yield after each character
    QCOMPARE(host.waits, 1);
    QCOMPARE(host.yields, 1 + 8);
    QCOMPARE(host.clears, 1);
    QCOMPARE(host.idleWaits, 0);
}

void tst_CodeQueue::framesComeInOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("two codes") << "11111111"
                               << "ABCDEF01";
    QTest::newRow("the same code twice") << "5A5A5A5A"
                                         << "5A5A5A5A";
}

void tst_CodeQueue::framesComeInOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    queue(first);
    queue(second);
    ScriptedHost host;
    QCOMPARE(ReadRingCode(m_com, host), first);
    QCOMPARE(ReadRingCode(m_com, host), second);
    QCOMPARE(host.clears, 2); // the ring display is emptied once for every code read
    QCOMPARE(m_com.ReadIndex, m_com.WriteIndex);
    QCOMPARE(host.idleWaits, 0);
}

void tst_CodeQueue::frameStraddlesTheWrap()
{
    ScriptedHost host;
    // 444 frames of 9 cells end at cell 3996. The next one has its marker at 3997, D at 3998, E at
    // 3999, then A, D, B, E, E, F in cells 0 to 5.
    for (int i = 0; i < 444; ++i) {
        const QString code = QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        queue(code);
        QCOMPARE(ReadRingCode(m_com, host), code);
    }
    QCOMPARE(m_com.WriteIndex, int16_t(3996));
    queue(QStringLiteral("DEADBEEF"));
    QCOMPARE(m_com.CodeBuffer[3997], uint8_t(27));
    QCOMPARE(m_com.CodeBuffer[3999], uint8_t('E'));
    QCOMPARE(m_com.CodeBuffer[0], uint8_t('A'));
    QCOMPARE(m_com.CodeBuffer[5], uint8_t('F'));
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("DEADBEEF"));
    QCOMPARE(m_com.ReadIndex, int16_t(5));
    QCOMPARE(m_com.WriteIndex, int16_t(5));
    QCOMPARE(host.idleWaits, 0);
}

void tst_CodeQueue::indexesWrap()
{
    m_com.WriteIndex = 3999;
    AdvanceWriteIndex(m_com);
    QCOMPARE(m_com.WriteIndex, int16_t(0));

    // The write index has just moved to 0, so the queue is not empty and the reader can step on
    // from 3999.
    m_com.ReadIndex = 3999;
    ScriptedHost host;
    QVERIFY(AdvanceReadIndex(m_com, host));
    QCOMPARE(m_com.ReadIndex, int16_t(0));
}

void tst_CodeQueue::stopWhileEmpty()
{
    queue(QStringLiteral("12345678"));
    ScriptedHost host;
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("12345678"));
    const int16_t before = m_com.ReadIndex;
    host.stop = true;
    // With nothing queued the stop ends the read. The index must stay put, or a later read would
    // start at the wrong cell.
    QCOMPARE(ReadRingCode(m_com, host), QString());
    QCOMPARE(m_com.ReadIndex, before);
}

void tst_CodeQueue::stopBetweenCharacters()
{
    queue(QStringLiteral("CAFEBABE"));
    ScriptedHost host;
    // the stop arrives in a yield between two characters of the queued frame
    host.actions = {nullptr, nullptr, [&host] { host.stop = true; }};
    // A frame that has begun is read to its end despite the stop, so no half code stays behind in
    // the queue.
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("CAFEBABE"));
    QCOMPARE(host.waits, 0);
}

void tst_CodeQueue::stopAndRestartKeepQueue()
{
    queue(QStringLiteral("AAAAAAAA"));
    queue(QStringLiteral("BBBBBBBB"));
    ScriptedHost host;
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("AAAAAAAA"));
    const auto cells = m_com.CodeBuffer;
    const int16_t read = m_com.ReadIndex, write = m_com.WriteIndex;
    // a stop and a new start touch neither cells nor indexes; the left code comes first
    host.stop = true;
    host.stop = false;
    QCOMPARE(m_com.CodeBuffer, cells);
    QCOMPARE(m_com.ReadIndex, read);
    QCOMPARE(m_com.WriteIndex, write);
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("BBBBBBBB"));
}

void tst_CodeQueue::writerNeverOverrunsReader()
{
    // The reader takes nothing while the poller queues 500 different rings.
    QStringList written;
    for (int i = 0; i < 500; ++i) {
        const QString code = QStringLiteral("%1").arg(0xA0000000u + uint(i), 8, 16).toUpper();
        const int16_t before = m_com.WriteIndex;
        queue(code);
        // A dropped ring leaves the write index alone; a queued one moves it by nine cells.
        if (m_com.WriteIndex != before)
            written << code;
    }
    QCOMPARE(written.size(), 444); // 444 whole frames fit in 3999 free cells; the rest were dropped whole
    // One of the 4000 cells stays free, because a full queue with equal indexes would look empty.
    // 3999 less 3996 leaves 3, too few for a frame.
    QCOMPARE(FreeCells(m_com), 3);

    ScriptedHost host;
    // Reading 100 frames frees 900 cells; the frame queued next starts at 3997 and runs over the
    // wrap.
    for (int i = 0; i < 100; ++i)
        QCOMPARE(ReadRingCode(m_com, host), written[i]);
    // room again: the next ring is queued behind the unread ones
    queue(QStringLiteral("0F0F0F0F"));
    written << QStringLiteral("0F0F0F0F");
    for (int i = 100; i < written.size(); ++i)
        QCOMPARE(ReadRingCode(m_com, host), written[i]);
    QCOMPARE(host.idleWaits, 0);
    QCOMPARE(m_com.ReadIndex, m_com.WriteIndex);
}

void tst_CodeQueue::lastElementNeverTouched()
{
    // A mark just past the last cell in use. 2000 frames take 18000 cells, four and a half rounds,
    // so a wrap one cell late would overwrite it.
    m_com.CodeBuffer[4000] = 0xA5;
    ScriptedHost host;
    for (int i = 0; i < 2000; ++i) {
        queue(QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0')));
        if (i % 3 == 2) {
            for (int j = 0; j < 3; ++j)
                QVERIFY(!ReadRingCode(m_com, host).isEmpty());
        }
    }
    QCOMPARE(m_com.CodeBuffer[4000], uint8_t(0xA5));
    QCOMPARE(host.idleWaits, 0);
}

void tst_CodeQueue::ringCodes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("ring");
    QTest::newRow("digits and letters") << "0123ABCD" << true;
    QTest::newRow("every letter") << "ABCDEF09" << true;
    // The literal is cut in two because a hex escape swallows all hex digits after it. The text
    // has eight characters, so only the marker can get it refused.
    QTest::newRow("the marker inside") << QStringLiteral("A0\x1b"
                                                         "A0000")
                                       << false;
    QTest::newRow("the marker last") << QStringLiteral("A000000\x1b") << false;
    QTest::newRow("seven characters") << "A000000" << false;
    QTest::newRow("nine characters") << "A00000000" << false;
    QTest::newRow("lower case") << "0123abcd" << false;
    QTest::newRow("a letter past F") << "0123ABCG" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_CodeQueue::ringCodes()
{
    QFETCH(QString, code);
    QFETCH(bool, ring);
    QCOMPARE(IsRingCode(code), ring);
}

QTEST_APPLESS_MAIN(tst_CodeQueue)
#include "tst_codequeue.moc"
