#pragma once

#include "antenna/bridgelaunch.h"
#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"
#include "antenna/poller.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

// A driver library run by a bridge of its own kind in a process of its own (driverchoice.h): a Windows
// bridge lies beside velkor.dll and loads it from there; the native bridge lies beside the program and is
// told the library's path. Each call is one round trip, waited for (ReadAnt) or beside the window
// (Request). Every way it can fail throws a DriverError in
// Dutch; the bridge is then stopped. A driver that crashes, hangs, exits or prints never takes the
// program with it; while a driver shows a window of its own (its message box), the call waits for the
// volunteer to answer it instead of counting as unanswered.
class BridgeDriver : public AntennaDriver
{
public:
    // nativeBridgeDir: where the native bridge lies, when not beside the program (tests). Starts the bridge;
    // the first call waits for (ReadAnt) or awaits (Request) its greeting.
    BridgeDriver(const QString &programDir, const DriverChoice &choice,
                 BridgeTimeouts timeouts = BridgeTimeouts(), const QString &nativeBridgeDir = QString());
    ~BridgeDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;
    // The request goes to the bridge and this returns; done runs from the event loop on the bridge's reply,
    // its end or the answer limit (a timer), whichever comes first.
    void Request(uint8_t port, int16_t busy, Done done) override;

    QString driverFile() const { return m_driverFile; }
    qint64 processId() const { return m_process.processId(); }
    // What the bridge wrote to standard error lately: its last few kilobytes.
    QByteArray errorTail() const { return m_errors; }

private:
    enum class Phase {
        Greeting, // started, its greeting not yet read
        Ready,    // greeted, no call in flight
        Asking,   // a request sent, its reply not yet read
    };
    void start(const QString &bridgeProgram, const QStringList &arguments);
    void ask(uint8_t port, int16_t busy);
    // Takes what the bridge has written, and what its end or the time says, one step further; throws a
    // DriverError on failure. True once the reply to the request in flight is there (in m_reply).
    bool advance();
    bool takeGreeting();
    void greeted(const char *frame);
    bool takeReply();
    void checkEndAndTime();
    void setLimit(int ms);
    void waitForBridge();
    // A step of the call beside the window (after first, when given), and done once it has ended.
    void moveOn(const std::function<void()> &first);
    void onBridgeEvent();
    void keepErrors();
    void stopBridge();
    [[noreturn]] void failStopped(const QString &when);
    [[noreturn]] void failSilent(int timeoutMs);
    [[noreturn]] void failUnreadable(const QByteArray &bytes);
    [[noreturn]] void fail(const DriverError &error);
    [[noreturn]] void failNotLoadable(uint32_t error);
    QString technicalDetails();

    QProcess m_process;
    BridgeKind m_kind;
    QString m_programDir; // for messages
    QString m_driverFile; // for messages: the library beside the bridge, or its name for the system's search
    BridgeTimeouts m_timeouts;
    uint8_t m_sequence = 0;
    std::unique_ptr<DriverError> m_failure; // once failed, every later call gets the same
    BridgeLaunch m_launch;

    Phase m_phase = Phase::Greeting;
    bool m_driverWindow = false; // the driver shows a window of its own: no answer limit until it answers
    int m_limitMs = 0;           // the answer limit running, for the message
    QDeadlineTimer m_deadline;
    QTimer m_limit;         // the same limit for a call beside the window
    bool m_pending = false; // a request waiting for the greeting
    uint8_t m_pendingPort = 0;
    int16_t m_pendingBusy = 0;
    DriverReply m_reply;
    Done m_done;         // the call beside the window in flight
    QByteArray m_errors; // standard error's tail
};
// A file under the driver's name that is no library of its kind (problem: why, as the end of a sentence).
QString WrongFileText(const QString &driver, const QString &problem, const QString &programDir);

// The driver ended its bridge (an exit or a crash) while it was being loaded.
QString StoppedWhileLoadingText(const QString &driver);

// Windows' reason for a DLL that does not load, in Dutch.
QString WindowsLoadErrorText(uint32_t error);
