// A driver that stops answering (its 6th call never returns, as an unplugged antenna's), through the
// production driver and its bridge of each kind, the call made as the window makes it: for each run the
// time from the 6th call's request to the failure, and whether the failure names the true cause ("antwoordt
// niet", 3 seconds). The 6th calls of the runs are spread over the phases of a second of the clock (run i at
// i * 1000 / RUNS ms past a whole second), so that a limit that fires early or late at some phase shows.
//
//   [WINEPREFIX=<an existing prefix>] bench_silentdriver
//   TESSARO_BENCH_RUNS    runs per kind (default 50), TESSARO_BENCH_PARALLEL drivers at once (default 10)
// Exit code 0 when every run of every kind that ran was told as "antwoordt niet" within 3.0 to 3.3 s.

#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"
#include "antenna/velkordriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>

namespace {

struct Kind
{
    const char *name;
    BridgeKind bridge;
    QString bridgeFrom; // the bridge to put beside the driver; empty for the native one
    QString driver;
};

struct Probe
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<AntennaDriver> driver;
    int phaseMs = 0; // where the 6th call is to start in the second
    int calls = 0;
    int sentAtMs = 0; // where it did
    QElapsedTimer sinceCall;
    qint64 failedAfterMs = -1;
    QString text;
    bool ended = false;
};

void call(Probe &p, QEventLoop &loop, int &running);

void answered(Probe &p, QEventLoop &loop, int &running, std::exception_ptr failure)
{
    if (failure || p.calls == 6) {
        p.ended = true;
        if (p.calls == 6)
            p.failedAfterMs = p.sinceCall.elapsed();
        try {
            if (failure)
                std::rethrow_exception(failure);
            p.text = QStringLiteral("(an answer)");
        } catch (const DriverError &e) {
            p.text = e.message();
        }
        if (--running == 0)
            loop.quit();
        return;
    }
    if (p.calls < 5) {
        QTimer::singleShot(0, [&] { call(p, loop, running); });
        return;
    }
    const int now = int(QDateTime::currentMSecsSinceEpoch() % 1000);
    QTimer::singleShot((p.phaseMs - now + 1000) % 1000, Qt::PreciseTimer, [&] { call(p, loop, running); });
}

void call(Probe &p, QEventLoop &loop, int &running)
{
    ++p.calls;
    p.sentAtMs = int(QDateTime::currentMSecsSinceEpoch() % 1000);
    p.sinceCall.start();
    p.driver->Request(
        1, -1, [&](const DriverReply &, std::exception_ptr failure) { answered(p, loop, running, failure); });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = qEnvironmentVariableIsSet("TESSARO_BENCH_RUNS")
                         ? qEnvironmentVariableIntValue("TESSARO_BENCH_RUNS")
                         : 50;
    const int parallel = qEnvironmentVariableIsSet("TESSARO_BENCH_PARALLEL")
                             ? qEnvironmentVariableIntValue("TESSARO_BENCH_PARALLEL")
                             : 10;
    const QDir build(QCoreApplication::applicationDirPath());
    std::vector<Kind> kinds{{"native", BridgeKind::Native, QString(),
                             build.filePath(QStringLiteral("libtestdriver-hanglater.so"))}};
    for (const auto &[name, bridge, dir] :
         {std::tuple{"32-bit under wine", BridgeKind::Windows32, QStringLiteral(TESSARO_WIN32_DIR)},
          std::tuple{"64-bit under wine", BridgeKind::Windows64, QStringLiteral(TESSARO_WIN64_DIR)}}) {
        if (!dir.isEmpty())
            kinds.push_back({name, bridge, QDir(dir).filePath(BridgeProgramFileName(bridge)),
                             QDir(dir).filePath(QStringLiteral("tests/velkor-hanglater.dll"))});
    }
    bool allTold = true;
    std::printf(
        "| bridge | runs | phases of the 6th call in the second | told \"antwoordt niet\" (3 s) | failure "
        "after the call: min / median / max | within 3.0 to 3.3 s |\n|---|---:|---|---:|---:|---:|\n");
    for (const Kind &kind : kinds) {
        if (!QFile::exists(kind.driver) ||
            (!kind.bridgeFrom.isEmpty() && qEnvironmentVariableIsEmpty("WINEPREFIX"))) {
            std::printf("| %s | not run: %s |\n", kind.name,
                        QFile::exists(kind.driver) ? "WINEPREFIX must name an existing prefix"
                                                   : "driver not built");
            continue;
        }
        std::vector<Probe> probes(static_cast<size_t>(runs));
        for (int first = 0; first < runs; first += parallel) {
            QEventLoop loop;
            int running = 0;
            for (int i = first; i < std::min(runs, first + parallel); ++i) {
                Probe &p = probes[size_t(i)];
                p.phaseMs = i * 1000 / runs;
                p.dir = std::make_unique<QTemporaryDir>();
                const QString library = p.dir->filePath(BridgeLibraryFileName(kind.bridge));
                if (!QFile::copy(kind.driver, library) ||
                    (!kind.bridgeFrom.isEmpty() &&
                     !QFile::copy(kind.bridgeFrom, p.dir->filePath(BridgeProgramFileName(kind.bridge))))) {
                    std::fprintf(stderr, "cannot make a program folder\n");
                    return 2;
                }
                p.driver = OpenAntennaDriver(p.dir->path());
                ++running;
                call(p, loop, running);
            }
            if (running > 0)
                loop.exec();
            for (int i = first; i < std::min(runs, first + parallel); ++i)
                probes[size_t(i)].driver.reset();
        }
        std::vector<qint64> ms;
        int told = 0, within = 0, earliest = 999, latest = 0;
        for (const Probe &p : probes) {
            const bool right = p.text.contains(QStringLiteral("antwoordt niet")) &&
                               p.text.contains(QStringLiteral("3 seconden")) && p.failedAfterMs >= 0;
            told += right;
            within += right && p.failedAfterMs >= 3000 && p.failedAfterMs <= 3300;
            if (p.failedAfterMs >= 0)
                ms.push_back(p.failedAfterMs);
            earliest = std::min(earliest, p.sentAtMs);
            latest = std::max(latest, p.sentAtMs);
            if (!right)
                std::fprintf(stderr, "%s, run at %d ms: %s\n", kind.name, p.sentAtMs, qPrintable(p.text));
        }
        std::sort(ms.begin(), ms.end());
        allTold = allTold && told == runs && within == runs;
        std::printf("| %s | %d | %d to %d ms | %d | %lld / %lld / %lld ms | %d |\n", kind.name, runs,
                    earliest, latest, told, ms.empty() ? -1LL : ms.front(),
                    ms.empty() ? -1LL : ms[ms.size() / 2], ms.empty() ? -1LL : ms.back(), within);
        std::fflush(stdout);
    }
    return allTold ? 0 : 1;
}
