/*
 * Runs a check of the database file and the making of a copy, each on its own worker thread, so
 * that one of each can be under way at once. A start first waits for the previous worker of its
 * kind, sets the busy flag and launches the new one. The worker clears that flag and posts its
 * result as a queued call, so the callbacks run in the thread of m_context and not in the worker.
 */
#include "desk/safetynet.h"

#include "store/backup.h"

#include <QDir>
#include <QThread>
#include <stdexcept>

SafetyNet::SafetyNet(QObject *context, QString programDir,
                     std::function<void(const std::atomic<bool> &)> checkBegins)
    : m_context(context), m_folder(backup::FolderOf(programDir)), m_checkBegins(std::move(checkBegins))
{
}

SafetyNet::~SafetyNet()
{
    // Both flags are raised before the first wait, so the two workers wind down together. They use
    // this object's members and must have ended before those are destroyed.
    m_stopCheck = true;
    m_stopCopy = true;
    for (auto *worker : {&m_check, &m_copy}) {
        if (*worker)
            (*worker)->wait();
    }
}

void SafetyNet::CheckWhole(const QString &dbPath, std::function<void(const WholeCheck &)> done)
{
    if (m_checking)
        throw std::logic_error("SafetyNet::CheckWhole: a check is still running");
    // A cleared m_checking does not mean that the thread has ended: it may still be posting its
    // result. Destroying a running QThread is fatal, hence the wait before reset().
    if (m_check)
        m_check->wait();
    m_stopCheck = false;
    m_checking = true;
    m_check.reset(QThread::create([this, dbPath, done = std::move(done)] {
        if (m_checkBegins)
            m_checkBegins(m_stopCheck);
        const WholeCheck check = ::CheckWhole(dbPath, &m_stopCheck);
        // Cleared before done is posted, so that done may itself start the next check. A stopped
        // check posts nothing.
        m_checking = false;
        if (!check.stopped)
            QMetaObject::invokeMethod(
                m_context, [done, check] { done(check); }, Qt::QueuedConnection);
    }));
    m_check->start();
}

// Returns once no check is running; a result posted before the stop can still arrive afterwards.
void SafetyNet::StopCheck()
{
    m_stopCheck = true;
    if (m_check)
        m_check->wait();
    m_checking = false;
}

void SafetyNet::CopyIfChanged(const QString &dbPath, const QDateTime &when,
                              std::function<void(const CopyNotice &)> tell)
{
    // The copy being made holds this registration's rings too, or the next Stoppen's will.
    if (m_copying || !backup::ChangedSinceLastCopy(dbPath, m_folder))
        return;
    if (m_copy)
        m_copy->wait();
    m_copying = true;
    m_copy.reset(QThread::create([this, dbPath, when, tell = std::move(tell)] {
        const backup::Result result = backup::MakeCopy(dbPath, m_folder, when, &m_stopCopy);
        m_copying = false;
        CopyNotice notice;
        // A copy made while the clock is behind an earlier copy gives a notice, and so does a real
        // failure. An ordinary copy, a stopped one and a file that kept changing end silently.
        if (!result.path.isEmpty() && result.clockBehind.isValid()) {
            notice.text = backup::ClockBehindText(result);
            const QString format = QStringLiteral("dd/MM/yyyy HH:mm:ss");
            notice.details =
                QStringLiteral("%1: gemaakt op %2; de nieuwste kopie die eerder is gemaakt, is van %3")
                    .arg(QDir::toNativeSeparators(result.path), when.toString(format),
                         result.clockBehind.toString(format));
        } else if (result.path.isEmpty() && !result.stopped && !result.keptChanging) {
            notice.failed = true;
            notice.text = backup::FailureText(m_folder);
            notice.details = result.problem;
        } else {
            return;
        }
        QMetaObject::invokeMethod(
            m_context, [tell, notice] { tell(notice); }, Qt::QueuedConnection);
    }));
    m_copy->start();
}
