#pragma once

#include <cstdint>
#include <vector>

// State shared by the antenna poller and the registration loop. Everything runs on the window's
// one thread, so plain fields suffice.
struct ModTestCom
{
    static constexpr int16_t Cells = 4000; // cells 0 to 3999 form the ring
    static constexpr uint8_t Marker = 27;  // first cell of every frame
    static constexpr int FrameCells = 9;   // the marker and the eight characters of a ring code

    // Empty until the window's load creates it: 4001 cells, the last one never touched.
    std::vector<uint8_t> CodeBuffer;
    int16_t WriteIndex = 0;      // cell written last
    int16_t ReadIndex = 0;       // cell taken or examined last by the reader
    uint8_t ComPort = 0;         // 1 to 4 for COM 1 to COM 4
    int16_t PollBusy = 0;        // -1 while a tick is in progress
    uint32_t CallGeneration = 0; // counts the calls beside the window and the stops that drop their replies

    void CreateCodeBuffer() { CodeBuffer.assign(Cells + 1, 0); }
};
