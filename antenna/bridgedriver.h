#pragma once

#include "antenna/bridgelaunch.h"
#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"
#include "antenna/poller.h"

#include <QProcess>
#include <QString>
#include <memory>

// A driver library run by a bridge of its own kind in a process of its own (driverchoice.h): a Windows
// bridge lies beside velkor.dll and loads it from there; the native bridge lies beside the program and is
// told the library's path. Constructing starts the bridge and
// waits for its greeting; each ReadAnt is one round trip. Every way it can fail throws a DriverError in
// Dutch; the bridge is then stopped. A driver that crashes, hangs, exits or prints never takes the
// program with it; while a driver shows a window of its own (its message box), the call waits for the
// volunteer to answer it instead of counting as unanswered.
class BridgeDriver : public AntennaDriver
{
public:
    // nativeBridgeDir: where the native bridge lies, when not beside the program (tests).
    BridgeDriver(const QString &programDir, const DriverChoice &choice,
                 BridgeTimeouts timeouts = BridgeTimeouts(), const QString &nativeBridgeDir = QString());
    ~BridgeDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;

    QString driverFile() const { return m_driverFile; }
    qint64 processId() const { return m_process.processId(); }

private:
    void start(const QString &bridgeProgram, const QStringList &arguments);
    void awaitGreeting(int timeoutMs);
    bool readExactly(char *data, qint64 size, int timeoutMs);
    bool readWhileDriverWindow(char *data, qint64 size);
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
};

// Windows' reason for a DLL that does not load, in Dutch.
QString WindowsLoadErrorText(uint32_t error);
