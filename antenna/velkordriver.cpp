#include "antenna/velkordriver.h"

#include "antenna/bridgedriver.h"
#include "antenna/driverchoice.h"
#include "antenna/librarydriver.h"

#include <QDir>

namespace {

std::unique_ptr<LibraryDriver> openLibrary(const DriverChoice &choice, const QString &programDir)
{
    if (QDir::isAbsolutePath(choice.file))
        return std::make_unique<LibraryDriver>(choice.file);
    try {
        return std::make_unique<LibraryDriver>(choice.file);
    } catch (const DriverError &e) {
        // The usual cause: the vendor's file was never put beside the program.
        throw DriverError(e.message() +
                              QStringLiteral("\nZet het stuurprogramma van de leverancier (%1) in de map "
                                             "van het programma: %2")
                                  .arg(WindowsDriverFileName(), QDir::toNativeSeparators(programDir)),
                          e.details());
    }
}

} // namespace

VelkorDriver::VelkorDriver(QString programDir) : m_programDir(std::move(programDir)) {}

VelkorDriver::~VelkorDriver() = default;

QString VelkorDriver::LibraryFileName()
{
    return ThisProgram().ownLibrary;
}

int16_t VelkorDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (!m_backend) {
        const DriverChoice choice = ChooseDriver(m_programDir);
        if (choice.backend == DriverBackend::Bridge) {
            m_backend = std::make_unique<BridgeDriver>(QDir(m_programDir).filePath(BridgeProgramFileName()));
            m_loadedFrom = choice.file;
        } else {
            auto library = openLibrary(choice, m_programDir);
            m_loadedFrom = library->fileName();
            m_backend = std::move(library);
        }
    }
    return m_backend->ReadAnt(port, busy, replyLength, reply);
}

std::unique_ptr<AntennaDriver> OpenAntennaDriver(const QString &programDir)
{
    return std::make_unique<VelkorDriver>(programDir);
}
