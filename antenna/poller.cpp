/*
 * Asks the driver for one reply per tick and writes a ring reply into the ring buffer as a frame.
 * Tick waits for the answer and StartTick leaves a callback; both end in QueueReply. PollBusy
 * keeps ticks from overlapping, and CallGeneration tells a dropped reply from a current one.
 */
#include "antenna/poller.h"

#include "antenna/codequeue.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

constexpr int16_t RingReplyLength = 12;

// Also clears the flag when the driver throws; left at -1, it would make every later tick return
// at once.
struct BusyGuard
{
    int16_t &busy;
    explicit BusyGuard(int16_t &b) : busy(b) { busy = -1; }
    ~BusyGuard() { busy = 0; }
};

// Bits 1 to 4 hold the digit: 0x14 gives 20 / 2 = 10, so 55 + 10 = 65, an A.
uint8_t hexCharacter(uint8_t dataByte)
{
    const int n = (dataByte & 0x1E) / 2;
    return static_cast<uint8_t>(n < 10 ? 48 + n : 55 + n);
}

// The waited-for call, into room for a driver that overruns its reply; only the first ReplyCells count.
DriverReply call(AntennaDriver &driver, uint8_t port, int16_t busy)
{
    std::vector<uint8_t> room(AntennaDriver::ReplyRoom, 0);
    DriverReply reply;
    reply.result = driver.ReadAnt(port, busy, &reply.length, room.data());
    std::copy_n(room.begin(), ReplyCells, reply.bytes.begin());
    return reply;
}

} // namespace

int16_t AntennaDriver::ReadAnt(uint8_t, int16_t, int16_t *, uint8_t *)
{
    throw std::logic_error("a driver in a process of its own is asked beside the window only");
}

void AntennaDriver::Request(uint8_t port, int16_t busy, Done done)
{
    DriverReply reply;
    try {
        reply = call(*this, port, busy);
    } catch (...) {
        done(DriverReply(), std::current_exception());
        return;
    }
    // Outside the try, so an exception thrown by done cannot make it run twice.
    done(reply, nullptr);
}

void QueueReply(ModTestCom &com, const DriverReply &reply)
{
    if (reply.result != 0 || reply.length != RingReplyLength)
        return;
    // Checked before the first write, so the reader never meets half a frame.
    if (FreeCells(com) < ModTestCom::FrameCells)
        return;

    AdvanceWriteIndex(com);
    com.CodeBuffer[com.WriteIndex] = ModTestCom::Marker;
    for (int i = 1; i <= 8; ++i) {
        AdvanceWriteIndex(com);
        com.CodeBuffer[com.WriteIndex] = hexCharacter(reply.bytes[i]);
    }
}

void Tick(ModTestCom &com, AntennaDriver &driver)
{
    if (com.PollBusy == -1)
        return;
    DriverReply reply;
    {
        BusyGuard guard(com.PollBusy);
        reply = call(driver, com.ComPort, com.PollBusy);
    }
    QueueReply(com, reply);
}

void StartTick(ModTestCom &com, AntennaDriver &driver, std::function<void(std::exception_ptr)> failed)
{
    if (com.PollBusy == -1)
        return;
    // Set before Request, which may run the callback before it returns and so clear the flag.
    com.PollBusy = -1;
    const uint32_t call = ++com.CallGeneration;
    // The callback holds com by reference, so com must outlive the call.
    driver.Request(
        com.ComPort, com.PollBusy,
        [&com, call, failed = std::move(failed)](const DriverReply &reply, std::exception_ptr failure) {
            com.PollBusy = 0;
            if (failure)
                failed(failure);
            else if (call == com.CallGeneration)
                QueueReply(com, reply);
        });
}

void DropCallInFlight(ModTestCom &com)
{
    // Cancels nothing: PollBusy stays -1 until the call ends, and a failure is still reported.
    ++com.CallGeneration;
}
