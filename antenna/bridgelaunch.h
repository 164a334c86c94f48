#pragma once

#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"

#include <QProcess>
#include <QString>
#include <memory>

// How long the bridge may take.
struct BridgeTimeouts
{
    int startMs = 10000;      // greeting from a started bridge (a running wine needs well under 1 s)
    int firstStartMs = 60000; // the same when wine must first make the user's prefix (10 to 15 s)
    int replyMs = 3000;       // one ReadAnt: the antenna answers in milliseconds
};

// What ties a started bridge to the program's life beyond its process: on Windows the job object that
// ends it with the program. Released with the driver.
class BridgeTie
{
public:
    BridgeTie();
    virtual ~BridgeTie();
    BridgeTie(const BridgeTie &) = delete;
    BridgeTie &operator=(const BridgeTie &) = delete;
    // Ends the bridge and everything it started, at once.
    virtual void end() = 0;
};

// Ends every bridge that is tied to the program, with all that its driver started: for the program's own
// end, which runs no destructors.
void EndEveryBridge();

struct BridgeLaunch
{
    std::unique_ptr<BridgeTie> tie;
    int greetingMs = 0; // how long its greeting may take
    // The Dutch text for a bridge that ends before its greeting; empty when that can only be the driver.
    QString endedBeforeGreeting;
};

// Starts the bridge program of this kind for driverFile in process and ties it to the program's life:
// what differs per platform (bridgelaunch_unix.cpp: a Windows bridge through wine, the native one
// directly, each ended by the kernel with the program; bridgelaunch_win.cpp: directly, in a job object).
// Nothing waits for the start: a process that cannot start says so by QProcess::errorOccurred (Windows
// before this returns). Throws DriverError when there is nothing to start it with.
BridgeLaunch StartBridge(QProcess &process, BridgeKind kind, const QString &bridgeProgram,
                         const QStringList &arguments, const QString &driverFile,
                         const BridgeTimeouts &timeouts);

// The failure of a bridge process that did not start at all (both platforms).
DriverError BridgeNotStarted(const QProcess &process, BridgeKind kind);
