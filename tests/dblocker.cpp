// Holds the write lock of a database for a while, as another program might.
//
//   dblocker FILE SECONDS      prints "locked" once it holds the lock

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
    if (!db.open())
        return 1;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return 1;
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::sleep(std::strtoul(argv[2], nullptr, 10));
    q.exec(QStringLiteral("ROLLBACK"));
    return 0;
}
