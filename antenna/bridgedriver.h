#pragma once

#include "antenna/bridgelaunch.h"
#include "antenna/bridgeprotocol.h"
#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"
#include "antenna/poller.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <memory>

// A driver library run by a bridge of its own kind in a process of its own (driverchoice.h): a Windows
// bridge lies beside velkor.dll and loads it from there; the native bridge lies beside the program and is
// told the library's path. This is the wire's transport: the process, its pipes and the answer limit feed
// the wire's state machine (BridgeProtocol), and its events are acted on here. Nothing waits: a call's
// request goes out and done runs from the event loop on its reply, the bridge's end or the limit. Every
// way it can fail is a DriverError in Dutch; the bridge is then ended and every later call gets the same.
// While a driver shows a window of its own (its message box), the call waits for the volunteer to answer
// it instead of counting as unanswered.
class BridgeDriver : public AntennaDriver
{
public:
    // nativeBridgeDir: where the native bridge lies, when not beside the program (tests). Starts the bridge.
    BridgeDriver(const QString &programDir, const DriverChoice &choice,
                 BridgeTimeouts timeouts = BridgeTimeouts(), const QString &nativeBridgeDir = QString());
    ~BridgeDriver() override;
    void Request(uint8_t port, int16_t busy, Done done) override;

    QString driverFile() const { return m_driverFile; }
    qint64 processId() const { return m_process->processId(); }
    // What the bridge wrote to standard error lately: its last few kilobytes.
    QByteArray errorTail() const { return m_errors; }

private:
    void start(const QString &bridgeProgram, const QStringList &arguments);
    void onOutput();
    void onEnded();
    void onStartFailed(QProcess::ProcessError error);
    void onLimit();
    // Checks the limit before anything else is taken: an answer that comes after it is no answer.
    bool limitPassed();
    void act(const BridgeEvents &events);
    void setLimit(int ms);
    void failWith(const DriverError &error);
    DriverError describe(const BridgeFault &fault);
    DriverError stopped(const QString &when);
    DriverError notLoadable(uint32_t error);
    void keepErrors();
    void stopBridge();
    QString technicalDetails();

    QProcess *m_process; // outlives the driver until its end has been seen (a process is never waited for)
    QObject m_context;   // the connections' receiver: they go with the driver
    BridgeKind m_kind;
    QString m_programDir; // for messages
    QString m_driverFile; // for messages: the library beside the bridge, or its name for the system's search
    BridgeTimeouts m_timeouts;
    BridgeLaunch m_launch;
    std::unique_ptr<BridgeProtocol> m_wire;
    std::unique_ptr<DriverError> m_failure; // once failed, every later call gets the same

    QTimer m_limit; // precise: a coarse timer fires a 3 s limit up to 150 ms early
    QDeadlineTimer m_deadline;
    bool m_limitRunning = false;
    Done m_done;         // the call in flight
    QByteArray m_errors; // standard error's tail
};

// A file under the driver's name that is no library of its kind (problem: why, as the end of a sentence).
QString WrongFileText(const QString &driver, const QString &problem, const QString &programDir);

// The driver ended its bridge (an exit or a crash) while it was being loaded.
QString StoppedWhileLoadingText(const QString &driver);

// Windows' reason for a DLL that does not load, in Dutch.
QString WindowsLoadErrorText(uint32_t error);
