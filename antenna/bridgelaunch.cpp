/*
 * Keeps a list of the living bridge ties, which enter and leave it by themselves, so that one call
 * can end all the bridges; it also words the failure of a process that did not start.
 */
#include "antenna/bridgelaunch.h"

#include <algorithm>
#include <vector>

namespace {

// Every tie alive, all on the window's thread.
std::vector<BridgeTie *> &ties()
{
    static std::vector<BridgeTie *> all;
    return all;
}

} // namespace

BridgeTie::BridgeTie()
{
    ties().push_back(this);
}

BridgeTie::~BridgeTie()
{
    std::erase(ties(), this);
}

void EndEveryBridge()
{
    // Calling end() leaves the tie in the list, so the list does not change under this loop.
    for (BridgeTie *tie : ties())
        tie->end();
}

DriverError BridgeNotStarted(const QProcess &process, BridgeKind kind)
{
    return DriverError(
        QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne start niet. "
                       "Installeer Tessaro opnieuw.")
            .arg(BridgeProgramFileName(kind)),
        process.program() + QStringLiteral(": ") + process.errorString());
}
