/*
 * Starts the Qt application in Dutch, opens the main window in the middle of its screen and runs
 * the event loop. Exceptions from making the window end here as an exit code: 0 when the take-over
 * was declined, 1 after a failure message.
 */
#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"
#include "desk/takeoverdialogs.h"
#include "icon/appicon.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessaro"));
    QApplication::setWindowIcon(AppIcon());
    QLocale::setDefault(QLocale(QLocale::Dutch, QLocale::Netherlands));
    // Installing a translator does not hand over ownership, so this one lives in main until the
    // event loop has ended. If no Dutch texts are found, Qt's own texts stay untranslated.
    QTranslator qtDutch;
    if (qtDutch.load(QLocale(QLocale::Dutch), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtDutch);

    // TakeOverDeclined derives from std::exception, so its handler must come first; otherwise
    // declining would be shown as a failure.
    try {
        FrmDuvaro window(SystemPlatform());
        window.move(window.screen()->availableGeometry().center() - window.rect().center());
        window.show();
        return QApplication::exec();
    } catch (const TakeOverDeclined &) {
        return 0; // the volunteer's own choice, already answered with what was left as it was
    } catch (const std::exception &e) {
        const FailureReport report = DescribeFailure(e);
        ShowFailureMessage(report.text, report.details);
        return 1;
    }
}
