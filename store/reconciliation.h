#pragma once

#include "codes/control.h"
#include "store/rescue.h"

#include <QString>
#include <QStringList>
#include <vector>

// The file reconciled with the desk's till roll, as a till's day is: what the roll says went into the file
// and the file lacks, and the words in which the volunteer is told.
namespace reconciliation {

struct Finding
{
    int controls = 0;             // the controls on the roll for this file (a ring of a club each)
    std::vector<Control> missing; // of them, those not in the file as stored
    bool inUse = false;           // another program held the file: nothing could be read back
    QString problems;             // the engine's words
};

// The date groups ("dd/mm/yyyy") of controls, newest first.
QStringList DatesOf(const std::vector<Control> &controls);

// The question whether to put the missing controls back into file.
QString PutBackQuestion(const QString &file, const Finding &finding);
// What the volunteer is told when the missing controls went into a rescue instead, or could not.
QString RescuedText(const QString &file, const Finding &finding, const rescue::Made &made);
// The one line after a registration: every control of the night is in the file, or how many are not and
// where they are. where is a rescue's path; empty when they are on the till roll alone.
QString NightLine(const QString &file, int night, int missing, const QString &where);
QString InUseLine(const QString &file);
QString PutBackLine(const QString &file, int putBack);

} // namespace reconciliation
