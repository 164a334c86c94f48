/*
 * Checks a protocol state machine against a table of scripted conversations, with no process,
 * timer or event loop behind it. Each row is two parallel string lists: a step is parsed, turned
 * into a frame or a direct call on the machine, and the events that come back are rendered as text
 * and compared with the expected string. The frames are built with the bridgewire encoders, while
 * the expected sends and fault bytes are literal hex, so a change in the wire layout shows up in
 * the rows. Nothing is shared between rows, but within a row the steps build on each other.
 */
#include "antenna/bridge/bridgewire.h"
#include "antenna/bridgeprotocol.h"

#include <QtTest>

// The program's side of the bridge's wire without a process: each row feeds the machine steps (bytes as
// the bridge writes them, its end, the limit's passing, the poller's calls) and reads back every event it
// asks of its transport.
class tst_BridgeProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with steps() by the _data suffix: it runs first to fill the table, then
    // steps() runs once for each row.
    void steps_data();
    void steps();
};

namespace {

// Both limits appear as literal text in the expected events ("limit 10000", "fail silent 3000
// ms"), so changing one here means changing the rows too. The 2000 in some rows comes from the
// machine itself, not from these.
constexpr int GreetingMs = 10000;
constexpr int ReplyMs = 3000;

// The status is cast unchecked, so a row can name it by number: 0 lets calls go out, 1 ends in
// "not loadable" and 2 in "no ReadAnt". The returned array copies the local frame, so it outlives
// the buffer.
QByteArray greeting(int status, uint32_t error)
{
    uint8_t frame[bridgewire::GreetingSize];
    bridgewire::Greeting g;
    g.status = bridgewire::Status(status);
    g.error = error;
    bridgewire::encode(g, frame);
    return QByteArray(reinterpret_cast<const char *>(frame), sizeof frame);
}

QByteArray reply(int sequence, int result, int length)
{
    uint8_t frame[bridgewire::ReplySize];
    bridgewire::Reply r;
    r.sequence = uint8_t(sequence);
    r.result = int16_t(result);
    r.length = int16_t(length);
    // Each cell holds its own index, so the last one reads 20 in the expected answers; a payload
    // that is shifted or cut short would change that number.
    for (int i = 0; i < ReplyCells; ++i)
        r.bytes[i] = uint8_t(i);
    bridgewire::encode(r, frame);
    return QByteArray(reinterpret_cast<const char *>(frame), sizeof frame);
}

// A notice fills the same ReplySize as a reply; the rows use sequence 0 while the driver loads and
// the call's own sequence during a call.
QByteArray notice(int sequence)
{
    uint8_t frame[bridgewire::ReplySize];
    bridgewire::encodeNotice(uint8_t(sequence), frame);
    return QByteArray(reinterpret_cast<const char *>(frame), sizeof frame);
}

QString causeName(BridgeFault::Cause cause)
{
    // Without a default label, compilers that check enum switches can warn when a new cause has no
    // text here.
    switch (cause) {
    case BridgeFault::Cause::EndedBeforeGreeting:
        return QStringLiteral("ended before greeting");
    case BridgeFault::Cause::EndedDuringCall:
        return QStringLiteral("ended during call");
    case BridgeFault::Cause::EndedBetweenCalls:
        return QStringLiteral("ended between calls");
    case BridgeFault::Cause::Silent:
        return QStringLiteral("silent");
    case BridgeFault::Cause::Unreadable:
        return QStringLiteral("unreadable");
    case BridgeFault::Cause::BadGreeting:
        return QStringLiteral("bad greeting");
    case BridgeFault::Cause::NotLoadable:
        return QStringLiteral("not loadable");
    case BridgeFault::Cause::NoReadAnt:
        return QStringLiteral("no ReadAnt");
    }
    return QStringLiteral("?");
}

QString describe(const BridgeEvent &e)
{
    switch (e.kind) {
    case BridgeEvent::Kind::Send:
        return QStringLiteral("send ") + QString::fromLatin1(e.bytes.toHex());
    case BridgeEvent::Kind::Limit:
        return QStringLiteral("limit %1").arg(e.ms);
    case BridgeEvent::Kind::NoLimit:
        return QStringLiteral("no limit");
    case BridgeEvent::Kind::Answer:
        // The last payload cell stands in for the whole payload, which keeps the expected text
        // short.
        return QStringLiteral("answer %1 %2 %3")
            .arg(e.reply.result)
            .arg(e.reply.length)
            .arg(e.reply.bytes[ReplyCells - 1]);
    case BridgeEvent::Kind::Fail: {
        QString text = QStringLiteral("fail ") + causeName(e.fault.cause);
        // Zero limits, zero error codes and empty bytes are left out, so a row's text also proves
        // that a fault carries no such detail: "fail ended during call" has none of the three.
        if (e.fault.limitMs)
            text += QStringLiteral(" %1 ms").arg(e.fault.limitMs);
        if (e.fault.error)
            text += QStringLiteral(" error %1").arg(e.fault.error);
        // At most eight bytes are shown, as sixteen hex digits; a fault that differs only beyond
        // them reads the same.
        if (!e.fault.bytes.isEmpty())
            text += QStringLiteral(" bytes ") + QString::fromLatin1(e.fault.bytes.left(8).toHex());
        return text;
    }
    }
    return QStringLiteral("?");
}

// One step of a row: "start", "ask PORT BUSY", "greet STATUS ERROR", "reply SEQUENCE RESULT LENGTH",
// "notice SEQUENCE", "raw HEX", "end", "time"; bytes end in "/N" to come in N pieces.
BridgeEvents run(BridgeProtocol &wire, const QString &step)
{
    QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int pieces = 1;
    // The piece count has to come off before the verb and numbers are read. It is used as a
    // divisor below, so N must be at least 1.
    if (words.last().startsWith(QLatin1Char('/')))
        pieces = words.takeLast().mid(1).toInt();
    const QString verb = words.value(0);
    // A missing word reads as an empty string and so as 0, which means a forgotten number in a row
    // passes silently as zero.
    auto number = [&](int i) { return words.value(i).toInt(); };
    QByteArray bytes;
    if (verb == QLatin1String("start"))
        return wire.start();
    if (verb == QLatin1String("ask"))
        return wire.ask(uint8_t(number(1)), int16_t(number(2)));
    if (verb == QLatin1String("end"))
        return wire.ended();
    if (verb == QLatin1String("time"))
        return wire.timeUp();
    if (verb == QLatin1String("greet"))
        bytes = greeting(number(1), uint32_t(number(2)));
    else if (verb == QLatin1String("reply"))
        bytes = reply(number(1), number(2), number(3));
    else if (verb == QLatin1String("notice"))
        bytes = notice(number(1));
    else if (verb == QLatin1String("raw"))
        bytes = QByteArray::fromHex(words.value(1).toLatin1());
    else
        qFatal("unknown step %s", qPrintable(step));
    BridgeEvents events;
    // Rounds up so that no tail is lost, which makes N an upper bound: 12 bytes with "/5" give
    // pieces of (12 + 4) / 5 = 3, so four pieces arrive.
    const qsizetype piece = (bytes.size() + pieces - 1) / pieces;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const BridgeEvents some = wire.received(bytes.mid(at, piece));
        // Events from all pieces are joined into one list, so a row sees what a split frame caused
        // in total, not which piece caused it.
        events.insert(events.end(), some.begin(), some.end());
    }
    return events;
}

} // namespace

