/*
 * Gives the store a function to call during a wait for the lock, with the milliseconds waited so
 * far. Each call may run the clock, put up the waiting text, and then lets Qt handle everything
 * but user input. The function and the later restoring of the text share one Said, which outlives
 * Watch. WhenFree looks again by timer until the wait is over.
 */
#include "desk/storewait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace storewait {

namespace {

// How often work that waits for the store looks again, and how often the clock is shown anew (it shows
// seconds).
constexpr int LookAgainMs = 20;
constexpr int ClockEveryMs = 250;

struct Said
{
    // Becomes null when the label is destroyed, so a late call skips it.
    QPointer<QLabel> line;
    QString before;
    bool shown = false;
    int clockAt = 0; // when in the wait the clock was last shown
};

} // namespace

void Watch(QObject *window, QLabel *line, ControlStore &store, std::function<void()> meanwhile)
{
    auto said = std::make_shared<Said>();
    said->line = line;
    store.WhileWaitingForLock([window, &store, said, meanwhile = std::move(meanwhile)](int waitedMs) {
        // A clockAt of 500 left by an earlier wait would otherwise hold the clock still until 750
        // ms into this one.
        if (waitedMs < said->clockAt)
            said->clockAt = 0; // another wait
        if (meanwhile && waitedMs - said->clockAt >= ClockEveryMs) {
            said->clockAt = waitedMs;
            meanwhile();
        }
        if (waitedMs >= SayAfterMs && !said->shown && said->line) {
            said->shown = true;
            said->before = said->line->text();
            const QString waiting = WaitingLine(store.FilePath());
            said->line->setText(waiting);
            WhenFree(window, store, [said, waiting] {
                said->shown = false;
                // A text that something else has put on the line meanwhile is left standing.
                if (said->line && said->line->text() == waiting)
                    said->line->setText(said->before);
            });
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
}

void WhenFree(QObject *context, const ControlStore &store, std::function<void()> work)
{
    if (!store.WaitingForLock()) {
        work();
        return;
    }
    // The timer belongs to context: when that is destroyed, work is dropped. The store is held by
    // reference and must outlive the waiting.
    QTimer::singleShot(LookAgainMs, context,
                       [context, &store, work = std::move(work)] { WhenFree(context, store, work); });
}

QString WaitingLine(const QString &file)
{
    return QStringLiteral("%1 is even in gebruik door een ander programma; Tessaro wacht tot het vrij is.")
        .arg(QFileInfo(file).fileName());
}

} // namespace storewait
