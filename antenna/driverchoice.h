#pragma once

#include <QByteArray>
#include <QString>

// What machine a Windows DLL is built for, read from its PE header.
enum class DllMachine {
    NotPe,  // not a PE file, or cut off before the machine field
    I386,   // 32-bit x86
    X86_64, // 64-bit x86
    Other,  // a PE file for another processor
};

// The machine field of a PE file, given its first bytes (as many as reach past the PE signature).
DllMachine PeMachine(const QByteArray &fileStart);
DllMachine PeMachineOfFile(const QString &path);

// The kind of program that loads the driver: which file names it looks for and which DLLs it can load itself.
struct DriverHost
{
    bool windows = false;
    DllMachine machine = DllMachine::Other; // Other: this program cannot load any Windows DLL itself
    QString ownLibrary;                     // the driver library of the program's own kind
};
DriverHost ThisProgram();

enum class DriverBackend {
    InProcess, // loaded into the program with QLibrary
    Bridge,    // a 32-bit velkor.dll, run by tessaro-bridge.exe (on Linux through wine)
};

struct DriverChoice
{
    DriverBackend backend = DriverBackend::InProcess;
    QString file; // an absolute path, or the bare name "velkor" for the system's library search
};

// Where the driver is and how it is run. Beside the program first, by absolute path: a library of the
// program's own kind is loaded in the process; a velkor.dll of another kind (any velkor.dll on Linux) goes
// through the bridge. Nothing beside the program: the system's library search, never the current directory.
DriverChoice ChooseDriver(const QString &programDir, const DriverHost &host = ThisProgram());

// The vendor's DLL and the bridge program, by their file names.
QString WindowsDriverFileName();
QString BridgeProgramFileName();
