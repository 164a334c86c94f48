/*
 * Sends a list to a printer or a PDF file through one function object, ListOnDevice, so that each
 * target runs the same printing code. PrintChosenList tries the default printer first, and only
 * the outcome NoPrinter leads to the PDF offer: the question, the path, the test for a file held
 * open, the writing and the offer to open it. Along that way the same function object runs a
 * second time, so it must still deliver the whole list after a run that ended in NoPrinter.
 * Exceptions are not caught here and reach the caller.
 */
#include "desk/listprinting.h"

#include "desk/dialogs.h"
#include "print/outputfile.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

namespace {

const QString Title = QStringLiteral("Afprinten");

void warn(QWidget *window, const char *objectName, const QString &text)
{
    QMessageBox told(QMessageBox::Warning, Title, text, QMessageBox::Ok, window);
    told.setObjectName(QString::fromLatin1(objectName));
    KeepPathsWhole(told);
    told.exec();
}

// A path chosen to save to; one that exists is written over only when the volunteer says so, else the
// dialog asks again, as the system's own question would.
QString askPdfPath(QWidget *window, DeskPlatform &platform, const ControlListInput &input)
{
    SavePathRequest request{QStringLiteral("Controlelijst bewaren als PDF"), QStringLiteral("PdfBestand"),
                            QStringLiteral("PDF-bestanden (*.pdf)"), QStringLiteral("pdf"),
                            ControlListPdfName(input.dateGroup)};
    // Three answers end the loop: an empty path (cancelled, which the caller takes as stop), a
    // path where nothing exists yet, and an existing one the user agrees to replace.
    for (;;) {
        const QString path = platform.AskSavePath(window, request);
        if (path.isEmpty() || !QFileInfo::exists(path))
            return path;
        if (AskYesNo(
                window, "PdfBestaatAl", Title,
                QStringLiteral("Het bestand bestaat al:\n%1\nWil je het vervangen door deze controlelijst? "
                               "Kies \"Nee\" om een andere naam te kiezen.")
                    .arg(QDir::toNativeSeparators(path))))
            return path;
        // The refused name comes back as the suggestion, without its folder: after
        // "D:/lijsten/mei.pdf" the dialog proposes "mei.pdf".
        request.SuggestedName = QFileInfo(path).fileName();
    }
}

void offerOpening(QWidget *window, DeskPlatform &platform, const QString &path)
{
    if (!AskYesNo(window, "PdfBewaard", Title,
                  QStringLiteral("De controlelijst is bewaard in het PDF-bestand:\n%1\nWil je het nu openen?")
                      .arg(QDir::toNativeSeparators(path))))
        return;
    // OpenFile may be unset, so it is tested before it is called. Unset and returning false give
    // the same message, which also says that the file itself was kept.
    if (!platform.OpenFile || !platform.OpenFile(path)) {
        warn(window, "PdfNietGeopend",
             QStringLiteral("Het PDF-bestand kan niet worden geopend: deze pc heeft geen "
                            "programma dat PDF-bestanden toont. Het bestand is wel bewaard, "
                            "in:\n%1")
                 .arg(QDir::toNativeSeparators(path)));
    }
}

// The list as a PDF file, written and closed before anyone is asked to open it.
bool savePdf(const ListOnDevice &print, const QString &path, const ControlStore::Clock &clock)
{
    // PrintListOn ends the job before it returns, and this printer goes when the function does, so
    // the caller can offer the file for opening straight away. Any outcome other than NoPrinter
    // counts as saved.
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    return PrintListOn(print, &pdf, clock) != ListOutcome::NoPrinter;
}

void offerPdf(QWidget *window, DeskPlatform &platform, const ControlListInput &input,
              const ListOnDevice &print)
{
    // "Nee" here and an empty path below end without a message, since the user chose to stop.
    if (!AskYesNo(window, "GeenPrinterVraag", Title,
                  QStringLiteral("Er is geen printer, of de printer kan de afdruk niet beginnen.\n"
                                 "Wil je de controlelijst als PDF-bestand bewaren?")))
        return;
    const QString path = askPdfPath(window, platform, input);
    if (path.isEmpty())
        return;
    // The PDF engine would fail on such a file only after a wait, and say no more than that it cannot write.
    if (HeldOpenElsewhere(path)) {
        warn(window, "PdfInGebruik",
             QStringLiteral("Het PDF-bestand is geopend in een ander programma (bijvoorbeeld "
                            "een PDF-lezer):\n%1\nSluit het daar, of kies een andere naam, en "
                            "druk nog eens op \"Afprinten\".")
                 .arg(QDir::toNativeSeparators(path)));
        return;
    }

    // The target is written only after the held-open test, and opening is offered only after a
    // successful write.
    if (!savePdf(print, path, platform.Clock)) {
        warn(window, "PdfNietGemaakt",
             QStringLiteral("Het PDF-bestand kan niet worden gemaakt:\n%1\nKies een map waarin "
                            "je mag schrijven, en druk nog eens op \"Afprinten\".")
                 .arg(QDir::toNativeSeparators(path)));
        return;
    }
    offerOpening(window, platform, path);
}

} // namespace

