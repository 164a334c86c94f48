#include "antenna/librarydriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/velkordriver.h"

LibraryDriver::LibraryDriver(const QString &file)
{
    m_library.setFileName(file);
    if (!m_library.load()) {
        throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.")
                              .arg(VelkorDriver::LibraryFileName()),
                          m_library.errorString());
    }
    for (const char *name : bridgewire::ReadAntNames) {
        m_readAnt = reinterpret_cast<ReadAntFunction>(m_library.resolve(name));
        if (m_readAnt)
            return;
    }
    const QString loaded = m_library.fileName();
    m_library.unload();
    throw DriverError(NoReadAntText(loaded));
}

int16_t LibraryDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    return m_readAnt(port, busy, replyLength, reply);
}
