#pragma once

// What the benchmark programs share, as the tests share testsupport.h: the simulated driver put into a
// program folder, the window's timed log and the codes a run stored. The one main of the Google Benchmark
// programs is in benchmain.h.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <vector>

namespace benchsupport {

// The simulated antenna driver's file name, as the build writes it beside the benchmarks.
inline QString driverFile()
{
    return QStringLiteral("libvelkor.so");
}

// Copies a file into a program folder under its own name, replacing one there.
inline bool copyInto(const QString &dir, const QString &file)
{
    const QString to = QDir(dir).filePath(QFileInfo(file).fileName());
    QFile::remove(to);
    return QFile::copy(file, to);
}

// Puts the simulated driver into a program folder, as the vendor's lies beside the program.
inline bool installDriver(const QString &dir)
{
    return copyInto(dir, QDir(QCoreApplication::applicationDirPath()).filePath(driverFile()));
}

// What deskhost's "timed" log says: the codes in the order beeped, each beep's delay after its reply
// reached the program, and the longest pause of the window's events it saw last.
struct BeepLog
{
    QStringList beeped;
    std::vector<double> delaysMs;
    double longestPauseMs = 0;
};

inline BeepLog readBeepLog(const QString &path)
{
    BeepLog log;
    QFile timed(path);
    if (!timed.open(QIODevice::ReadOnly))
        return log;
    QHash<QString, qint64> answered;
    for (const QByteArray &line : timed.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 3)
            continue;
        const QString code = QString::fromLatin1(parts[2]);
        if (parts[0] == "ring") {
            answered.insert(code, parts[1].toLongLong());
        } else if (parts[0] == "beep") {
            log.beeped << code;
            log.delaysMs.push_back(double(parts[1].toLongLong() - answered.value(code)) / 1e6);
            if (parts.size() > 3)
                log.longestPauseMs = double(parts[3].toLongLong()) / 1e6;
        }
    }
    return log;
}

// The ring codes stored for a club in a program folder's Controle.mdb, in the order saved.
inline QStringList storedCodes(const QString &dir, const QString &club)
{
    QStringList stored;
    const QString name = QStringLiteral("benchsupport-stored");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dir).filePath(QStringLiteral("Controle.mdb")));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT chipring FROM controle WHERE club = ? ORDER BY rowid"));
            q.addBindValue(club);
            q.exec();
            while (q.next())
                stored << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return stored;
}

} // namespace benchsupport
