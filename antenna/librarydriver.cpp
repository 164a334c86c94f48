/*
 * Loads a driver library into this process and forwards calls to its entry point. The constructor
 * either ends with m_readAnt set or throws, so ReadAnt calls the pointer without a check.
 */
#include "antenna/librarydriver.h"

#include "antenna/driverchoice.h"
#include "antenna/drivererror.h"
#include "antenna/libraryplace.h"

#include <QDir>

LibraryDriver::LibraryDriver(const QString &file)
{
    m_library.setFileName(QDir::isAbsolutePath(file) ? file : SystemLibraryPath(file));
    if (!m_library.load()) {
        throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.")
                              .arg(ThisProgram().ownLibrary),
                          m_library.errorString());
    }
    // The first name that resolves wins; the decorated forms are tried after the plain one.
    for (const char *name : ReadAntNames) {
        m_readAnt = reinterpret_cast<ReadAntFunction>(m_library.resolve(name));
        if (m_readAnt)
            return;
    }
    const QString loaded = m_library.fileName();
    // A constructor that throws gets no destructor call, so the library is unloaded here.
    m_library.unload();
    throw DriverError(NoReadAntText(QDir::toNativeSeparators(loaded)));
}

LibraryDriver::~LibraryDriver()
{
    // Windows keeps a loaded DLL's file from being removed or replaced: let it go with its driver.
    m_library.unload();
}

int16_t LibraryDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    return m_readAnt(port, busy, replyLength, reply);
}
