// Every code form of CodeForms, row by row, through what a form touches: the store's save, the opening of an
// older file without its column, the list, and the window's option through to the file it exports. The
// build with TESSARO_FOURTH_CODE_FORM runs the same rows with one more.
#include "desk/frmduvaro.h"
#include "print/listcontent.h"
#include "store/controlstore.h"

#include "testsupport.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// QtTest calls init() before every row, so a row starts with a new folder, the clock set back and
// no failures. It finds a test's rows by the test's name plus _data, so a test that runs once per
// code form needs its own forwarder to forms_data().
class tst_CodeForms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void forms_data();
    void savedInItsColumn_data() { forms_data(); }
    void savedInItsColumn();
    void olderFileGetsItsColumn_data() { forms_data(); }
    void olderFileGetsItsColumn();
    void listed_data() { forms_data(); }
    void listed();
    void windowOption_data() { forms_data(); }
    void windowOption();
    void formatFrameHoldsEveryOption();
    void controlOfAnotherClubRefused();

private:
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    std::unique_ptr<ControlStore> openStore();
    void storeControls();
    std::unique_ptr<FrmDuvaro> openWindow();

    std::unique_ptr<QTemporaryDir> m_dir;
    // The time the shared clock gave last. The store and the window both move it on a second per
    // call, so no two calls get the same time.
    QDateTime m_now;
    // Read when the window asks for a path, not when it is built, so a test may set it after
    // openWindow().
    QString m_savePath;
    QStringList m_failures;
};

namespace {

// Not in ring order: sorted, they stand as entries 0, 2, 1, so a result that merely kept the order
// of saving would fail.
const QStringList Codes = {QStringLiteral("0123ABCD"), QStringLiteral("FFFF0000"),
                           QStringLiteral("9A3F0C21")};

} // namespace

void tst_CodeForms::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The stamps must stay on this day, since listed() asks for the group 22/12/2026. From
    // 21:00:00 there is room for 10799 calls before midnight.
    m_now = QDateTime(QDate(2026, 12, 22), QTime(21, 0));
    m_savePath.clear();
    m_failures.clear();
}

void tst_CodeForms::forms_data()
{
    QTest::addColumn<int>("row");
    // The row number serves as an index into CodeForms and, cast, as a CodeFormat, so the two must
    // keep the same order.
    for (size_t i = 0; i < CodeForms.size(); ++i)
        QTest::newRow(CodeForms[i].name) << int(i);
}

std::unique_ptr<ControlStore> tst_CodeForms::openStore()
{
    auto store = std::make_unique<ControlStore>([this] { return m_now = m_now.addSecs(1); });
    store->OpenControlDatabase(m_dir->path());
    return store;
}

// The set and the store are locals, destroyed in that order on return, so a caller's own store or
// query starts from what was saved in the file.
void tst_CodeForms::storeControls()
{
    auto store = openStore();
    ClubSet set = store->OpenClubControls(QStringLiteral("12"));
    for (const QString &code : Codes)
        store->SaveControl(set, ControlOf(code, QStringLiteral("12")));
}

void tst_CodeForms::savedInItsColumn()
{
    QFETCH(int, row);
    const CodeForm &form = CodeForms.at(size_t(row));
    storeControls();
    QStringList expected;
    for (const QString &code : Codes)
        expected << form.form(code);
    // SQL cannot bind a column name as a value, so it goes into the text. By ring code the rows
    // are 0123ABCD, 9A3F0C21, FFFF0000: entries 0, 2 and 1 of Codes.
    QCOMPARE(testsupport::queryTexts(
                 dbPath(),
                 QStringLiteral("SELECT %1 FROM controle ORDER BY chipring").arg(QLatin1String(form.column))),
             (QStringList{expected[0], expected[2], expected[1]}));
}

