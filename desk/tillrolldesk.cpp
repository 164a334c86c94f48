#include "desk/tillrolldesk.h"

#include "desk/dialogs.h"

#include <QLabel>
#include <QMessageBox>

namespace tillrolldesk {

namespace {

QString reconcile(QWidget *window, ControlStore &store, When when)
{
    // The whole file's pages are checked beside the window (at the start and after Stoppen): here the
    // controls alone are read back, at a cost that grows with them, not with the file.
    const accounting::Reading reading = accounting::Reading::ReadBack;
    const QString file = store.FilePath();
    if (!store.CheckedWhole()) {
        // The start's check still runs: the session is read back, and the roll waits for the check.
        store.AccountForSession(reading);
        return when == When::Start ? QString()
                                   : reconciliation::NightLine(file, store.NightControls(), 0, {});
    }
    if (when == When::Start)
        store
            .RemoveRescueLeftovers(); // a part of a rescue holds nothing the volunteer needs: the log says it

    const reconciliation::Finding finding = store.FindMissingFromRoll(reading);
    if (finding.inUse)
        return when == When::Start ? QString() : reconciliation::InUseLine(file);
    if (finding.missing.empty())
        return when == When::Start ? QString()
                                   : reconciliation::NightLine(file, store.NightControls(), 0, QString());
    if (AskYesNo(window, "TerugzettenVraag", QStringLiteral("Tessaro"),
                 reconciliation::PutBackQuestion(file, finding))) {
        store.PutBack(finding.missing);
        return reconciliation::PutBackLine(file, int(finding.missing.size()));
    }
    const rescue::Made made = store.SettleInRescue(finding.missing);
    QMessageBox told(made.path.isEmpty() ? QMessageBox::Warning : QMessageBox::Information,
                     QStringLiteral("Tessaro"), reconciliation::RescuedText(file, finding, made),
                     QMessageBox::Ok, window);
    told.setObjectName(made.path.isEmpty() ? QStringLiteral("GeredMislukt") : QStringLiteral("GeredMelding"));
    KeepPathsWhole(told);
    told.setDetailedText(made.details);
    told.exec();
    return reconciliation::NightLine(file, store.NightControls(), int(finding.missing.size()), made.path);
}

} // namespace

void Reconcile(QWidget *window, QLabel *line, ControlStore &store, When when)
{
    const QString said = reconcile(window, store, when);
    if (!said.isEmpty())
        line->setText(said);
}

} // namespace tillrolldesk
