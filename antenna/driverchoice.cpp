/*
 * Picks the driver library and the bridge that runs it. ChooseDriver looks beside the program, has
 * PeMachineOfFile read a DLL's header, and matches the machine found against the rows that KindOf
 * keeps. It loads no library and starts no process.
 */
#include "antenna/driverchoice.h"

#include "antenna/driverkinds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <stdexcept>
#include <vector>

namespace {

constexpr qsizetype PeOffsetField = 0x3C;
constexpr qint64 LongestHeaderRead = 64 * 1024;

} // namespace

DllMachine PeMachine(const QByteArray &fileStart)
{
    // The size check guards the four-byte read at 0x3C: 64 bytes at least.
    if (fileStart.size() < PeOffsetField + 4 || !fileStart.startsWith("MZ"))
        return DllMachine::NotPe;
    const quint32 peOffset = qFromLittleEndian<quint32>(fileStart.constData() + PeOffsetField);
    // Six bytes must follow the offset, four of signature and two of machine: offset 128 needs 134
    // bytes.
    if (peOffset > quint32(fileStart.size()) || fileStart.size() - qsizetype(peOffset) < 6)
        return DllMachine::NotPe;
    if (fileStart.mid(peOffset, 4) != QByteArray("PE\0\0", 4))
        return DllMachine::NotPe;
    switch (qFromLittleEndian<quint16>(fileStart.constData() + peOffset + 4)) {
    case 0x014C:
        return DllMachine::I386;
    case 0x8664:
        return DllMachine::X86_64;
    default:
        return DllMachine::Other;
    }
}

DllMachine PeMachineOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return DllMachine::NotPe;
    QByteArray head = file.read(PeOffsetField + 4);
    if (head.size() == PeOffsetField + 4) {
        const quint32 peOffset = qFromLittleEndian<quint32>(head.constData() + PeOffsetField);
        // Reads on to just past the machine field: for offset 128, 128 + 6 - 68 = 66 more bytes.
        // An offset of 64 KiB or more is not followed, so head stays at 68 bytes and PeMachine
        // answers NotPe.
        if (peOffset < LongestHeaderRead)
            head += file.read(qint64(peOffset) + 6 - head.size());
    }
    return PeMachine(head);
}

QString WindowsDriverFileName()
{
    return KindOf(BridgeKind::Windows32).library;
}

const DriverKind &KindOf(BridgeKind kind)
{
    // Built at the first call and kept, so references and pointers to a row stay valid after the
    // return.
    static const std::vector<DriverKind> kinds = {TESSARO_DRIVER_KIND_ROWS};
    for (const DriverKind &row : kinds) {
        if (row.kind == kind)
            return row;
    }
    throw std::out_of_range("a driver kind without a record in antenna/driverkinds.cmake");
}

const DriverKind *WindowsKindOf(DllMachine machine)
{
    for (BridgeKind kind : {BridgeKind::Windows32, BridgeKind::Windows64, BridgeKind::Native}) {
        const DriverKind &row = KindOf(kind);
        // Without windows(), the NotPe of an unreadable DLL would match the row of a Linux
        // library.
        if (row.windows() && row.machine == machine)
            return &row;
    }
    return nullptr;
}

QString BridgeProgramFileName(BridgeKind kind)
{
    return KindOf(kind).bridgeProgram;
}

QString BridgeLibraryFileName(BridgeKind kind)
{
    return KindOf(kind).library;
}

DriverChoice ChooseDriver(const QString &programDir, const DriverHost &host)
{
    const QDir dir(programDir);
    const QString own = dir.absoluteFilePath(host.ownLibrary);
    const QString dll = dir.absoluteFilePath(WindowsDriverFileName());
    const DriverKind *ownWindows = WindowsKindOf(host.machine);
    // A Windows program whose machine has no row falls back to Windows64.
    const BridgeKind ownKind = !host.windows ? BridgeKind::Native
                               : ownWindows  ? ownWindows->kind
                                             : BridgeKind::Windows64;
    if (!host.windows && QFileInfo::exists(own))
        return {BridgeKind::Native, own};
    if (QFileInfo::exists(dll)) {
        if (const DriverKind *kind = WindowsKindOf(PeMachineOfFile(dll)))
            return {kind->kind, dll};
        // Not a DLL of either kind: the program's own Windows loader says why; on Linux the 32-bit one.
        return {host.windows ? ownKind : BridgeKind::Windows32, dll};
    }
    return {ownKind, QStringLiteral("velkor")};
}
