/*
 * Decides what the bridge's bytes, its end and a passed limit mean, without touching a process or
 * a timer itself. Each entry point returns a list of events, which the transport must carry out in
 * their order. The phase ties them together: the greeting leads to Ready, each request goes to
 * Asking and its reply back to Ready. A greeting that reports a failure leads to Closing, and
 * every fault ends in Failed, which no method leaves, so at most one Fail is ever sent out.
 */
#include "antenna/bridgeprotocol.h"

#include "antenna/bridge/bridgewire.h"

#include <algorithm>

namespace {

// The initialisers go by position: a member put between those of BridgeEvent shifts them. Callers
// fill in only what their kind needs.
BridgeEvent event(BridgeEvent::Kind kind)
{
    return BridgeEvent{kind, {}, 0, {}, {}};
}

// Points into the array's own storage, so it holds only until that array is changed.
const uint8_t *bytesOf(const QByteArray &a)
{
    return reinterpret_cast<const uint8_t *>(a.constData());
}

} // namespace

BridgeProtocol::BridgeProtocol(int greetingMs, int replyMs) : m_greetingMs(greetingMs), m_replyMs(replyMs) {}

BridgeEvents BridgeProtocol::start()
{
    BridgeEvent limit = event(BridgeEvent::Kind::Limit);
    limit.ms = m_greetingMs;
    return {limit};
}

BridgeEvents BridgeProtocol::ask(uint8_t port, int16_t busy)
{
    BridgeEvents out;
    switch (m_phase) {
    case Phase::Greeting:
        // The request is kept until the greeting is in; takeGreeting then sends it. There is room
        // for one.
        m_pending = true;
        m_pendingPort = port;
        m_pendingBusy = busy;
        break;
    case Phase::Ready:
        send(port, busy, out);
        break;
    case Phase::Asking: // the poller asks once at a time
    case Phase::Closing:
    case Phase::Failed:
        break;
    }
    return out;
}

BridgeEvents BridgeProtocol::received(const QByteArray &bytes)
{
    BridgeEvents out;
    if (m_phase == Phase::Failed || m_phase == Phase::Closing)
        return out;
    // A pipe may deliver a frame in pieces or several at once, so bytes are gathered here and
    // parse cuts them.
    m_in += bytes;
    parse(out);
    return out;
}

BridgeEvents BridgeProtocol::ended()
{
    BridgeEvents out;
    switch (m_phase) {
    case Phase::Greeting:
        fail({BridgeFault::Cause::EndedBeforeGreeting}, out);
        break;
    case Phase::Ready:
        fail({BridgeFault::Cause::EndedBetweenCalls}, out);
        break;
    case Phase::Asking:
        fail({BridgeFault::Cause::EndedDuringCall}, out);
        break;
    case Phase::Closing:
        // The greeting already told why; the end only completes it, so that fault is reported and
        // not the end.
        fail(m_fault, out);
        break;
    case Phase::Failed:
        break;
    }
    return out;
}

BridgeEvents BridgeProtocol::timeUp()
{
    BridgeEvents out;
    // The bridge announced its failure but did not end within ClosingMs: the kept fault is
    // reported all the same.
    if (m_phase == Phase::Closing) {
        fail(m_fault, out);
    } else if ((m_phase == Phase::Greeting || m_phase == Phase::Asking) && !m_driverWindow) {
        BridgeFault silent{BridgeFault::Cause::Silent};
        silent.limitMs = m_phase == Phase::Greeting ? m_greetingMs : m_replyMs;
        fail(silent, out);
    }
    return out;
}

void BridgeProtocol::parse(BridgeEvents &out)
{
    // True from a take function means that a frame was used and the phase may have changed, so the
    // rest is looked at again. False means that more bytes are needed, or that the wire is closing
    // or has failed.
    for (;;) {
        if (m_phase == Phase::Greeting) {
            if (!takeGreeting(out))
                return;
        } else if (m_phase == Phase::Asking) {
            if (!takeReply(out))
                return;
        } else {
            if (m_phase == Phase::Ready && !m_in.isEmpty()) // nothing was asked for
                unreadable(out);
            return;
        }
    }
}

