#include "antenna/bridgelaunch.h"

DriverError BridgeNotStarted(const QProcess &process, BridgeKind kind)
{
    return DriverError(
        QStringLiteral("Het hulpprogramma %1 voor het stuurprogramma van de antenne start niet. "
                       "Installeer Tessaro opnieuw.")
            .arg(BridgeProgramFileName(kind)),
        process.program() + QStringLiteral(": ") + process.errorString());
}
