#pragma once

#include "desk/deskplatform.h"
#include "print/controllist.h"

class QWidget;

// The chosen list on its way to paper: read once, then printed on the default printer, or saved as a PDF
// file when there is none. The preview shows the same content.

// Says in a sentence that the chosen date group (and club) has no controls; false when it has some.
bool SaidEmpty(QWidget *window, const ControlListInput &input, const ControlListContent &list);
QString NoControlsText(const ControlListInput &input);

// The list on the default printer; without one, the offer of a PDF file.
void PrintChosenList(QWidget *window, DeskPlatform &platform, const ControlListInput &input,
                     const ControlListContent &list);

// The list on printer (none: NoPrinter), named as the print queue shows it.
ListOutcome PrintListOn(const ControlListContent &list, QPrinter *printer, const ControlStore::Clock &clock);
