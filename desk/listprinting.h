#pragma once

#include "desk/deskplatform.h"
#include "print/controllist.h"

#include <functional>

class QWidget;

// What puts the chosen list on a device: its whole content (the preview holds it), or the store's reading
// taken row by row, so that a long list on its way to paper is not held twice.
using ListOnDevice = std::function<ListOutcome(ListDevice &device, const ControlStore::Clock &clock)>;
ListOnDevice FromContent(const ControlListContent &list);
ListOnDevice FromReading(ControlListReading &reading);

// The chosen list on its way to paper: read once, then printed on the default printer, or saved as a PDF
// file when there is none. The preview shows the same content.

// Says in a sentence that the chosen date group (and club) has no controls; false when it has some.
bool SaidEmpty(QWidget *window, const ControlListInput &input, bool empty);
QString NoControlsText(const ControlListInput &input);

// The list on the default printer; without one, the offer of a PDF file.
void PrintChosenList(QWidget *window, DeskPlatform &platform, const ControlListInput &input,
                     const ListOnDevice &print);

// The list on printer (none: NoPrinter), named as the print queue shows it.
ListOutcome PrintListOn(const ListOnDevice &print, QPrinter *printer, const ControlStore::Clock &clock);
