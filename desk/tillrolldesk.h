#pragma once

#include "store/controlstore.h"

#include <QString>

class QLabel;
class QWidget;

// The window's side of the till roll: at every start, at Stoppen and at Einde the file is reconciled with
// the roll, the volunteer is asked whether what it lacks goes back into it, and otherwise it goes into a
// named rescue.
namespace tillrolldesk {

enum class When { Start, Stoppen, Einde };

// Reconciles and tells; line shows the outcome in one line (left as it is when there is nothing to say).
void Reconcile(QWidget *window, QLabel *line, ControlStore &store, When when);

} // namespace tillrolldesk
