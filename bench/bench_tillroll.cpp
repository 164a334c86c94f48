// What the till roll costs a ring, beside a desk without one, in the same run: the real window (offscreen,
// through the test host) on a table of 10^3 controls, rounds taken in turn without and with the roll. Per
// ring: the process's CPU time and the wall time from the tick's driver call to the end of the repaint
// (mode "ringcost"), the delay from the ring's reply reaching the program to its beep (mode "timed"), and,
// where strace is installed, the syncs (fsync, fdatasync) the process makes per ring.
//
//   QT_QPA_PLATFORM=offscreen bench_tillroll
//   TESSARO_BENCH_RINGS    rings per round (default 200, the first 10 not counted)
//   TESSARO_BENCH_ROUNDS   rounds of each (default 3)
// Exit code 0 when every round beeped every ring and the roll added at most one sync per ring.

#include "benchsupport.h"
#include "benchtable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <optional>

namespace {

struct Round
{
    std::vector<double> cpuUs, wallUs, beepMs;
    int beeped = 0;
};

QProcessEnvironment hostEnvironment(const QString &dir, bool roll)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir + QStringLiteral("/script.txt"));
    env.remove(QStringLiteral("TESSARO_TILLROLL_DIR"));
    if (roll)
        env.insert(QStringLiteral("TESSARO_TILLROLL_DIR"), dir + QStringLiteral("/appdata"));
    return env;
}

// Runs the test host in mode; its log, or none when it failed. With syncLog, under strace.
std::optional<QByteArray> runHost(const QString &dir, bool roll, const QString &mode, int rings,
                                  const QString &syncLog = {})
{
    const QString log = dir + QStringLiteral("/host-log.txt");
    QFile::remove(log);
    QProcess host;
    host.setProcessEnvironment(hostEnvironment(dir, roll));
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList args{dir, QStringLiteral("bench"), log, QString::number(rings), mode};
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost");
    if (syncLog.isEmpty()) {
        host.start(program, args);
    } else {
        host.start(QStringLiteral("strace"),
                   QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
                               QStringLiteral("trace=fsync,fdatasync"), QStringLiteral("-o"), syncLog,
                               program} +
                       args);
    }
    if (!host.waitForFinished(600000) || host.exitStatus() != QProcess::NormalExit || host.exitCode() != 0)
        return std::nullopt;
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void measure(int rings, bool roll, Round &round)
{
    const int warmUp = rings > 20 ? 10 : 1;
    QTemporaryDir dir;
    benchtable::programFolder(1000, dir.path(), benchtable::ringScript(rings, 0xC0000000u));
    int seen = 0;
    for (const QByteArray &line :
         runHost(dir.path(), roll, QStringLiteral("ringcost"), rings).value_or(QByteArray()).split('\n')) {
        const QByteArrayList parts = line.split(' ');
        if (parts.value(0) == "ring" && ++seen > warmUp) {
            round.cpuUs.push_back(parts.value(1).toDouble() / 1000);
            round.wallUs.push_back(parts.value(2).toDouble() / 1000);
        }
    }
    QTemporaryDir timedDir;
    benchtable::programFolder(1000, timedDir.path(), benchtable::ringScript(rings, 0xD0000000u));
    const QString log = timedDir.filePath(QStringLiteral("timed.txt"));
    QFile::remove(log);
    QProcess host;
    host.setProcessEnvironment(hostEnvironment(timedDir.path(), roll));
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(
        QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost"),
        {timedDir.path(), QStringLiteral("bench"), log, QString::number(rings), QStringLiteral("timed")});
    if (!host.waitForFinished(600000) || host.exitCode() != 0)
        return;
    benchsupport::BeepLog beeps = benchsupport::readBeepLog(log);
    round.beeped += int(beeps.beeped.size());
    for (std::size_t i = std::size_t(warmUp); i < beeps.delaysMs.size(); ++i)
        round.beepMs.push_back(beeps.delaysMs[i]);
}

// Syncs per ring: of a run of rings (mode "timed", which writes nothing of its own into the file), less
// those of a run of none (the start and the end).
double syncsPerRing(bool roll, int rings)
{
    auto count = [roll](int n) {
        QTemporaryDir dir;
        benchtable::programFolder(1000, dir.path(), benchtable::ringScript(std::max(n, 1), 0xE0000000u));
        const QString syncLog = dir.filePath(QStringLiteral("syncs.txt"));
        QFile f(syncLog);
        if (!runHost(dir.path(), roll, n == 0 ? QStringLiteral("shown") : QStringLiteral("timed"), n,
                     syncLog) ||
            !f.open(QIODevice::ReadOnly))
            return -1;
        int syncs = 0;
        for (const QByteArray &line : f.readAll().split('\n')) {
            if (line.contains("fsync(") || line.contains("fdatasync("))
                ++syncs;
        }
        return syncs;
    };
    const int none = count(0), many = count(rings);
    return none < 0 || many < 0 ? -1 : double(many - none) / rings;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rings = qEnvironmentVariableIsSet("TESSARO_BENCH_RINGS")
                          ? qEnvironmentVariableIntValue("TESSARO_BENCH_RINGS")
                          : 200;
    const int rounds = qEnvironmentVariableIsSet("TESSARO_BENCH_ROUNDS")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS")
                           : 3;
    QTemporaryDir fsyncDir;
    std::printf("fsync of 4 kB on this disk: median %.0f us\n\n", benchtable::fsyncMicros(fsyncDir.path()));
    Round today, roll;
    for (int r = 0; r < rounds; ++r) {
        measure(rings, false, today);
        measure(rings, true, roll);
    }
    const bool traced = !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty();
    const double syncsToday = traced ? syncsPerRing(false, 50) : -1;
    const double syncsRoll = traced ? syncsPerRing(true, 50) : -1;
    std::printf(
        "| per ring (median of %d rounds of %d) | ring CPU | ring wall, tick to repaint | beep after reply "
        "| syncs |\n|---|---:|---:|---:|---:|\n",
        rounds, rings);
    auto row = [](const char *name, const Round &round, double syncs) {
        std::printf("| %s | %.0f us | %.0f us | %.2f ms | %s |\n", name, benchtable::median(round.cpuUs),
                    benchtable::median(round.wallUs), benchtable::median(round.beepMs),
                    syncs < 0 ? "n/a" : qPrintable(QString::number(syncs, 'f', 2)));
    };
    row("without the roll", today, syncsToday);
    row("with the roll", roll, syncsRoll);
    std::printf("| the roll's cost | %+.0f us | %+.0f us | %+.2f ms | %s |\n",
                benchtable::median(roll.cpuUs) - benchtable::median(today.cpuUs),
                benchtable::median(roll.wallUs) - benchtable::median(today.wallUs),
                benchtable::median(roll.beepMs) - benchtable::median(today.beepMs),
                syncsRoll >= 0 && syncsToday >= 0
                    ? qPrintable(QString::number(syncsRoll - syncsToday, 'f', 2))
                    : "n/a");
    std::fflush(stdout);
    const bool allBeeped = today.beeped == rounds * rings && roll.beeped == rounds * rings;
    const bool oneSync = syncsRoll < 0 || syncsToday < 0 || syncsRoll - syncsToday <= 1.0 + 1e-9;
    return allBeeped && oneSync ? 0 : 1;
}
