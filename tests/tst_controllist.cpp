/*
 * Checks the control list on its way from stored records to printed pages, a PDF and a CSV file.
 * Each test gets a new folder and a store whose clock starts at 21/12/2004 08:00:00 and moves a
 * second per call, so the expected times are fixed. Records saved through the store come back from
 * ReadControlList as a ControlListContent; PrintControlList sends that to a RecordingDevice, and
 * the recorded calls are compared with the positions of PlanListPage. Some tests fill the content
 * by hand, which keeps the store out of them, and others go through a real QPrinter.
 */
#include "print/controlcsv.h"
#include "print/controllist.h"
#include "print/outputfile.h"
#include "print/pageplan.h"

#include "codes/ringforms.h"
#include "store/controlstore.h"
#include "testsupport.h"
#ifdef TESSARO_HAVE_POPPLER
#include "pdfreader.h"
#endif

#include <QPrinter>
#include <QtTest>
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Records what the list asks of the printer, on a page of a chosen size.
class RecordingDevice : public ListDevice
{
public:
    // One flat record for the three kinds of call, so that a single list keeps their order. Only
    // an item fills the fields after kind.
    struct Call
    {
        QString kind; // "item", "page" or "end"
        float x = 0, y = 0;
        QString text;
        bool bold = false;
        int align = 0;
    };

    // The job starts with the first item, not before, so the code under test can learn whether
    // there is a printer only after sending something.
    void Item(float x, float y, const QString &text, bool bold, Align align) override
    {
        started = started || canStart;
        calls.append({QStringLiteral("item"), x, y, text, bold, int(align)});
    }
    bool JobStarted() const override { return started; }
    double PrintableWidth() override { return width; }
    double PrintableHeight() override { return height; }
    void NewPage() override
    {
        calls.append({QStringLiteral("page")});
        // Both flags must fall: with canStart left true, the next Item() would start the job again
        // and the abort would go unnoticed.
        if (abortsAtNewPage)
            started = canStart = false;
    }
    void EndDoc() override { calls.append({QStringLiteral("end")}); }

    // The items of one page (1-based), in the order printed.
    QList<Call> page(int number) const
    {
        QList<Call> items;
        // A break only separates pages and no call opens the first one, so items before any break
        // belong to page 1.
        int current = 1;
        for (const Call &c : calls) {
            if (c.kind == QLatin1String("page"))
                ++current;
            else if (c.kind == QLatin1String("item") && current == number)
                items << c;
        }
        return items;
    }
    int pages() const
    {
        // One more than the breaks, so a device that got no call at all also reports 1; a test for
        // an empty list has to look at calls.
        return 1 + int(std::count_if(calls.begin(), calls.end(),
                                     [](const Call &c) { return c.kind == QLatin1String("page"); }));
    }

    QList<Call> calls;
    // Millimetres: an A4 sheet of 210 by 297 less a margin of 10 on each side. A test that needs
    // another page sets these before it prints.
    double width = 190, height = 277;
    bool canStart = true;
    bool abortsAtNewPage = false; // the printer drops the job, as when its queue is cancelled
    bool started = false;
};

} // namespace

// QtTest runs only the private slots, so the overload content(input) further down is a plain
// helper although it shares its name with a test.
class tst_ControlList : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void content_data();
    void content();
    void contentOnlyPlaced();
    void header_data();
    void header();
    void pagePlan_data();
    void pagePlan();
    void pageBreaks_data();
    void pageBreaks();
    void formats_data();
    void formats();
    void blankValuesPrintASpace();
    void nothingToPrint_data();
    void nothingToPrint();
    void noPrinter();
    void printerAbortsHalfWay();
    void realPdf();
    void pdfName();
    void pdfHeldOpenElsewhere();
    void csvValues_data();
    void csvValues();
    void csvWhole();
    void csvWrittenWholeOrNotAtAll();

private:
    // The controls get consecutive ring codes from 10000000 and consecutive seconds. A second call
    // begins at the same codes again, so it should name another club, as header() does.
    void addControls(int count, const QString &club = QStringLiteral("12"));
    // What the list of input shows, and the items each of its pages begins with: the title, the page number,
    // the header lines, the printed-at line and the column titles.
    ControlListContent content(const ControlListInput &input) { return ReadControlList(*m_store, input); }
    static qsizetype headerItems(const ControlListContent &list)
    {
        // The 3 are the title, the page number and the printed-at line. With one header line and
        // three column titles that makes 7, so the first record's code is item 7, counted from 0.
        return 3 + list.headerLines.size() + list.columnTitles.size();
    }
    // The print time is fixed at 22/12/2026 10:05:09, far from the store's 2004 clock, so a mix-up
    // of the two times would show in the printed-at line.
    ListOutcome run(const ControlListInput &input, ListDevice &device)
    {
        return PrintControlList(*m_store, input, device,
                                [] { return QDateTime(QDate(2026, 12, 22), QTime(10, 5, 9)); });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ControlStore> m_store;
    QDateTime m_now;
};

