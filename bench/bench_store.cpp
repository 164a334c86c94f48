// The store's cost per ring and at start-up, on tables of 10^3 to 10^6 controls, against the floor of
// one bare durable insert into the same kind of file.
//
//   bench_store [benchmark flags]
//   TESSARO_BENCH_MAX_RECORDS  largest table to measure (default 1000000)
//   TESSARO_BENCH_DIR          where the tables are built and kept between runs (default: temp folder)

#include "benchtable.h"
#include "store/controlstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStandardPaths>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using benchtable::benchDir;
using benchtable::preparedTable;
using benchtable::ringCode;

// A fresh copy of the prepared table for one benchmark, so that the rows it adds do not pile up.
QString workingCopy(int64_t records)
{
    const QString master = preparedTable(records) + QStringLiteral("/Controle.mdb");
    const QString dir = benchDir(records) + QStringLiteral("/work");
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QFile::copy(master, dir + QStringLiteral("/Controle.mdb"));
    return dir;
}

int64_t maxRecords()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_MAX_RECORDS");
    return v.isEmpty() ? 1000000 : v.toLongLong();
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (int64_t n = 1000; n <= maxRecords(); n *= 10)
        b->Arg(n);
}

// What the registration does with the store for a ring new to the club.
void OneNewRing(benchmark::State &state)
{
    const QString dir = workingCopy(state.range(0));
    ControlStore store;
    store.OpenControlDatabase(dir);
    QSqlQueryModel data1;
    store.LoadDateGroups(data1);
    const QString club = QStringLiteral("club 7");
    ClubSet set = store.OpenClubControls(club);
    uint32_t n = 0xF0000000u + uint32_t(state.range(0));
    for (auto _ : state) {
        const QString code = ringCode(n++);
        store.SaveControl(set, code, code, code, club);
        set = store.OpenClubControls(club);
        benchmark::DoNotOptimize(store.CountControls(set));
        benchmark::DoNotOptimize(store.RefreshDateList(data1));
    }
    state.counters["groups"] = data1.rowCount();
}

// A bare durable insert and commit of one row into the same file, with the same settings.
void Floor(benchmark::State &state)
{
    const QString dir = workingCopy(state.range(0));
    ControlStore store; // sets the file up exactly as the program does
    store.OpenControlDatabase(dir);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("floor"));
        db.setDatabaseName(dir + QStringLiteral("/Controle.mdb"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        q.prepare(QStringLiteral(
            "INSERT INTO controle (chipring, Tauris, tipes, club, datum) VALUES (?, ?, ?, ?, ?)"));
        uint32_t n = 0xE0000000u + uint32_t(state.range(0));
        for (auto _ : state) {
            const QString code = ringCode(n++);
            q.addBindValue(code);
            q.addBindValue(code);
            q.addBindValue(code);
            q.addBindValue(QStringLiteral("club 7"));
            q.addBindValue(QStringLiteral("22/12/2026 10:00:00"));
            if (!q.exec())
                state.SkipWithError(q.lastError().text().toUtf8().constData());
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("floor"));
}

void StartUp(benchmark::State &state)
{
    const QString dir = preparedTable(state.range(0));
    for (auto _ : state) {
        ControlStore store;
        store.OpenControlDatabase(dir);
        QSqlQueryModel data1;
        store.LoadDateGroups(data1);
        benchmark::DoNotOptimize(data1.rowCount());
        data1.clear();
    }
}

// The parts of one new ring, to see where its time goes.
void Parts(benchmark::State &state)
{
    const QString dir = workingCopy(state.range(0));
    ControlStore store;
    store.OpenControlDatabase(dir);
    QSqlQueryModel data1;
    const QString club = QStringLiteral("club 7");
    ClubSet set = store.OpenClubControls(club);
    uint32_t n = 0xF0000000u;
    const int part = int(state.range(1));
    for (auto _ : state) {
        const QString code = ringCode(n++);
        if (part == 0)
            store.SaveControl(set, code, code, code, club);
        else if (part == 1)
            benchmark::DoNotOptimize(store.CountControls(set));
        else
            benchmark::DoNotOptimize(store.RefreshDateList(data1));
    }
}

BENCHMARK(OneNewRing)->Apply(sizes)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(Floor)->Apply(sizes)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(Parts)->ArgsProduct({{100000}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(StartUp)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
