// Stands in for the native bridge (tessaro-bridge) in fuzz_bridgewire: it answers with bytes from the file
// TESSARO_REPLAY_FILE, a sequence of chunks "<n><n bytes>": the first chunk at once (where the greeting
// belongs), then one chunk after each request read, or after a short wait without one (as a driver writing
// into the wire unasked would), whatever the bytes are. After the last chunk it ends.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <unistd.h>

int main()
{
    const char *path = std::getenv("TESSARO_REPLAY_FILE");
    if (!path)
        return 2;
    std::ifstream file(path, std::ios::binary);
    const std::string replay((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    char request[4];
    for (bool first = true; at < replay.size(); first = false) {
        pollfd input{0, POLLIN, 0};
        if (!first && ::poll(&input, 1, 100) > 0 && ::read(0, request, sizeof request) <= 0)
            return 0;
        const std::size_t n = std::min<std::size_t>(std::size_t(static_cast<unsigned char>(replay[at])),
                                                    replay.size() - at - 1);
        if (n > 0 && ::write(1, replay.data() + at + 1, n) != ssize_t(n))
            return 1;
        at += 1 + n;
    }
    return 0;
}