// A file of a program that knew only the ring code: the opening adds this form's column, made from it.
void tst_CodeForms::olderFileGetsItsColumn()
{
    QFETCH(int, row);
    const CodeForm &form = CodeForms.at(size_t(row));
    {
        // The connection and its query live in this block alone, because removeDatabase() below
        // needs both gone: Qt warns about a connection that is removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older"));
        db.setDatabaseName(dbPath());
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE controle (chipring TEXT, club TEXT, datum TEXT)")));
        for (const QString &code : Codes)
            QVERIFY(q.exec(QStringLiteral("INSERT INTO controle (chipring, club, datum) VALUES ('%1', '12', "
                                          "'21/12/2026 20:00:00')")
                               .arg(code)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));
    const auto store = openStore();
    // The group is the day written in the rows above, 21/12, not the clock's 22/12. With false for
    // one club only, the empty club text does not limit the list.
    const ControlListContent list =
        ReadControlList(*store, {QStringLiteral("21/12/2026"), false, QString(), CodeFormat(row)});
    QCOMPARE(list.rows.size(), Codes.size());
    for (const QStringList &listed : list.rows)
        QVERIFY2(std::any_of(Codes.begin(), Codes.end(),
                             [&](const QString &code) { return listed.constFirst() == form.form(code); }),
                 qPrintable(listed.constFirst()));
    for (const QString &code : Codes)
        QCOMPARE(
            testsupport::queryTexts(dbPath(), QStringLiteral("SELECT %1 FROM controle WHERE chipring = '%2'")
                                                  .arg(QLatin1String(form.column), code)),
            QStringList{form.form(code)});
}

void tst_CodeForms::listed()
{
    QFETCH(int, row);
    const CodeForm &form = CodeForms.at(size_t(row));
    storeControls();
    const auto store = openStore();
    const ControlListContent list =
        ReadControlList(*store, {QStringLiteral("22/12/2026"), false, QString(), CodeFormat(row)});
    QCOMPARE(list.formatName, QLatin1String(form.name));
    QStringList listed, expected;
    for (const QStringList &r : list.rows)
        listed << r.constFirst();
    for (const QString &code : Codes)
        expected << form.form(code);
    // The list is expected in the order of the form shown, not of the ring code, so the sorting
    // comes after the conversion.
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
}

std::unique_ptr<FrmDuvaro> tst_CodeForms::openWindow()
{
    DeskPlatform platform;
    platform.ProgramDir = m_dir->path();
    platform.Beep = [] {};
    // Failures are collected instead of shown, so that no dialog stops the run; windowOption()
    // checks afterwards that there were none.
    platform.ShowFailure = [this](const QString &text, const QString &) { m_failures << text; };
    platform.EndProgram = [](int) {};
    platform.Clock = [this] { return m_now = m_now.addSecs(1); };
    platform.DefaultPrinter = [] { return nullptr; };
    platform.AskSavePath = [this](QWidget *, const SavePathRequest &) { return m_savePath; };
    auto window = std::make_unique<FrmDuvaro>(std::move(platform));
    window->show();
    return window;
}

// The form's option in the window, its name beside it, is the form of the list it exports.
void tst_CodeForms::windowOption()
{
    QFETCH(int, row);
    const CodeForm &form = CodeForms.at(size_t(row));
    storeControls();
    const auto window = openWindow();
    auto *option = window->findChild<QRadioButton *>(QStringLiteral("Option2(%1)").arg(row));
    QVERIFY(option);
    QCOMPARE(option->text(), QLatin1String(form.name));
    QVERIFY(option->isEnabled());
    option->click();
    QVERIFY(option->isChecked());
    m_savePath = m_dir->filePath(QStringLiteral("lijst.csv"));
    window->findChild<QPushButton *>(QStringLiteral("Command7"))->click();
    QVERIFY(m_failures.isEmpty());
    const QByteArray csv = testsupport::readFile(m_savePath);
    // The line end before and the semicolon after pin the code to the whole first field of a
    // record: for 0123ABCD shown unchanged, a line that begins "0123ABCD;" below the titles.
    for (const QString &code : Codes)
        QVERIFY2(csv.contains("\r\n" + form.form(code).toUtf8() + ';'), csv.constData());
}

// The frame grows with the rows, and what lies below it moves down with it: nothing covers an option or the
// count.
void tst_CodeForms::formatFrameHoldsEveryOption()
{
    const auto window = openWindow();
    auto *frame = window->findChild<QGroupBox *>(QStringLiteral("Frame2"));
    auto *count = window->findChild<QLabel *>(QStringLiteral("Label7"));
    QVERIFY(frame && count);
    const QList<QRadioButton *> options = frame->findChildren<QRadioButton *>();
    QCOMPARE(options.size(), qsizetype(CodeForms.size()));
    for (QRadioButton *option : options)
        QVERIFY2(frame->contentsRect().contains(option->geometry()), qPrintable(option->objectName()));
    QVERIFY(count->geometry().top() > frame->geometry().bottom());
    QVERIFY(window->rect().contains(count->geometry()));
    for (QWidget *other : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (other != count && other->isVisible())
            QVERIFY2(!other->geometry().intersects(count->geometry()), qPrintable(other->objectName()));
    }
    // The options close the tab order, each in its row's place.
    QStringList order;
    QWidget *w = window->findChild<QPushButton *>(QStringLiteral("Command5"));
    // The focus chain is a ring without an end, so the steps are capped at 200. Were an option
    // missing from it, the walk would come round, collect names twice and fail the comparison.
    for (int i = 0; i < 200 && order.size() < qsizetype(CodeForms.size()); ++i) {
        w = w->nextInFocusChain();
        if (w->objectName().startsWith(QLatin1String("Option2")))
            order << w->objectName();
    }
    QStringList expected;
    for (size_t i = 0; i < CodeForms.size(); ++i)
        expected << QStringLiteral("Option2(%1)").arg(i);
    QCOMPARE(order, expected);
}

// A control whose fields were filled by position can carry its club in the wrong field; the store refuses it
// in every build rather than store it under the set's club.
void tst_CodeForms::controlOfAnotherClubRefused()
{
    const auto store = openStore();
    ClubSet set = store->OpenClubControls(QStringLiteral("12"));
    Control wrong = ControlOf(QStringLiteral("0123ABCD"), QStringLiteral("12"));
    wrong.club.clear();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, store->SaveControl(set, wrong));
    // A closed set refuses even a control of its own club, and the count below shows that neither
    // refusal left a row behind.
    set.Close();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, store->SaveControl(set, ControlOf(QStringLiteral("0123ABCD"),
                                                                                 QStringLiteral("12"))));
    QCOMPARE(testsupport::queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{"0"});
}

QTEST_MAIN(tst_CodeForms)
#include "tst_codeforms.moc"
