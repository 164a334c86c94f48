#pragma once

#include "desk/deskplatform.h"

#include <QString>
#include <exception>

// The take-over of an older program's Access Controle.mdb as the volunteer meets it at start-up.

// A take-over that a kill or a power cut interrupted is finished or undone before anything opens the file;
// a finished one is said.
void FinishInterruptedTakeOver(const QString &programDir);

// The question, then the reading under a progress window that can be cancelled, then what was taken over.
// After "Nee" or "Annuleren" nothing has changed, the volunteer is told so, and it returns false: the
// program then ends.
bool OfferTakeOver(const DeskPlatform &platform, int jetVersion);

// Out of the window's making when the volunteer declined or stopped the take-over: the program ends
// without a failure, exit code 0.
class TakeOverDeclined : public std::exception
{
public:
    const char *what() const noexcept override;
};
