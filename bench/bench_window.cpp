// One new ring as the user meets it: the real window (offscreen, in a process of its own through the
// test host) from the tick's driver call through the code queue, the store, the labels, the count and
// the date list to the end of the repaint that shows the ring. On the tick after each ring the same
// process makes one bare durable insert into a table without index or trigger in the same file, with
// the same journal mode and sync setting: the floor, interleaved with the rings, both paced at the
// program's 30 ms tick. Every other floor goes into the table controle itself, with the indexes and
// summaries a ring's save must write ("table floor": what the table costs, without the program's search,
// checks and count). Left out: the X server (offscreen, nothing leaves the process) and the beep.
// "least r/f": the table floor and the repaint together against the floor, what a ring would cost with
// no other work of the program; "own us": the ring's CPU above that.
//
//   QT_QPA_PLATFORM=offscreen bench_window
//   TESSARO_BENCH_MAX_RECORDS  largest table (default 10^6; tables of 10^3, 10^5, 10^6)
//   TESSARO_BENCH_RINGS        rings per table (default 300, the first 10 not counted)
//   TESSARO_BENCH_DIR          where the tables are built and kept between runs
//   TESSARO_BENCH_OTHER_HOST   another build's deskhost (an older program), run before this one's on
//                              each table

#include "benchtable.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rings = qEnvironmentVariableIsSet("TESSARO_BENCH_RINGS")
                          ? qEnvironmentVariableIntValue("TESSARO_BENCH_RINGS")
                          : 300;
    const int warmUp = rings > 20 ? 10 : 1;
    QTemporaryDir dir;
    std::printf("fsync of 4 kB on this disk: median %.0f us\n\n", benchtable::fsyncMicros(dir.path()));
    std::printf("%9s | %13s %13s | %13s %13s | %9s %9s | %11s | %14s %9s | %9s %9s | %s\n", "controls",
                "ring CPU us", "ring wall us", "floor CPU us", "floor wall us", "wall r/f", "CPU r/f",
                "repaint CPU", "table floor CPU", "CPU r/t", "least r/f", "own us",
                "widgets painted per ring (median)");
    bool ok = true;
    const QString other = qEnvironmentVariable("TESSARO_BENCH_OTHER_HOST");
    QStringList hosts{QString()};
    if (!other.isEmpty())
        hosts.prepend(other);
    for (int64_t records : {int64_t(1000), int64_t(100000), int64_t(1000000)}) {
        if (records > benchtable::maxRecords())
            break;
        for (const QString &host : hosts) {
            benchtable::programFolder(records, dir.path(), benchtable::ringScript(rings, 0xC0000000u));
            const QList<QByteArrayList> lines =
                benchtable::runHost(dir.path(), QStringLiteral("ringcost"), rings, 600000, host);
            std::vector<double> ringCpu, ringWall, floorCpu, floorWall, tableCpu, painted, repaintCpu;
            std::map<QByteArray, int> paintSets;
            int ringsSeen = 0;
            for (const QByteArrayList &line : lines) {
                if (line.value(0) == "ring" && ++ringsSeen > warmUp) {
                    ringCpu.push_back(line.value(1).toDouble() / 1000);
                    ringWall.push_back(line.value(2).toDouble() / 1000);
                    painted.push_back(line.value(3).toDouble());
                    repaintCpu.push_back(line.value(5).toDouble() / 1000);
                    ++paintSets[line.value(4)];
                } else if (line.value(0) == "floor" && ringsSeen > warmUp) {
                    floorCpu.push_back(line.value(1).toDouble() / 1000);
                    floorWall.push_back(line.value(2).toDouble() / 1000);
                } else if (line.value(0) == "tablefloor" && ringsSeen > warmUp) {
                    tableCpu.push_back(line.value(1).toDouble() / 1000);
                }
            }
            ok = ok && ringsSeen == rings;
            const double wall = benchtable::median(ringWall), floor = benchtable::median(floorWall);
            const double cpu = benchtable::median(ringCpu), floorCpuMedian = benchtable::median(floorCpu);
            const double tableCpuMedian = tableCpu.empty() ? 0.0 : benchtable::median(tableCpu);
            const double repaint = benchtable::median(repaintCpu);
            // The least a ring can cost: its row's insert into the table, and the repaint that shows it,
            // with no other work of the program at all; and the program's own work above that.
            const double least = tableCpuMedian + repaint;
            std::printf(
                "%9lld%s | %13.0f %13.0f | %13.0f %13.0f | %9.2f %9.2f | %11.0f | %14.0f %9.2f | %9.2f "
                "%9.0f | %.0f\n",
                (long long)records, host.isEmpty() ? (other.isEmpty() ? "" : " this ") : " other", cpu, wall,
                floorCpuMedian, floor, floor > 0 ? wall / floor : 0.0,
                floorCpuMedian > 0 ? cpu / floorCpuMedian : 0.0, repaint, tableCpuMedian,
                tableCpuMedian > 0 ? cpu / tableCpuMedian : 0.0,
                floorCpuMedian > 0 && tableCpuMedian > 0 ? least / floorCpuMedian : 0.0,
                tableCpuMedian > 0 ? cpu - least : 0.0, benchtable::median(painted));
            auto common = std::max_element(paintSets.begin(), paintSets.end(),
                                           [](const auto &a, const auto &b) { return a.second < b.second; });
            if (common != paintSets.end())
                std::printf("%9s   most often painted: %s\n", "", common->first.constData());
        }
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
