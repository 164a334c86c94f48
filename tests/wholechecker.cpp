// The whole-file check of a starting desk, in a process of its own beside a desk that registers.
//
//   wholechecker FILE     prints "begun", then "whole" or "damaged" and SQLite's findings

#include "store/integrity.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    std::printf("begun\n");
    std::fflush(stdout);
    const WholeCheck check = CheckWhole(QString::fromLocal8Bit(argv[1]));
    std::printf("%s\n", check.whole ? "whole" : qPrintable(QStringLiteral("damaged ") + check.problems));
    return 0;
}
