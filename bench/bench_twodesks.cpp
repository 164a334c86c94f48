// A second desk starts while the first registers: the registering desk's saves, timed one by one, while
// another process runs the starting desk's check of the whole file on the same Controle.mdb, that
// process at the lowest priority on one core which it shares with a process that only spins (a slow
// PC). Two ways of checking, side by side, in turns: "in place" (integrity_check on the file itself,
// one read transaction for the whole check, as the program did before) and "snapshot" (the program's
// CheckWhole: a copy made in short steps, then checked); beside them, two ways of the copy into
// Reservekopie that the starting desk makes next when the file changed since its last copy: "vacuum"
// (VACUUM INTO in one read transaction, as before) and "copy" (the program's MakeCopy: copied in short
// steps, then read through); "whole" when the check found the file whole or the copy was made.
//
//   bench_twodesks
//   TESSARO_BENCH_MAX_RECORDS  controls in the file (default 1000000)
//   TESSARO_BENCH_RING_MS      time from one save's start to the next's (default 500)
//   TESSARO_BENCH_ROUNDS       rounds of all four (default 2)
//   TESSARO_BENCH_SPIN         0: no spinning process beside the check (default 1)

#include "benchtable.h"
#include "store/backup.h"
#include "store/controlstore.h"
#include "store/integrity.h"
#include "store/storeerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <cstdio>
#include <sched.h>

namespace {

constexpr int BeepWithinMs = 200;

int envInt(const char *name, int fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : v.toInt();
}

// A statement as the program ran it before, through a read-only connection, in one read transaction.
bool inPlace(const QString &path, const QString &statement)
{
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inplace"));
        db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=ro"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery q(db);
            done = q.exec(statement) && (!q.isSelect() || (q.next() && q.value(0).toString() == "ok"));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inplace"));
    return done;
}

// The starting desk's side, in a process of its own: prints "whole MS" or "damaged MS".
int runCheck(const QString &way, const QString &path)
{
    const int64_t from = benchtable::nowNs();
    bool whole = false;
    QTemporaryDir folder;
    if (way == QLatin1String("inplace")) {
        whole = inPlace(path, QStringLiteral("PRAGMA integrity_check(20)"));
    } else if (way == QLatin1String("vacuum")) {
        // The copy into Reservekopie as the program made it before.
        whole = inPlace(path,
                        QStringLiteral("VACUUM INTO '%1'").arg(folder.filePath(QStringLiteral("copy.mdb"))));
    } else if (way == QLatin1String("snapshot")) {
        whole = CheckWhole(path).whole;
    } else {
        // What the starting desk does next when the file changed since its last copy.
        whole = !backup::MakeCopy(path, folder.path(), QDateTime::currentDateTime()).path.isEmpty();
    }
    std::printf("%s %.0f\n", whole ? "whole" : "damaged", double(benchtable::nowNs() - from) / 1e6);
    return 0;
}

int lastCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set))
            last = cpu;
    }
    return last;
}

