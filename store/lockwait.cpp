#include "store/connection.h"
#include "store/controlstore.h"
#include "store/dbfile.h"
#include "store/storeerror.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <algorithm>
#include <sqlite3.h>

// The busy wait of one connection: what SQLite's own busy timeout does, with the thread's events run
// every few tens of milliseconds.
struct LockWait
{
    std::function<void(int)> whileWaiting;
    QElapsedTimer waited;
    qint64 lastCall = 0;
    bool inside = false;
};

namespace {

// How soon a lock given back is taken, and how often the events run meanwhile. A wait shorter than one
// call (another desk's commit takes milliseconds) runs no events at all.
constexpr int StepMs = 5;
constexpr int CallEveryMs = 20;

int waitStep(void *context, int count)
{
    LockWait &wait = *static_cast<LockWait *>(context);
    // A statement of this connection run from what runs meanwhile (it may not) fails at once, as busy.
    if (wait.inside)
        return 0;
    if (count == 0) {
        wait.waited.start();
        wait.lastCall = 0;
    }
    const qint64 waited = wait.waited.elapsed();
    if (waited >= Connection::BusyTimeoutMs)
        return 0;
    if (wait.whileWaiting && waited - wait.lastCall >= CallEveryMs) {
        wait.inside = true;
        // Nothing may unwind through SQLite: a failure ends the wait, and the statement fails as busy.
        try {
            wait.whileWaiting(int(waited));
        } catch (const std::exception &e) {
            qCCritical(lcStore) << "the wait for a lock ended by a failure of what ran meanwhile:"
                                << e.what();
            wait.inside = false;
            return 0;
        } catch (...) {
            qCCritical(lcStore) << "the wait for a lock ended by a failure of what ran meanwhile";
            wait.inside = false;
            return 0;
        }
        wait.inside = false;
        wait.lastCall = wait.waited.elapsed();
    }
    sqlite3_sleep(int(std::clamp<qint64>(Connection::BusyTimeoutMs - wait.waited.elapsed(), 1, StepMs)));
    return 1;
}

} // namespace

void Connection::WaitForLocksWith(std::function<void(int waitedMs)> whileWaiting)
{
    sqlite3 *handle = Handle();
    if (!handle)
        return;
    auto wait = std::make_shared<LockWait>();
    wait->whileWaiting = std::move(whileWaiting);
    // One handler per connection: this one replaces the busy timeout Qt's driver set.
    const int rc = sqlite3_busy_handler(handle, waitStep, wait.get());
    if (rc != SQLITE_OK) {
        qCWarning(lcStore) << "the busy wait cannot be set; the busy timeout stays" << m_path << rc;
        return;
    }
    m_lockWait = std::move(wait);
}

bool Connection::InLockWait() const
{
    return m_lockWait && m_lockWait->inside;
}

void ControlStore::WhileWaitingForLock(std::function<void(int waitedMs)> whileWaiting)
{
    m_whileWaiting = std::move(whileWaiting);
    if (m_connection && m_whileWaiting)
        m_connection->WaitForLocksWith(m_whileWaiting);
}

std::function<void(int)> ControlStore::WhileWaitingAside()
{
    if (!m_whileWaiting)
        return {};
    return [this](int waitedMs) {
        ++m_waitingAside;
        const auto done = qScopeGuard([this] { --m_waitingAside; });
        m_whileWaiting(waitedMs);
    };
}

bool Connection::InUse(const QSqlError &error) const
{
    sqlite3 *handle = Handle();
    const int code = error.nativeErrorCode().toInt();
    // A reader that finds another writer's journal hot but cannot play it back waits for that writer.
    return (handle && dbfile::IsSharingViolation(sqlite3_system_errno(handle))) ||
           (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED || code == SQLITE_READONLY_ROLLBACK;
}
