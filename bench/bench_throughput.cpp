// The real window registering a different ring at every tick of the poller (33 a second) against a
// table of 10^6 controls: every ring stored, in the order presented, none dropped, and the time from the
// driver's answer to the commit's return (the beep follows it at once).
//
//   QT_QPA_PLATFORM=offscreen bench_throughput
//   TESSARO_BENCH_SECONDS       how long the rings come (default 60)
//   TESSARO_BENCH_MAX_RECORDS   the table's size (default 1000000)
//   TESSARO_BENCH_SMOKE         set: the exit code judges the order alone (a busy machine's time says
//                               nothing of the program's)
// Exit code 0 when every ring was stored in order and the 99th percentile is under 30 ms.

#include "benchsupport.h"
#include "benchtable.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = qEnvironmentVariableIsSet("TESSARO_BENCH_SECONDS")
                            ? qEnvironmentVariableIntValue("TESSARO_BENCH_SECONDS")
                            : 60;
    const int64_t records = qEnvironmentVariableIsSet("TESSARO_BENCH_MAX_RECORDS")
                                ? qgetenv("TESSARO_BENCH_MAX_RECORDS").toLongLong()
                                : 1000000;
    const int rings = seconds * 1000 / 30;

    QTemporaryDir dir;
    benchtable::copyTable(records, dir.path());
    benchsupport::installDriver(dir.path());
    QStringList presented;
    QByteArray script;
    for (int i = 0; i < rings; ++i) {
        presented << benchtable::ringCode(0xC0000000u + uint32_t(i) * 2654435761u % 0x3FFFFFFFu);
        script += presented.last().toLatin1() + '\n';
    }
    const QString scriptPath = dir.filePath(QStringLiteral("script.txt"));
    QFile f(scriptPath);
    f.open(QIODevice::WriteOnly);
    f.write(script);
    f.close();

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), scriptPath);
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString log = dir.filePath(QStringLiteral("timed.txt"));
    host.start(QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost"),
               {dir.path(), QStringLiteral("bench"), log, QString::number(rings), QStringLiteral("timed")});
    if (!host.waitForFinished((seconds + 60) * 1000) || host.exitCode() != 0) {
        std::fprintf(stderr, "the window did not finish its registration\n");
        return 1;
    }

    benchsupport::BeepLog beeps = benchsupport::readBeepLog(log);
    const QStringList &beeped = beeps.beeped;
    std::vector<double> &delays = beeps.delaysMs;
    const QStringList stored = benchsupport::storedCodes(dir.path(), QStringLiteral("bench"));
    std::sort(delays.begin(), delays.end());
    auto percentile = [&](double p) {
        return delays.empty() ? 0.0 : delays[size_t(p * double(delays.size() - 1))];
    };
    const bool inOrder = stored == presented && beeped == presented;
    std::printf("table %lld controls, %d rings presented over %d s: %lld beeped, %lld stored, %s\n",
                (long long)records, rings, seconds, (long long)beeped.size(), (long long)stored.size(),
                inOrder ? "all in the order presented" : "NOT all in order");
    std::printf("answer to commit: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n", percentile(0.5),
                percentile(0.99), delays.empty() ? 0.0 : delays.back());
    const bool smoke = qEnvironmentVariableIsSet("TESSARO_BENCH_SMOKE");
    return inOrder && (smoke || percentile(0.99) < 30) ? 0 : 1;
}
