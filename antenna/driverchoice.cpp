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

QString BridgeProgramFileName()
{
    return QStringLiteral("tessaro-bridge.exe");
}

DriverChoice ChooseDriver(const QString &programDir, const DriverHost &host)
{
    const QDir dir(programDir);
    const QString own = dir.absoluteFilePath(host.ownLibrary);
    const QString dll = dir.absoluteFilePath(WindowsDriverFileName());
    if (host.windows) {
        // Only a 32-bit DLL needs the bridge; anything else is the loader's to accept or to explain.
        if (QFileInfo::exists(dll)) {
            const bool foreign = PeMachineOfFile(dll) == DllMachine::I386 && host.machine != DllMachine::I386;
            return {foreign ? DriverBackend::Bridge : DriverBackend::InProcess, dll};
        }
    } else {
        if (QFileInfo::exists(own))
            return {DriverBackend::InProcess, own};
        if (QFileInfo::exists(dll))
            return {DriverBackend::Bridge, dll};
    }
    return {DriverBackend::InProcess, QStringLiteral("velkor")};
}
