#pragma once

#include "antenna/modtestcom.h"
#include "antenna/readant.h"

#include <cstdint>

// The antenna driver's one entry point, as the poller calls it.
class AntennaDriver
{
public:
    static constexpr int ReplyRoom =
        16384; // what a driver may write without harm: some write far past ReplyCells
    virtual ~AntennaDriver() = default;
    virtual int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) = 0;
};

// One tick of Timer1: ask the driver once and queue a frame for a ring reply. A frame that does not
// fit in the free cells is dropped whole; the ring is still over the antenna and is read again.
void Tick(ModTestCom &com, AntennaDriver &driver);
