#pragma once

// The vendor's entry point, as every caller of a driver library declares it. Plain C++: the bridge
// includes it too.

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define TESSARO_READANT_CALL __stdcall
#else
#define TESSARO_READANT_CALL
#endif

// The reply's bytes that count: a reply buffer has room for this many, and no more is ever read from one.
constexpr int ReplyCells = 21;

using ReadAntFunction = int16_t(TESSARO_READANT_CALL *)(uint8_t, int16_t, int16_t *, uint8_t *);

// The entry point as vendors export it: plain, MSVC-decorated, mingw-decorated.
constexpr const char *ReadAntNames[] = {"ReadAnt", "_ReadAnt@16", "ReadAnt@16"};
constexpr int ReadAntNameCount = 3;