void tst_ControlList::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_store.reset();
    // Set before the store is made, as its clock reads this member. The clock steps first and then
    // answers, so the first control saved is stamped 08:00:01.
    m_now = QDateTime(QDate(2004, 12, 21), QTime(8, 0));
    m_store = std::make_unique<ControlStore>([this] {
        m_now = m_now.addSecs(1);
        return m_now;
    });
    m_store->OpenControlDatabase(m_dir->path());
}

void tst_ControlList::addControls(int count, const QString &club)
{
    ClubSet set = m_store->OpenClubControls(club);
    for (int i = 0; i < count; ++i) {
        // Eight hexadecimal digits in capitals: i = 0 gives 10000000 and i = 10 gives 1000000A.
        // The leading 1 is what realPdf() recognises the codes by.
        const QString code = QStringLiteral("%1").arg(0x10000000 + i, 8, 16).toUpper();
        // The T and P texts are not real conversions, only values that differ per control. Tests
        // that check the forms save through ControlOf() instead.
        m_store->SaveControl(set, {.chipring = code,
                                   .tauris = QStringLiteral("T") + code,
                                   .tipes = QStringLiteral("P") + code,
                                   .club = club});
    }
}

void tst_ControlList::content_data()
{
    QTest::addColumn<bool>("clubOnly");
    QTest::addColumn<QString>("clubText");
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("headerLines");
    QTest::addColumn<QList<QStringList>>("rows");
    const QStringList club12{"Club : 12 ", "Controle van : 21/12/2004 "};
    // The club text 12 must have no effect while clubOnly is false: the record with a blank club
    // is listed too and there is no club line. The rows stand by code, while their seconds 2, 3, 1
    // still tell the order of saving.
    QTest::newRow("all clubs, ASCII") << false << "12" << 0 << QStringList{"Controle van : 21/12/2004 "}
                                      << QList<QStringList>{{"0123ABCD", "12", "21/12/2004 08:00:02"},
                                                            {"12345678", "", "21/12/2004 08:00:03"},
                                                            {"FFFFFFFF", "12", "21/12/2004 08:00:01"}};
    // The spaces around 12 have to go both for finding the records and for the header, which reads
    // "Club : 12 ".
    QTest::newRow("one club with spaces around it, Tauris")
        << true << "  12 " << 1 << club12
        << QList<QStringList>{{TaurisForm("0123ABCD"), "12", "21/12/2004 08:00:02"},
                              {TaurisForm("FFFFFFFF"), "12", "21/12/2004 08:00:01"}};
    // An empty club text selects the records saved under a club of one space. The header shows
    // that club as a space, hence three spaces after the colon, while the row itself holds an
    // empty text.
    QTest::newRow("a blank club, Tipes")
        << true << "" << 2 << QStringList{"Club :   ", "Controle van : 21/12/2004 "}
        << QList<QStringList>{{TipesForm("12345678"), "", "21/12/2004 08:00:03"}};
}

void tst_ControlList::content()
{
    QFETCH(bool, clubOnly);
    QFETCH(QString, clubText);
    QFETCH(int, format);
    QFETCH(QStringList, headerLines);
    QFETCH(QList<QStringList>, rows);
    // The first pair is written out because the type of the braced list is deduced from it. The
    // codes are saved out of order, so the sorted rows expected cannot come from the order of
    // saving.
    for (const auto &[code, club] : {std::pair{"FFFFFFFF", "12"}, {"0123ABCD", "12"}, {"12345678", " "}}) {
        ClubSet set = m_store->OpenClubControls(QString::fromLatin1(club));
        const QString c = QString::fromLatin1(code);
        m_store->SaveControl(set, ControlOf(c, QString::fromLatin1(club)));
    }
    const ControlListContent list =
        ReadControlList(*m_store, {QStringLiteral("21/12/2004"), clubOnly, clubText, CodeFormat(format)});
    // The number in the title counts the records listed, not those stored: of the three saved here
    // it is 3, 2 or 1, depending on the row.
    QCOMPARE(list.title, QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(rows.size()));
    QCOMPARE(list.headerLines, headerLines);
    QCOMPARE(list.formatName, QLatin1String(CodeForms.at(format).name));
    // An hour, minute and second below ten show that each is written with two digits.
    QCOMPARE(list.PrintedAtLine(QDateTime(QDate(2026, 12, 22), QTime(7, 5, 9))),
             QStringLiteral("Afgedrukt op : 22/12/2026 - 07:05:09  Formaat ") + list.formatName);
    QCOMPARE(list.columnTitles, (QStringList{QStringLiteral("Elec. ring"), QStringLiteral("Club / Opmerking"),
                                             QStringLiteral("Controle tijdstip")}));
    QCOMPARE(list.rows, rows);
}

