#pragma once

#include <QString>

// Where a driver library is looked for when none lies beside the program: what differs per platform
// (libraryplace_unix.cpp, libraryplace_win.cpp). ThisProgram() (driverchoice.h) is defined there too.

// The full path the platform's standard search gives a bare library name, never the current directory:
// on Windows the system folder alone; elsewhere the name itself, for the dynamic loader's search.
QString SystemLibraryPath(const QString &bareName);
