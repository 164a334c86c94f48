#include "antenna/velkordriver.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

VelkorDriver::VelkorDriver(QString programDir) : m_programDir(std::move(programDir)) {}

VelkorDriver::~VelkorDriver()
{
#ifdef Q_OS_WIN
    // Windows keeps a loaded DLL's file from being removed or replaced: let it go with its driver.
    if (m_library.isLoaded())
        m_library.unload();
#endif
}

QString VelkorDriver::LibraryFileName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("velkor.dll");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("libvelkor.dylib");
#else
    return QStringLiteral("libvelkor.so");
#endif
}

void VelkorDriver::load()
{
    const QString besideProgram = QDir(m_programDir).absoluteFilePath(LibraryFileName());
#ifdef Q_OS_WIN
    // Windows' own search for a bare name looks in the current directory too: name the system folder.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const QString elsewhere = QDir(QString::fromWCharArray(system, int(length < MAX_PATH ? length : 0)))
                                  .filePath(LibraryFileName());
#else
    // A bare name goes to the system's search (which does not look in the current directory).
    const QString elsewhere = QStringLiteral("velkor");
#endif
    m_library.setFileName(QFileInfo::exists(besideProgram) ? besideProgram : elsewhere);
    if (!m_library.load()) {
        throw DriverError(QStringLiteral("Het stuurprogramma van de antenne (%1) kan niet worden geladen.")
                              .arg(LibraryFileName()),
                          m_library.errorString());
    }
    m_readAnt = reinterpret_cast<ReadAntFunction>(m_library.resolve("ReadAnt"));
    if (!m_readAnt) {
        const QString file = m_library.fileName();
        m_library.unload();
        throw DriverError(
            QStringLiteral("Het stuurprogramma van de antenne (%1) bevat de functie ReadAnt niet; "
                           "het is geen geschikt stuurprogramma voor de ringantenne.")
                .arg(QDir::toNativeSeparators(file)));
    }
}

int16_t VelkorDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    if (!m_readAnt)
        load();
    return m_readAnt(port, busy, replyLength, reply);
}
