/*
 * Runs single ticks of the antenna poller against fake drivers and checks which replies end up as
 * a ring code in the queue. Each test hands a driver to Tick, which calls ReadAnt and, when the
 * reply qualifies, writes a frame into the CodeBuffer of m_com and moves WriteIndex. ReadRingCode
 * then takes the frame out again, so writing and reading are checked against each other. The tests
 * share m_com, and init() rebuilds it so that no queue content or busy state carries over.
 */
#include "antenna/codequeue.h"
#include "antenna/poller.h"

#include "testsupport.h"

#include <QRandomGenerator>
#include <QtTest>

using testsupport::ScriptedDriver;
using testsupport::ScriptedHost;
using Reply = ScriptedDriver::Reply;
// Lets a Reply travel in a QVariant, which the "answer" column and QFETCH need. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(Reply)

class tst_Poller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void replies_data();
    void replies();
    void everyReplyAroundTheRingReply();
    void busyTickCallsNothing();
    void driverFailureClearsBusy();
    void driverWritingFarPastTheReply();

private:
    ModTestCom m_com;
};

namespace {

// Copies without a bounds check, so bytes may hold at most the 21 entries of Reply::bytes.
Reply reply(int16_t result, int16_t length, std::initializer_list<uint8_t> bytes)
{
    Reply r;
    r.result = result;
    r.length = length;
    std::copy(bytes.begin(), bytes.end(), r.bytes.begin());
    return r;
}

// Writes a ring reply and then keeps writing, 4 KB in all.
class OverrunningDriver : public AntennaDriver
{
public:
    int16_t ReadAnt(uint8_t, int16_t, int16_t *replyLength, uint8_t *reply) override
    {
        // The filler decodes to F, since 0x1E >> 1 is 15. If a filler byte reached the queue in
        // place of a real digit, the code read back would show it.
        std::fill(reply, reply + 4096, uint8_t(0x1E));
        for (int i = 1; i <= 8; ++i)
            reply[i] = uint8_t(i << 1);
        *replyLength = 12;
        return 0;
    }
};

// Leaves ReadAnt by exception, without touching the length or the reply.
class ThrowingDriver : public AntennaDriver
{
public:
    int16_t ReadAnt(uint8_t, int16_t, int16_t *, uint8_t *) override { throw std::runtime_error("weg"); }
};

} // namespace

void tst_Poller::init()
{
    // Qt Test calls init() before each data row too. The assignment replaces the whole object, so
    // the buffer has to be created after it.
    m_com = ModTestCom();
    m_com.CreateCodeBuffer();
    m_com.ComPort = 3;
}

void tst_Poller::replies_data()
{
    QTest::addColumn<Reply>("answer");
    QTest::addColumn<QString>("queued"); // empty: nothing queued

    // Bytes 1 to 8 each hold one hex digit in bits 1 to 4: 0x12 >> 1 is 9 and 0x14 >> 1 is A. Byte
    // 0 is no digit, and its 0x99 must not show up in the code.
    const std::initializer_list<uint8_t> digits = {0x99, 0x00, 0x02, 0x04, 0x06, 0x12, 0x14, 0x1C, 0x1E};
    QTest::newRow("ring reply") << reply(0, 12, digits) << "01239AEF";
    // Bits 0 and 5 to 7 are set here and there to prove that they are masked off: 0xE1 >> 1 is
    // 0x70, which leaves 0, and 0x30 >> 1 is 0x18, which leaves 8.
    QTest::newRow("ignored bits") << reply(0, 12, {0, 0x1F, 0xE1, 0x30, 0x41, 0x3F, 0xC0, 0xFF, 0x80})
                                  << "F080F0F0";
    Reply noise = reply(0, 12, digits);
    for (int i : {0, 9, 10, 11, 12, 15, 20})
        noise.bytes[i] = 0xFF;
    QTest::newRow("bytes 0 and 9 to 20 do not count") << noise << "01239AEF";
    QTest::newRow("length 11") << reply(0, 11, digits) << "";
    QTest::newRow("length 13") << reply(0, 13, digits) << "";
    QTest::newRow("length left at 0") << reply(0, 0, digits) << "";
    QTest::newRow("length -1") << reply(0, -1, digits) << "";
    QTest::newRow("length 21") << reply(0, 21, digits) << "";
    QTest::newRow("length 32767") << reply(0, 32767, digits) << "";
    QTest::newRow("result 1") << reply(1, 12, digits) << "";
    QTest::newRow("result -1") << reply(-1, 12, digits) << "";
}

