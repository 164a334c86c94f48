/*
 * Prints short texts with PrintItem and ListPrinter into a PDF and checks position, font and
 * colour in the file that comes out. Most tests pass a lambda to printed(), which runs it on a
 * fresh ListPrinter, ends the document and returns the first page as poppler sees it. Widths are
 * measured inside the lambda, while the printer still has the font of the item, and compared with
 * the boxes found on the page afterwards. Positions and widths are in millimetres, with a small
 * tolerance for rounding.
 */
#include "print/printitem.h"

#include "pdfreader.h"
#include "testsupport.h"

#include <QPrinter>
#include <QtTest>

// PrintItem on a PDF printer, read back with poppler.
class tst_PrintItem : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void alignment_data();
    void alignment();
    void styles_data();
    void styles();
    void colours_data();
    void colours();
    void colourThatIsNoNumber();
    void sameLine();
    void textsWithoutLineEndFollowOn();
    void noPrinter();

private:
    // Prints through work() on a fresh PDF and returns its first page.
    pdfreader::Page printed(const std::function<void(ListPrinter &)> &work);

    // Holds the PDF of the current test or data row and deletes it when replaced.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_PrintItem::init()
{
    // Qt Test calls init() for each data row, so a row can't read the item.pdf of the row before
    // it.
    m_dir = std::make_unique<QTemporaryDir>();
}

pdfreader::Page tst_PrintItem::printed(const std::function<void(ListPrinter &)> &work)
{
    const QString path = m_dir->filePath(QStringLiteral("item.pdf"));
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    const int res = pdf.resolution();
    // Turns the corner of the printable area from pixels into millimetres: 600 pixels at 1200 dpi
    // are 600 * 25.4 / 1200 = 12.7 mm. The reader gets this origin so that its boxes can be
    // compared directly with the positions given to PrintItem.
    const QPointF origin = QPointF(pdf.pageLayout().paintRectPixels(res).topLeft()) * 25.4 / res;
    {
        ListPrinter printer(&pdf);
        work(printer);
        // The document has to be ended before the file is read, and the inner scope also destroys
        // the ListPrinter first, while the QPrinter it points to still exists.
        printer.EndDoc();
    }
    const QList<pdfreader::Page> pages = pdfreader::read(path, origin);
    // An empty page makes a later find() or word count fail in the test itself, where first() on
    // an empty list would be an invalid access.
    return pages.isEmpty() ? pdfreader::Page() : pages.first();
}

void tst_PrintItem::alignment_data()
{
    QTest::addColumn<int>("align");
    QTest::addColumn<float>("xpos");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expectedLeft"); // in units of the text's width w: left = a + b * w
    QTest::addColumn<double>("widthFactor");
    QTest::newRow("left at 100") << 0 << 100.f << "Duif 1234567" << 100.0 << 0.0;
    // For a text 24 mm wide, right alignment puts the left edge at 100 - 24 = 76, and centring
    // puts it at 100 - 12 = 88.
    QTest::newRow("right at 100") << 1 << 100.f << "Duif 1234567" << 100.0 << -1.0;
    QTest::newRow("centred on 100") << 2 << 100.f << "Duif 1234567" << 100.0 << -0.5;
    QTest::newRow("right at 20, short") << 1 << 20.f << "Ring" << 20.0 << -1.0;
    // With an alignment outside 0 to 2 the given xpos is ignored and the text starts at 0.
    QTest::newRow("align 3 prints at 0") << 3 << 100.f << "Links" << 0.0 << 0.0;
    QTest::newRow("align -1 prints at 0") << -1 << 100.f << "Links" << 0.0 << 0.0;
}

