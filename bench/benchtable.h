#pragma once

// Controle.mdb files of a given size for the benchmarks: 50 clubs, controls spread over six years.
// Built once and kept in $TMPDIR/tessaro-bench-3 (or TESSARO_BENCH_DIR) between runs.

#include "benchsupport.h"
#include "store/controlstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

namespace benchtable {

inline QString benchDir(int64_t records)
{
    const QByteArray base = qgetenv("TESSARO_BENCH_DIR");
    const QString root =
        base.isEmpty() ? QDir::tempPath() + QStringLiteral("/tessaro-bench-3") : QString::fromLocal8Bit(base);
    const QString dir = QStringLiteral("%1/%2").arg(root).arg(records);
    QDir().mkpath(dir);
    return dir;
}

inline QString ringCode(uint32_t n)
{
    return QStringLiteral("%1").arg(n, 8, 16, QLatin1Char('0')).toUpper();
}

// The folder dir holding a kept Controle.mdb, which build(folder) makes in an empty folder when it is
// missing. It is built aside and renamed into place, so that benchmarks started at the same time on a
// fresh machine never see a half-made file.
template <typename Build> QString keptTable(const QString &dir, Build build)
{
    const QString path = dir + QStringLiteral("/Controle.mdb");
    if (QFile::exists(path))
        return dir;
    QDir().mkpath(dir);
    QTemporaryDir aside(dir + QStringLiteral("-building-XXXXXX"));
    if (!aside.isValid())
        qFatal("cannot make a folder beside %s", qPrintable(dir));
    build(aside.path());
    if (::rename(QFile::encodeName(aside.path() + QStringLiteral("/Controle.mdb")).constData(),
                 QFile::encodeName(path).constData()) != 0)
        qFatal("cannot rename the new table to %s", qPrintable(path));
    return dir;
}

// The folder holding the kept table of this size.
inline QString preparedTable(int64_t records)
{
    return keptTable(benchDir(records), [records](const QString &dir) {
        {
            ControlStore store; // creates the file, its table and its indexes
            store.OpenControlDatabase(dir);
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(dir + QStringLiteral("/Controle.mdb"));
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
            db.transaction();
            QStringList values;
            for (std::size_t i = 0; i < ControlColumns.size(); ++i)
                values << QStringLiteral("?");
            q.prepare(
                QStringLiteral("INSERT INTO controle VALUES (%1)").arg(values.join(QLatin1String(", "))));
            std::mt19937 random(42);
            const QDateTime start(QDate(2019, 1, 1), QTime(8, 0));
            for (int64_t i = 0; i < records; ++i) {
                const QString code = ringCode(uint32_t(random()));
                Control row;
                for (const ControlColumn &column : ControlColumns)
                    row.*column.field = code;
                row.club = QStringLiteral("club %1").arg(random() % 50);
                row.datum = ControlStore::StoredDateTime(start.addSecs(qint64(random() % (6 * 365 * 86400))));
                for (const ControlColumn &column : ControlColumns)
                    q.addBindValue(row.*column.field);
                if (!q.exec())
                    qFatal("fill: %s", qPrintable(q.lastError().text()));
            }
            if (!db.commit())
                qFatal("fill: %s", qPrintable(db.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    });
}

// A fresh copy of the kept table in folder dir (made when missing).
inline void copyTable(int64_t records, const QString &dir)
{
    QDir().mkpath(dir);
    QFile::remove(dir + QStringLiteral("/Controle.mdb"));
    if (records > 0)
        QFile::copy(preparedTable(records) + QStringLiteral("/Controle.mdb"),
                    dir + QStringLiteral("/Controle.mdb"));
}

inline int64_t maxRecords()
{
    const QByteArray v = qgetenv("TESSARO_BENCH_MAX_RECORDS");
    return v.isEmpty() ? 1000000 : v.toLongLong();
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline int64_t nowNs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The median time of one fsync after a 4 kB write into a file in dir, in microseconds: what a
// durable commit waits for at least, on this disk.
inline double fsyncMicros(const QString &dir, int count = 50)
{
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/fsync-probe"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<double> times;
    const QByteArray block(4096, 'x');
    for (int i = 0; i < count && fd >= 0; ++i) {
        if (::pwrite(fd, block.constData(), size_t(block.size()), 0) != block.size())
            break;
        const int64_t from = nowNs();
        ::fsync(fd);
        times.push_back(double(nowNs() - from) / 1000.0);
    }
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.constData());
    return median(times);
}

// A folder holding the table of this size, the simulated driver and a script for the test host.
inline void programFolder(int64_t records, const QString &dir, const QByteArray &script)
{
    copyTable(records, dir);
    benchsupport::installDriver(dir);
    QFile f(dir + QStringLiteral("/script.txt"));
    if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size())
        qFatal("cannot write the script");
}

// Runs the real window through the test host in one of its modes; the lines it logged. host: another
// build's test host, to measure it side by side with this one.
// Starts the test host in one of its modes on the program folder dir; it logs to the returned path.
inline QString startHost(QProcess &process, const QString &dir, const QString &mode, int closeAfter,
                         const QString &host = QString())
{
    const QString log = dir + QStringLiteral("/host-log.txt");
    QFile::remove(log);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), dir + QStringLiteral("/script.txt"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(host.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/deskhost")
                                 : host,
                  {dir, QStringLiteral("bench"), log, QString::number(closeAfter), mode});
    return log;
}

inline QList<QByteArrayList> runHost(const QString &dir, const QString &mode, int closeAfter,
                                     int timeoutMs = 600000, const QString &host = QString())
{
    QProcess process;
    const QString log = startHost(process, dir, mode, closeAfter, host);
    if (!process.waitForFinished(timeoutMs) || process.exitCode() != 0)
        qFatal("the window did not finish (%s)", qPrintable(mode));
    QFile f(log);
    f.open(QIODevice::ReadOnly);
    QList<QByteArrayList> lines;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << line.split(' ');
    }
    return lines;
}

// A script of count different rings, each followed by a tick without a ring.
inline QByteArray ringScript(int count, uint32_t seed)
{
    QByteArray script;
    for (int i = 0; i < count; ++i)
        script += ringCode(seed + uint32_t(i) * 2654435761u % 0x0FFFFFFFu).toLatin1() + "\n-\n";
    return script;
}

} // namespace benchtable
