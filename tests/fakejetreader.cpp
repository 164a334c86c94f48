// Stands in for tessaro-jetreader where the real one cannot show a case. It reads the file it is given
// and looks for a line "fake MODE [N]" in it (after a Jet header, so the program takes it for an Access
// file):
//   rows N   the generated rows 0 to N - 1 (tests/generatedrows.h)
//   hang     the first line, then nothing, until it is killed
//   spin     the first line and a few rows, then nothing while it keeps the processor busy, until killed
//   crash    the first line and a few rows, then an abort
//   fail     an error in the library's own English words, exit code 1
//   garbage  the first line, then bytes that are no row

#include "generatedrows.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // the real reader's byte stream, without CR LF
#endif
    std::ifstream file(argv[1], std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto at = content.find("\nfake ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "fakejetreader: no \"fake\" line in %s\n", argv[1]);
        return 2;
    }
    std::istringstream line(content.substr(at + 6));
    std::string mode;
    long n = 0;
    line >> mode >> n;

    if (mode == "rows") {
        const std::string out = generatedrows::stream(n);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (mode == "fail") {
        std::fprintf(stderr, "Couldn't read table controle: unsupported page format\n");
        return 1;
    }
    std::fwrite(jetwire::Header.data(), 1, jetwire::Header.size(), stdout);
    if (mode == "garbage")
        std::printf("this is no row\n");
    if (mode == "spin") {
        for (long i = 0; i < 3; ++i)
            std::fputs(generatedrows::encoded(generatedrows::row(i)).c_str(), stdout);
        std::fflush(stdout);
        for (std::atomic<unsigned long> turn = 0;; turn.fetch_add(1, std::memory_order_relaxed)) {
        }
    }
    if (mode == "crash") {
        for (long i = 0; i < 3; ++i)
            std::fputs(generatedrows::encoded(generatedrows::row(i)).c_str(), stdout);
        std::fflush(stdout);
#ifdef _WIN32
        // abort() ends a Windows program with code 3, as an ordinary exit: crash as a damaged file does.
        *static_cast<volatile int *>(nullptr) = 0;
#endif
        std::abort();
    }
    std::fflush(stdout);
    if (mode == "hang") {
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
