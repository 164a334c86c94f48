// What a large Controle.mdb costs at the start and at Stoppen and Einde, in the real window (the test host's
// mode "stoppen"), at 10^4, 10^5 and 10^6 controls: from the process's start to "Starten" usable and to the
// first ring beeped; the window's thread at Stoppen (the click's own time and the largest gap of a 5 ms timer
// from Stoppen to Einde, 1 s later) and at Einde (its click to the program's end); and the longest save of a
// second desk during Stoppen's click and over the whole time, a connection of this process committing a row
// every 60 ms (a desk's ring pace) from the last beep to the end (a proxy for the longest read lock).
//
//   QT_QPA_PLATFORM=offscreen bench_bigfile
//   TESSARO_BENCH_MAX_RECORDS  largest table (default 10^6; tables of 10^4, 10^5, 10^6)
//   TESSARO_BENCH_REPEAT       runs of each host on each table (default 3)
//   TESSARO_BENCH_DESK2_MS     the second desk's pause between two commits (default 60)
//   TESSARO_BENCH_OTHER_HOST   another build's deskhost (an older program), run before this one's each time

#include "benchtable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Another desk on the same file: a durable commit, a pause, and again; the longest any of them took.
class SecondDesk
{
public:
    SecondDesk(const QString &path, int pauseMs) : m_path(path), m_pauseMs(pauseMs) {}
    ~SecondDesk() { stop(); }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int saves() const { return int(m_saves.size()); }
    // The longest save that overlapped [from, to] (monotonic ns), in ms.
    double longestMs(int64_t from = 0, int64_t to = INT64_MAX) const
    {
        int64_t longest = 0;
        for (const auto &[begun, ended] : m_saves) {
            if (ended >= from && begun <= to)
                longest = std::max(longest, ended - begun);
        }
        return double(longest) / 1e6;
    }

private:
    void run()
    {
        const QString name = QStringLiteral("second-desk");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            if (!db.open())
                qFatal("second desk: %s", qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
                qFatal("second desk: %s", qPrintable(q.lastError().text()));
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO bench_second (n) VALUES (?)"));
            for (int n = 0; !m_stop; ++n) {
                const int64_t from = benchtable::nowNs();
                insert.addBindValue(n);
                if (!insert.exec())
                    qFatal("second desk: %s", qPrintable(insert.lastError().text()));
                m_saves.emplace_back(from, benchtable::nowNs());
                QThread::msleep(unsigned(m_pauseMs));
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    QString m_path;
    int m_pauseMs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::vector<std::pair<int64_t, int64_t>> m_saves; // read once the thread has ended
};

QList<QByteArrayList> readLog(const QString &path)
{
    QFile f(path);
    QList<QByteArrayList> lines;
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << line.split(' ');
    }
    return lines;
}

struct Run
{
    double usable = -1, firstBeep = -1, stoppenClick = -1, stoppenPause = -1, einde = -1, secondDesk = -1,
           secondDeskInStoppen = -1;
    int saves = 0;
};

Run runOnce(int64_t records, const QString &dir, const QString &host, int rings)
{
    benchtable::programFolder(records, dir, benchtable::ringScript(rings, 0xD0000000u));
    const QString db = dir + QStringLiteral("/Controle.mdb");
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        c.setDatabaseName(db);
        if (!c.open() || !QSqlQuery(c).exec(QStringLiteral("CREATE TABLE bench_second (n INTEGER)")))
            qFatal("setup: %s", qPrintable(c.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    // The system's cache holds the file, as after the desk's last evening.
    QFile warm(db);
    if (warm.open(QIODevice::ReadOnly))
        while (!warm.read(1 << 20).isEmpty()) {
        }
    const int pauseMs = qEnvironmentVariableIsSet("TESSARO_BENCH_DESK2_MS")
                            ? qEnvironmentVariableIntValue("TESSARO_BENCH_DESK2_MS")
                            : 60;
    SecondDesk second(db, pauseMs);
    QProcess process;
    const int64_t started = benchtable::nowNs();
    const QString log = benchtable::startHost(process, dir, QStringLiteral("stoppen"), rings, host);
    QElapsedTimer waited;
    waited.start();
    bool secondStarted = false;
    while (!process.waitForFinished(2)) {
        if (waited.elapsed() > 120000)
            qFatal("the window did not finish");
        if (!secondStarted) {
            int beeps = 0;
            for (const QByteArrayList &line : readLog(log))
                beeps += line[0] == "beep";
            if (beeps >= rings) {
                second.start();
                secondStarted = true;
            }
        }
    }
    second.stop();
    if (process.exitCode() != 0)
        qFatal("the window ended with %d", process.exitCode());
    Run run;
    auto ms = [](int64_t from, const QByteArray &to) { return double(to.toLongLong() - from) / 1e6; };
    int64_t einde = 0, stoppenFrom = 0, stoppenTo = 0;
    for (const QByteArrayList &line : readLog(log)) {
        if (line[0] == "usable")
            run.usable = ms(started, line[1]);
        else if (line[0] == "beep" && run.firstBeep < 0)
            run.firstBeep = ms(started, line[1]);
        else if (line[0] == "stoppen") {
            stoppenFrom = line[1].toLongLong();
            stoppenTo = line[2].toLongLong();
            run.stoppenClick = ms(stoppenFrom, line[2]);
        } else if (line[0] == "einde") {
            einde = line[1].toLongLong();
            run.stoppenPause = double(line[2].toLongLong()) / 1e6;
        } else if (line[0] == "end" && einde > 0)
            run.einde = ms(einde, line[1]);
    }
    run.secondDesk = second.longestMs();
    run.secondDeskInStoppen = second.longestMs(stoppenFrom, stoppenTo);
    run.saves = second.saves();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int repeat = qEnvironmentVariableIsSet("TESSARO_BENCH_REPEAT")
                           ? qEnvironmentVariableIntValue("TESSARO_BENCH_REPEAT")
                           : 3;
    const int rings = 3;
    QTemporaryDir dir;
    std::printf("fsync of 4 kB: %.0f us\n", benchtable::fsyncMicros(dir.path()));
    std::printf("%-8s %-9s %10s %10s %10s %10s %10s %12s %10s %6s\n", "host", "controls", "usable ms",
                "beep ms", "Stop ms", "pause ms", "Einde ms", "desk2 Stop", "desk2 ms", "saves");
    const QString other = qEnvironmentVariable("TESSARO_BENCH_OTHER_HOST");
    QStringList hosts{QString()};
    if (!other.isEmpty())
        hosts.prepend(other);
    bool ok = true;
    for (int64_t records : {int64_t(10000), int64_t(100000), int64_t(1000000)}) {
        if (records > benchtable::maxRecords())
            break;
        for (int i = 0; i < repeat; ++i) {
            for (const QString &host : hosts) {
                const Run run = runOnce(records, dir.path(), host, rings);
                std::printf("%-8s %-9lld %10.1f %10.1f %10.1f %10.1f %10.1f %12.1f %10.1f %6d\n",
                            host.isEmpty() ? "this" : "other", static_cast<long long>(records), run.usable,
                            run.firstBeep, run.stoppenClick, run.stoppenPause, run.einde,
                            run.secondDeskInStoppen, run.secondDesk, run.saves);
                std::fflush(stdout);
                ok = ok && run.usable >= 0 && run.firstBeep >= 0 && run.stoppenClick >= 0 && run.einde >= 0 &&
                     run.saves > 0;
            }
        }
    }
    return ok ? 0 : 1;
}
