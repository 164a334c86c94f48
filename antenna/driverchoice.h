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

// The kind of program that runs the driver: which file names it looks for and which bridge is its own.
// ThisProgram() is what differs per platform (libraryplace.h).
struct DriverHost
{
    bool windows = false;
    DllMachine machine = DllMachine::Other; // Other: this program is no Windows program
    QString ownLibrary;                     // the driver library of the program's own kind
};

// The bridge that runs a driver library: every kind of library runs in a process of its own kind.
enum class BridgeKind {
    Windows32, // a 32-bit velkor.dll
    Windows64, // a 64-bit velkor.dll
    Native,    // a Linux libvelkor.so
};

// Everything that differs between the kinds, one row each: the choice, the launchers and the messages
// read it instead of asking which kind they have.
struct DriverKind
{
    BridgeKind kind;
    QString bridgeProgram; // the bridge's file name (antenna/driverkinds.cmake)
    QString library;       // the driver library's file name
    DllMachine machine;    // the machine of its DLL; NotPe for a Linux library
    bool underWine;        // on Linux its bridge runs through wine
    QString winePackage;   // the Debian package of wine its bridge needs on Linux
    QString wineInstall;   // how an administrator installs it

    bool windows() const { return machine != DllMachine::NotPe; }
};
// Every kind has its record in antenna/driverkinds.cmake; one without throws std::out_of_range.
const DriverKind &KindOf(BridgeKind kind);
// The Windows kind of a DLL for this machine; null for a machine no bridge runs.
const DriverKind *WindowsKindOf(DllMachine machine);

struct DriverChoice
{
    BridgeKind bridge = BridgeKind::Native;
    QString file; // an absolute path, or the bare name "velkor" for the system's library search
};

// Where the driver is and which bridge runs it. Beside the program first, by absolute path: a velkor.dll
// by its PE machine (32-bit: the 32-bit bridge; anything else on Windows: the program's own kind, whose
// loader explains what is wrong with it); on Linux a libvelkor.so first. Nothing beside the program: the
// system's library search by a bridge of the program's own kind, never the current directory.
DriverChoice ChooseDriver(const QString &programDir, const DriverHost &host);

// The vendor's DLL, the bridge programs and the library each bridge loads beside itself, by file name.
QString WindowsDriverFileName();
QString BridgeProgramFileName(BridgeKind kind = BridgeKind::Windows32);
QString BridgeLibraryFileName(BridgeKind kind);
