#pragma once

// What the program and the 32-bit bridge say to each other over the bridge's stdin and stdout: fixed
// little-endian frames, no text. Plain C++ so that both the Qt program and the Win32 bridge include it.
//
//   bridge -> program, once:  Greeting   "TSBR", version, status, export index, 0, Windows error (u32)
//   program -> bridge, a tick: Request    port (u8), busy (i16)
//   bridge -> program, a tick: Reply      result (i16), length (i16), the first 21 reply bytes
//
// The bridge ends when its input closes.

#include "antenna/readant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bridgewire {

constexpr uint8_t Version = 1;
constexpr int ReplyCells = 21;

enum class Status : uint8_t {
    Ready = 0,       // the DLL is loaded and ReadAnt found; requests may follow
    NotLoadable = 1, // LoadLibrary failed; the Windows error says why
    NoReadAnt = 2,   // the DLL loaded but exports none of ReadAntNames
};

constexpr size_t GreetingSize = 12;
constexpr size_t RequestSize = 3;
constexpr size_t ReplySize = 4 + ReplyCells;

struct Greeting
{
    uint8_t version = Version;
    Status status = Status::Ready;
    uint8_t exportIndex = 0; // which of ReadAntNames (readant.h) was found
    uint32_t windowsError = 0;
};

struct Request
{
    uint8_t port = 0;
    int16_t busy = 0;
};

struct Reply
{
    int16_t result = 0;
    int16_t length = 0;
    uint8_t bytes[ReplyCells] = {};
};

inline void putU16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline uint16_t getU16(const uint8_t *p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline void encode(const Greeting &g, uint8_t *out)
{
    std::memcpy(out, "TSBR", 4);
    out[4] = g.version;
    out[5] = uint8_t(g.status);
    out[6] = g.exportIndex;
    out[7] = 0;
    putU16(out + 8, uint16_t(g.windowsError));
    putU16(out + 10, uint16_t(g.windowsError >> 16));
}

// False when the bytes are no greeting of this version.
inline bool decode(const uint8_t *in, Greeting &g)
{
    if (std::memcmp(in, "TSBR", 4) != 0 || in[4] != Version || in[5] > uint8_t(Status::NoReadAnt) ||
        in[6] >= ReadAntNameCount)
        return false;
    g.version = in[4];
    g.status = Status(in[5]);
    g.exportIndex = in[6];
    g.windowsError = uint32_t(getU16(in + 8)) | (uint32_t(getU16(in + 10)) << 16);
    return true;
}

inline void encode(const Request &r, uint8_t *out)
{
    out[0] = r.port;
    putU16(out + 1, uint16_t(r.busy));
}

inline Request decodeRequest(const uint8_t *in)
{
    return Request{in[0], int16_t(getU16(in + 1))};
}

inline void encode(const Reply &r, uint8_t *out)
{
    putU16(out, uint16_t(r.result));
    putU16(out + 2, uint16_t(r.length));
    std::memcpy(out + 4, r.bytes, ReplyCells);
}

inline Reply decodeReply(const uint8_t *in)
{
    Reply r;
    r.result = int16_t(getU16(in));
    r.length = int16_t(getU16(in + 2));
    std::memcpy(r.bytes, in + 4, ReplyCells);
    return r;
}

} // namespace bridgewire
