/*
 * Draws an already read list in a modal dialog by running PrintListOn on the preview's printer, so
 * its page breaks and page count come from the real printing code. The first drawing is forced
 * before the dialog appears, because the count and the page buttons depend on it. The paint
 * handler stores an exception, which is thrown again at two points: after that first drawing and
 * after the dialog closes. Accepting the dialog only returns true; this code prints nothing on
 * paper itself.
 */
#include "desk/listpreview.h"

#include "desk/listprinting.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

namespace {

// The printer the list would go to, so that the preview's pages are the paper's.
std::unique_ptr<QPrinter> previewPrinter(DeskPlatform &platform)
{
    // A null result falls through to the A4 PDF printer. That one gets no file name, as the
    // preview widget draws its pages into memory and takes only the page layout from the printer.
    if (std::unique_ptr<QPrinter> printer = platform.DefaultPrinter())
        return printer;
    auto pdf = std::make_unique<QPrinter>(QPrinter::HighResolution);
    pdf->setOutputFormat(QPrinter::PdfFormat);
    pdf->setPageSize(QPageSize(QPageSize::A4));
    return pdf;
}

} // namespace

QString PreviewCountText(qsizetype controls, int pages)
{
    // Only exactly 1 takes the singular, so 0 controls on 1 page reads "0 controles op 1
    // bladzijde".
    const QString counted =
        controls == 1 ? QStringLiteral("1 controle") : QStringLiteral("%1 controles").arg(controls);
    const QString paged =
        pages == 1 ? QStringLiteral("1 bladzijde") : QStringLiteral("%1 bladzijden").arg(pages);
    return counted + QStringLiteral(" op ") + paged;
}

bool ShowListPreview(QWidget *window, DeskPlatform &platform, const ControlListContent &list)
{
    // Declared before the dialog and so destroyed after it: the preview widget keeps a plain
    // pointer to this printer and does not own it.
    const std::unique_ptr<QPrinter> printer = previewPrinter(platform);
    QDialog dialog(window);
    dialog.setObjectName(QStringLiteral("Bekijken"));
    dialog.setWindowTitle(QStringLiteral("Controlelijst bekijken"));
    auto *pages = new QPrintPreviewWidget(printer.get(), &dialog);
    pages->setObjectName(QStringLiteral("Bladzijden"));
    pages->setViewMode(QPrintPreviewWidget::SinglePageView);
    pages->setZoomMode(QPrintPreviewWidget::FitToWidth);

    // A failure while the pages are drawn is thrown again here, outside Qt's code that asked for them.
    std::exception_ptr failure;
    // Once a drawing has failed, later paint requests do nothing, so the first exception is the
    // one reported. The references captured here stay valid because the dialog lives no longer
    // than this function.
    QObject::connect(pages, &QPrintPreviewWidget::paintRequested, &dialog, [&](QPrinter *target) {
        if (failure)
            return;
        try {
            PrintListOn(FromContent(list), target, platform.Clock);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The paint handler runs inside this call, so failure and pageCount() are settled on the lines
    // that follow.
    pages->updatePreview();
    if (failure)
        std::rethrow_exception(failure);

    auto *count = new QLabel(PreviewCountText(list.rows.size(), pages->pageCount()), &dialog);
    count->setObjectName(QStringLiteral("Aantal"));
    auto *previous = new QPushButton(QStringLiteral("Vorige bladzijde"), &dialog);
    previous->setObjectName(QStringLiteral("Vorige"));
    auto *next = new QPushButton(QStringLiteral("Volgende bladzijde"), &dialog);
    next->setObjectName(QStringLiteral("Volgende"));
    // Pages count from 1. Of 3 pages, page 1 enables only "Volgende", page 2 both and page 3 only
    // "Vorige"; a list of one page enables neither. This is also what keeps the two click handlers
    // within the range of pages.
    auto showPageButtons = [=] {
        previous->setEnabled(pages->currentPage() > 1);
        next->setEnabled(pages->currentPage() < pages->pageCount());
    };
    QObject::connect(previous, &QPushButton::clicked, pages, [=] {
        pages->setCurrentPage(pages->currentPage() - 1);
        showPageButtons();
    });
    QObject::connect(next, &QPushButton::clicked, pages, [=] {
        pages->setCurrentPage(pages->currentPage() + 1);
        showPageButtons();
    });
    // Keeps the buttons right when the preview changes by another way than a click on them.
    QObject::connect(pages, &QPrintPreviewWidget::previewChanged, &dialog, showPageButtons);
    showPageButtons();

    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *print = buttons->addButton(QStringLiteral("Afprinten"), QDialogButtonBox::AcceptRole);
    print->setObjectName(QStringLiteral("Afprinten"));
    QPushButton *close = buttons->addButton(QStringLiteral("Sluiten"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("Sluiten"));
    // Enter closes the preview instead of printing, as long as no other button has the focus.
    close->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto *paging = new QHBoxLayout;
    paging->addWidget(previous);
    paging->addWidget(next);
    paging->addStretch();
    paging->addWidget(count);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(pages, 1);
    layout->addLayout(paging);
    layout->addWidget(buttons);
    // A page upright, as large as the screen allows (a laptop's is often 768 pixels high).
    const QSize screen = dialog.screen()->availableGeometry().size();
    // With 1366 by 728 pixels available this gives 700 by 668: the width keeps its maximum, the
    // height gives way.
    dialog.resize(qMin(700, screen.width() - 40), qMin(860, screen.height() - 60));

    // The pages may be drawn again while the dialog is open. A failure then outweighs the answer,
    // so a list that could not be drawn is never returned as one to print.
    const bool printing = dialog.exec() == QDialog::Accepted;
    if (failure)
        std::rethrow_exception(failure);
    return printing;
}
