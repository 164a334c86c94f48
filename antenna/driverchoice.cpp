#include "antenna/driverchoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr qsizetype PeOffsetField = 0x3C;
constexpr qint64 LongestHeaderRead = 64 * 1024;

} // namespace

DllMachine PeMachine(const QByteArray &fileStart)
{
    if (fileStart.size() < PeOffsetField + 4 || !fileStart.startsWith("MZ"))
        return DllMachine::NotPe;
    const quint32 peOffset = qFromLittleEndian<quint32>(fileStart.constData() + PeOffsetField);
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
        if (peOffset < LongestHeaderRead)
            head += file.read(qint64(peOffset) + 6 - head.size());
    }
    return PeMachine(head);
}

QString WindowsDriverFileName()
{
    return QStringLiteral("velkor.dll");
}

QString BridgeProgramFileName(BridgeKind kind)
{
    switch (kind) {
    case BridgeKind::Windows32:
        return QStringLiteral("tessaro-bridge.exe");
    case BridgeKind::Windows64:
        return QStringLiteral("tessaro-bridge64.exe");
    case BridgeKind::Native:
        break;
    }
    return QStringLiteral("tessaro-bridge");
}

QString BridgeLibraryFileName(BridgeKind kind)
{
    return kind == BridgeKind::Native ? QStringLiteral("libvelkor.so") : WindowsDriverFileName();
}

DriverChoice ChooseDriver(const QString &programDir, const DriverHost &host)
{
    const QDir dir(programDir);
    const QString own = dir.absoluteFilePath(host.ownLibrary);
    const QString dll = dir.absoluteFilePath(WindowsDriverFileName());
    const BridgeKind ownKind = !host.windows                      ? BridgeKind::Native
                               : host.machine == DllMachine::I386 ? BridgeKind::Windows32
                                                                  : BridgeKind::Windows64;
    if (!host.windows && QFileInfo::exists(own))
        return {BridgeKind::Native, own};
    if (QFileInfo::exists(dll)) {
        switch (PeMachineOfFile(dll)) {
        case DllMachine::I386:
            return {BridgeKind::Windows32, dll};
        case DllMachine::X86_64:
            return {BridgeKind::Windows64, dll};
        default:
            // Not a DLL of either kind: the program's own Windows loader says why; on Linux the 32-bit one.
            return {host.windows ? ownKind : BridgeKind::Windows32, dll};
        }
    }
    return {ownKind, QStringLiteral("velkor")};
}
