#include "store/snapshot.h"

#include "store/connection.h"
#include "store/storeerror.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <sqlite3.h>

namespace {

// Pages copied under one read lock of the file (256 kB at SQLite's usual page size): a fraction of a
// millisecond's work, so that another desk's commit hardly waits.
constexpr int PagesPerStep = 64;
// A step refused for a moment (a commit of another desk under way) is tried again after this long.
constexpr int BusyRetryMs = 2;
// A desk that saves more often than the file can be copied would begin the copy again for ever: after
// this many beginnings the copy is given up, to be made again later. Copying the rest in one step instead
// would hold the file's read lock for the whole copy, which that desk's next save waits for (a tenth of a
// second and more at 10^6 controls).
constexpr int MostBeginnings = 10;

} // namespace

StepCopy CopyInSteps(Connection &from, Connection &to, const std::atomic<bool> *stop,
                     const std::function<void()> &betweenSteps)
{
    StepCopy copy;
    sqlite3_backup *backup = sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main");
    if (!backup) {
        copy.problem = QString::fromUtf8(sqlite3_errmsg(to.Handle()));
        qCWarning(lcStore) << "copy of" << from.Path() << "to" << to.Path() << copy.problem;
        return copy;
    }
    QElapsedTimer took;
    took.start();
    int rc = SQLITE_OK;
    int restarts = 0;
    int remaining = -1;
    // Refused steps, one after another, for as long as a save of this program would wait for the lock.
    QDeadlineTimer refused(QDeadlineTimer::Forever);
    while (!(stop && stop->load())) {
        rc = sqlite3_backup_step(backup, PagesPerStep);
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
        // A step that copied pages and did not bring the rest down began the copy anew.
        if (remaining >= 0 && left >= remaining)
            ++restarts;
        remaining = left;
        if (restarts >= MostBeginnings)
            break;
        if (betweenSteps)
            betweenSteps();
    }
    const int pages = sqlite3_backup_pagecount(backup);
    // The destination's commit (and its sync) happens in the last step; finish reports a failure of it.
    const int finished = sqlite3_backup_finish(backup);
    if (restarts > 0)
        qCInfo(lcStore) << "copy of" << from.Path() << pages << "pages in" << took.elapsed() << "ms, begun"
                        << restarts + 1 << "times";
    if (rc == SQLITE_DONE && finished == SQLITE_OK) {
        copy.outcome = StepCopy::Outcome::Made;
        return copy;
    }
    if (stop && stop->load()) {
        copy.outcome = StepCopy::Outcome::Stopped;
        copy.problem = QStringLiteral("stopped");
        return copy;
    }
    if (rc == SQLITE_OK && restarts >= MostBeginnings) {
        copy.outcome = StepCopy::Outcome::KeptChanging;
        copy.problem = QStringLiteral("the file changed under the copy %1 times").arg(restarts);
        qCInfo(lcStore) << "copy of" << from.Path() << "given up for now:" << copy.problem;
        return copy;
    }
    copy.problem =
        QStringLiteral("%1: %2").arg(QString::fromUtf8(sqlite3_errstr(rc == SQLITE_DONE ? finished : rc)),
                                     QString::fromUtf8(sqlite3_errmsg(to.Handle())));
    qCWarning(lcStore) << "copy of" << from.Path() << "to" << to.Path() << "failed:" << copy.problem;
    return copy;
}