// This process (the registering desk) keeps off the core given to the check.
void keepOff(int cpu)
{
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    if (CPU_COUNT(&set) > 1) {
        CPU_CLR(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
}

QProcess *onCore(int cpu, const QStringList &arguments)
{
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("taskset"),
                   QStringList{QStringLiteral("-c"), QString::number(cpu), QStringLiteral("nice"),
                               QStringLiteral("-n"), QStringLiteral("19"),
                               QCoreApplication::applicationFilePath()} +
                       arguments);
    if (!process->waitForStarted())
        qFatal("cannot start %s", qPrintable(arguments.join(QLatin1Char(' '))));
    return process;
}

struct Round
{
    int saves = 0;
    int late = 0;   // saves that took longer than BeepWithinMs
    int failed = 0; // saves that ended in a message
    double median = 0;
    double longest = 0;
    QString check;   // the check's own answer and time
    QString message; // the first message a save gave
};

Round runRound(const QString &way, int64_t records, int ringMs, int cpu, bool spin)
{
    QTemporaryDir work;
    benchtable::copyTable(records, work.path());
    const QString path = QDir(work.path()).absoluteFilePath(ControlStore::FileName());
    Round round;
    ControlStore store;
    store.OpenControlDatabase(work.path());
    const QString club = QStringLiteral("club 7");
    ClubSet set = store.OpenClubControls(club);
    uint32_t n = 0xE0000000u;
    // The file read once, as the starting desk's own opening does before its check.
    QFile read(path);
    read.open(QIODevice::ReadOnly);
    while (!read.read(1 << 20).isEmpty()) {
    }
    read.close();
    QProcess *spinner = spin ? onCore(cpu, {QStringLiteral("--spin")}) : nullptr;
    QProcess *checker = onCore(cpu, {QStringLiteral("--check"), way, path});
    std::vector<double> times;
    int64_t next = benchtable::nowNs();
    while (checker->state() != QProcess::NotRunning) {
        const QString code = benchtable::ringCode(n++);
        const int64_t from = benchtable::nowNs();
        try {
            store.SaveControl(set, {.chipring = code, .tauris = code, .tipes = code, .club = club});
        } catch (const StoreError &error) {
            if (round.failed++ == 0)
                round.message = error.message().replace(QLatin1Char('\n'), QLatin1Char(' '));
            set = store.OpenClubControls(club);
        }
        times.push_back(double(benchtable::nowNs() - from) / 1e6);
        next += int64_t(ringMs) * 1000000;
        const int64_t wait = next - benchtable::nowNs();
        if (wait > 0)
            checker->waitForFinished(int(wait / 1000000));
    }
    round.check = QString::fromLatin1(checker->readAllStandardOutput()).trimmed();
    delete checker;
    if (spinner) {
        spinner->kill();
        spinner->waitForFinished();
        delete spinner;
    }
    round.saves = int(times.size());
    for (double t : times) {
        round.late += t > BeepWithinMs ? 1 : 0;
        round.longest = std::max(round.longest, t);
    }
    round.median = benchtable::median(times);
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--check"))
        return runCheck(args[2], args[3]);
    if (args.size() == 2 && args[1] == QLatin1String("--spin")) {
        std::atomic<uint64_t> spins{0};
        for (;;)
            spins.fetch_add(1, std::memory_order_relaxed);
    }
    const int64_t records = benchtable::maxRecords();
    const int ringMs = envInt("TESSARO_BENCH_RING_MS", 500);
    const int rounds = envInt("TESSARO_BENCH_ROUNDS", 2);
    const bool spin = envInt("TESSARO_BENCH_SPIN", 1) != 0;
    const int cpu = lastCpu();
    keepOff(cpu);
    std::printf("%lld controls, a save every %d ms, the check on core %d at nice 19%s; fsync %.0f us\n",
                static_cast<long long>(records), ringMs, cpu, spin ? " beside a spinning process" : "",
                benchtable::fsyncMicros(QDir::tempPath()));
    std::printf("%-9s %6s %6s %6s %10s %10s  %s\n", "way", "saves", ">200ms", "failed", "median ms",
                "longest ms", "check");
    int failedAfter = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const char *way : {"inplace", "snapshot", "vacuum", "copy"}) {
            const Round round = runRound(QString::fromLatin1(way), records, ringMs, cpu, spin);
            std::printf("%-9s %6d %6d %6d %10.1f %10.1f  %s%s%s\n", way, round.saves, round.late,
                        round.failed, round.median, round.longest, qPrintable(round.check),
                        round.message.isEmpty() ? "" : "; first message: ", qPrintable(round.message));
            std::fflush(stdout);
            if (QLatin1String(way) == QLatin1String("snapshot") ||
                QLatin1String(way) == QLatin1String("copy"))
                failedAfter += round.failed + (round.check.startsWith(QLatin1String("whole")) ? 0 : 1);
        }
    }
    // A save that failed beside the program's own check, or a check that did not find the file whole.
    return failedAfter == 0 ? 0 : 1;
}
