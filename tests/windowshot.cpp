// Renders the window, with a few controls stored, to a PNG file for the README.
//
//   QT_QPA_PLATFORM=offscreen windowshot OUT.png

#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QTemporaryDir dir;
    const QDateTime when(QDate(2026, 12, 22), QTime(9, 41, 7));
    {
        ControlStore store([&] { return when; });
        store.OpenControlDatabase(dir.path());
        ClubSet set = store.OpenClubControls(QStringLiteral("4127"));
        for (const char *code : {"0123ABCD", "12345678", "9A3F0C21"})
            store.SaveControl(set, {QString::fromLatin1(code), QString(), QString(), QStringLiteral("4127")});
    }
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = dir.path();
    platform.Clock = [&] { return when; };
    FrmDuvaro window(std::move(platform));
    window.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QStringLiteral("4127"));
    window.findChild<QLabel *>(QStringLiteral("Label1"))->setText(QStringLiteral("9A3F0C21"));
    window.findChild<QLabel *>(QStringLiteral("Label7"))->setText(QStringLiteral("3"));
    window.show();
    QApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