void tst_ControlList::contentOnlyPlaced()
{
    // A content that no store gave: the pages show exactly its texts, in their places.
    ControlListContent list;
    list.title = QStringLiteral("titel");
    list.headerLines = {QStringLiteral("eerste"), QStringLiteral("tweede"), QStringLiteral("derde")};
    list.formatName = QStringLiteral("Proef");
    list.columnTitles = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // The empty club is expected on the page as a single space, so a record still takes three
    // items.
    list.rows = {{QStringLiteral("r1"), QString(), QStringLiteral("t1")}};
    RecordingDevice device;
    QCOMPARE(PrintControlList(list, device, [] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); }),
             ListOutcome::Printed);
    QStringList texts;
    QList<float> ys;
    for (const RecordingDevice::Call &c : device.page(1)) {
        texts << c.text;
        ys << c.y;
    }
    QCOMPARE(texts, (QStringList{"titel", "Powered by Kantelo, Pagina : 1", "eerste", "tweede", "derde",
                                 "Afgedrukt op : 02/01/2026 - 03:04:05  Formaat Proef", "a", "b", "c", "r1",
                                 " ", "t1"}));
    const ListPagePlan plan = PlanListPage(3, device.height);
    QCOMPARE(ys, (QList<float>{plan.TitleY, plan.TitleY, plan.HeaderLineY(0), plan.HeaderLineY(1),
                               plan.HeaderLineY(2), plan.printedAtY, plan.columnTitlesY, plan.columnTitlesY,
                               plan.columnTitlesY, plan.firstRowY, plan.firstRowY, plan.firstRowY}));
    // Without rows the outcome is Empty and the device is not touched: no title, no page and no
    // end of job.
    list.rows.clear();
    RecordingDevice none;
    QCOMPARE(PrintControlList(list, none, [] { return QDateTime(); }), ListOutcome::Empty);
    QVERIFY(none.calls.isEmpty());
}

void tst_ControlList::header_data()
{
    QTest::addColumn<bool>("clubOnly");
    QTest::addColumn<QString>("clubText");
    QTest::addColumn<QString>("clubLine"); // empty: none
    QTest::newRow("all clubs") << false << "12"
                               << "";
    QTest::newRow("one club") << true << " 12 "
                              << "Club : 12 ";
    QTest::newRow("blank club") << true << ""
                                << "Club :   ";
}

void tst_ControlList::header()
{
    QFETCH(bool, clubOnly);
    QFETCH(QString, clubText);
    QFETCH(QString, clubLine);
    addControls(2, QStringLiteral("12"));
    addControls(1, QStringLiteral(" "));
    RecordingDevice device;
    const ControlListInput input{QStringLiteral("21/12/2004"), clubOnly, clubText, CodeFormat::Ascii};
    QCOMPARE(run(input, device), ListOutcome::Printed);
    const QStringList headerLines = content(input).headerLines;
    const ListPagePlan plan = PlanListPage(headerLines.size(), device.height);
    // For all clubs the clubLine is empty, and this then also requires that the header holds no
    // empty line.
    QCOMPARE(headerLines.contains(clubLine), !clubLine.isEmpty());
    QCOMPARE(headerLines.filter(QStringLiteral("Club :")).size(), clubLine.isEmpty() ? 0 : 1);

    // Of the three records one has a blank club and two have club 12. The text is tested first,
    // which works because the row for all clubs carries the text 12 and so falls through to 3.
    const int rows = clubText == QLatin1String("") ? 1 : clubOnly ? 2 : 3;
    struct Expected
    {
        float x, y;
        QString text;
        bool bold;
        int align;
    };
    // The page number is anchored at its right end, 20 mm from the edge: 190 - 20 = 170. That is
    // why its align is 1 where the other items have 0.
    QList<Expected> expected = {
        {30, plan.TitleY, QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(rows), true, 0},
        {170, plan.TitleY, QStringLiteral("Powered by Kantelo, Pagina : 1"), false, 1},
    };
    for (qsizetype i = 0; i < headerLines.size(); ++i)
        expected.append({30, plan.HeaderLineY(i), headerLines[i], false, 0});
    expected.append({30, plan.printedAtY,
                     QStringLiteral("Afgedrukt op : 22/12/2026 - 10:05:09  Formaat ASCII"), false, 0});
    expected.append({30, plan.columnTitlesY, QStringLiteral("Elec. ring"), true, 0});
    // Titles and values are sent in the content's order of ring, club, time, but the time is
    // placed between the other two, so x runs 30, 90, 50.
    expected.append({90, plan.columnTitlesY, QStringLiteral("Club / Opmerking"), true, 0});
    expected.append({50, plan.columnTitlesY, QStringLiteral("Controle tijdstip"), true, 0});

    const QList<RecordingDevice::Call> items = device.page(1);
    // Three items per record. For all clubs there is one header line, so 7 items come before the 3
    // records and the page holds 7 + 9 = 16.
    QCOMPARE(items.size(), expected.size() + 3 * rows);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(items[i].text, expected[i].text);
        QCOMPARE(items[i].x, expected[i].x);
        QCOMPARE(items[i].y, expected[i].y);
        QCOMPARE(items[i].bold, expected[i].bold);
        QCOMPARE(items[i].align, expected[i].align);
    }
    // the first record: code at 30, club at 90, time at 50, on one line below the headings
    const qsizetype first = expected.size();
    QCOMPARE(items[first].x, 30.f);
    QCOMPARE(items[first + 1].x, 90.f);
    QCOMPARE(items[first + 2].x, 50.f);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items[first + i].y, plan.firstRowY);
        QVERIFY(!items[first + i].bold);
    }
    QCOMPARE(device.calls.last().kind, QStringLiteral("end"));
}

