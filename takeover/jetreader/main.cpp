// tessaro-jetreader FILE
//
// Reads the table controle of an Access (Jet) file with mdbtools and writes its rows to standard output,
// for the program to take over. It runs in a process of its own because a damaged file can crash the
// library. Output: as takeover/jetwire.h describes. Exit code 0 when every row of the table was read;
// otherwise a reason on standard error, after the library's own words. A table read short (the library
// stops at a page it cannot read as if the table ended there) or any complaint of the library is a
// failure: rows taken over from a damaged file could be missing or wrong.

// libmdb 1.0.0 includes GLib inside its extern "C" block, which C++ rejects: GLib goes first where libmdb
// uses it. A libmdb built without GLib (Windows) brings its own small stand-in through mdbtools.h.
#if __has_include(<glib.h>)
#include <glib.h>
#endif
#include <mdbtools.h>

#include "takeover/jetreader/lowio.h"
#include "takeover/jetreader/stderrwatch.h"
#include "takeover/jetwire.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr int ColumnCount = jetwire::FieldCount;

int fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return fail("usage: tessaro-jetreader FILE");
    lowio::binaryStdout();
    StderrWatch libraryWords;
    if (!libraryWords.start())
        return fail("standard error cannot be watched for the library's complaints");
    MdbHandle *mdb = mdb_open(argv[1], MDB_NOFLAGS);
    if (!mdb)
        return fail("not an Access file mdbtools can open");
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        return fail("the file has no readable list of tables");

    MdbTableDef *table = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog && !table; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && strcasecmp(entry->object_name, "controle") == 0)
            table = mdb_read_table(entry);
    }
    if (!table)
        return fail("the file has no table controle");
    mdb_read_columns(table);

    std::vector<std::vector<char>> buffers(ColumnCount, std::vector<char>(MDB_BIND_SIZE + 1));
    std::vector<int> lengths(ColumnCount);
    for (int c = 0; c < ColumnCount; ++c) {
        int number = 0;
        for (unsigned i = 0; i < table->num_cols; ++i) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
            if (strcasecmp(col->name, jetwire::Columns[c]) == 0)
                number = int(i) + 1;
        }
        if (number == 0) {
            std::fprintf(stderr, "the table controle has no column %s\n", jetwire::Columns[c]);
            return 1;
        }
        mdb_bind_column(table, number, buffers[c].data(), &lengths[c]);
    }

    std::fwrite(jetwire::Header.data(), 1, jetwire::Header.size(), stdout);
    mdb_rewind_table(table);
    long rows = 0;
    while (mdb_fetch_row(table)) {
        for (int c = 0; c < ColumnCount; ++c) {
            const size_t length = std::strlen(buffers[c].data());
            std::printf("%zu:", length);
            std::fwrite(buffers[c].data(), 1, length, stdout);
            buffers[c][0] = '\0';
        }
        std::putchar('\n');
        ++rows;
    }
    const long held = long(table->num_rows);
    mdb_free_tabledef(table);
    mdb_close(mdb);
    const std::size_t complaints = libraryWords.stop();
    if (complaints > 0 || rows != held) {
        const std::string damaged = jetwire::damagedLine(rows, held);
        std::fwrite(damaged.data(), 1, damaged.size(), stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "%ld of the %ld rows the table controle holds were read%s\n", rows, held,
                     complaints > 0 ? ", and the library reported errors (above)" : "");
        return 1;
    }
    const std::string end = jetwire::endLine(rows);
    std::fwrite(end.data(), 1, end.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
