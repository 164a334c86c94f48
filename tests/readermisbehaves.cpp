// What tests/CMakeLists.txt's misbehaving build of the Access reader does at its first row
// (takeover/jetreader/misbehave.h).

#include "takeover/jetreader/misbehave.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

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
    if (std::strcmp(what, "run-program") == 0) {
        // A confined reader starts no process: on Linux the system ends it at the call; on Windows its
        // job refuses, and the reader crashes as a damaged file would make it.
#ifdef _WIN32
        wchar_t command[] = L"cmd.exe /c exit";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &started))
            *static_cast<volatile int *>(nullptr) = 0;
        std::fprintf(stdout, "started another program\n");
#else
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        if (child > 0)
            std::fprintf(stdout, "started another program\n");
#endif
    }
    if (std::strcmp(what, "open-file") == 0) {
        // A confined reader is ended here; one that is not says so and goes on.
        if (std::FILE *other = std::fopen("Controle.mdb.csv", "rb")) {
            std::fclose(other);
            std::fprintf(stdout, "opened another file\n");
        }
    }
}
