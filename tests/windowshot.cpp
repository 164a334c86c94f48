// Renders the window, with a few controls stored, to a PNG file: for the README and the volunteer's guide.
// The window is shown as during a registration, the last ring read in red. With a question, the idle
// window's button is clicked and the question box it opens is rendered instead. There is never a printer:
// "afprinten" shows the question that offers the PDF.
//
//   QT_QPA_PLATFORM=offscreen windowshot OUT.png [wissen|afprinten]

#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"

#include <QApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString question = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString button = question == QLatin1String("wissen")      ? QStringLiteral("Command5")
                           : question == QLatin1String("afprinten") ? QStringLiteral("Command3")
                                                                    : QString();
    if (!question.isEmpty() && button.isEmpty()) {
        std::fprintf(stderr, "windowshot: no question \"%s\"\n", argv[2]);
        return 2;
    }
    // Dutch buttons, as the program has them ("Ja", "Nee"): from Qt, or from beside the program as in the
    // Windows package.
    QTranslator qtDutch;
    for (const QString &folder : {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        if (qtDutch.load(QLocale(QLocale::Dutch), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QApplication::installTranslator(&qtDutch);
            break;
        }
    }
    QTemporaryDir dir;
    const QDateTime when(QDate(2026, 12, 22), QTime(9, 41, 7));
    {
        ControlStore store([&] { return when; });
        store.OpenControlDatabase(dir.path());
        ClubSet set = store.OpenClubControls(QStringLiteral("4127"));
        for (const char *code : {"0123ABCD", "12345678", "9A3F0C21"})
            store.SaveControl(set, {.chipring = QString::fromLatin1(code), .club = QStringLiteral("4127")});
    }
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = dir.path();
    platform.TillRollDir = dir.filePath(QStringLiteral("appdata")); // never the user's own
    platform.Clock = [&] { return when; };
    platform.AskSavePath = AskSavePathWithDialog;
    platform.DefaultPrinter = [] { return std::unique_ptr<QPrinter>(); };
    platform.Settings = nullptr; // the user's own choices are neither shown nor changed
    bool saved = false;
    {
        FrmDuvaro window(std::move(platform));
        window.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(QStringLiteral("4127"));
        window.findChild<QLabel *>(QStringLiteral("Label7"))->setText(QStringLiteral("3"));
        if (question.isEmpty()) {
            window.SetReadingState();
            window.findChild<QLabel *>(QStringLiteral("Label1"))->setText(QStringLiteral("9A3F0C21"));
        }
        window.show();
        QApplication::processEvents();
        if (question.isEmpty()) {
            saved = window.grab().save(out);
        } else {
            // The box runs its own event loop: it is rendered and answered "Nee" from inside it.
            QTimer::singleShot(0, &window, [&] {
                QTimer::singleShot(100, &window, [&] {
                    if (QWidget *box = QApplication::activeModalWidget()) {
                        saved = box->grab().save(out);
                        box->close();
                    }
                });
                window.findChild<QPushButton *>(button)->click();
                QApplication::quit();
            });
            QApplication::exec();
        }
    }
    dir.remove();
    // Ended as the program ends: Windows' ordinary end can hang after the window's copy thread has run.
    EndProgramNow(saved ? 0 : 1);
}
