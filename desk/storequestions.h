#pragma once

#include "store/controlstore.h"

#include <QDateTime>
#include <QString>

class QSqlQueryModel;
class QWidget;

// The questions the window asks before it changes the file, with what the file holds: dateGroups is the
// window's list of date groups as the store last read it (LoadDateGroups), newest first.

// The time of the newest stored control, read from the newest date group; invalid when none has a time.
QDateTime NewestControlTime(ControlStore &store, const QSqlQueryModel &dateGroups);

// Every control of every club and every day.
int CountAllControls(ControlStore &store, const QSqlQueryModel &dateGroups);

// At Starten: a PC clock earlier than the newest stored control would store tonight's rings under a wrong
// date; the volunteer is asked whether to go on. True when the clock is not behind or the answer is Ja.
bool ClockAgreesWithStore(QWidget *window, const QDateTime &now, const QDateTime &newest);

// The text of the question at Wissen: its first line, and what goes.
QString EraseQuestion(int controls);
