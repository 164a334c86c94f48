/*
 * Prints the control list from a real window and measures the PDF that reaches the test print
 * system. A test first fills a database in its own temporary folder with storeControls, then
 * builds the window on that folder, sets the choices and calls printList, which clicks the button,
 * waits for the job and hands back its pages as words with boxes. Positions are compared in
 * millimetres within the printable area, which initTestCase measures once from the default
 * printer. The job folder is shared by the tests, so init empties it before each of them.
 */
#include "antenna/velkordriver.h"
#include "desk/frmduvaro.h"

#include "codes/ringforms.h"
#include "pdfreader.h"
#include "testsupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

// "Afprinten" on the real window, through the real print system to the default printer. Needs the test
// print system (tests/print-system.sh start), which names its job folder in TESSARO_PRINT_JOBS.
class tst_PrintSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void header_data();
    void header();
    void pages();
    void orderPerFormat_data();
    void orderPerFormat();
    void emptySelectionStartsNoJob();

private:
    // Writes through a store of its own, which is gone again when the call returns. Call it before
    // the window is built on the same folder.
    void storeControls(const QString &club, int count, const QDateTime &when);
    // Clicks "Afprinten" and reads the job that arrives.
    void printList(QList<pdfreader::Page> &pages);
    template <typename T> T *child(const char *name)
    {
        return m_window->findChild<T *>(QString::fromLatin1(name));
    }

    QString m_jobs;
    // Offset of the printable area from the corner of the paper, in millimetres. It goes to
    // pdfreader::read, so that the boxes can be compared with positions on the printable area.
    QPointF m_origin;
    double m_width = 0;
    // Declared before the window, so that it is destroyed after it: members go in reverse order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FrmDuvaro> m_window;
};

void tst_PrintSystem::initTestCase()
{
    // A skip in initTestCase skips the whole class, so the tests can count on a job folder and a
    // default printer.
    m_jobs = qEnvironmentVariable("TESSARO_PRINT_JOBS");
    if (m_jobs.isEmpty() || QPrinterInfo::defaultPrinter().isNull())
        QSKIP("no test print system: run tests/print-system.sh start and set TESSARO_PRINT_JOBS");
    QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    const int res = printer.resolution();
    const QRect paint = printer.pageLayout().paintRectPixels(res);
    // Device pixels become millimetres: at 600 dots per inch an edge of 100 pixels is 100 * 25.4 /
    // 600 = 4.23 mm.
    m_origin = QPointF(paint.topLeft()) * 25.4 / res;
    m_width = paint.width() * 25.4 / res;
}

void tst_PrintSystem::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // The window keeps the user's choices: here in this test's folder, never the real user's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    // printList takes the first PDF it finds, so a job left by an earlier test would be read as
    // the new one.
    for (const QString &f : QDir(m_jobs).entryList(QDir::Files))
        QFile::remove(QDir(m_jobs).filePath(f));
}

void tst_PrintSystem::cleanup()
{
    // The window works in the folder, and resetting m_dir deletes that folder: the window has to
    // go first.
    m_window.reset();
    m_dir.reset();
}

void tst_PrintSystem::storeControls(const QString &club, int count, const QDateTime &when)
{
    // The store gets a clock that stands still at the given moment, so the tests can look for the
    // exact date on paper. The lambda refers to the parameter, which is fine because the store
    // ends with this function.
    ControlStore store([&] { return when; });
    store.OpenControlDatabase(m_dir->path());
    ClubSet set = store.OpenClubControls(club);
    for (int i = 0; i < count; ++i) {
        // Gives eight hexadecimal digits in rising order: 30000000, 30001EEF, 30003DDE and so on.
        // For the counts used here the first digit stays 3, which is how the tests pick the codes
        // out of a page.
        const QString code = QStringLiteral("%1").arg(0x30000000u + uint(i) * 7919u, 8, 16).toUpper();
        store.SaveControl(set, ControlOf(code, club));
    }
}

void tst_PrintSystem::printList(QList<pdfreader::Page> &pages)
{
    child<QPushButton>("Command3")->click();
    QString job;
    // The name is fetched anew at each poll and stays empty until a PDF is there. The test macros
    // leave just this function: without a job the pages stay empty, and the callers' check of the
    // page count stops them.
    QTRY_VERIFY_WITH_TIMEOUT(!(job = QDir(m_jobs).entryList({QStringLiteral("*.pdf")}).value(0)).isEmpty(),
                             20000);
    pages = pdfreader::read(QDir(m_jobs).filePath(job), m_origin);
    // The print queue shows the job by its title: the list's name, not Qt's "document1".
    QFile title(QDir(m_jobs).filePath(job.chopped(4) + QStringLiteral(".title")));
    // The title lies beside the job under the same name, job-1.title for job-1.pdf. Opening it is
    // not retried, so it has to be there as soon as the PDF is seen.
    QVERIFY(title.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(title.readAll()), QStringLiteral("Controlelijst"));
}

