#pragma once

// What the program and a bridge say to each other over the pipes that are the bridge's stdin and stdout
// when it starts: fixed little-endian frames, no text. The bridge moves them off its standard handles
// before it loads the driver, so nothing the driver prints reaches them. Plain C++ so that both the Qt
// program and the bridges include it.
//
//   bridge -> program, once:  Greeting   "TSBR", version, status, export index, 0, error (u32)
//   program -> bridge, a tick: Request    sequence (u8), port (u8), busy (i16)
//   bridge -> program, a tick: Reply      'R', the request's sequence, result (i16), length (i16),
//                                         the first ReplyCells reply bytes (readant.h)
//   bridge -> program, during a tick:     'W', the request's sequence, zeros to a reply's size: the
//                              Notice     driver shows a window (its own message box); its reply follows
//                                         when the volunteer has answered it. Before the greeting too
//                                         (sequence 0), for a window shown while the driver loads.
//
// Any byte the program did not ask for, or a reply that does not start as its request's, is no frame.
// The bridge ends when its input closes.

#include "antenna/readant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bridgewire {

constexpr uint8_t Version = 2;

// The bridge's line on stderr right before it loads the driver: a bridge that ends after it and before its
// greeting was ended by the driver while it loaded.
constexpr const char *LoadingNote = "tessaro-bridge: loading the driver";
constexpr uint8_t ReplyMark = 'R';
constexpr uint8_t NoticeMark = 'W';

enum class Status : uint8_t {
    Ready = 0,       // the DLL is loaded and ReadAnt found; requests may follow
    NotLoadable = 1, // the library did not load; the error (Windows') says why, the words on stderr
    NoReadAnt = 2,   // the DLL loaded but exports none of ReadAntNames
};

constexpr size_t GreetingSize = 12;
constexpr size_t RequestSize = 4;
constexpr size_t ReplySize = 6 + ReplyCells;

struct Greeting
{
    uint8_t version = Version;
    Status status = Status::Ready;
    uint8_t exportIndex = 0; // which of ReadAntNames (readant.h) was found
    uint32_t error = 0;      // Windows' error code; 0 from a native bridge
};

struct Request
{
    uint8_t sequence = 0; // counts the requests, so that a reply can be matched to its request
    uint8_t port = 0;
    int16_t busy = 0;
};

struct Reply
{
    uint8_t sequence = 0;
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
    putU16(out + 8, uint16_t(g.error));
    putU16(out + 10, uint16_t(g.error >> 16));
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
    g.error = uint32_t(getU16(in + 8)) | (uint32_t(getU16(in + 10)) << 16);
    return true;
}

inline void encode(const Request &r, uint8_t *out)
{
    out[0] = r.sequence;
    out[1] = r.port;
    putU16(out + 2, uint16_t(r.busy));
}

inline Request decodeRequest(const uint8_t *in)
{
    return Request{in[0], in[1], int16_t(getU16(in + 2))};
}

inline void encode(const Reply &r, uint8_t *out)
{
    out[0] = ReplyMark;
    out[1] = r.sequence;
    putU16(out + 2, uint16_t(r.result));
    putU16(out + 4, uint16_t(r.length));
    std::memcpy(out + 6, r.bytes, ReplyCells);
}

// False when the bytes are no reply to the request with this sequence number.
inline bool decode(const uint8_t *in, uint8_t sequence, Reply &r)
{
    if (in[0] != ReplyMark || in[1] != sequence)
        return false;
    r.sequence = in[1];
    r.result = int16_t(getU16(in + 2));
    r.length = int16_t(getU16(in + 4));
    std::memcpy(r.bytes, in + 6, ReplyCells);
    return true;
}

// A notice has a reply's size, so that every frame after the greeting is read the same way.
inline void encodeNotice(uint8_t sequence, uint8_t *out)
{
    std::memset(out, 0, ReplySize);
    out[0] = NoticeMark;
    out[1] = sequence;
}

inline bool isNotice(const uint8_t *in, uint8_t sequence)
{
    return in[0] == NoticeMark && in[1] == sequence;
}

} // namespace bridgewire
