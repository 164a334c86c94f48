// Start-up of the real window in a process of its own, from process start to the window shown and idle
// (the test host ends itself at that moment), with an empty Controle.mdb and with 10^6 controls.
//
//   QT_QPA_PLATFORM=offscreen bench_startup [benchmark flags]
//   TESSARO_BENCH_MAX_RECORDS   the larger table (default 1000000)

#include "benchmain.h"
#include "benchsupport.h"
#include "benchtable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

int64_t largeTable()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_MAX_RECORDS");
    return v.isEmpty() ? 1000000 : v.toLongLong();
}

void StartUp(benchmark::State &state)
{
    QTemporaryDir dir;
    benchtable::copyTable(state.range(0), dir.path());
    if (state.range(0) == 0) {
        ControlStore store; // an empty file of ours
        store.OpenControlDatabase(dir.path());
    }
    const QString host = QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost");
    benchsupport::installDriver(dir.path());
    for (auto _ : state) {
        QProcess p;
        p.start(host, {dir.path(), QStringLiteral("1"), dir.filePath(QStringLiteral("beeps.txt")),
                       QStringLiteral("0"), QStringLiteral("shown")});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            state.SkipWithError("the window did not start");
    }
}

BENCHMARK(StartUp)
    ->Arg(0)
    ->Arg(largeTable())
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

TESSARO_BENCHMARK_MAIN()
