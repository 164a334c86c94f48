/*
 * Reads codes from a ring buffer, waiting through the QueueHost while nothing is unread. ReadIndex
 * rests on the cell last read, and equal indexes mean an empty ring. ReadRingCode skips to a
 * marker and then collects the cells after it.
 */
#include "antenna/codequeue.h"

namespace {

int16_t nextCell(int16_t index)
{
    ++index;
    return index >= ModTestCom::Cells ? 0 : index;
}

} // namespace

void AdvanceWriteIndex(ModTestCom &com)
{
    com.WriteIndex = nextCell(com.WriteIndex);
}

bool AdvanceReadIndex(ModTestCom &com, QueueHost &host)
{
    while (com.ReadIndex == com.WriteIndex) {
        if (host.StopRequested())
            return false;
        host.WaitForCell();
    }
    com.ReadIndex = nextCell(com.ReadIndex);
    return true;
}

QString ReadRingCode(ModTestCom &com, QueueHost &host)
{
    while (com.CodeBuffer[com.ReadIndex] != ModTestCom::Marker) {
        host.Yield();
        if (!AdvanceReadIndex(com, host))
            return QString();
    }
    host.ClearRingDisplay();
    QString code;
    code.reserve(ModTestCom::FrameCells - 1);
    for (int i = 0; i < ModTestCom::FrameCells - 1; ++i) {
        // A stop halfway drops the partial code and returns the same empty string as a stop before
        // the marker.
        if (!AdvanceReadIndex(com, host))
            return QString();
        code += QChar(com.CodeBuffer[com.ReadIndex]);
        host.Yield();
    }
    return code;
}

bool IsRingCode(const QString &code)
{
    if (code.size() != ModTestCom::FrameCells - 1)
        return false;
    for (const QChar c : code) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    }
    return true;
}

int FreeCells(const ModTestCom &com)
{
    // Adding Cells keeps the difference from going negative after a wrap: with 10 cells,
    // WriteIndex 2 and ReadIndex 8 give 4 unread and 5 free. One cell is never counted as free,
    // because a completely filled ring would look empty.
    const int unread = (com.WriteIndex - com.ReadIndex + ModTestCom::Cells) % ModTestCom::Cells;
    return ModTestCom::Cells - 1 - unread;
}
