#pragma once

#include "antenna/poller.h"

#include "codes/failure.h"

#include <QString>
#include <memory>

// The antenna driver cannot be used: a Dutch text for the user, the loader's or bridge's words in the
// details.
class DriverError : public Failure
{
public:
    using Failure::Failure;
};

// The vendor's velkor driver, chosen and opened at the first call (see ChooseDriver): in the process, or
// through the 32-bit bridge.
class VelkorDriver : public AntennaDriver
{
public:
    explicit VelkorDriver(QString programDir);
    ~VelkorDriver() override;
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply) override;

    // The driver library of the program's own kind.
    static QString LibraryFileName();
    // The file the driver was opened from, empty before the first call.
    QString LoadedFrom() const { return m_loadedFrom; }

private:
    QString m_programDir;
    std::unique_ptr<AntennaDriver> m_backend;
    QString m_loadedFrom;
};

// The production driver: the one DeskPlatform hands the window.
std::unique_ptr<AntennaDriver> OpenAntennaDriver(const QString &programDir);

// The one wording for a driver without its entry point, in the process or through the bridge.
QString NoReadAntText(const QString &file);
