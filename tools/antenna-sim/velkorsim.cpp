// Simulated ring antenna driver.
//
// TESSARO_ANTENNA_SCRIPT names a text file with one step per ReadAnt call; after the last step there
// is no ring. A step is a ring code such as 01239AEF, "-" for no ring, or "raw R L B0 B1 ..." (result
// and length in decimal, reply bytes in hex). " xN" after a step repeats it N times. Blank lines and
// lines starting with # are skipped. TESSARO_ANTENNA_LOG names a file that gets "port=P busy=B" for
// every call. TESSARO_ANTENNA_DELAY_MS makes every call take that long, as a driver that talks to the
// antenna over a slow serial line. Without a script, random rings come and go as if a club member held
// them over it.

#include "antenna/readant.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(VELKOR_EXPORTS_BY_DEF) // a .def file names the export
#define VELKOR_EXPORT extern "C"
#elif defined(_WIN32)
#define VELKOR_EXPORT extern "C" __declspec(dllexport)
#else
#define VELKOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#if defined(_WIN32) && !defined(_WIN64)
#define VELKOR_CALL __stdcall
#else
#define VELKOR_CALL
#endif

namespace {

struct Step
{
    int16_t result = 0;
    int16_t length = 0;
    std::vector<uint8_t> bytes;
    long repeat = 1;
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

Step ringStep(const std::string &code)
{
    Step s;
    s.length = 12;
    s.bytes.assign(12, 0);
    s.bytes[0] = 0x02;
    for (int i = 0; i < 8 && i < int(code.size()); ++i)
        s.bytes[1 + i] = uint8_t((hexValue(code[i]) & 0xF) << 1);
    s.bytes[9] = 0x0D;
    s.bytes[10] = 0x0A;
    s.bytes[11] = 0x03;
    return s;
}

bool parseStep(std::string line, Step &step)
{
    long repeat = 1;
    const auto x = line.rfind(" x");
    if (x != std::string::npos && x + 2 < line.size() &&
        line.find_first_not_of("0123456789", x + 2) == std::string::npos) {
        repeat = std::strtol(line.c_str() + x + 2, nullptr, 10);
        line.erase(x);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "-") {
        step = Step{};
    } else if (word == "raw") {
        long result = 0, length = 0;
        in >> result >> length;
        step = Step{};
        step.result = int16_t(result);
        step.length = int16_t(length);
        std::string b;
        while (in >> b)
            step.bytes.push_back(uint8_t(std::strtoul(b.c_str(), nullptr, 16)));
    } else if (word.size() == 8) {
        step = ringStep(word);
    } else {
        return false;
    }
    step.repeat = repeat;
    return true;
}

struct Simulator
{
    std::mutex mutex;
    bool loaded = false;
    bool scripted = false;
    std::chrono::milliseconds delay{0};
    std::vector<Step> steps;
    size_t current = 0;
    long doneOfCurrent = 0;

    // demonstration
    std::mt19937 random{std::random_device{}()};
    std::chrono::steady_clock::time_point nextRing =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int callsLeft = 0;
    std::string ring;

    void load()
    {
        loaded = true;
        if (const char *ms = std::getenv("TESSARO_ANTENNA_DELAY_MS"))
            delay = std::chrono::milliseconds(std::atol(ms));
        const char *script = std::getenv("TESSARO_ANTENNA_SCRIPT");
        if (!script || !*script)
            return;
        scripted = true;
        std::ifstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos || line[first] == '#')
                continue;
            Step s;
            if (parseStep(line.substr(first), s))
                steps.push_back(std::move(s));
            else
                std::fprintf(stderr, "velkor (simulator): step not understood: %s\n", line.c_str());
        }
    }

    Step next()
    {
        if (scripted) {
            while (current < steps.size() && doneOfCurrent >= steps[current].repeat) {
                ++current;
                doneOfCurrent = 0;
            }
            if (current >= steps.size())
                return Step{};
            ++doneOfCurrent;
            return steps[current];
        }
        const auto now = std::chrono::steady_clock::now();
        if (callsLeft == 0 && now >= nextRing) {
            static const char digits[] = "0123456789ABCDEF";
            ring.clear();
            for (int i = 0; i < 8; ++i)
                ring += digits[random() % 16];
            callsLeft = 3 + int(random() % 4);
            nextRing = now + std::chrono::milliseconds(1000 + random() % 1000);
        }
        if (callsLeft > 0) {
            --callsLeft;
            return ringStep(ring);
        }
        return Step{};
    }
};

Simulator &simulator()
{
    static Simulator s;
    return s;
}

void logCall(uint8_t port, int16_t busy)
{
    const char *log = std::getenv("TESSARO_ANTENNA_LOG");
    if (!log || !*log)
        return;
    // Binary: the same bytes on every system, as the tests compare them.
    if (FILE *f = std::fopen(log, "ab")) {
        std::fprintf(f, "port=%u busy=%d\n", unsigned(port), int(busy));
        std::fclose(f);
    }
}

} // namespace

VELKOR_EXPORT int16_t VELKOR_CALL ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    Simulator &sim = simulator();
    std::lock_guard lock(sim.mutex);
    if (!sim.loaded)
        sim.load();
    logCall(port, busy);
    const Step step = sim.next();
    if (sim.delay.count() > 0)
        std::this_thread::sleep_for(sim.delay);
    *replyLength = step.length;
    if (!step.bytes.empty())
        std::memcpy(reply, step.bytes.data(), std::min<size_t>(step.bytes.size(), ReplyCells));
    return step.result;
}
