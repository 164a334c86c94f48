#pragma once

#include "antenna/driverchoice.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

// What differs per platform in the choice of a driver library (libraryplace_unix.cpp,
// libraryplace_win.cpp): the program's own kind, and where a library is looked for when none lies beside
// the program.

DriverHost ThisProgram();

// The full path the platform's standard search gives a bare library name, never the current directory:
// on Windows the system folder alone; elsewhere the name itself, for the dynamic loader's search.
QString SystemLibraryPath(const QString &bareName);

// Where Windows looks for the DLLs a driver of this kind imports (beside it, the system folder of its kind,
// the Windows folder; on Linux those of wine's prefix), and whether a file is there as Windows sees names
// (letter case aside).
struct DllSearch
{
    QStringList folders;
    std::function<bool(const QString &)> exists;
};
DllSearch WindowsDllSearch(BridgeKind kind, const QString &dllFolder);

#ifndef _WIN32
// The wine prefix a Windows bridge runs in: WINEPREFIX, else the user's own.
QString WinePrefix(const QProcessEnvironment &env);
#endif