bool BridgeProtocol::takeGreeting(BridgeEvents &out)
{
    if (m_in.size() < qsizetype(bridgewire::GreetingSize))
        return false;
    // The driver shows a window while it loads: its greeting comes when the volunteer has answered it.
    if (!m_driverWindow && bridgewire::isNotice(bytesOf(m_in), 0)) {
        // A notice is as long as a reply, not a greeting: it can be recognised before all of it is
        // in, and the rest is awaited.
        if (m_in.size() < qsizetype(bridgewire::ReplySize))
            return false;
        m_in.remove(0, bridgewire::ReplySize);
        // One notice is taken per wait. With this set, the next frame must be the greeting, and
        // timeUp no longer counts the bridge as silent.
        m_driverWindow = true;
        out.push_back(event(BridgeEvent::Kind::NoLimit));
        return true;
    }
    const QByteArray frame = m_in.left(bridgewire::GreetingSize);
    m_in.remove(0, bridgewire::GreetingSize);
    m_driverWindow = false;
    bridgewire::Greeting greeting;
    if (!bridgewire::decode(bytesOf(frame), greeting)) {
        BridgeFault bad{BridgeFault::Cause::BadGreeting};
        bad.bytes = frame;
        fail(bad, out);
        return false;
    }
    if (greeting.status != bridgewire::Status::Ready) {
        // The bridge ends after such a greeting; its words on standard error come with its end.
        m_fault =
            BridgeFault{greeting.status == bridgewire::Status::NotLoadable ? BridgeFault::Cause::NotLoadable
                                                                           : BridgeFault::Cause::NoReadAnt};
        m_fault.error = greeting.error;
        // The Fail itself waits for ended, or for timeUp if the bridge lingers.
        m_phase = Phase::Closing;
        BridgeEvent limit = event(BridgeEvent::Kind::Limit);
        limit.ms = ClosingMs;
        out.push_back(limit);
        return false;
    }
    m_phase = Phase::Ready;
    // Goes out before send adds its own limit. With a request waiting the events are NoLimit,
    // Send, Limit; the other way round the new limit would be cleared at once.
    out.push_back(event(BridgeEvent::Kind::NoLimit));
    if (m_pending) {
        m_pending = false;
        // Must be tested before send: in Asking, these bytes would be taken for the reply.
        if (!m_in.isEmpty()) { // nothing was asked for yet
            unreadable(out);
            return false;
        }
        send(m_pendingPort, m_pendingBusy, out);
    }
    return true;
}

bool BridgeProtocol::takeReply(BridgeEvents &out)
{
    if (m_in.size() < qsizetype(bridgewire::ReplySize))
        return false;
    // The driver shows a window of its own: its answer comes when the volunteer has answered it.
    if (!m_driverWindow && bridgewire::isNotice(bytesOf(m_in), m_sequence)) {
        // Only the notice is removed, as the reply may already lie behind it.
        m_in.remove(0, bridgewire::ReplySize);
        m_driverWindow = true;
        out.push_back(event(BridgeEvent::Kind::NoLimit));
        return true;
    }
    bridgewire::Reply answer;
    // Exactly one reply may lie here, since one request is out at a time; bytes behind it make the
    // whole input unreadable.
    if (!bridgewire::decode(bytesOf(m_in), m_sequence, answer) ||
        m_in.size() > qsizetype(bridgewire::ReplySize)) {
        unreadable(out);
        return false;
    }
    m_in.clear();
    m_phase = Phase::Ready;
    m_driverWindow = false;
    BridgeEvent reply = event(BridgeEvent::Kind::Answer);
    reply.reply.result = answer.result;
    reply.reply.length = answer.length;
    std::copy(std::begin(answer.bytes), std::end(answer.bytes), reply.reply.bytes.begin());
    // The limit is cleared before the answer is handed over: acting on the answer may bring a new
    // request, whose limit must stay.
    out.push_back(event(BridgeEvent::Kind::NoLimit));
    out.push_back(reply);
    return true;
}

void BridgeProtocol::send(uint8_t port, int16_t busy, BridgeEvents &out)
{
    uint8_t request[bridgewire::RequestSize];
    // Raised before encoding, so m_sequence stays the number of the request in flight: from 4, the
    // request carries 5 and takeReply checks for 5.
    bridgewire::encode(bridgewire::Request{++m_sequence, port, busy}, request);
    BridgeEvent write = event(BridgeEvent::Kind::Send);
    // The size is given because the request may hold zero bytes, at which a plain string would
    // stop.
    write.bytes = QByteArray(reinterpret_cast<const char *>(request), sizeof request);
    BridgeEvent limit = event(BridgeEvent::Kind::Limit);
    limit.ms = m_replyMs;
    out.push_back(write);
    out.push_back(limit);
    m_phase = Phase::Asking;
    m_driverWindow = false;
}

void BridgeProtocol::unreadable(BridgeEvents &out)
{
    BridgeFault fault{BridgeFault::Cause::Unreadable};
    // Copied before fail, which empties m_in.
    fault.bytes = m_in;
    fail(fault, out);
}

void BridgeProtocol::fail(BridgeFault fault, BridgeEvents &out)
{
    m_phase = Phase::Failed;
    m_in.clear();
    BridgeEvent failure = event(BridgeEvent::Kind::Fail);
    failure.fault = std::move(fault);
    out.push_back(failure);
}
