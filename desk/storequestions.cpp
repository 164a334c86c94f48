/*
 * Reads the newest control time and the number of controls out of the date groups the window
 * holds, and words the questions that rest on them. The two functions that read open one group's
 * controls at a time and close them again before they go on or return. The two that word a
 * question take plain values and leave the store alone, so the caller reads first and asks
 * afterwards.
 */
#include "desk/storequestions.h"

#include "desk/dialogs.h"

#include <QSqlQueryModel>

namespace {

const QString Shown = QStringLiteral("dd/MM/yyyy HH:mm:ss");

} // namespace

QDateTime NewestControlTime(ControlStore &store, const QSqlQueryModel &dateGroups)
{
    const QString newestDay = ControlStore::FirstDateGroup(dateGroups);
    // Without a date group the result is an invalid time, which ClockAgreesWithStore takes as
    // agreement, so an empty file starts without a question.
    if (newestDay.isEmpty())
        return {};
    const auto controls = store.OpenReportControls(newestDay, std::nullopt, CodeFormat::Ascii);
    QDateTime newest;
    for (controls->MoveFirst(); !controls->EndOfSet(); controls->MoveNext()) {
        // The stored form; a time in any other (an older program's) says nothing about this clock.
        const QDateTime at =
            QDateTime::fromString(controls->Current().datum.trimmed(), QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        // Every time in the group is compared, so the result does not depend on the order of the
        // rows: 21:00:00 followed by 20:15:00 keeps 21:00:00.
        if (at.isValid() && (!newest.isValid() || at > newest))
            newest = at;
    }
    controls->Close();
    return newest;
}

int CountAllControls(ControlStore &store, const QSqlQueryModel &dateGroups)
{
    int count = 0;
    for (int row = 0; row < dateGroups.rowCount(); ++row) {
        const QString group = dateGroups.data(dateGroups.index(row, 0)).toString();
        const auto controls = store.OpenReportControls(group, std::nullopt, CodeFormat::Ascii);
        count += store.CountControls(*controls);
        controls->Close();
    }
    return count;
}

bool ClockAgreesWithStore(QWidget *window, const QDateTime &now, const QDateTime &newest)
{
    // An equal time agrees: with a newest control of 20:15:00, a clock at 20:15:00 passes and one
    // at 20:14:59 asks.
    if (!newest.isValid() || now >= newest)
        return true;
    return AskYesNo(window, "KlokAchterVraag", QStringLiteral("Starten"),
                    QStringLiteral("De klok van deze pc staat achter: volgens de pc is het nu %1, maar de "
                                   "nieuwste bewaarde controle is van %2.\nZet eerst de datum en de tijd van "
                                   "de pc goed (klik op \"Nee\"); anders krijgen de ringen van vanavond een "
                                   "verkeerde datum en staan ze op de lijst van een andere dag.\nWil je toch "
                                   "beginnen?")
                        .arg(now.toString(Shown), newest.toString(Shown)));
}

QString EraseQuestion(int controls)
{
    if (controls == 0)
        return QStringLiteral(
            "Weet je zeker dat je wil wissen ?\nEr zijn nu geen controles; er gaat niets weg.");
    // The verb is part of the inserted words because it changes with the number: 1 gives "Dan gaat
    // de enige controle weg", 12 gives "Dan gaan alle 12 controles weg".
    const QString what = controls == 1 ? QStringLiteral("gaat de enige controle")
                                       : QStringLiteral("gaan alle %1 controles").arg(controls);
    return QStringLiteral("Weet je zeker dat je wil wissen ?\nDan %1 weg, van alle clubs en alle dagen, niet "
                          "alleen die van de gekozen dag.")
        .arg(what);
}
