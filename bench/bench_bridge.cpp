// The driver call per tick through the 32-bit bridge under wine, beside the same call in the process, and
// the first tick, which starts the bridge. Per call: median and 99th percentile over 10^4 calls.
//
//   WINEPREFIX=<an existing prefix> bench_bridge [benchmark flags]
//   TESSARO_BENCH_CALLS   calls per round trip run (default 10000)

#include "antenna/velkordriver.h"

#include "benchmain.h"
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

int64_t calls()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_CALLS");
    return v.isEmpty() ? 10000 : v.toLongLong();
}

// A program folder with the driver of the given kind and, for the DLL, the bridge beside it. The simulator
// answers a ring at every call.
std::unique_ptr<QTemporaryDir> programFolder(bool bridge)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (bridge) {
        benchsupport::copyInto(dir->path(), QStringLiteral(TESSARO_WIN32_DIR "/tessaro-bridge.exe"));
        benchsupport::copyInto(dir->path(), QStringLiteral(TESSARO_WIN32_DIR "/velkor.dll"));
    } else {
        benchsupport::installDriver(dir->path());
    }
    QFile script(dir->filePath("script.txt"));
    if (script.open(QIODevice::WriteOnly))
        script.write("01239AEF x2000000000\n");
    qputenv("TESSARO_ANTENNA_SCRIPT", dir->filePath("script.txt").toLocal8Bit());
    qunsetenv("TESSARO_ANTENNA_LOG");
    return dir;
}

bool oneCall(AntennaDriver &driver)
{
    std::array<uint8_t, AntennaDriver::ReplyRoom> reply{};
    int16_t length = 0;
    return driver.ReadAnt(1, -1, &length, reply.data()) == 0 && length == 12;
}

void RoundTrip(benchmark::State &state)
{
    const bool bridge = state.range(0) != 0;
    if (bridge && qEnvironmentVariableIsEmpty("WINEPREFIX")) {
        state.SkipWithError("WINEPREFIX must name an existing prefix");
        return;
    }
    auto dir = programFolder(bridge);
    VelkorDriver driver(dir->path());
    if (!oneCall(driver)) { // the start-up is not measured here
        state.SkipWithError("no ring from the driver");
        return;
    }
    std::vector<double> us;
    us.reserve(size_t(state.max_iterations));
    QElapsedTimer t;
    for (auto _ : state) {
        t.start();
        const bool ring = oneCall(driver);
        us.push_back(double(t.nsecsElapsed()) / 1000.0);
        if (!ring)
            state.SkipWithError("no ring from the driver");
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
}

// The first tick with an existing prefix and a running wineserver: choose the driver, start the bridge, get
// its greeting and the first answer.
void FirstTick(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("WINEPREFIX")) {
        state.SkipWithError("WINEPREFIX must name an existing prefix");
        return;
    }
    auto dir = programFolder(true);
    // A bridge kept running holds the prefix's wineserver up, as a desktop session's wine would be; the
    // first start of all, on a cold wineserver, is not measured.
    VelkorDriver warm(dir->path());
    oneCall(warm);
    for (auto _ : state) {
        VelkorDriver driver(dir->path());
        if (!oneCall(driver))
            state.SkipWithError("no ring from the driver");
    }
}

BENCHMARK(RoundTrip)
    ->ArgName("bridge")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(calls())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(FirstTick)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

TESSARO_BENCHMARK_MAIN()
