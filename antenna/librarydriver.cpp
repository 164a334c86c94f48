#include "antenna/librarydriver.h"

#include "antenna/bridge/bridgewire.h"
#include "antenna/velkordriver.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Windows' own search for a bare name looks in the current directory too: a bare name is looked for in
// the system folder alone, by its full path.
QString searchable(const QString &file)
{
#ifdef Q_OS_WIN
    if (!QDir::isAbsolutePath(file)) {
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        return QDir(QString::fromWCharArray(system, int(length < MAX_PATH ? length : 0)))
            .filePath(file + QStringLiteral(".dll"));
    }
#endif
    return file;
}

} // namespace

LibraryDriver::LibraryDriver(const QString &file)
{
    m_library.setFileName(searchable(file));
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
    throw DriverError(NoReadAntText(QDir::toNativeSeparators(loaded)));
}

LibraryDriver::~LibraryDriver()
{
#ifdef Q_OS_WIN
    // Windows keeps a loaded DLL's file from being removed or replaced: let it go with its driver.
    m_library.unload();
#endif
}

int16_t LibraryDriver::ReadAnt(uint8_t port, int16_t busy, int16_t *replyLength, uint8_t *reply)
{
    return m_readAnt(port, busy, replyLength, reply);
}
