#include "antenna/poller.h"

#include "antenna/codequeue.h"

#include <array>

namespace {

constexpr int16_t RingReplyLength = 12;

struct BusyGuard
{
    int16_t &busy;
    explicit BusyGuard(int16_t &b) : busy(b) { busy = -1; }
    ~BusyGuard() { busy = 0; }
};

uint8_t hexCharacter(uint8_t dataByte)
{
    const int n = (dataByte & 0x1E) / 2;
    return static_cast<uint8_t>(n < 10 ? 48 + n : 55 + n);
}

} // namespace

void Tick(ModTestCom &com, AntennaDriver &driver)
{
    if (com.PollBusy == -1)
        return;
    BusyGuard guard(com.PollBusy);

    // Only the first ReplyCells bytes are read; the rest is room for a driver that overruns its reply.
    std::array<uint8_t, AntennaDriver::ReplyRoom> reply{};
    int16_t replyLength = 0;
    const int16_t result = driver.ReadAnt(com.ComPort, com.PollBusy, &replyLength, reply.data());
    if (result != 0 || replyLength != RingReplyLength)
        return;
    if (FreeCells(com) < ModTestCom::FrameCells)
        return;

    AdvanceWriteIndex(com);
    com.CodeBuffer[com.WriteIndex] = ModTestCom::Marker;
    for (int i = 1; i <= 8; ++i) {
        AdvanceWriteIndex(com);
        com.CodeBuffer[com.WriteIndex] = hexCharacter(reply[i]);
    }
}