// The order of the tests matters: without a date the club says nothing, so that case comes first,
// and the club text counts only when clubOnly is on. "Leeg" is treated as no date at all.
QString NoControlsText(const ControlListInput &input)
{
    const QString date = input.dateGroup.trimmed();
    if (date.isEmpty() || date == QLatin1String("Leeg"))
        return QStringLiteral("Er zijn nog geen controles: de lijst met dagen onder de klok is leeg. Klik op "
                              "\"Starten\" en lees de ringen, of kies een dag in die lijst.");
    const QString club = input.clubText.trimmed();
    if (!input.clubOnly)
        return QStringLiteral(
                   "Er zijn geen controles van %1.\nKies een andere dag in de lijst onder de klok.")
            .arg(date);
    if (club.isEmpty())
        return QStringLiteral("Er zijn geen controles van %1 zonder clubnummer.\nTyp het clubnummer bij "
                              "Club ID, of haal het vinkje bij \"Club - ID\" weg.")
            .arg(date);
    // Both values go into one arg() call, which fills them in a single pass: a "%2" inside the
    // date text would stay as it is instead of being replaced by the club.
    return QStringLiteral("Er zijn geen controles van %1 voor club %2.\nKijk of het clubnummer bij Club ID "
                          "goed is, of kies een andere dag in de lijst onder de klok.")
        .arg(date, club);
}

// Returns empty unchanged, so true means both that there is nothing to print and that the user has
// been told.
bool SaidEmpty(QWidget *window, const ControlListInput &input, bool empty)
{
    if (!empty)
        return false;
    QMessageBox told(QMessageBox::Information, Title, NoControlsText(input), QMessageBox::Ok, window);
    told.setObjectName(QStringLiteral("GeenControles"));
    told.exec();
    return true;
}

// The function object holds a reference, not a copy: list must outlive it. As the content is
// const, each run prints the same rows.
ListOnDevice FromContent(const ControlListContent &list)
{
    return [&list](ListDevice &device, const ControlStore::Clock &clock) {
        return PrintControlList(list, device, clock);
    };
}

// Here too only a reference is kept, so the reading must stay alive until the last run, including
// one for the PDF file.
ListOnDevice FromReading(ControlListReading &reading)
{
    return [&reading](ListDevice &device, const ControlStore::Clock &clock) {
        return PrintControlList(reading, device, clock);
    };
}

void PrintChosenList(QWidget *window, DeskPlatform &platform, const ControlListInput &input,
                     const ListOnDevice &print)
{
    // This may be null; PrintListOn passes it on, and the missing printer comes back as NoPrinter
    // instead of needing a test here.
    const std::unique_ptr<QPrinter> printer = platform.DefaultPrinter();
    // Without a printer the list would silently not appear; say so, and offer a PDF file instead.
    if (PrintListOn(print, printer.get(), platform.Clock) == ListOutcome::NoPrinter)
        offerPdf(window, platform, input, print);
}

ListOutcome PrintListOn(const ListOnDevice &print, QPrinter *printer, const ControlStore::Clock &clock)
{
    // The print queue shows the job by this name.
    if (printer)
        printer->setDocName(QStringLiteral("Controlelijst"));
    // The job is ended (or abandoned) when the list printer goes, before the outcome is acted on.
    ListPrinter listPrinter(printer);
    // Built on listPrinter and declared after it, so it is destroyed first. The outcome is
    // computed before either of them goes.
    PrinterListDevice device(listPrinter);
    return print(device, clock);
}