void tst_ControlList::pagePlan_data()
{
    QTest::addColumn<int>("headerLines");
    QTest::addColumn<double>("height");
    // 101.9 and 102.0 lie a tenth of a millimetre apart and 60 leaves hardly any room, so the plan
    // is tried with both fine and extreme heights.
    for (int lines : {0, 1, 2, 5})
        for (double height : {60.0, 101.9, 102.0, 277.0, 400.0})
            QTest::addRow("%d header lines, %.1f mm", lines, height) << lines << height;
}

// The plan's lines follow each other from the top, a line apart or more, and as many rows fit as end above
// the bottom margin of 10 mm: one more would not.
void tst_ControlList::pagePlan()
{
    QFETCH(int, headerLines);
    QFETCH(double, height);
    const ListPagePlan plan = PlanListPage(headerLines, height);
    QCOMPARE(plan.TitleY, 10.f);
    QVERIFY(plan.lineStep >= 5);
    // The expected order from top to bottom. With no header lines the printed-at line follows the
    // title directly.
    QList<float> ys{plan.TitleY};
    for (int i = 0; i < headerLines; ++i)
        ys << plan.HeaderLineY(i);
    ys << plan.printedAtY << plan.columnTitlesY << plan.firstRowY;
    for (qsizetype i = 1; i < ys.size(); ++i)
        QVERIFY2(ys[i] - ys[i - 1] >= plan.lineStep, qPrintable(QString::number(i)));
    QCOMPARE(plan.RowY(1) - plan.RowY(0), plan.lineStep);
    // At least one row even where none fits, since with zero a page would take no record and the
    // list could not get on.
    QVERIFY(plan.rowsPerPage >= 1);
    // Together with the next check this fixes rowsPerPage from both sides. The exception is needed
    // for 60 mm and 5 header lines: the first row is 8 steps of 5 mm or more below 10, so at 50 or
    // lower, and the limit is 60 - 10 = 50.
    QVERIFY(double(plan.RowY(plan.rowsPerPage - 1)) <= height - 10 || plan.rowsPerPage == 1);
    QVERIFY(double(plan.RowY(plan.rowsPerPage)) > height - 10);
}

void tst_ControlList::pageBreaks_data()
{
    // The records of a list as whole pages of the plan and the rows left over.
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("wholePages");
    // A negative value is a code, since the rows of a page are not known here: -1 stands for a
    // page less one and -2 for half a page. pageBreaks() turns them into numbers.
    QTest::addColumn<int>("more");
    QTest::newRow("102 mm, a page less one") << 102.0 << 0 << -1;
    QTest::newRow("102 mm, a page: a last page of only the header") << 102.0 << 1 << 0;
    QTest::newRow("102 mm, a page and one") << 102.0 << 1 << 1;
    QTest::newRow("102 mm, two pages and four") << 102.0 << 2 << 4;
    QTest::newRow("101.9 mm, a page and two") << 101.9 << 1 << 2;
    QTest::newRow("A4 with margins, two pages and a half") << 277.0 << 2 << -2;
}