void tst_PrintItem::alignment()
{
    QFETCH(int, align);
    QFETCH(float, xpos);
    QFETCH(QString, text);
    QFETCH(double, expectedLeft);
    QFETCH(double, widthFactor);
    double width = 0;
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        PrintItem(p, xpos, 40, text, false, false, false, 10, QStringLiteral("Arial"), Align(align), 0);
        // Must follow PrintItem, because TextWidth measures in the font that PrintItem has just
        // set.
        width = p.TextWidth(text);
    });
    const QRectF box = page.find(text);
    QVERIFY2(box.isValid(), qPrintable(text));
    // With a width near 0 the left, right and centred positions would coincide and the next check
    // would prove nothing.
    QVERIFY(width > 5);
    QVERIFY2(qAbs(box.left() - (expectedLeft + widthFactor * width)) < 0.25,
             qPrintable(QStringLiteral("left %1, width %2").arg(box.left()).arg(width)));
    QVERIFY2(qAbs(box.width() - width) < 0.25,
             qPrintable(QStringLiteral("%1 %2").arg(box.width()).arg(width)));
    QVERIFY2(qAbs(box.top() - 40) < 0.5, qPrintable(QString::number(box.top())));
}

void tst_PrintItem::styles_data()
{
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("fontName");
    // The items ask for Arial, and the test expects Liberation Sans in its place, so that font has
    // to be installed where the test runs.
    QTest::newRow("regular") << false << false << "LiberationSans";
    QTest::newRow("bold") << true << false << "LiberationSans-Bold";
    QTest::newRow("italic") << false << true << "LiberationSans-Italic";
    QTest::newRow("bold italic") << true << true << "LiberationSans-BoldItalic";
}

void tst_PrintItem::styles()
{
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, fontName);
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        PrintItem(p, 30, 30, QStringLiteral("Stijl"), false, bold, italic, 12, QStringLiteral("Arial"),
                  Align::Left, 0);
    });
    QCOMPARE(page.words.size(), 1);
    // Compares only the end, because a PDF puts a tag such as "ABCDEF+" before the name of a
    // subset font. A bold font still fails the regular row, as its name ends in "-Bold".
    QVERIFY2(page.words[0].font.endsWith(fontName), qPrintable(page.words[0].font));
}

void tst_PrintItem::colours_data()
{
    QTest::addColumn<QVariant>("kleur");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("not given") << QVariant() << QColor(Qt::black);
    QTest::newRow("0") << QVariant(0) << QColor(Qt::black);
    // Red is the lowest byte of the number and blue the third: 255 is 0x0000FF and gives red,
    // 16711680 is 0xFF0000 and gives blue.
    QTest::newRow("255 is red") << QVariant(255) << QColor(Qt::red);
    QTest::newRow("text of a number") << QVariant(QStringLiteral("16711680")) << QColor(Qt::blue);
}

void tst_PrintItem::colours()
{
    QFETCH(QVariant, kleur);
    QFETCH(QColor, expected);
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        // An invalid QVariant stands for a call without a colour, which is passed as nullopt and
        // must print black. The large bold letters have strokes wide enough to leave pixels that
        // are not blended with the paper at 100 dpi.
        PrintItem(p, 30, 30, QStringLiteral("MMMMMMMM"), false, true, false, 28, QStringLiteral("Arial"),
                  Align::Left, 0, kleur.isValid() ? std::optional(kleur) : std::nullopt);
    });
    QCOMPARE(page.words.size(), 1);
    const double dpi = 100;
    const QImage image = page.render(dpi);
    // the darkest pixel of the text is the text's colour
    QColor darkest(Qt::white);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blending with white only raises the lightness: pure red has 127, half red about 191.
            // The lowest value therefore belongs to the unblended colour, and a page without text
            // stays white and fails.
            if (c.lightness() < darkest.lightness())
                darkest = c;
        }
    }
    QCOMPARE(darkest.rgb(), expected.rgb());
}

