// Antenna drivers that misbehave, for the loader's and the bridge's tests. One source, one variant per
// build (TESSARO_TEST_DRIVER_...): no ReadAnt, a reply written 4 KB long, a crash, a call that never returns,
// and the simulator's entry point under a decorated name is built from the simulator itself.

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#define TEST_EXPORT extern "C" __declspec(dllexport)
#if !defined(_WIN64)
#define TEST_CALL __stdcall
#endif
#else
#include <unistd.h>
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#ifndef TEST_CALL
#define TEST_CALL
#endif

#if defined(TESSARO_TEST_DRIVER_NOREADANT)

TEST_EXPORT int ReadAntenna()
{
    return 0;
}

#else

TEST_EXPORT int16_t TEST_CALL ReadAnt(uint8_t, int16_t, int16_t *replyLength, uint8_t *reply)
{
#if defined(TESSARO_TEST_DRIVER_OVERRUN)
    // The ring 89ABCDEF, then 4 KB of 0xFF: far past the 21 bytes any caller counts on.
    std::memset(reply, 0xFF, 4096);
    reply[0] = 0x02;
    for (int i = 0; i < 8; ++i)
        reply[1 + i] = uint8_t((8 + i) << 1);
    *replyLength = 12;
    return 0;
#elif defined(TESSARO_TEST_DRIVER_CRASH)
    *replyLength = 0;
    *static_cast<volatile uint8_t *>(nullptr) = reply[0]; // an access violation inside the driver
    return 0;
#elif defined(TESSARO_TEST_DRIVER_HANG)
    *replyLength = 0;
    for (;;) {
#if defined(_WIN32)
        Sleep(1000);
#else
        pause();
#endif
    }
#else
#error "choose a TESSARO_TEST_DRIVER_ variant"
#endif
}

#endif
