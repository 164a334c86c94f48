#pragma once

// What the Access reader writes on its standard output for the program to take over. Plain C++, so that
// the reader (libmdb, no Qt), the program's parser and the test generators share one description.
//
//   Header                      once, first
//   <field><field>...\n         a row: FieldCount fields, each "<length>:<UTF-8 bytes>"; a missing value
//                               is the empty text
//   END <rows>\n                last: every row of the table was read
//   DAMAGED <read> <held>\n     last instead of END: the library failed to read the table whole; <read>
//                               rows came, the table's definition holds <held>. The reader then exits 1
//                               with the library's words on standard error.

#include <cstddef>
#include <string>
#include <string_view>

namespace jetwire {

constexpr std::string_view Header = "TESSARO-JET 1\n";
constexpr std::string_view EndWord = "END ";
constexpr std::string_view DamagedWord = "DAMAGED ";

// The older program's table controle: its five columns, in the order of a row's fields. They are that
// program's, not this one's: a form this program stores beside them is made from chipring when taken over.
constexpr int FieldCount = 5;
constexpr const char *Columns[FieldCount] = {"chipring", "Tauris", "tipes", "club", "datum"};

// Far above any Text(50) or memo the reader binds; the parser refuses longer fields.
constexpr std::size_t MaxFieldBytes = 1 << 20;
constexpr int MaxLengthDigits = 7;

inline void appendField(std::string &out, std::string_view bytes)
{
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

inline std::string endLine(long rows)
{
    return std::string(EndWord) + std::to_string(rows) + '\n';
}

inline std::string damagedLine(long read, long held)
{
    return std::string(DamagedWord) + std::to_string(read) + ' ' + std::to_string(held) + '\n';
}

} // namespace jetwire
