#pragma once

#include "antenna/drivererror.h"
#include "antenna/poller.h"

#include <QString>
#include <memory>

// The vendor's velkor driver, chosen and opened at the first call (see ChooseDriver): always run by a
// bridge of the library's own kind in a process of its own (BridgeDriver), never inside the program.
class VelkorDriver : public AntennaDriver
{
public:
    explicit VelkorDriver(QString programDir);
    ~VelkorDriver() override;
    void Request(uint8_t port, int16_t busy, Done done) override;

    // The file the driver was opened from, empty before the first call.
    QString loadedFrom() const { return m_loadedFrom; }

private:
    AntennaDriver &backend();

    QString m_programDir;
    std::unique_ptr<AntennaDriver> m_backend;
    QString m_loadedFrom;
};

// The production driver: the one DeskPlatform hands the window.
std::unique_ptr<AntennaDriver> OpenAntennaDriver(const QString &programDir);
