#include "desk/deskplatform.h"

#include "antenna/bridgelaunch.h"

#include <QDir>
#include <cstdio>

#include <windows.h>

void EndProgramNow(int exitCode)
{
    std::fflush(nullptr);
    // Whatever a driver started goes with the program (its job would end it too as the process ends).
    EndEveryBridge();
    // Not ExitProcess (which _Exit calls): it runs every DLL's detach code, and after a copy made in a thread
    // of its own that was seen to hang the program's end (under wine, one end in two).
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::abort(); // not reached
}

QString JetReaderProgram(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("tessaro-jetreader.exe"));
}