void tst_Poller::replies()
{
    QFETCH(Reply, answer);
    QFETCH(QString, queued);
    ScriptedDriver driver;
    driver.replies.push_back(answer);
    Tick(m_com, driver);

    QCOMPARE(driver.calls.size(), size_t(1));
    QCOMPARE(driver.calls[0].port, uint8_t(3));
    // The driver must be called with busy at -1, a length of 0 and a zeroed buffer, so nothing
    // from an earlier poll can pass for a reply. PollBusy has to be back at 0 once the tick ends,
    // whether or not the reply was accepted.
    QCOMPARE(driver.calls[0].busy, int16_t(-1));
    QCOMPARE(driver.calls[0].lengthOnEntry, int16_t(0));
    QVERIFY(driver.calls[0].bufferZeroOnEntry);
    QCOMPARE(m_com.PollBusy, int16_t(0));

    if (queued.isEmpty()) {
        QCOMPARE(m_com.WriteIndex, int16_t(0));
        QVERIFY(
            std::all_of(m_com.CodeBuffer.begin(), m_com.CodeBuffer.end(), [](uint8_t c) { return c == 0; }));
    } else {
        // One frame moves WriteIndex from 0 to 9.
        QCOMPARE(m_com.WriteIndex, int16_t(9));
        ScriptedHost host;
        QCOMPARE(ReadRingCode(m_com, host), queued);
    }
}

void tst_Poller::everyReplyAroundTheRingReply()
{
    // Only result 0 with length 12 queues a frame, whatever the 21 bytes hold; the frame carries bits 1 to
    // 4 of bytes 1 to 8.
    QRandomGenerator random(2026);
    // 8 results times 16 lengths times 20 rounds give 2560 ticks, of which only the 20 with result
    // 0 and length 12 may queue. The fixed seed makes a failure repeatable.
    const int16_t results[] = {-32768, -2, -1, 0, 1, 2, 12, 32767};
    const int16_t lengths[] = {-32768, -1, 0, 1, 8, 9, 11, 12, 13, 20, 21, 22, 255, 256, 4096, 32767};
    int queued = 0;
    for (int16_t result : results) {
        for (int16_t length : lengths) {
            for (int round = 0; round < 20; ++round) {
                Reply r;
                r.result = result;
                r.length = length;
                for (uint8_t &b : r.bytes)
                    b = uint8_t(random.bounded(256));
                ScriptedDriver driver;
                driver.replies.push_back(r);
                const int16_t before = m_com.WriteIndex;
                Tick(m_com, driver);
                QCOMPARE(m_com.PollBusy, int16_t(0));
                const bool ring = result == 0 && length == 12;
                QCOMPARE(m_com.WriteIndex != before, ring);
                if (!ring)
                    continue;
                ++queued;
                QString expected;
                for (int i = 1; i <= 8; ++i)
                    expected += QString::number((r.bytes[i] >> 1) & 0xF, 16).toUpper();
                ScriptedHost host;
                // Reading each frame right after its tick keeps the reader level with the writer,
                // so the code returned belongs to this round.
                QCOMPARE(ReadRingCode(m_com, host), expected);
            }
        }
    }
    QCOMPARE(queued, 20);
    QCOMPARE(m_com.CodeBuffer.size(), size_t(4001));
}

void tst_Poller::busyTickCallsNothing()
{
    ScriptedDriver driver;
    driver.addRing(QStringLiteral("12345678"));
    // A poll is already under way, so the tick must neither call the driver nor clear a flag that
    // the other poll still owns.
    m_com.PollBusy = -1;
    Tick(m_com, driver);
    QVERIFY(driver.calls.empty());
    QCOMPARE(m_com.PollBusy, int16_t(-1));
    QCOMPARE(m_com.WriteIndex, int16_t(0));
}

void tst_Poller::driverFailureClearsBusy()
{
    ThrowingDriver driver;
    // The exception must reach the caller, yet the flag has to be cleared on the way out. Left at
    // -1, it would make later ticks return without polling.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Tick(m_com, driver));
    QCOMPARE(m_com.PollBusy, int16_t(0));
    QCOMPARE(m_com.WriteIndex, int16_t(0));
}

void tst_Poller::driverWritingFarPastTheReply()
{
    OverrunningDriver driver;
    Tick(m_com, driver);
    QCOMPARE(m_com.PollBusy, int16_t(0));
    QCOMPARE(m_com.WriteIndex, int16_t(9));
    ScriptedHost host;
    QCOMPARE(ReadRingCode(m_com, host), QStringLiteral("12345678"));
    // The one frame ends before index 10, so any other value from there on would mean that the
    // overrun had reached the queue.
    QVERIFY(
        std::all_of(m_com.CodeBuffer.begin() + 10, m_com.CodeBuffer.end(), [](uint8_t c) { return c == 0; }));
}

QTEST_APPLESS_MAIN(tst_Poller)
#include "tst_poller.moc"
