#include "takeover/processcpu.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <unistd.h>

std::optional<std::chrono::milliseconds> ProcessCpuTime(qint64 pid)
{
    // /proc/PID/stat: "PID (NAME) STATE ..." with utime and stime the 14th and 15th fields; the name may
    // hold spaces and parentheses, so the fields are counted from its last ')'.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (fields.size() < 13 || ticksPerSecond <= 0)
        return std::nullopt;
    bool userOk = false, systemOk = false;
    const qint64 ticks = fields[11].toLongLong(&userOk) + fields[12].toLongLong(&systemOk);
    if (!userOk || !systemOk)
        return std::nullopt;
    return std::chrono::milliseconds(ticks * 1000 / ticksPerSecond);
}
