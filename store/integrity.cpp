#include "store/integrity.h"

#include "store/connection.h"
#include "store/storeerror.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <optional>
#include <sqlite3.h>

namespace {

// Pages copied under one read lock of the file (256 kB at SQLite's usual page size): a fraction of a
// millisecond's work, so that another desk's commit, which needs the file free of readers, hardly waits.
constexpr int PagesPerStep = 64;
// A step refused for a moment (a commit of another desk under way) is tried again after this long.
constexpr int BusyRetryMs = 2;
// A desk that saves more often than the file can be copied would begin the copy again for ever: after
// this many beginnings the rest is copied in one step, which that desk's next save waits for once.
constexpr int MostBeginnings = 10;

WholeCheck checkThrough(Connection &connection, const std::atomic<bool> *stop)
{
    WholeCheck check;
    QSqlQuery query(connection.Db());
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("PRAGMA integrity_check(20)"))) {
        QStringList lines;
        while (query.next())
            lines << query.value(0).toString();
        check.whole = lines == QStringList{QStringLiteral("ok")};
        check.problems = lines.join(QLatin1Char('\n'));
    }
    if (query.lastError().isValid()) {
        check.whole = false;
        check.stopped = stop && stop->load();
        check.problems = query.lastError().text();
    }
    return check;
}

enum class Snapshot { Made, Stopped, Failed };

// The file as it stood at one moment, copied page for page (damage and all) in short steps: the file is
// read-locked only during a step, and a commit of another program between two steps makes SQLite's
// backup begin again, so that the copy is always one committed state of the file.
Snapshot takeSnapshot(Connection &from, Connection &to, const std::atomic<bool> *stop)
{
    sqlite3_backup *backup = sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main");
    if (!backup) {
        qCWarning(lcStore) << "snapshot of" << from.Path() << sqlite3_errmsg(to.Handle());
        return Snapshot::Failed;
    }
    QElapsedTimer took;
    took.start();
    int rc = SQLITE_OK;
    int restarts = 0;
    int remaining = -1;
    // Refused steps, one after another, for as long as a save of this program would wait for the lock.
    QDeadlineTimer refused(QDeadlineTimer::Forever);
    while (!(stop && stop->load())) {
        rc = sqlite3_backup_step(backup, restarts < MostBeginnings ? PagesPerStep : -1);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (refused.isForever())
                refused.setRemainingTime(Connection::BusyTimeoutMs);
            if (refused.hasExpired())
                break;
            sqlite3_sleep(BusyRetryMs);
            continue;
        }
        refused = QDeadlineTimer(QDeadlineTimer::Forever);
        if (rc != SQLITE_OK)
            break;
        const int left = sqlite3_backup_remaining(backup);
        if (remaining >= 0 && left > remaining)
            ++restarts;
        remaining = left;
    }
    const int pages = sqlite3_backup_pagecount(backup);
    sqlite3_backup_finish(backup);
    if (restarts > 0)
        qCInfo(lcStore) << "snapshot of" << from.Path() << pages << "pages in" << took.elapsed()
                        << "ms, begun" << restarts + 1 << "times";
    if (rc == SQLITE_DONE)
        return Snapshot::Made;
    if (stop && stop->load())
        return Snapshot::Stopped;
    qCWarning(lcStore) << "snapshot of" << from.Path() << "failed:" << sqlite3_errstr(rc)
                       << sqlite3_errmsg(to.Handle());
    return Snapshot::Failed;
}

// The check of a snapshot in a folder of its own; nullopt when no snapshot could be made.
std::optional<WholeCheck> checkSnapshot(Connection &file, const std::atomic<bool> *stop)
{
    QTemporaryDir aside;
    if (!aside.isValid()) {
        qCWarning(lcStore) << "no folder for a snapshot:" << aside.errorString();
        return std::nullopt;
    }
    Connection copy(aside.filePath(QStringLiteral("snapshot.mdb")), Connection::Mode::ReadWriteCreate,
                    "snapshot");
    if (!copy.Opened()) {
        qCWarning(lcStore) << "snapshot" << copy.LastError().text();
        return std::nullopt;
    }
    // A private copy that is thrown away: no journal, no syncs.
    QSqlQuery setup(copy.Db());
    setup.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    setup.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    switch (takeSnapshot(file, copy, stop)) {
    case Snapshot::Failed:
        return std::nullopt;
    case Snapshot::Stopped: {
        WholeCheck check;
        check.stopped = true;
        check.problems = QStringLiteral("stopped");
        return check;
    }
    case Snapshot::Made:
        break;
    }
    if (stop)
        copy.StopWhen(stop);
    return checkThrough(copy, stop);
}

} // namespace

WholeCheck CheckWhole(const QString &path, const std::atomic<bool> *stop)
{
    WholeCheck check;
    {
        Connection connection(path, stop, "check");
        if (!connection.Opened()) {
            check.problems = connection.LastError().text();
            return check;
        }
        // Where no snapshot can be made (no room in the temporary folder, a file SQLite cannot read
        // page by page), the file itself is checked, holding its read lock throughout: what is found
        // is then the same, only another desk's commit waits for it.
        if (std::optional<WholeCheck> checked = checkSnapshot(connection, stop))
            check = *checked;
        else
            check = checkThrough(connection, stop);
    }
    if (!check.whole && !check.stopped)
        qCWarning(lcStore) << "integrity_check" << path << check.problems;
    return check;
}
