#include "desk/frmduvaro.h"

#include "desk/safetynet.h"
#include "desk/tillrolldesk.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

// The window's side of the check of the whole file, at the start and after each Stoppen: the check runs
// beside the window, and what it finds is acted on between two rings or when the window is idle.

namespace {

constexpr int InUseRetryMs = 5000;

} // namespace

void FrmDuvaro::startWholeCheck()
{
    if (m_closing || m_failed)
        return;
    if (m_safetyNet->Checking() || m_wholeFound) {
        m_checkAgain = true;
        return;
    }
    m_safetyNet->CheckWhole(m_store.FilePath(), [this](const WholeCheck &check) {
        // Only kept: this may come while a save waits for a lock, when the store must not be touched. A
        // finding not yet acted on stays if it is the worse.
        if (!m_wholeFound || m_wholeFound->whole || m_wholeFound->inUse)
            m_wholeFound = check;
        actOnWholeCheckWhenIdle();
    });
}

void FrmDuvaro::actOnWholeCheckWhenIdle()
{
    if (!m_wholeFound || m_closing)
        return;
    // A registration acts on it between two rings (Yield); a handler or a question first ends.
    if (m_handlers > 0 || QApplication::activeModalWidget() || m_store.WaitingForLock()) {
        QTimer::singleShot(50, this, &FrmDuvaro::actOnWholeCheckWhenIdle);
        return;
    }
    actOnWholeCheck();
}

// A file found damaged ends the night: what was saved meanwhile goes into a rescue (the store says where),
// nothing more is written into it. The start's reconciliation runs on a file checked whole, and not in the
// middle of a registration: its Stoppen reconciles every control on the roll for this file.
void FrmDuvaro::actOnWholeCheck()
{
    if (!m_wholeFound || m_closing || m_failed)
        return;
    const WholeCheck check = *std::exchange(m_wholeFound, std::nullopt);
    if (check.inUse) {
        // Another program held the file: looked at again in a while.
        QTimer::singleShot(InUseRetryMs, this, &FrmDuvaro::startWholeCheck);
        return;
    }
    const bool atStart = !m_store.CheckedWhole();
    guarded([&] {
        m_store.AcceptWholeCheck(check);
        if (!atStart)
            return;
        if (!m_loopRunning) {
            Command5->setEnabled(true);
            tillrolldesk::Reconcile(this, Label5[2], m_store, tillrolldesk::When::Start);
        } else {
            m_store.RemoveRescueLeftovers(); // what the start's reconciliation does first
        }
        copyIfChanged();
    });
    if (std::exchange(m_checkAgain, false))
        startWholeCheck();
}
