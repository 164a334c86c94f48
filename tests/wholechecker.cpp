// What a starting desk reads of the whole file, in a process of its own beside a desk that registers.
//
//   wholechecker FILE          the check of the whole file: prints "begun", then "whole" or "damaged" and
//                              SQLite's findings
//   wholechecker FILE FOLDER   the copy into a Reservekopie folder: prints "begun", then "whole" when the
//                              copy was made, or "damaged" and what went wrong
// Either prints "changing" instead when it gave up because the file changed under its copy again and again.

#include "store/backup.h"
#include "store/integrity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3)
        return 2;
    std::printf("begun\n");
    std::fflush(stdout);
    const QString path = QString::fromLocal8Bit(argv[1]);
    QString answer;
    if (argc == 2) {
        const WholeCheck check = CheckWhole(path);
        answer = check.whole   ? QStringLiteral("whole")
                 : check.inUse ? QStringLiteral("changing ") + check.problems
                               : QStringLiteral("damaged ") + check.problems;
    } else {
        const backup::Result copy =
            backup::MakeCopy(path, QString::fromLocal8Bit(argv[2]), QDateTime::currentDateTime());
        answer = !copy.path.isEmpty() ? QStringLiteral("whole")
                 : copy.keptChanging  ? QStringLiteral("changing ") + copy.problem
                                      : QStringLiteral("damaged ") + copy.problem;
    }
    std::printf("%s\n", qPrintable(answer));
    return 0;
}
