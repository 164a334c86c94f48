// The real window with a driver that takes D ms per call (the simulator through the native bridge, as a
// vendor's driver on a slow serial line could): for each D, the delay from a ring's reply reaching the
// program to its beep, and the longest pause of the window's events (the largest gap between two firings
// of a 5 ms timer in the window's process, from the first call to the last beep: what a repaint, the
// clock or a click would wait). Every ring must be beeped and stored once, in order.
//
//   QT_QPA_PLATFORM=offscreen bench_slowdriver
//   TESSARO_BENCH_DELAYS   the delays in ms, comma-separated (default 0,100,300,1000,2900)
//   TESSARO_BENCH_RINGS    rings per delay (default: about 10 s of calls, at least 3)
// Exit code 0 when every ring was beeped and stored once in order at every delay.

#include "benchsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run
{
    bool inOrder = false;
    int rings = 0;
    double medianBeepMs = 0, maxBeepMs = 0, longestPauseMs = 0;
};

Run run(int delayMs, int rings)
{
    Run result;
    result.rings = rings;
    QTemporaryDir dir;
    benchsupport::installDriver(dir.path());
    // Each ring once, then a call with none, so that every ring is new to the loop.
    QStringList presented;
    QByteArray script;
    for (int i = 0; i < rings; ++i) {
        presented << QStringLiteral("%1")
                         .arg(0xA0000000u + uint32_t(i) * 0x01010101u, 8, 16, QLatin1Char('0'))
                         .toUpper();
        script += presented.last().toLatin1() + "\n-\n";
    }
    const QString scriptPath = dir.filePath(QStringLiteral("script.txt"));
    QFile f(scriptPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size())
        return result;
    f.close();

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), scriptPath);
    env.insert(QStringLiteral("TESSARO_ANTENNA_DELAY_MS"), QString::number(delayMs));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString log = dir.filePath(QStringLiteral("timed.txt"));
    host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost"),
               {dir.path(), QStringLiteral("bench"), log, QString::number(rings), QStringLiteral("timed")});
    const int calls = 2 * rings + 2;
    if (!host.waitForFinished(calls * (delayMs + 100) + 60000) || host.exitCode() != 0) {
        std::fprintf(stderr, "the window did not finish its registration at D = %d ms\n", delayMs);
        return result;
    }

    benchsupport::BeepLog beeps = benchsupport::readBeepLog(log);
    result.longestPauseMs = beeps.longestPauseMs;
    std::vector<double> &delays = beeps.delaysMs;
    const QStringList stored = benchsupport::storedCodes(dir.path(), QStringLiteral("bench"));
    std::sort(delays.begin(), delays.end());
    result.inOrder = stored == presented && beeps.beeped == presented && int(delays.size()) == rings;
    if (!delays.empty()) {
        result.medianBeepMs = delays[delays.size() / 2];
        result.maxBeepMs = delays.back();
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> delays{0, 100, 300, 1000, 2900};
    if (qEnvironmentVariableIsSet("TESSARO_BENCH_DELAYS")) {
        delays.clear();
        for (const QString &d : qEnvironmentVariable("TESSARO_BENCH_DELAYS").split(QLatin1Char(',')))
            delays << d.toInt();
    }
    bool allInOrder = true;
    std::printf(
        "| D, ms per call | rings | all beeped and stored once, in order | beep after reply: median / max | "
        "longest pause of the window's events |\n|---:|---:|---|---:|---:|\n");
    for (int delay : delays) {
        const int rings = qEnvironmentVariableIsSet("TESSARO_BENCH_RINGS")
                              ? qEnvironmentVariableIntValue("TESSARO_BENCH_RINGS")
                              : std::max(3, 10000 / (2 * std::max(delay, 30)));
        const Run r = run(delay, rings);
        allInOrder = allInOrder && r.inOrder;
        std::printf("| %d | %d | %s | %.1f / %.1f ms | %.1f ms |\n", delay, r.rings, r.inOrder ? "yes" : "NO",
                    r.medianBeepMs, r.maxBeepMs, r.longestPauseMs);
        std::fflush(stdout);
    }
    return allInOrder ? 0 : 1;
}
