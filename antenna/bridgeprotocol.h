#pragma once

#include "antenna/poller.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

// Why the bridge is of no more use, as the wire shows it; the transport words it (bridgedriver.cpp).
struct BridgeFault
{
    enum class Cause {
        EndedBeforeGreeting, // the bridge ended before it greeted: its driver while it loaded, or wine
        EndedDuringCall,
        EndedBetweenCalls,
        Silent,      // no answer within the limit
        Unreadable,  // bytes that are no frame the program asked for
        BadGreeting, // no greeting of this version
        NotLoadable, // the library did not load (error: Windows' code)
        NoReadAnt,   // the library has no ReadAnt
    };
    Cause cause = Cause::EndedBeforeGreeting;
    int limitMs = 0;    // Silent: the limit that passed
    uint32_t error = 0; // NotLoadable, NoReadAnt: the loader's code
    QByteArray bytes;   // Unreadable, BadGreeting: what came
};

// What the wire's state machine asks of its transport, in order.
struct BridgeEvent
{
    enum class Kind {
        Send,    // bytes to write to the bridge
        Limit,   // the answer limit from now: ms (a new limit replaces the one running)
        NoLimit, // no limit: nothing is awaited, or the driver shows a window of its own
        Answer,  // the reply to the call in flight
        Fail,    // end the bridge: the call in flight and every later one fail with fault
    };
    Kind kind;
    QByteArray bytes;
    int ms = 0;
    DriverReply reply;
    BridgeFault fault;
};
using BridgeEvents = std::vector<BridgeEvent>;

// The program's side of the bridge's wire (antenna/bridge/bridgewire.h), without the process: bytes, the
// bridge's end and the limit's passing in, events out. One call at a time; a call asked for before the
// greeting is sent once the bridge has greeted. After a Fail it answers nothing more.
class BridgeProtocol
{
public:
    // How long a bridge that has ended on a failed load may take to close, so its words are there.
    static constexpr int ClosingMs = 2000;

    BridgeProtocol(int greetingMs, int replyMs);
    BridgeEvents start();
    BridgeEvents ask(uint8_t port, int16_t busy);
    BridgeEvents received(const QByteArray &bytes);
    // The bridge's process has ended; everything it wrote has been received.
    BridgeEvents ended();
    // The limit asked for last has passed.
    BridgeEvents timeUp();

    bool failed() const { return m_phase == Phase::Failed; }

private:
    enum class Phase {
        Greeting, // started, its greeting not yet read
        Ready,    // greeted, no call in flight
        Asking,   // a request sent, its reply not yet read
        Closing,  // the driver did not load: the bridge's end awaited, then m_fault
        Failed,
    };
    void parse(BridgeEvents &out);
    bool takeGreeting(BridgeEvents &out);
    bool takeReply(BridgeEvents &out);
    void send(uint8_t port, int16_t busy, BridgeEvents &out);
    void fail(BridgeFault fault, BridgeEvents &out);
    void unreadable(BridgeEvents &out);

    int m_greetingMs, m_replyMs;
    Phase m_phase = Phase::Greeting;
    QByteArray m_in;
    uint8_t m_sequence = 0;
    bool m_driverWindow = false; // the driver shows a window of its own: no limit until it answers
    bool m_pending = false;      // a call asked for before the greeting
    uint8_t m_pendingPort = 0;
    int16_t m_pendingBusy = 0;
    BridgeFault m_fault; // Closing: the failure its end brings
};
