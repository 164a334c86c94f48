// The driver call per tick through each bridge (native; 32-bit and 64-bit under wine), beside the same call
// in the process, and the first tick, which starts the bridge. Per call: median and 99th percentile over
// 10^4 calls.
//
//   WINEPREFIX=<an existing prefix> bench_bridge [benchmark flags]
//   TESSARO_BENCH_CALLS   calls per round trip run (default 10000)

#include "antenna/driverchoice.h"
#include "antenna/librarydriver.h"
#include "antenna/velkordriver.h"

#include "benchmain.h"
#include "benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

namespace {

int64_t calls()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_CALLS");
    return v.isEmpty() ? 10000 : v.toLongLong();
}

// How the driver runs: loaded into this process (the poller tests' way, the floor of what a call costs),
// or by a bridge of each kind.
enum Way { InProcess = 0, Native = 1, Windows32 = 2, Windows64 = 3 };

bool throughWine(int way)
{
    return way == Windows32 || way == Windows64;
}

// A program folder with the driver of the given kind and, for a DLL, its bridge beside it. The simulator
// answers a ring at every call.
std::unique_ptr<QTemporaryDir> programFolder(int way)
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (way == Windows32) {
        benchsupport::copyInto(
            dir->path(),
            QDir(QStringLiteral(TESSARO_WIN32_DIR)).filePath(BridgeProgramFileName(BridgeKind::Windows32)));
        benchsupport::copyInto(dir->path(), QStringLiteral(TESSARO_WIN32_DIR "/velkor.dll"));
    } else if (way == Windows64) {
        benchsupport::copyInto(
            dir->path(),
            QDir(QStringLiteral(TESSARO_WIN64_DIR)).filePath(BridgeProgramFileName(BridgeKind::Windows64)));
        benchsupport::copyInto(dir->path(), QStringLiteral(TESSARO_WIN64_DIR "/velkor.dll"));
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

std::unique_ptr<AntennaDriver> openDriver(int way, const QString &dir)
{
    if (way == InProcess)
        return std::make_unique<LibraryDriver>(QDir(dir).filePath(benchsupport::driverFile()));
    return std::make_unique<VelkorDriver>(dir);
}

bool skipWithoutPrefix(benchmark::State &state, int way)
{
    if (throughWine(way) && qEnvironmentVariableIsEmpty("WINEPREFIX")) {
        state.SkipWithError("WINEPREFIX must name an existing prefix");
        return true;
    }
    return false;
}

// One call as the window makes it: the request, then the event loop until its reply (a driver in this
// process answers at once).
bool oneCall(AntennaDriver &driver)
{
    bool done = false, ring = false;
    driver.Request(1, -1, [&](const DriverReply &reply, std::exception_ptr failure) {
        done = true;
        ring = !failure && reply.result == 0 && reply.length == 12;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return ring;
}

void RoundTrip(benchmark::State &state)
{
    const int way = int(state.range(0));
    if (skipWithoutPrefix(state, way))
        return;
    auto dir = programFolder(way);
    const auto opened = openDriver(way, dir->path());
    AntennaDriver &driver = *opened;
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

// The first tick, under wine with an existing prefix and a running wineserver: choose the driver, start the
// bridge, get its greeting and the first answer.
void FirstTick(benchmark::State &state)
{
    const int way = int(state.range(0));
    if (skipWithoutPrefix(state, way))
        return;
    auto dir = programFolder(way);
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

// way: 0 in the process, 1 the native bridge, 2 the 32-bit and 3 the 64-bit bridge under wine.
BENCHMARK(RoundTrip)
    ->ArgName("way")
    ->DenseRange(InProcess, Windows64)
    ->Iterations(calls())
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(FirstTick)
    ->ArgName("way")
    ->DenseRange(Native, Windows64)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

TESSARO_BENCHMARK_MAIN()