void tst_ControlList::pageBreaks()
{
    QFETCH(double, height);
    QFETCH(int, wholePages);
    QFETCH(int, more);
    const ControlListInput input{QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii};
    const ControlListContent list = content(input); // its header lines, before there is a row
    const ListPagePlan plan = PlanListPage(list.headerLines.size(), height);
    // The row with two pages and four relies on this: with four rows a page or fewer, those four
    // would fill a further page and perPage would be wrong.
    QVERIFY(plan.rowsPerPage > 4);
    if (more == -2)
        more = plan.rowsPerPage / 2;
    else if (more == -1)
        more = plan.rowsPerPage - 1;
    // If a page held 12 rows, two pages and four would make 2 * 12 + 4 = 28 records, expected as
    // 12, 12 and 4.
    const int records = wholePages * plan.rowsPerPage + more;
    QList<int> perPage(wholePages, plan.rowsPerPage);
    // Tested after the codes are resolved. Records that exactly fill a page still get a next page
    // with 0 rows, so perPage ends in 0 there; a list shorter than one page has a single entry.
    if (more > 0 || wholePages > 0)
        perPage << more;
    addControls(records);
    RecordingDevice device;
    device.height = height;
    QCOMPARE(run(input, device), ListOutcome::Printed);
    QCOMPARE(device.pages(), perPage.size());
    const qsizetype first = headerItems(list);
    for (int p = 1; p <= device.pages(); ++p) {
        const QList<RecordingDevice::Call> items = device.page(p);
        QCOMPARE(items.size(), first + 3 * perPage[p - 1]);
        QCOMPARE(items[1].text, QStringLiteral("Powered by Kantelo, Pagina : %1").arg(p));
        // The title on every page gives the total of the list, not the rows of that page.
        QCOMPARE(items[0].text, QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(records));
        // A last page without rows ends at the column titles, so items[first] would lie past the
        // end of the list.
        if (perPage[p - 1] > 0) {
            QCOMPARE(items[first].y, plan.firstRowY);
            QCOMPARE(items.last().y, plan.RowY(perPage[p - 1] - 1));
            QVERIFY(items.last().y <= float(height - 10));
        }
    }
}

// The codes are written out instead of computed with TaurisForm() and TipesForm() as in
// content_data(), so a change in a conversion shows here even if both sides of that test change
// together.
void tst_ControlList::formats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("ASCII") << 0 << "  Formaat ASCII" << QStringList{"0123ABCD", "12345678", "FFFFFFFF"};
    QTest::newRow("Tauris") << 1 << "  Formaat Tauris" << QStringList{"084C5D3B", "84C2A6E1", "FFFFFFFF"};
    QTest::newRow("Tipes") << 2 << "  Formaat Tipes" << QStringList{"2B0D6F41", "381A92F4", "C6C6C6C6"};
}

void tst_ControlList::formats()
{
    QFETCH(int, format);
    QFETCH(QString, suffix);
    QFETCH(QStringList, codes);
    ClubSet set = m_store->OpenClubControls(QStringLiteral("9"));
    // Saved in the reverse of the expected order.
    for (const char *code : {"FFFFFFFF", "12345678", "0123ABCD"}) {
        const QString c = QString::fromLatin1(code);
        m_store->SaveControl(set, ControlOf(c, QStringLiteral("9")));
    }
    RecordingDevice device;
    QCOMPARE(run({QStringLiteral("21/12/2004"), false, QString(), CodeFormat(format)}, device),
             ListOutcome::Printed);
    const ControlListContent list =
        content({QStringLiteral("21/12/2004"), false, QString(), CodeFormat(format)});
    const QList<RecordingDevice::Call> items = device.page(1);
    // The printed-at line comes after the title, the page number and the header lines: with one
    // header line it is item 3, counted from 0.
    QVERIFY(items[2 + list.headerLines.size()].text.endsWith(suffix));
    QStringList printed;
    // A record takes three items with its code first, so steps of three pick out the codes alone.
    for (qsizetype i = headerItems(list); i < items.size(); i += 3)
        printed << items[i].text;
    QCOMPARE(printed, codes);
}

