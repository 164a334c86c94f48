// "Wissen" as the user meets it, on a table of 10^6 controls: the real window (offscreen, through the
// test host) from the answer "Ja" to the handler's return, whether a journal file is left beside
// Controle.mdb, the first ring after it, and the next start of the program on the erased file. Each
// beside the same thing without the erase in the same run: the first ring after a start on the full
// table, and the start on a new empty file.
//
//   QT_QPA_PLATFORM=offscreen bench_erase
//   TESSARO_BENCH_MAX_RECORDS  the table's size (default 10^6)
//   TESSARO_BENCH_STARTS       start-ups of each kind (default 15)

#include "benchtable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {

struct RingRun
{
    double eraseMs = -1, eraseCpuMs = -1;
    bool journalLeft = false;
    double firstRingUs = 0, firstRingCpuUs = 0;
};

RingRun run(const QString &dir, const QString &mode)
{
    RingRun r;
    for (const QByteArrayList &line : benchtable::runHost(dir, mode, 3)) {
        if (line.value(0) == "erase") {
            r.eraseCpuMs = line.value(1).toDouble() / 1e6;
            r.eraseMs = line.value(2).toDouble() / 1e6;
            r.journalLeft = line.value(3) == "1";
        } else if (line.value(0) == "ring" && r.firstRingUs == 0) {
            r.firstRingCpuUs = line.value(1).toDouble() / 1000;
            r.firstRingUs = line.value(2).toDouble() / 1000;
        }
    }
    return r;
}

double startMs(const QString &dir)
{
    QElapsedTimer t;
    t.start();
    benchtable::runHost(dir, QStringLiteral("shown"), 0);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int64_t records = benchtable::maxRecords();
    const int starts = qEnvironmentVariableIsSet("TESSARO_BENCH_STARTS")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_STARTS")
                           : 15;
    QTemporaryDir erased, full, empty;
    const QByteArray script = benchtable::ringScript(3, 0xD0000000u);
    benchtable::programFolder(records, erased.path(), script);
    benchtable::programFolder(records, full.path(), script);
    benchtable::programFolder(0, empty.path(), script);
    std::printf("fsync of 4 kB on this disk: median %.0f us\n", benchtable::fsyncMicros(erased.path()));

    const RingRun plain = run(full.path(), QStringLiteral("ringcost"));
    const RingRun erase = run(erased.path(), QStringLiteral("erase"));
    const QString db = erased.filePath(QStringLiteral("Controle.mdb"));
    std::printf("table of %lld controls\n", (long long)records);
    std::printf("Wissen, from \"Ja\" to the handler's return: %.1f ms wall, %.1f ms CPU; journal left: %s; "
                "file afterwards %.1f MB\n",
                erase.eraseMs, erase.eraseCpuMs, erase.journalLeft ? "yes" : "no",
                double(QFileInfo(db).size()) / 1e6);
    std::printf(
        "first ring after a start: %.0f us wall (%.0f us CPU); after Wissen: %.0f us wall (%.0f us CPU)\n",
        plain.firstRingUs, plain.firstRingCpuUs, erase.firstRingUs, erase.firstRingCpuUs);

    std::vector<double> afterErase, fresh;
    for (int i = 0; i < starts; ++i) {
        afterErase.push_back(startMs(erased.path()));
        fresh.push_back(startMs(empty.path()));
    }
    const double a = benchtable::median(afterErase), f = benchtable::median(fresh);
    std::printf(
        "start to the window shown and idle, median of %d: after Wissen %.1f ms, new empty file %.1f ms "
        "(%.2f times)\n",
        starts, a, f, f > 0 ? a / f : 0.0);
    std::fflush(stdout);
    return erase.eraseMs >= 0 && erase.firstRingUs > 0 ? 0 : 1;
}
