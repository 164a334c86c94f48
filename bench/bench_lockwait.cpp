// A save that waits behind another program's read transaction, as the volunteer meets it: the real window
// (offscreen, through the test host in mode "timed") beeps a first ring; another process (the tests'
// dblocker) then opens a read transaction on Controle.mdb and holds it until HOLD ms after the second ring's
// reply reached the program, so that the second ring's commit waits for it; a third ring follows. Per run:
// the window's longest stretch without its events after the first beep (no repaint, no timer ran: the
// largest gap between two firings of the host's 5 ms timer), the second beep's delay after the release and
// after the ring's reply. This build and another one's
// test host are run in turn, side by side in one run.
//
//   QT_QPA_PLATFORM=offscreen bench_lockwait
//   TESSARO_BENCH_OTHER_HOST   another build's deskhost (the program before this change), run in turn
//   TESSARO_BENCH_HOLDS        the holds in ms after the ring's reply (default 2000,3000,4500)
//   TESSARO_BENCH_ROUNDS       runs of each hold and build (default 3)
// Exit code 0 when every run beeped both rings and stored them.

#include "benchsupport.h"
#include "benchtable.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <map>
#include <optional>

namespace {

struct Run
{
    double stillMs = 0;        // the longest stretch without the window's events
    double afterReleaseMs = 0; // the beep after the reader let go
    double afterReplyMs = 0;   // the beep after the ring's reply reached the program
};

// The first ring before the reader, the second behind it, the third after it: a pause of the window's events
// is logged when it ends, after the beep that ended it.
const QString First = QStringLiteral("A0A0A0A0"), Second = QStringLiteral("B1B1B1B1"),
              Third = QStringLiteral("C2C2C2C2");

std::optional<Run> measure(const QString &host, int holdMs)
{
    QTemporaryDir dir;
    // The first ring, a second and a half of ticks without one (the reader takes its lock meanwhile), the
    // second ring.
    QByteArray script = First.toLatin1() + " x3\n- x50\n" + Second.toLatin1() + " x3\n- x20\n" +
                        Third.toLatin1() + " x3\n- x20\n";
    benchtable::programFolder(1000, dir.path(), script);
    const QString log = dir.filePath(QStringLiteral("timed.txt"));
    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir.filePath(QStringLiteral("script.txt")));
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedChannels);
    window.start(host,
                 {dir.path(), QStringLiteral("bench"), log, QStringLiteral("3"), QStringLiteral("timed")});
    QProcess reader;
    int64_t firstBeep = 0, secondReply = 0, released = 0, secondBeep = 0;
    qint64 longest = 0; // the longest pause after the first beep: the second ring's save lies there
    std::optional<Run> run;
    QFile file(log);
    QByteArray seen;
    const int64_t start = benchtable::nowNs();
    while (!run && benchtable::nowNs() - start < int64_t(60) * 1000000000) {
        if (!file.isOpen())
            file.open(QIODevice::ReadOnly);
        if (file.isOpen())
            seen += file.readAll();
        // Whole lines only: the host writes each with one write.
        const qsizetype end = seen.lastIndexOf('\n');
        const QList<QByteArray> lines = end < 0 ? QList<QByteArray>() : seen.left(end).split('\n');
        seen = end < 0 ? seen : seen.mid(end + 1);
        for (const QByteArray &line : lines) {
            const QByteArrayList parts = line.split(' ');
            if (parts.size() < 3)
                continue;
            const QString code = QString::fromLatin1(parts[2]);
            if (parts[0] == "beep" && code == First && reader.state() == QProcess::NotRunning) {
                reader.start(QCoreApplication::applicationDirPath() + QStringLiteral("/dblocker"),
                             {dir.filePath(QStringLiteral("Controle.mdb")), QStringLiteral("-"),
                              QStringLiteral("read")});
                if (!reader.waitForReadyRead(10000) || reader.readLine() != "locked\n")
                    qFatal("the reader did not take its lock");
            } else if (parts[0] == "ring" && code == Second && secondReply == 0) {
                secondReply = parts[1].toLongLong();
            } else if (parts[0] == "pause" && firstBeep != 0) {
                longest = std::max(longest, parts[2].toLongLong());
            } else if (parts[0] == "beep" && code == Second) {
                secondBeep = parts[1].toLongLong();
            } else if (parts[0] == "beep" && code == Third && secondBeep != 0) {
                run = Run{double(longest) / 1e6, double(secondBeep - released) / 1e6,
                          double(secondBeep - secondReply) / 1e6};
            }
            if (parts[0] == "beep" && code == First)
                firstBeep = parts[1].toLongLong();
        }
        if (secondReply != 0 && released == 0 &&
            benchtable::nowNs() - secondReply >= int64_t(holdMs) * 1000000) {
            released = benchtable::nowNs();
            reader.closeWriteChannel();
        }
        QThread::msleep(1);
    }
    if (reader.state() != QProcess::NotRunning) {
        reader.closeWriteChannel();
        reader.waitForFinished();
    }
    if (!window.waitForFinished(30000) || window.exitCode() != 0)
        return std::nullopt;
    if (benchsupport::storedCodes(dir.path(), QStringLiteral("bench")) != QStringList{First, Second, Third})
        return std::nullopt;
    return run;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QList<int> holds{2000, 3000, 4500};
    if (qEnvironmentVariableIsSet("TESSARO_BENCH_HOLDS")) {
        holds.clear();
        for (const QString &hold : qEnvironmentVariable("TESSARO_BENCH_HOLDS").split(QLatin1Char(',')))
            holds << hold.toInt();
    }
    const int rounds = qEnvironmentVariableIsSet("TESSARO_BENCH_ROUNDS")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_ROUNDS")
                           : 3;
    std::vector<std::pair<const char *, QString>> hosts{
        {"this build", QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost")}};
    if (const QString other = qEnvironmentVariable("TESSARO_BENCH_OTHER_HOST"); !other.isEmpty())
        hosts.insert(hosts.begin(), {"other build", other});
    std::printf("load average before: %s\n\n", loadAverage().constData());
    std::printf("| hold after the reply | build | longest stretch without events | beep after the release | "
                "beep after the reply |\n|---:|---|---:|---:|---:|\n");
    bool ok = true;
    std::map<std::pair<int, int>, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (int hold : holds) {
            for (int h = 0; h < int(hosts.size()); ++h) {
                const std::optional<Run> run = measure(hosts[size_t(h)].second, hold);
                if (!run) {
                    std::printf("| %d ms | %s | failed | | |\n", hold, hosts[size_t(h)].first);
                    ok = false;
                    continue;
                }
                runs[{hold, h}].push_back(*run);
                std::printf("| %d ms | %s | %.0f ms | %.1f ms | %.0f ms |\n", hold, hosts[size_t(h)].first,
                            run->stillMs, run->afterReleaseMs, run->afterReplyMs);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n| medians of %d | build | longest stretch without events | beep after the release |\n"
                "|---:|---|---:|---:|\n",
                rounds);
    for (int hold : holds) {
        for (int h = 0; h < int(hosts.size()); ++h) {
            std::vector<double> still, release;
            for (const Run &run : runs[{hold, h}]) {
                still.push_back(run.stillMs);
                release.push_back(run.afterReleaseMs);
            }
            std::printf("| %d ms | %s | %.0f ms | %.1f ms |\n", hold, hosts[size_t(h)].first,
                        benchtable::median(still), benchtable::median(release));
        }
    }
    std::printf("\nload average after: %s\n", loadAverage().constData());
    return ok ? 0 : 1;
}