void tst_ControlList::blankValuesPrintASpace()
{
    {
        // A connection of its own, beside the store, puts NULL and empty texts straight into the
        // table. It ends with the block, before removeDatabase() takes the name away.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(m_dir->filePath(QStringLiteral("Controle.mdb")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO controle (chipring, club, datum) VALUES ('AAAAAAAA', '', NULL)")));
        QVERIFY(q.exec(
            QStringLiteral("INSERT INTO controle (chipring, club, datum) VALUES ('BBBBBBBB', NULL, '')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    RecordingDevice device;
    // This group gathers the records without a time: the one with NULL and the one with an empty
    // text both have to come out.
    const ControlListInput input{QStringLiteral("00-00-00"), false, QString(), CodeFormat::Ascii};
    QCOMPARE(run(input, device), ListOutcome::Printed);
    const QList<RecordingDevice::Call> items = device.page(1);
    const qsizetype first = headerItems(content(input));
    QCOMPARE(items.size(), first + 6);
    QCOMPARE(items[first].text, QStringLiteral("AAAAAAAA"));
    // Items 0 and 3 are the two codes; 1 and 2 are club and time of the first record, 4 and 5
    // those of the second.
    for (qsizetype i : {1, 2, 4, 5})
        QCOMPARE(items[first + i].text, QStringLiteral(" "));
}

void tst_ControlList::nothingToPrint_data()
{
    QTest::addColumn<QString>("dateGroup");
    QTest::addColumn<bool>("clubOnly");
    QTest::newRow("Leeg") << "Leeg" << false;
    QTest::newRow("another group") << "22/12/2004" << false;
    QTest::newRow("another club") << "21/12/2004" << true;
    // The group has to be compared as one value. Were its text read as part of the statement, the
    // condition '1'='1' would select records and the outcome would not be Empty.
    QTest::newRow("statement text") << "21/12/2004' OR '1'='1" << false;
}

void tst_ControlList::nothingToPrint()
{
    QFETCH(QString, dateGroup);
    QFETCH(bool, clubOnly);
    addControls(3, QStringLiteral("12"));
    RecordingDevice device;
    // Club 13 counts only in the row with clubOnly true. That row asks for the day that does have
    // three records, so the club alone must empty the list.
    QCOMPARE(run({dateGroup, clubOnly, QStringLiteral("13"), CodeFormat::Ascii}, device), ListOutcome::Empty);
    QVERIFY(device.calls.isEmpty());
}

void tst_ControlList::noPrinter()
{
    // Records are needed, because a list without any ends as Empty before an item is sent, and the
    // printer would not be tried.
    addControls(3);
    RecordingDevice device;
    device.canStart = false;
    QCOMPARE(run({QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii}, device),
             ListOutcome::NoPrinter);
    // Items may have been sent, as that is how the job is tried, but no new page and no end of job
    // may follow.
    QVERIFY(std::none_of(device.calls.begin(), device.calls.end(),
                         [](const RecordingDevice::Call &c) { return c.kind != QLatin1String("item"); }));

    ListPrinter none(nullptr);
    PrinterListDevice real(none);
    QCOMPARE(run({QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii}, real),
             ListOutcome::NoPrinter);

    // a printer that is there but cannot start the job
    QPrinter broken(QPrinter::HighResolution);
    broken.setOutputFormat(QPrinter::PdfFormat);
    // The folder geen-map is not made, so the file cannot be created and the job cannot begin.
    broken.setOutputFileName(m_dir->filePath(QStringLiteral("geen-map/lijst.pdf")));
    ListPrinter refusing(&broken);
    PrinterListDevice refusingDevice(refusing);
    QCOMPARE(run({QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii}, refusingDevice),
             ListOutcome::NoPrinter);
    QVERIFY(!refusing.JobStarted());
}

void tst_ControlList::printerAbortsHalfWay()
{
    // Enough for a page break: with one header line the first row lies at 30 mm or lower, and up
    // to 267 mm in steps of at least 5 no more than 48 rows fit.
    addControls(80);
    RecordingDevice device;
    device.abortsAtNewPage = true;
    // What the user reads is the failure's main text: it must be the printer's Dutch cause.
    try {
        run({QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii}, device);
        QFAIL("an aborted job was taken for a printed list");
    } catch (const Failure &failure) {
        QVERIFY2(failure.message().startsWith(QStringLiteral("De printer heeft de afdruk afgebroken.")),
                 qPrintable(failure.message()));
        QVERIFY(failure.message().contains(QStringLiteral("Afprinten")));
    }
    // An aborted job must not be closed as if it were complete.
    QVERIFY(std::none_of(device.calls.begin(), device.calls.end(),
                         [](const RecordingDevice::Call &c) { return c.kind == QLatin1String("end"); }));
}

void tst_ControlList::realPdf()
{
#ifndef TESSARO_HAVE_POPPLER
    QSKIP("reading a PDF back needs poppler, which this platform's build does not have");
#else
    addControls(60, QStringLiteral("De Zwaluw"));
    const QString path = m_dir->filePath(QStringLiteral("lijst.pdf"));
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    const int res = pdf.resolution();
    const QRect paint = pdf.pageLayout().paintRectPixels(res);
    // Pixels to millimetres: a resolution's worth of pixels is one inch, 25.4 mm. The reader is
    // given the corner of the printable area, so the boxes it finds can be compared with the
    // positions the list prints at.
    const QPointF origin = QPointF(paint.topLeft()) * 25.4 / res;
    const double width = paint.width() * 25.4 / res;
    {
        // The printer objects end with this block, before the file is read back.
        ListPrinter printer(&pdf);
        PrinterListDevice device(printer);
        QCOMPARE(
            run({QStringLiteral("21/12/2004"), true, QStringLiteral("De Zwaluw"), CodeFormat::Ascii}, device),
            ListOutcome::Printed);
    }
    // The plan needs the same two inputs as the printing had: the number of header lines for this
    // club and the printable height in millimetres.
    const ListPagePlan plan = PlanListPage(
        content({QStringLiteral("21/12/2004"), true, QStringLiteral("De Zwaluw"), CodeFormat::Ascii})
            .headerLines.size(),
        paint.height() * 25.4 / res);
    const QList<pdfreader::Page> pages = pdfreader::read(path, origin);
    QVERIFY(pages.size() >= 2);
    const pdfreader::Page &page = pages[0];
    const QRectF title = page.find(QStringLiteral("Controlelijst, aantal duiven op de lijst : 60"));
    QVERIFY(title.isValid());
    // The tolerances, 0.25 mm across and 0.5 mm down, allow for the box of a printed text not
    // beginning exactly at the point asked for.
    QVERIFY2(qAbs(title.left() - 30) < 0.25 && qAbs(title.top() - plan.TitleY) < 0.5,
             qPrintable(QString::number(title.left())));
    const QRectF number = page.find(QStringLiteral("Powered by Kantelo, Pagina : 1"));
    QVERIFY(number.isValid());
    // The right end is checked, not the left, because this text is aligned to the right and its
    // left end moves with its length.
    QVERIFY2(qAbs(number.right() - (width - 20)) < 0.25, qPrintable(QString::number(number.right())));
    QVERIFY(qAbs(page.find(QStringLiteral("Club : De Zwaluw")).top() - plan.HeaderLineY(0)) < 0.5);
    QVERIFY(qAbs(page.find(QStringLiteral("Controle van : 21/12/2004")).top() - plan.HeaderLineY(1)) < 0.5);
    QVERIFY(qAbs(page.find(QStringLiteral("Elec. ring")).top() - plan.columnTitlesY) < 0.5);
    QVERIFY(qAbs(page.find(QStringLiteral("Elec. ring")).left() - 30) < 0.25);
    QVERIFY(qAbs(page.find(QStringLiteral("Controle tijdstip")).left() - 50) < 0.25);
    QVERIFY(qAbs(page.find(QStringLiteral("Club / Opmerking")).left() - 90) < 0.25);
    const QRectF firstCode = page.find(QStringLiteral("10000000"));
    QVERIFY(qAbs(firstCode.top() - plan.firstRowY) < 0.5 && qAbs(firstCode.left() - 30) < 0.25);
    // Read from left to right the time at 50 comes before the club at 90, although the club is
    // sent first.
    QCOMPARE(page.lineAt(firstCode.top()), QStringLiteral("10000000 21/12/2004 08:00:01 De Zwaluw"));
    QVERIFY(pages[1].contains(QStringLiteral("Powered by Kantelo, Pagina : 2")));
    // Rounded up, plus the page with only a header when the rows come out even. With 45 rows a
    // page: 104 / 45 = 2 pages. With 30: 89 / 30 = 2, plus 1, so 3.
    QCOMPARE(pages.size(),
             (60 + plan.rowsPerPage - 1) / plan.rowsPerPage + (60 % plan.rowsPerPage == 0 ? 1 : 0));
    int codes = 0;
    for (const pdfreader::Page &p : pages)
        codes += int(std::count_if(p.words.begin(), p.words.end(), [](const pdfreader::Word &w) {
            // All three conditions count. The word Controle in the header also has eight letters
            // and stands at 30, and the print time 10:05:09 also has eight characters and begins
            // with 1, but stands further right.
            return w.text.size() == 8 && w.text.startsWith(QLatin1Char('1')) &&
                   qAbs(w.box.left() - 30) < 0.25;
        }));
    QCOMPARE(codes, 60);
#endif
}

void tst_ControlList::pdfName()
{
    // The slashes of a date would be read as folders in a path, so they become dashes; a group
    // without slashes keeps its text.
    QCOMPARE(ControlListPdfName(QStringLiteral("21/12/2004")),
             QStringLiteral("Controlelijst 21-12-2004.pdf"));
    QCOMPARE(ControlListPdfName(QStringLiteral("00-00-00")), QStringLiteral("Controlelijst 00-00-00.pdf"));
}

void tst_ControlList::pdfHeldOpenElsewhere()
{
#ifndef Q_OS_WIN
    QSKIP("only Windows keeps a program from writing a file that another one holds open");
#else
    const QString path = m_dir->filePath(QStringLiteral("Controlelijst 21-12-2004.pdf"));
    {
        // Creates the file and closes it again as the block ends, so the first check meets a file
        // that exists but is held by nobody.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
    }
    QVERIFY(!HeldOpenElsewhere(path));
    QVERIFY(!HeldOpenElsewhere(m_dir->filePath(QStringLiteral("nieuw.pdf"))));

    // A PDF reader that shares the file for reading only.
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE reader = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(reader != INVALID_HANDLE_VALUE);
    // The answer is kept and the handle closed before the check, because a failing QVERIFY leaves
    // the function at once and the file would stay held.
    const bool held = HeldOpenElsewhere(path);
    CloseHandle(reader);
    QVERIFY(held);
    QVERIFY(!HeldOpenElsewhere(path));
#endif
}

void tst_ControlList::csvValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("plain") << "0123ABCD" << QByteArray("0123ABCD");
    // The separator is a semicolon, so a comma needs no quotes.
    QTest::newRow("spaces and a comma stay bare") << "De Zwaluw, Oost" << QByteArray("De Zwaluw, Oost");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("the separator") << "12;13" << QByteArray("\"12;13\"");
    // Quotes inside are doubled and the whole is then put in quotes, so a value ending in a quote
    // ends in three. The next row, a single quote, becomes four.
    QTest::newRow("a quote, doubled") << "De \"Zwaluw\"" << QByteArray("\"De \"\"Zwaluw\"\"\"");
    QTest::newRow("only a quote") << "\"" << QByteArray("\"\"\"\"");
    QTest::newRow("a line end") << "regel\nregel" << QByteArray("\"regel\nregel\"");
    QTest::newRow("a carriage return") << "a\rb" << QByteArray("\"a\rb\"");
    QTest::newRow("not ASCII, in UTF-8")
        << QStringLiteral("Duivenvrienden Zwevegem é") << QByteArray("Duivenvrienden Zwevegem \xC3\xA9");
}

void tst_ControlList::csvValues()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, written);
    ControlListContent list;
    list.columnTitles = {QStringLiteral("a"), QStringLiteral("b")};
    // The value stands once at the start of a line and once at the end, so its quoting is tried
    // next to both the separator and the line end.
    list.rows = {{value, QStringLiteral("x")}, {QStringLiteral("y"), value}};
    // The file begins with the UTF-8 byte order mark. The mark is a literal of its own because a
    // hexadecimal escape takes in every hexadecimal digit after it: followed directly by the a,
    // \xBF would be read as \xBFa.
    QCOMPARE(ControlListCsv(list),
             QByteArray("\xEF\xBB\xBF") + "a;b\r\n" + written + ";x\r\n" + "y;" + written + "\r\n");
}

void tst_ControlList::csvWhole()
{
    // The list the store gives, in the list's order of columns, with the column titles first and nothing of
    // the printed header block.
    addControls(2, QStringLiteral("De Zwaluw"));
    const ControlListContent list =
        ReadControlList(*m_store, {QStringLiteral("21/12/2004"), false, QString(), CodeFormat::Ascii});
    // The mark again needs its own literal, as the E of the first title is a hexadecimal digit
    // too.
    QCOMPARE(ControlListCsv(list), QByteArray("\xEF\xBB\xBF"
                                              "Elec. ring;Club / Opmerking;Controle tijdstip\r\n"
                                              "10000000;De Zwaluw;21/12/2004 08:00:01\r\n"
                                              "10000001;De Zwaluw;21/12/2004 08:00:02\r\n"));
    QCOMPARE(ControlListCsvName(QStringLiteral("21/12/2004")),
             QStringLiteral("Controlelijst 21-12-2004.csv"));
}

void tst_ControlList::csvWrittenWholeOrNotAtAll()
{
    ControlListContent list;
    list.columnTitles = {QStringLiteral("a")};
    list.rows = {{QStringLiteral("1")}};
    const QString path = m_dir->filePath(QStringLiteral("lijst.csv"));
    // An earlier file is put in place first, so the next check shows that its contents are
    // replaced and not added to.
    QVERIFY(!testsupport::writeFile(path, "eerder").isEmpty());
    WriteControlListCsv(list, path);
    QCOMPARE(testsupport::readFile(path), ControlListCsv(list));

    const QString missing = m_dir->filePath(QStringLiteral("geen-map/lijst.csv"));
    try {
        WriteControlListCsv(list, missing);
        // Reached only if nothing was thrown. QFAIL records the failure and returns; it throws
        // nothing, so the catch below does not see it.
        QFAIL("a file in a folder that is not there was taken for written");
    } catch (const PrintError &error) {
        QCOMPARE(
            error.message(),
            QStringLiteral("Het CSV-bestand %1 kan niet worden gemaakt. Kies een andere map, bijvoorbeeld "
                           "Documenten, en druk nog eens op \"Exporteren\".")
                .arg(QDir::toNativeSeparators(missing)));
        // The message is for the user; the cause of the failure has to be in the details.
        QVERIFY(!error.details().isEmpty());
    }
    QVERIFY(!QFile::exists(missing));
}

// The class with Q_OBJECT is declared in a .cpp, so its moc file has to be included here, after
// the class, for the meta-object to be compiled.
QTEST_MAIN(tst_ControlList)
#include "tst_controllist.moc"
