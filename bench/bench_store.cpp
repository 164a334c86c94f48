// The store's work per ring and at start-up, on tables of 10^3 to 10^6 controls, against the floor of
// one bare durable insert into a table without index or trigger in the same file, interleaved.
//
//   bench_store [benchmark flags]
//   TESSARO_BENCH_MAX_RECORDS  largest table to measure (default 1000000)
//   TESSARO_BENCH_DIR          where the tables are built and kept between runs (default: temp folder)
//   TESSARO_BENCH_RINGS        rings (each with a floor) per run (default 400 back to back, 100 paced)

#include "benchmain.h"
#include "benchtable.h"
#include "floorinsert.h"
#include "store/controlstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using benchtable::ringCode;

using benchtable::maxRecords;

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n = 1000; n <= maxRecords(); n *= 10)
        b->Arg(n);
}

int ringsPerRun(bool paced)
{
    const QByteArray v = qgetenv("TESSARO_BENCH_RINGS");
    return v.isEmpty() ? (paced ? 100 : 400) : v.toInt();
}

// What the window does with the store for a ring new to the club (search, insert, commit, the club's
// count, the date list), interleaved with the floor on the same file: ring, floor, ring, floor, either
// back to back or each 30 ms after the one before, as the program's tick paces them. Wall and CPU
// time of each, medians; the ratio is of wall times.
void StoreWorkAndFloor(benchmark::State &state, bool paced)
{
    // A fresh copy of the prepared table, so that the rows this run adds do not pile up.
    QTemporaryDir work;
    benchtable::copyTable(state.range(0), work.path());
    const QString dir = work.path();
    std::vector<double> storeWall, storeCpu, floorWall, floorCpu;
    {
        ControlStore store;
        store.OpenControlDatabase(dir);
        QSqlQueryModel data1;
        store.LoadDateGroups(data1);
        FloorInsert floor;
        const QString club = QStringLiteral("club 7");
        ClubSet set = store.OpenClubControls(club);
        uint32_t n = 0xF0000000u + uint32_t(state.range(0));
        int64_t next = benchtable::nowNs();
        auto pace = [&] {
            if (!paced)
                return;
            next += 30000000;
            const int64_t wait = next - benchtable::nowNs();
            if (wait > 0)
                QThread::usleep(uint64_t(wait / 1000));
        };
        auto timed = [](std::vector<double> &wall, std::vector<double> &cpu, auto &&work) {
            const int64_t w0 = benchtable::nowNs(), c0 = benchtable::nowNs(CLOCK_PROCESS_CPUTIME_ID);
            work();
            cpu.push_back(double(benchtable::nowNs(CLOCK_PROCESS_CPUTIME_ID) - c0) / 1000);
            wall.push_back(double(benchtable::nowNs() - w0) / 1000);
        };
        for (auto _ : state) {
            timed(storeWall, storeCpu, [&] {
                const QString code = ringCode(n++);
                store.SaveControl(set, {.chipring = code, .tauris = code, .tipes = code, .club = club});
                set = store.OpenClubControls(club);
                benchmark::DoNotOptimize(store.CountControls(set));
                if (store.DateGroupsChanged()) // as the window does
                    store.LoadDateGroups(data1);
                benchmark::DoNotOptimize(data1.index(0, 0).data());
            });
            pace();
            timed(floorWall, floorCpu, [&] { floor.run(); });
            pace();
        }
        state.counters["groups"] = data1.rowCount();
    }
    const double ring = benchtable::median(storeWall), bare = benchtable::median(floorWall);
    state.counters["store_us"] = ring;
    state.counters["floor_us"] = bare;
    state.counters["ratio"] = bare > 0 ? ring / bare : 0;
    state.counters["store_cpu_us"] = benchtable::median(storeCpu);
    state.counters["floor_cpu_us"] = benchtable::median(floorCpu);
}

void FsyncTime(benchmark::State &state)
{
    QTemporaryDir dir;
    for (auto _ : state)
        state.counters["fsync_us"] = benchtable::fsyncMicros(dir.path());
}

void StartUp(benchmark::State &state)
{
    QTemporaryDir work;
    benchtable::copyTable(state.range(0), work.path());
    const QString dir = work.path();
    for (auto _ : state) {
        ControlStore store;
        // As the window opens it: a large file is checked whole beside the shown window.
        store.OpenControlDatabase(dir, ControlStore::WholeCheckAt::LaterWhenLarge);
        QSqlQueryModel data1;
        store.LoadDateGroups(data1);
        benchmark::DoNotOptimize(data1.rowCount());
        data1.clear();
    }
}

// The check of the whole file (integrity_check through a connection of its own), with the file in the
// system's cache as after the opening.
void WholeFileCheck(benchmark::State &state)
{
    QTemporaryDir work;
    benchtable::copyTable(state.range(0), work.path());
    const QString path = QDir(work.path()).absoluteFilePath(ControlStore::FileName());
    for (auto _ : state) {
        const WholeCheck check = CheckWhole(path);
        if (!check.whole)
            state.SkipWithError(qPrintable(check.problems));
    }
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}

BENCHMARK(FsyncTime)->Iterations(1);
BENCHMARK_CAPTURE(StoreWorkAndFloor, back_to_back, false)
    ->Apply(sizes)
    ->Iterations(ringsPerRun(false))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(StoreWorkAndFloor, paced_30ms, true)
    ->Apply(sizes)
    ->Iterations(ringsPerRun(true))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(StartUp)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(WholeFileCheck)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace

TESSARO_BENCHMARK_MAIN()
