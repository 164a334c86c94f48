#include "antenna/velkordriver.h"

#include "antenna/bridgedriver.h"
#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"

#include <QDir>

VelkorDriver::VelkorDriver(QString programDir) : m_programDir(std::move(programDir)) {}

VelkorDriver::~VelkorDriver() = default;

int16_t VelkorDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (!m_backend) {
        const DriverChoice choice = ChooseDriver(m_programDir, ThisProgram());
        m_backend = std::make_unique<BridgeDriver>(m_programDir, choice);
        m_loadedFrom = choice.file;
    }
    return m_backend->ReadAnt(port, busy, replyLength, reply);
}

std::unique_ptr<AntennaDriver> OpenAntennaDriver(const QString &programDir)
{
    return std::make_unique<VelkorDriver>(programDir);
}
