#pragma once

#include "antenna/modtestcom.h"

#include <QString>

// What the queue's reader needs of the window: the event loop, the stop flag and the ring display.
class QueueHost
{
public:
    virtual ~QueueHost() = default;
    // Dispatch the pending events and return at once.
    virtual void Yield() = 0;
    // The wait of an empty queue: only an event can bring a cell or a stop, so this may block
    // until the next event arrives.
    virtual void WaitForCell() = 0;
    virtual bool StopRequested() const = 0;
    virtual void ClearRingDisplay() = 0;
};

void AdvanceWriteIndex(ModTestCom &com);
bool AdvanceReadIndex(ModTestCom &com, QueueHost &host);
QString ReadRingCode(ModTestCom &com, QueueHost &host);

// A ring's code as a frame carries it: eight characters of 0-9 and A-F. A code read across a frame's
// marker is none.
bool IsRingCode(const QString &code);

// Cells the writer may still fill without reaching a cell the reader has not taken. One cell always
// stays free, since a full ring would look the same as an empty one.
int FreeCells(const ModTestCom &com);
