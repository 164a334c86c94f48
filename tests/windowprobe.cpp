// windowprobe TITLE
//
// For the Windows smoke test: finds the visible top-level window with exactly this title and prints
// the screen position and size of its inner (client) area as "x y width height". Exit code 1 when there
// is no such window. Qt draws its controls itself, so only windows can be found this way.

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Search
{
    const wchar_t *title;
    HWND found = nullptr;
};

BOOL CALLBACK visit(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    wchar_t title[256];
    if (IsWindowVisible(window) && GetWindowTextW(window, title, 256) > 0 &&
        std::wcscmp(title, search->title) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: windowprobe TITLE\n");
        return 2;
    }
    Search search{argv[1]};
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return 1;
    RECT client;
    POINT origin{0, 0};
    if (!GetClientRect(search.found, &client) || !ClientToScreen(search.found, &origin))
        return 1;
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right - client.left,
                client.bottom - client.top);
    return 0;
}