void tst_PrintItem::colourThatIsNoNumber()
{
    double width = 0;
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        PrintItem(p, 30, 30, QStringLiteral("zichtbaar"), false, false, false, 10, QStringLiteral("Arial"),
                  Align::Left, 0);
        // "rood" can't be read as a number, so this item prints nothing and raises no error, but
        // the font set before the colour stays in force.
        PrintItem(p, 30, 60, QStringLiteral("verdwenen"), false, false, false, 30, QStringLiteral("Arial"),
                  Align::Left, 0, QVariant(QStringLiteral("rood")));
        width = p.TextWidth(QStringLiteral("verdwenen")); // in mm, in the abandoned item's 30 points
    });
    QVERIFY(page.contains(QStringLiteral("zichtbaar")));
    QVERIFY(!page.contains(QStringLiteral("verdwenen")));
    const double tenPointWidth = page.find(QStringLiteral("zichtbaar")).width();
    // Both words have nine letters, so at equal size their widths are close. Only the change from
    // 10 to 30 points brings the second above 2.5 times the first.
    QVERIFY2(width > 2.5 * tenPointWidth, qPrintable(QString::number(width)));
}

void tst_PrintItem::sameLine()
{
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        PrintItem(p, 30, 50, QStringLiteral("links"), false, false, false, 10, QStringLiteral("Arial"),
                  Align::Left, 0);
        PrintItem(p, 90, 50, QStringLiteral("rechts"), false, false, false, 10, QStringLiteral("Arial"),
                  Align::Left, 0);
    });
    const QRectF left = page.find(QStringLiteral("links")), right = page.find(QStringLiteral("rechts"));
    QVERIFY(left.isValid() && right.isValid());
    // Two separate calls with the same height must share a line exactly, hence a tolerance far
    // tighter than for the positions across the page.
    QVERIFY(qAbs(left.top() - right.top()) < 0.01);
    QVERIFY(qAbs(right.left() - 90) < 0.25);
}

// A text printed without a line end leaves the position after itself, measured in its own font,
// whatever font and unit are set before the position is used.
void tst_PrintItem::textsWithoutLineEndFollowOn()
{
    const QString firstText = QStringLiteral("Eerste woorden ");
    double regular = 0, bold = 0, afterFirst = 0;
    const pdfreader::Page page = printed([&](ListPrinter &p) {
        p.SetUnit(ListPrinter::Unit::Millimetres);
        p.SetFontName(QStringLiteral("Arial"));
        // Taken before bold is set, since this is the width by which Print has to advance. The
        // space at the end of the text counts too.
        regular = p.TextWidth(firstText);
        p.SetCurrentX(30);
        p.SetCurrentY(60);
        p.Print(firstText, false);
        p.SetBold(true);
        bold = p.TextWidth(firstText);
        // Switching to twips and back converts the position twice and must not shift it.
        p.SetUnit(ListPrinter::Unit::Twips);
        p.SetUnit(ListPrinter::Unit::Millimetres);
        afterFirst = p.CurrentX();
        p.Print(QStringLiteral("Vervolg"), false);
    });
    // Proves that the two fonts differ by more than the tolerance below. Otherwise a position
    // advanced by the bold width could pass as well.
    QVERIFY2(qAbs(bold - regular) > 0.5, qPrintable(QStringLiteral("%1 %2").arg(bold).arg(regular)));
    // With a regular width of 25 mm the position must be 30 + 25 = 55, although bold is set by the
    // time it is read.
    QVERIFY2(qAbs(afterFirst - (30 + regular)) < 0.01, qPrintable(QString::number(afterFirst)));
    const QRectF next = page.find(QStringLiteral("Vervolg"));
    QVERIFY(next.isValid());
    QVERIFY2(qAbs(next.left() - afterFirst) < 0.25, qPrintable(QString::number(next.left() - afterFirst)));
}

void tst_PrintItem::noPrinter()
{
    // Without a printer, PrintItem does nothing and starts no job, whatever its options. Asking
    // for a measure of the paper can't be answered that way and throws PrintError.
    ListPrinter printer(nullptr);
    PrintItem(printer, 30, 30, QStringLiteral("niets"), false, false, false, 10, QStringLiteral("Arial"),
              Align::Left, 0);
    PrintItem(printer, 30, 30, QStringLiteral("niets"), true, true, true, 10, QStringLiteral("Arial"),
              Align::Right, 1, QVariant(0));
    QVERIFY(!printer.JobStarted());
    QVERIFY_THROWS_EXCEPTION(PrintError, printer.PrintableWidth());
}

QTEST_MAIN(tst_PrintItem)
#include "tst_printitem.moc"
