// What tests/CMakeLists.txt's misbehaving build of the Access reader does at its first row
// (takeover/jetreader/misbehave.h).

#include "takeover/jetreader/misbehave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void MisbehaveAtRow(long row)
{
    const char *what = std::getenv("TESSARO_READER_MISBEHAVE");
    if (row != 0 || !what)
        return;
    if (std::strcmp(what, "complain-loop") == 0) {
        // As libmdb on some damaged table definitions: the same warning for ever, never a row.
        for (;;)
            std::fprintf(stderr, "Warning: mdb_col_to_string called on unsupported data type 0.\n");
    }
    if (std::strcmp(what, "open-file") == 0) {
        // A confined reader is ended here; one that is not says so and goes on.
        if (std::FILE *other = std::fopen("Controle.mdb.csv", "rb")) {
            std::fclose(other);
            std::fprintf(stdout, "opened another file\n");
        }
    }
}