void tst_BridgeProtocol::steps_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events"); // per step, "; " between a step's events, "-" for none

    QTest::newRow("a greeting, a call and its reply")
        << QStringList{"start", "greet 0 0", "ask 1 0", "reply 1 0 12"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "no limit; answer 0 12 20"};
    // The first two sent bytes are sequence and port, the last two the busy value with its low
    // byte first: "ask 4 -1" as the second call becomes 02 04 ffff.
    QTest::newRow("the second call has the next sequence")
        << QStringList{"start", "greet 0 0", "ask 1 0", "reply 1 0 0", "ask 4 -1", "reply 2 5 12"}
        << QStringList{"limit 10000",
                       "no limit",
                       "send 01010000; limit 3000",
                       "no limit; answer 0 0 20",
                       "send 0204ffff; limit 3000",
                       "no limit; answer 5 12 20"};
    // The early call yields no event of its own; it is held until the greeting, and its reply
    // limit starts when it is sent.
    QTest::newRow("a call before the greeting goes out after it")
        << QStringList{"start", "ask 2 -1", "greet 0 0"}
        << QStringList{"limit 10000", "-", "no limit; send 0102ffff; limit 3000"};
    QTest::newRow("frames in pieces")
        << QStringList{"start", "greet 0 0 /5", "ask 1 0", "reply 1 0 12 /9"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "no limit; answer 0 12 20"};
    QTest::newRow("a greeting and its reply in one piece")
        << QStringList{"start", "ask 1 0", "greet 0 0", "reply 1 0 12"}
        << QStringList{"limit 10000", "-", "no limit; send 01010000; limit 3000", "no limit; answer 0 12 20"};
    QTest::newRow("no answer within the limit")
        << QStringList{"start", "greet 0 0", "ask 1 0", "time"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "fail silent 3000 ms"};
    // A failure is final: a late reply, the bridge's end and even a new call all yield nothing.
    QTest::newRow("an answer after the limit is no answer")
        << QStringList{"start", "greet 0 0", "ask 1 0", "time", "reply 1 0 12", "end", "ask 1 0"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "fail silent 3000 ms", "-",
                       "-",           "-"};
    QTest::newRow("no greeting within the limit")
        << QStringList{"start", "time"} << QStringList{"limit 10000", "fail silent 10000 ms"};
    // The notice lifts the reply limit, so the time step has no effect and the call stays open
    // until its reply comes.
    QTest::newRow("the driver's window at a call")
        << QStringList{"start", "greet 0 0", "ask 1 0", "notice 1", "time", "reply 1 0 12"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000",
                       "no limit",    "-",        "no limit; answer 0 12 20"};
    QTest::newRow("the driver's window while it loads")
        << QStringList{"start", "ask 1 0", "notice 0 /2", "time", "greet 0 0"}
        << QStringList{"limit 10000", "-", "no limit", "-", "no limit; send 01010000; limit 3000"};
    // A failing greeting is not reported at once: it starts a shorter limit, and the failure comes
    // at the bridge's end or, as in the next row, when that limit passes. It is reported once, so
    // the later time step yields nothing.
    QTest::newRow("not loadable: the failure once the bridge has ended")
        << QStringList{"start", "ask 1 0", "greet 1 193", "end", "time"}
        << QStringList{"limit 10000", "-", "limit 2000", "fail not loadable error 193", "-"};
    QTest::newRow("not loadable, a bridge that does not end")
        << QStringList{"start", "greet 1 126", "time"}
        << QStringList{"limit 10000", "limit 2000", "fail not loadable error 126"};
    // Bytes that follow a failing greeting are ignored and do not replace its cause with
    // "unreadable".
    QTest::newRow("no ReadAnt") << QStringList{"start", "greet 2 127", "raw 00", "end"}
                                << QStringList{"limit 10000", "limit 2000", "-", "fail no ReadAnt error 127"};
    QTest::newRow("no greeting of this version")
        << QStringList{"start", "raw 545342520900000000000000"}
        << QStringList{"limit 10000", "fail bad greeting bytes 5453425209000000"};
    QTest::newRow("ended before its greeting")
        << QStringList{"start", "end", "time"}
        << QStringList{"limit 10000", "fail ended before greeting", "-"};
    QTest::newRow("ended during a call")
        << QStringList{"start", "greet 0 0", "ask 1 0", "end"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "fail ended during call"};
    QTest::newRow("ended between calls")
        << QStringList{"start", "greet 0 0", "end", "ask 1 0"}
        << QStringList{"limit 10000", "no limit", "fail ended between calls", "-"};
    QTest::newRow("bytes nobody asked for")
        << QStringList{"start", "greet 0 0", "raw 64656275670a"}
        << QStringList{"limit 10000", "no limit", "fail unreadable bytes 64656275670a"};
    // The frame is well formed, but its sequence 7 does not match the 1 that was sent, so it is
    // refused instead of being taken as the answer.
    QTest::newRow("the reply of another call")
        << QStringList{"start", "greet 0 0", "ask 1 0", "reply 7 0 12"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000",
                       "fail unreadable bytes 520700000c000001"};
    // The surplus arrives in the same piece as the reply, and the whole piece fails: no answer is
    // given first.
    QTest::newRow("bytes after the reply")
        << QStringList{"start", "greet 0 0", "ask 1 0",
                       "raw 520100000c00000102030405060708090a0b0c0d0e0f10111213141500"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000",
                       "fail unreadable bytes 520100000c000001"};
    // One notice per call is accepted; the next one with the same sequence is read where the reply
    // should be and fails as unreadable.
    QTest::newRow("a second notice is the reply")
        << QStringList{"start", "greet 0 0", "ask 1 0", "notice 1", "notice 1"}
        << QStringList{"limit 10000", "no limit", "send 01010000; limit 3000", "no limit",
                       "fail unreadable bytes 5701000000000000"};
}

void tst_BridgeProtocol::steps()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    // Guards the indexing of events below. QCOMPARE returns from the function on a mismatch, so a
    // row stops at its first wrong step.
    QCOMPARE(steps.size(), events.size());
    // A fresh machine for each row restarts the sequence at 1 and drops any earlier failure.
    BridgeProtocol wire(GreetingMs, ReplyMs);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        QStringList said;
        for (const BridgeEvent &e : run(wire, steps[i]))
            said << describe(e);
        QCOMPARE(said.isEmpty() ? QStringLiteral("-") : said.join(QStringLiteral("; ")), events[i]);
    }
}

// No application object is created, which is enough because the passing of a limit is a step and
// not a real timer. The moc include after it is needed because the Q_OBJECT class is declared in a
// source file.
QTEST_APPLESS_MAIN(tst_BridgeProtocol)
#include "tst_bridgeprotocol.moc"
