#include "antenna/libraryplace.h"

#include "antenna/driverchoice.h"

#include <QDir>
#include <QSysInfo>

#include <windows.h>

DriverHost ThisProgram()
{
    DriverHost host;
    host.windows = true;
    host.ownLibrary = WindowsDriverFileName();
    const QString cpu = QSysInfo::buildCpuArchitecture();
    if (cpu == QLatin1String("x86_64"))
        host.machine = DllMachine::X86_64;
    else if (cpu == QLatin1String("i386"))
        host.machine = DllMachine::I386;
    return host;
}

QString SystemLibraryPath(const QString &bareName)
{
    // Windows' own search for a bare name looks in the current directory too: the system folder alone.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    return QDir(QString::fromWCharArray(system, int(length < MAX_PATH ? length : 0)))
        .filePath(bareName + QStringLiteral(".dll"));
}
