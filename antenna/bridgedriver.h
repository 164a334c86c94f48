#pragma once

#include "antenna/bridgelaunch.h"
#include "antenna/drivererror.h"
#include "antenna/poller.h"

#include <QProcess>
#include <QString>
#include <memory>

// The vendor's 32-bit velkor.dll, run by tessaro-bridge.exe in a process of its own: started directly on
// Windows (in a job object that ends it with the program), through wine elsewhere. Constructing starts the
// bridge and waits for its greeting; each ReadAnt is one round trip. Every way it can fail throws a
// DriverError in Dutch; the bridge is then stopped.
class BridgeDriver : public AntennaDriver
{
public:
    // bridgeProgram: tessaro-bridge.exe; the driver lies beside it as velkor.dll.
    explicit BridgeDriver(const QString &bridgeProgram, BridgeTimeouts timeouts = BridgeTimeouts());
    ~BridgeDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;

    QString driverFile() const { return m_driverFile; }
    qint64 processId() const { return m_process.processId(); }

private:
    void start(const QString &bridgeProgram);
    void awaitGreeting(int timeoutMs);
    bool readExactly(char *data, qint64 size, int timeoutMs);
    [[noreturn]] void failStopped(const QString &when);
    [[noreturn]] void failSilent(int timeoutMs);
    [[noreturn]] void fail(const DriverError &error);
    QString technicalDetails();

    QProcess m_process;
    QString m_driverFile;
    BridgeTimeouts m_timeouts;
    std::unique_ptr<DriverError> m_failure; // once failed, every later call gets the same
    BridgeLaunch m_launch;
};

// Windows' reason for a DLL that does not load, in Dutch.
QString WindowsLoadErrorText(uint32_t error);
