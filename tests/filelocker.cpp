// Holds a file open the way another Windows program might, until its standard input closes.
//
//   filelocker FILE exclusive|read    prints "held" once it holds the file
//
// exclusive: open without sharing (Access, an older program); read: shared for reading only (a backup
// tool, a virus scanner).

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 3)
        return 2;
    const std::wstring mode = argv[2];
    const DWORD share = mode == L"exclusive" ? 0 : FILE_SHARE_READ;
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    char line[16];
    while (std::fgets(line, sizeof line, stdin)) {
    }
    CloseHandle(file);
    return 0;
}
