#pragma once

#include "store/controlstore.h"

#include <QString>
#include <functional>

class QLabel;
class QObject;

// The window while a statement of the store waits for another program's lock on the file: it repaints and
// its timers and queued calls run, but clicks, keys and the close box wait until the store is done with
// it, so that no handler enters the store in the middle of a save. The beep still comes after the save.
namespace storewait {

// From a wait this long on, line says why the beep has not come yet; it gets its text back once the store
// is free.
constexpr int SayAfterMs = 300;

// meanwhile runs four times a second of a wait (the clock goes on).
void Watch(QObject *window, QLabel *line, ControlStore &store, std::function<void()> meanwhile);

// Runs work now, or as soon as the store is out of its wait (for what a wait lets run and uses the store).
void WhenFree(QObject *context, const ControlStore &store, std::function<void()> work);

QString WaitingLine(const QString &file);

} // namespace storewait
