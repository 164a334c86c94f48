// The real window in a process of its own, for tests that must see the program end or be killed.
// It types the club ID, presses "Starten", and writes every beeped ring code to a log at once.
//
//   deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS]

#include "antenna/velkordriver.h"
#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS]\n");
        return 2;
    }
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString club = QString::fromLocal8Bit(argv[2]);
    const int beepLog = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int closeAfter = argc > 4 ? std::atoi(argv[4]) : 0;

    FrmDuvaro *window = nullptr;
    int beeps = 0;
    DeskPlatform platform;
    platform.ProgramDir = programDir;
    platform.Driver = std::make_unique<VelkorDriver>(programDir);
    platform.Beep = [&] {
        const QByteArray line = window->findChild<QLabel *>(QStringLiteral("Label1"))->text().toUtf8() + '\n';
        if (::write(beepLog, line.constData(), size_t(line.size())) != line.size())
            std::abort();
        if (closeAfter > 0 && ++beeps == closeAfter)
            QTimer::singleShot(0, window, &QWidget::close);
    };
    platform.ShowFailure = [](const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    platform.EndProgram = EndProgramNow;
    platform.Clock = [] { return QDateTime::currentDateTime(); };

    try {
        FrmDuvaro w(std::move(platform));
        window = &w;
        w.show();
        QTimer::singleShot(0, &w, [&w, club] {
            w.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(club);
            w.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        });
        return QApplication::exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
