// tessaro-jetreader FILE
//
// Reads the table controle of an Access (Jet) file with mdbtools and writes its rows to standard output,
// for the program to take over. It runs in a process of its own because a damaged file can crash the
// library. Output: as takeover/jetwire.h describes. Exit code 0 when every row of the table was read;
// otherwise a reason on standard error, after the library's own words. A table read short (the library
// stops at a page it cannot read as if the table ended there) or any complaint of the library is a
// failure: rows taken over from a damaged file could be missing or wrong. The first complaint ends the
// reading there and then, from the watching thread: on some damaged pages the library goes on
// complaining in a loop that never ends.

// libmdb 1.0.0 includes GLib inside its extern "C" block, which C++ rejects: GLib goes first where libmdb
// uses it. A libmdb built without GLib (Windows) brings its own small stand-in through mdbtools.h.
#if __has_include(<glib.h>)
#include <glib.h>
#endif
#include <mdbtools.h>

#include "takeover/jetreader/confine.h"
#include "takeover/jetreader/lowio.h"
#include "takeover/jetreader/misbehave.h"
#include "takeover/jetreader/stderrwatch.h"
#include "takeover/jetwire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

// The reader's own reason, after the watch: it is no complaint of the library.
int fail(StderrWatch &watch, const std::string &why)
{
    watch.stop();
    return fail(why.c_str());
}

// Standard output, shared by the reading thread and the watch: whole rows only, so that the watch can
// end the stream after the last row written.
struct Output
{
    std::mutex lock;
    bool started = false; // the header is written
    long rows = 0;
    long held = 0; // the rows the table's definition holds

    void write(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }
};

// At the library's first complaint, on the reading thread after the call that complained or on the
// watch's thread while the library is stuck: the rows written so far, the damaged line, and the end of the
// process, whatever the other thread is doing.
[[noreturn]] void endAtComplaint(Output &out, StderrWatch &watch)
{
    out.lock.lock(); // never unlocked: no more rows are written
    // The library's words as the details; a library that complains in a loop has written the same
    // line many times.
    watch.passOnWaiting(8192);
    if (out.started) {
        out.write(jetwire::damagedLine(out.rows, out.held));
        std::fflush(stdout);
        const std::string why = std::to_string(out.rows) + " of the " + std::to_string(out.held) +
                                " rows the table controle holds were read; the library reported an error "
                                "(above), and the reading was ended there";
        watch.say(why.c_str());
    } else {
        watch.say("the library reported an error (above) before the table controle was read, and the reading "
                  "was ended there");
    }
    std::_Exit(1);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2)
        return fail("usage: tessaro-jetreader FILE");
    lowio::binaryStdout();
    std::string why;
    if (!BoundReader(why))
        return fail(why.c_str());
    Output out;
    StderrWatch libraryWords;
    if (!libraryWords.start([&] { endAtComplaint(out, libraryWords); }))
        return fail("standard error cannot be watched for the library's complaints");
    MdbHandle *mdb = mdb_open(argv[1], MDB_NOFLAGS);
    if (!mdb)
        return fail(libraryWords, "not an Access file mdbtools can open");
    if (!ConfineReader(why))
        return fail(libraryWords, why);
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        return fail(libraryWords, "the file has no readable list of tables");

    MdbTableDef *table = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog && !table; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type == MDB_TABLE && strcasecmp(entry->object_name, "controle") == 0)
            table = mdb_read_table(entry);
    }
    if (!table)
        return fail(libraryWords, "the file has no table controle");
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
        if (number == 0)
            return fail(libraryWords, std::string("the table controle has no column ") + jetwire::Columns[c]);
        mdb_bind_column(table, number, buffers[c].data(), &lengths[c]);
    }

    {
        const std::lock_guard<std::mutex> hold(out.lock);
        out.held = long(table->num_rows);
        out.write(std::string(jetwire::Header));
        out.started = true;
    }
    mdb_rewind_table(table);
    std::string row;
    while (mdb_fetch_row(table)) {
        MisbehaveAtRow(out.rows);
        // A row the library complained about may be wrong: it is not sent.
        if (libraryWords.complained())
            endAtComplaint(out, libraryWords);
        row.clear();
        for (int c = 0; c < ColumnCount; ++c) {
            jetwire::appendField(row, buffers[c].data());
            buffers[c][0] = '\0';
        }
        row += '\n';
        const std::lock_guard<std::mutex> hold(out.lock);
        out.write(row);
        ++out.rows;
    }
    mdb_free_tabledef(table);
    mdb_close(mdb);
    // Every complaint still in the pipe is read before the end is written.
    const std::size_t complaints = libraryWords.stop();
    const long rows = out.rows, held = out.held;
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
