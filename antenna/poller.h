#pragma once

#include "antenna/modtestcom.h"
#include "antenna/readant.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>

// What one call of the driver answered.
struct DriverReply
{
    int16_t result = 0;
    int16_t length = 0;
    std::array<uint8_t, ReplyCells> bytes{};
};

// The antenna driver's one entry point, as the poller calls it.
class AntennaDriver
{
public:
    static constexpr int ReplyRoom =
        16384; // what a driver may write without harm: some write far past ReplyCells
    // A call's end: its reply, or (failure set) why there is none. Runs once, on the caller's thread.
    using Done = std::function<void(const DriverReply &reply, std::exception_ptr failure)>;

    virtual ~AntennaDriver() = default;
    // One call, waited for: only a driver in the calling process (a library loaded by a test, a scripted
    // one) has it; a driver in a process of its own throws std::logic_error.
    virtual int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply);
    // One call that need not be waited for: a driver in a process of its own sends the request and
    // returns, and done runs from the event loop when the answer (or its absence) is known. Here: the
    // waited-for call, then done at once.
    virtual void Request(uint8_t port, int16_t busy, Done done);
};

// One tick of Timer1: ask the driver once and queue a frame for a ring reply. A frame that does not
// fit in the free cells is dropped whole; the ring is still over the antenna and is read again.
// Waits for the driver's answer: a driver in the calling process only.
void Tick(ModTestCom &com, AntennaDriver &driver);

// The same tick without the wait: the request goes out and the tick returns; the reply queues its frame,
// whole, when it arrives. PollBusy is -1 from the request until its reply or its failure, so a tick that
// comes meanwhile returns at once. A failure of the call goes to failed. The reply of a call that was in
// flight when the registration stopped (DropCallInFlight) queues nothing.
void StartTick(ModTestCom &com, AntennaDriver &driver, std::function<void(std::exception_ptr)> failed);

// The registration stops: the reply of the call in flight, whenever it comes, is no ring of it. Its ring
// was never beeped, so the volunteer still holds it over the antenna.
void DropCallInFlight(ModTestCom &com);

// Queues the frame of one reply (what both ticks do with an answer).
void QueueReply(ModTestCom &com, const DriverReply &reply);
