/*
 * Supplies the real desktop behind a DeskPlatform. SystemPlatform resolves the folders and the
 * driver once, while clock, printer, settings and dialogs are callbacks that ask the system anew
 * at each call. Failures take their own path: an exception becomes a short text with details,
 * which go to stderr and then to a modal box.
 */
#include "desk/deskplatform.h"

#include "antenna/velkordriver.h"
#include "desk/dialogs.h"
#include "failure/failure.h"
#include "store/tillroll.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <cstdlib>

FailureReport DescribeFailure(const std::exception &e)
{
    // A Failure brings its own text for the user; any other exception, say std::bad_alloc, gets
    // the general message, with its what() kept to the details.
    if (const auto *failure = dynamic_cast<const Failure *>(&e))
        return {failure->message(), failure->details()};
    return {QStringLiteral("Er ging iets onverwachts mis; het programma stopt. Start het opnieuw: "
                           "elke gepiepte ring is bewaard."),
            QString::fromUtf8(e.what())};
}

void ShowFailureMessage(const QString &text, const QString &details)
{
    // Written and flushed before the box, because exec() blocks until the user closes it.
    std::fprintf(stderr, "Tessaro: %s\n", text.toLocal8Bit().constData());
    if (!details.isEmpty())
        std::fprintf(stderr, "%s\n", details.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Tessaro"), text, QMessageBox::Ok);
    KeepPathsWhole(box);
    box.setObjectName(QStringLiteral("Foutmelding"));
    box.setDetailedText(details);
    box.exec();
}

QString AskSavePathWithDialog(QWidget *parent, const SavePathRequest &request)
{
    // The documents location may be empty or name a folder that does not exist; the home folder
    // then serves.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    QFileDialog dialog(parent, request.Title, folder, request.Filter);
    dialog.setObjectName(request.ObjectName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Added only to a name typed without a suffix: with "pdf", "list" becomes "list.pdf".
    dialog.setDefaultSuffix(request.DefaultSuffix);
    // The window asks itself, in its own words, before a file is written over.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(request.SuggestedName);
    // Cancelling returns an empty path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

DeskPlatform SystemPlatform()
{
    DeskPlatform p;
    // Set first: the driver and the jet reader are looked up from it.
    p.ProgramDir = QCoreApplication::applicationDirPath();
    p.Driver = OpenAntennaDriver(p.ProgramDir);
    p.JetReader = JetReaderProgram(p.ProgramDir);
    p.TillRollDir = tillroll::DefaultFolder();
    p.Beep = [] { QApplication::beep(); };
    p.ShowFailure = ShowFailureMessage;
    p.EndProgram = EndProgramNow;
    p.Clock = [] { return QDateTime::currentDateTime(); };
    // Sleeps until an event arrives, so a loop around it does not spin.
    p.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    // Null when the system has no default printer.
    p.DefaultPrinter = []() -> std::unique_ptr<QPrinter> {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
            return nullptr;
        return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    };
    p.AskSavePath = AskSavePathWithDialog;
    p.OpenFile = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    p.Settings = [] {
        return std::make_unique<QSettings>(QSettings::UserScope, QStringLiteral("Tessaro"),
                                           QStringLiteral("Tessaro"));
    };
    return p;
}
