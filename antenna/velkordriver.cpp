/*
 * Puts off choosing and opening the driver until the first Request, then passes each request to
 * the BridgeDriver that backend() keeps. Failures while opening reach the caller through done.
 */
#include "antenna/velkordriver.h"

#include "antenna/bridgedriver.h"
#include "antenna/driverchoice.h"
#include "antenna/libraryplace.h"

#include "failure/nativepath.h"

#include <QDir>
#include <QFileInfo>

VelkorDriver::VelkorDriver(QString programDir) : m_programDir(std::move(programDir)) {}

VelkorDriver::~VelkorDriver() = default;

AntennaDriver &VelkorDriver::backend()
{
    // After a throw m_backend is still null, so the next request looks at the files again.
    if (!m_backend) {
        const DriverChoice choice = ChooseDriver(m_programDir, ThisProgram());
        // No bridge of any kind loads a folder.
        if (QFileInfo(choice.file).isDir()) {
            throw DriverError(WrongFileText(
                native(choice.file), QStringLiteral("het is een map, geen bestand"), native(m_programDir)));
        }
        m_backend = std::make_unique<BridgeDriver>(m_programDir, choice);
        m_loadedFrom = choice.file;
    }
    return *m_backend;
}

void VelkorDriver::Request(uint8_t port, int16_t busy, Done done)
{
    AntennaDriver *driver = nullptr;
    try {
        driver = &backend();
    } catch (...) {
        done(DriverReply(), std::current_exception());
        return;
    }
    // done is moved only here, once backend() has succeeded; the catch above still needs it.
    driver->Request(port, busy, std::move(done));
}

std::unique_ptr<AntennaDriver> OpenAntennaDriver(const QString &programDir)
{
    return std::make_unique<VelkorDriver>(programDir);
}
