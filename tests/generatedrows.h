#pragma once

// Rows made up from their number, for the take-over's large inputs: the fake reader writes them, the
// tests check every one, the benchmark parses them. Plain C++, so the fake reader needs no Qt.

#include "takeover/jetwire.h"

#include <array>
#include <cstdio>
#include <string>

namespace generatedrows {

using Row = std::array<std::string, jetwire::FieldCount>; // chipring, Tauris, tipes, club, datum

inline Row row(long i)
{
    static const char *const clubs[] = {"12", "Li\xc3\xa8ge", "De 'Vrije' Duif", "abc", " ", "ABC", "\"7\""};
    char ring[16], date[32];
    std::snprintf(ring, sizeof ring, "%08lX",
                  (unsigned long)((unsigned long long)(i)*2654435761ull) & 0xFFFFFFFFul);
    std::snprintf(date, sizeof date, "%02ld/%02ld/2024 %02ld:%02ld:%02ld", 1 + i % 28, 1 + i % 12, i % 24,
                  i % 60, (i / 60) % 60);
    return {ring, "NL-" + std::to_string(i), std::to_string(i % 97), clubs[i % 7],
            i % 1000 == 999 ? "" : date};
}

// One row as the reader writes it.
inline std::string encoded(const Row &r)
{
    std::string line;
    for (const std::string &field : r)
        jetwire::appendField(line, field);
    return line + '\n';
}

// The reader's whole output for rows 0 to n - 1.
inline std::string stream(long n)
{
    std::string out(jetwire::Header);
    for (long i = 0; i < n; ++i)
        out += encoded(row(i));
    return out + jetwire::endLine(n);
}

} // namespace generatedrows
