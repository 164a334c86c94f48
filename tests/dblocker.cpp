// Holds a lock of a database for a while, as another program or another desk might.
//
//   dblocker FILE SECONDS [KIND]      prints "locked" once it holds the lock
//
// SECONDS "-": until its standard input closes. KIND "write" (the default): the write lock (BEGIN
// IMMEDIATE); "read": a read transaction (another program reading the file, a report); "exclusive": the
// exclusive lock (another desk in its commit); "spill": a write so large that its pages spill into the file
// before its commit (SQLite writes no page whose bytes stay the same), with the journal beside it: killed,
// it leaves a hot journal.

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    const QByteArray kind = argc == 4 ? QByteArray(argv[3]) : QByteArray("write");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!db.open())
        return 1;
    QSqlQuery q(db);
    bool held = false;
    if (kind == "write")
        held = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    else if (kind == "exclusive")
        held = q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
    else if (kind == "read")
        held = q.exec(QStringLiteral("BEGIN")) && q.exec(QStringLiteral("SELECT count(*) FROM controle")) &&
               q.next();
    else if (kind == "spill")
        held = q.exec(QStringLiteral("PRAGMA cache_size=2")) && q.exec(QStringLiteral("BEGIN IMMEDIATE")) &&
               q.exec(QStringLiteral("UPDATE controle SET datum = datum || ' '"));
    if (!held)
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    if (std::strcmp(argv[2], "-") == 0) {
        char line[16];
        while (std::fgets(line, sizeof line, stdin)) {
        }
    } else {
        QThread::sleep(std::strtoul(argv[2], nullptr, 10));
    }
    q.finish();
    q.exec(QStringLiteral("ROLLBACK"));
    return 0;
}