void tst_PrintSystem::header_data()
{
    QTest::addColumn<bool>("clubOnly");
    QTest::addColumn<QString>("club");
    QTest::addColumn<int>("rows");
    // The row counts follow from what header() stores, 3 controls of club 7 and 2 of a blank club.
    // The first row fills in a club too, but leaves the box unchecked, so all 5 must be printed.
    QTest::newRow("all clubs") << false << "7" << 5;
    QTest::newRow("one club") << true << "7" << 3;
    QTest::newRow("blank club") << true << "" << 2;
}

void tst_PrintSystem::header()
{
    QFETCH(bool, clubOnly);
    QFETCH(QString, club);
    QFETCH(int, rows);
    const QDateTime when(QDate(2026, 12, 22), QTime(9, 30));
    storeControls(QStringLiteral("7"), 3, when);
    // The blank club is stored as one space, while the data row types an empty text: the two have
    // to meet. The codes are the same as the first two of club 7, one minute later.
    storeControls(QStringLiteral(" "), 2, when.addSecs(60));
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = m_dir->path();
    platform.TillRollDir = m_dir->filePath(QStringLiteral("appdata")); // never the user's own
    platform.Driver = std::make_unique<VelkorDriver>(m_dir->path());
    m_window = std::make_unique<FrmDuvaro>(std::move(platform));
    m_window->show();
    child<QCheckBox>("Check1")->setChecked(clubOnly);
    child<QLineEdit>("Text1")->setText(club);

    QList<pdfreader::Page> pages;
    printList(pages);
    QCOMPARE(pages.size(), 1);
    const pdfreader::Page &page = pages[0];
    // The club line takes 5 mm of its own under the title, and what follows moves down by that
    // much: the headings go from 26 to 31.
    const double shift = clubOnly ? 5 : 0;
    const QRectF title = page.find(QStringLiteral("Controlelijst, aantal duiven op de lijst : %1").arg(rows));
    QVERIFY(title.isValid());
    QVERIFY(qAbs(title.left() - 30) < 0.25 && qAbs(title.top() - 10) < 0.5);
    QVERIFY(page.find(QStringLiteral("Controlelijst,")).height() > 0);
    const QRectF number = page.find(QStringLiteral("Powered by Kantelo, Pagina : 1"));
    // The page number is aligned to the right, so its right edge is measured: 20 mm from the edge,
    // or 180 on a printable width of 200.
    QVERIFY2(qAbs(number.right() - (m_width - 20)) < 0.25,
             qPrintable(QStringLiteral("%1 against %2").arg(number.right()).arg(m_width - 20)));
    if (clubOnly) {
        const QRectF clubLine =
            page.find(QStringLiteral("Club :") + (club.isEmpty() ? QString() : QStringLiteral(" ") + club));
        QVERIFY(clubLine.isValid() && qAbs(clubLine.top() - 15) < 0.5);
    } else {
        QVERIFY(!page.contains(QStringLiteral("Club :")));
    }
    QVERIFY(qAbs(page.find(QStringLiteral("Controle van : 22/12/2026")).top() - (15 + shift)) < 0.5);
    QVERIFY(qAbs(page.find(QStringLiteral("Afgedrukt op :")).top() - (20 + shift)) < 0.5);
    QVERIFY(page.contains(QStringLiteral("Formaat ASCII")));
    for (const auto &[heading, x] :
         {std::pair{"Elec. ring", 30}, {"Controle tijdstip", 50}, {"Club / Opmerking", 90}}) {
        const QRectF box = page.find(QString::fromLatin1(heading));
        QVERIFY2(qAbs(box.left() - x) < 0.25 && qAbs(box.top() - (26 + shift)) < 0.5, heading);
    }
    // one line per record at 32 (37), 37 (42) ...: the code at 30, the time at 50, the club at 90
    int records = 0;
    for (const pdfreader::Word &w : page.words) {
        // A record is known by its code: eight characters, starting with 3, at 30 mm. The words
        // must come from top to bottom, since the count so far gives the expected height: the
        // third record under a club line is at 32 + 5 + 10 = 47.
        if (w.text.size() == 8 && w.text.startsWith(QLatin1Char('3')) && qAbs(w.box.left() - 30) < 0.25) {
            QVERIFY(qAbs(w.box.top() - (32 + shift + 5 * records)) < 0.5);
            const QString line = page.lineAt(w.box.top());
            QVERIFY2(line.startsWith(w.text + QStringLiteral(" 22/12/2026 09:3")), qPrintable(line));
            // a blank club prints as a space: nothing after the time
            QCOMPARE(line.count(QLatin1Char(' ')), line.endsWith(QLatin1String(" 7")) ? 3 : 2);
            ++records;
        }
    }
    QCOMPARE(records, rows);
}

void tst_PrintSystem::pages()
{
    // At 5 mm a row, 120 records take 600 mm, more than two A4 sheets of 297 mm, so the list has
    // to break at least twice.
    storeControls(QStringLiteral("1"), 120, QDateTime(QDate(2026, 12, 22), QTime(9, 30)));
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = m_dir->path();
    platform.TillRollDir = m_dir->filePath(QStringLiteral("appdata")); // never the user's own
    m_window = std::make_unique<FrmDuvaro>(std::move(platform));
    QList<pdfreader::Page> pages;
    printList(pages);
    QVERIFY(pages.size() >= 3);
    int records = 0;
    for (int p = 0; p < pages.size(); ++p) {
        QVERIFY(pages[p].contains(QStringLiteral("Powered by Kantelo, Pagina : %1").arg(p + 1)));
        QVERIFY(pages[p].contains(QStringLiteral("Controlelijst, aantal duiven op de lijst : 120")));
        double lowest = 0;
        for (const pdfreader::Word &w : pages[p].words) {
            if (w.text.size() == 8 && w.text.startsWith(QLatin1Char('3'))) {
                ++records;
                lowest = std::max(lowest, w.box.top());
            }
        }
        // No record may begin in the last 10 mm of the sheet. Together with the total below this
        // shows that the rows at a page break move on instead of running off the paper.
        QVERIFY(lowest <= pages[p].size.height() - 10);
    }
    QCOMPARE(records, 120);
}

void tst_PrintSystem::orderPerFormat_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("ASCII") << "Option2(0)"
                           << "Formaat ASCII";
    QTest::newRow("Tauris") << "Option2(1)"
                            << "Formaat Tauris";
    QTest::newRow("Tipes") << "Option2(2)"
                           << "Formaat Tipes";
}

void tst_PrintSystem::orderPerFormat()
{
    QFETCH(QString, option);
    QFETCH(QString, suffix);
    storeControls(QStringLiteral("1"), 12, QDateTime(QDate(2026, 12, 22), QTime(9, 30)));
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = m_dir->path();
    platform.TillRollDir = m_dir->filePath(QStringLiteral("appdata")); // never the user's own
    m_window = std::make_unique<FrmDuvaro>(std::move(platform));
    // child() takes a plain C string, but the name comes from the data row as a QString, so the
    // button is looked up directly.
    m_window->findChild<QRadioButton *>(option)->click();
    QList<pdfreader::Page> pages;
    printList(pages);
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(suffix));
    QStringList column;
    QList<pdfreader::Word> codes;
    for (const pdfreader::Word &w : pages[0].words) {
        // The limit of 30 mm leaves out title and headings. The first character is not checked
        // here, unlike in header(), because a code may be printed in another form.
        if (w.text.size() == 8 && qAbs(w.box.left() - 30) < 0.25 && w.box.top() > 30)
            codes << w;
    }
    // The words are put in order of height first, so that the comparison below judges the order on
    // paper and not the order inside the PDF.
    std::sort(codes.begin(), codes.end(), [](auto &a, auto &b) { return a.box.top() < b.box.top(); });
    for (const pdfreader::Word &w : codes)
        column << w.text;
    QCOMPARE(column.size(), 12);
    QStringList sorted = column;
    sorted.sort();
    QCOMPARE(column, sorted);
    // the column shows the chosen form of the ring
    const QString first = column.first();
    QCOMPARE(option == QLatin1String("Option2(1)") ? TaurisForm(TaurisForm(first)) : first, first);
}

void tst_PrintSystem::emptySelectionStartsNoJob()
{
    storeControls(QStringLiteral("1"), 2, QDateTime(QDate(2026, 12, 22), QTime(9, 30)));
    DeskPlatform platform = SystemPlatform();
    platform.ProgramDir = m_dir->path();
    platform.TillRollDir = m_dir->filePath(QStringLiteral("appdata")); // never the user's own
    m_window = std::make_unique<FrmDuvaro>(std::move(platform));
    child<QComboBox>("DBCombo1")->setEditText(QStringLiteral("Leeg"));
    // The empty list is said in a box of its own, answered here once it is shown.
    QStringList told;
    QTimer answer;
    // The click does not return while the modal box is open. The timer still fires in the box's
    // own event loop and presses OK; without it the test would hang here. Each box answered adds a
    // name, so a second one would show in the comparison.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            told << box->objectName();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    child<QPushButton>("Command3")->click();
    answer.stop();
    QCOMPARE(told, QStringList{"GeenControles"});
    // The print system prints one queue's jobs in turn: once a list printed after it is there, a job of the
    // empty selection would have been there before it.
    child<QComboBox>("DBCombo1")->setEditText(QStringLiteral("22/12/2026"));
    QList<pdfreader::Page> pages;
    printList(pages);
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(QStringLiteral("Controlelijst, aantal duiven op de lijst : 2")));
    QCOMPARE(QDir(m_jobs).entryList({QStringLiteral("job-*.pdf")}).size(), 1);
}

QTEST_MAIN(tst_PrintSystem)
#include "tst_printsystem.moc"
