/*
 * Works the desk window FrmDuvaro through its own controls and checks what comes of it: labels,
 * beeps, message boxes, exit codes and rows in Controle.mdb. init() gives each test its own
 * folder, simulated antenna and clock. openWindow() then builds the window on callbacks that
 * record into the test's members or take their answer from them, so scripts, answers and held
 * checks are normally set before it. A click on Starten returns only once the registration is
 * over; what must happen meanwhile is therefore prepared as timers, by registerUntil() for Stoppen
 * and by onModals() or answerQuestion() for boxes.
 */
#include "antenna/velkordriver.h"
#include "desk/frmduvaro.h"
#include "desk/takeoverdialogs.h"
#include "store/backup.h"
#include "store/tillroll.h"

#include "pdfreader.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QStandardPaths>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

using testsupport::queryTexts;

namespace {

// Lets the test tick the window's queue with the same driver the window uses.
class SharedDriver : public AntennaDriver
{
public:
    // Keeps only a reference, so the driver passed in has to outlive the window that owns this
    // wrapper; cleanup() keeps that order.
    explicit SharedDriver(AntennaDriver &d) : driver(d) {}
    // Sets the flag instead of just dropping it, because callbacks still under way hold their own
    // share of it and look at it later.
    ~SharedDriver() override { *alive = false; }
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *length, uint8_t *reply) override
    {
        // Direct reads are passed straight on; only Request() has to deal with a window that
        // disappears in between.
        return driver.ReadAnt(port, busy, length, reply);
    }
    // A reply that comes after the window has gone is the test's, not the window's.
    void Request(uint8_t port, int16_t busy, Done done) override
    {
        // The shared pointer is copied into the callback. Capturing this instead would leave the
        // callback reading a destroyed wrapper when a slow driver answers after the window has
        // closed.
        driver.Request(port, busy,
                       [alive = alive, done](const DriverReply &reply, std::exception_ptr failure) {
                           // A reply that finds the flag down is dropped, result and exception
                           // alike. The flag is a plain bool, so replies have to arrive in the
                           // thread that destroys the window.
                           if (*alive)
                               done(reply, failure);
                       });
    }
    // Not owned: the test goes on using the same driver after the window is destroyed, for
    // instance for a second window.
    AntennaDriver &driver;
    // Shared with each callback handed to the driver, so the flag lives until the last of them has
    // gone, however late that is.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

// Whether the check of the whole file has logged what it found (in its own thread, just before it hands it
// on).
std::atomic<bool> g_checkFoundDamage{false};
// The handler that noteCheckFindings() takes the place of. It still gets each message, and it is
// put back when the test that installed the other ends.
QtMessageHandler g_previousHandler = nullptr;
// Runs in whichever thread logs the message, which for the check is not the window's; that is why
// the flag it sets is atomic.
void noteCheckFindings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The finding is recognised by this word in the log text. The flag means "damage found" only
    // as long as nothing else logs the word during the test.
    if (message.contains(QLatin1String("integrity_check")))
        g_checkFoundDamage = true;
    // Passes the message on whether or not it matched, so that warnings still show up in the
    // test's output.
    g_previousHandler(type, context, message);
}

// Counts the queued calls delivered to an object once the check has logged its finding (it hands the finding
// on after that).
class QueuedCalls : public QObject
{
public:
    // Stays zero until the flag is up, so calls queued earlier for other reasons do not count as
    // the finding being handed on.
    int afterFinding = 0;
    // A filter sees an event before the object it watches does, so the count goes up before the
    // window has acted on the call.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Qt delivers queued signals and queued invocations as MetaCall events, which is the form
        // in which work from another thread reaches the window.
        if (event->type() == QEvent::MetaCall && g_checkFoundDamage)
            ++afterFinding;
        // False lets the event through. With true the window would never get the finding, and the
        // test would wait for something it had swallowed itself.
        return false;
    }
};

} // namespace

// The real window, offscreen, on a real Controle.mdb in a temporary program folder, with the
// simulated antenna driver loaded from that folder and driven by a script.
class tst_FrmDuvaro : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test; a failed check in it stops the whole test case.
    void initTestCase();
    // Qt Test runs init() and cleanup() around each row of a data-driven test as well, so rows do
    // not see each other's files or beeps.
    void init();
    void cleanup();

    void startUpEmpty();
    void copyWrittenOverDuringRegistration();
    void journalOfAnotherFileIsSaid();
    void backupsAtStartAndStop();
    void backupThatFailsIsSaid_data();
    void backupThatFailsIsSaid();
    void largeFileCheckedBesideWindow_data();
    void largeFileCheckedBesideWindow();
    void damageFoundAfterRingsRegistered_data();
    void damageFoundAfterRingsRegistered();
    void eindeDoesNotWaitForTheCheck();
    void startReconciliationWaitsForStoppen();
    void findingDuringASaveWaitsForItsBeep();
    void layout_data();
    void layout();
    void repaintsAlone_data();
    void repaintsAlone();
    void clippingHidesNothing();
    void startUpFilled();
    void sameRingTwice();
    void ringHeld_data();
    void ringHeld();
    void ringsABA();
    void dateListFollowsRings_data();
    void dateListFollowsRings();
    void clubIds_data();
    void clubIds();
    void stopWhileEmpty();
    void stopWhileQueuedCodeIsRead();
    void codeLeftInQueue();
    void portChosenWhileIdle();
    void nestedStart();
    void slowDriver_data();
    void slowDriver();
    void eraseAnsweredWithEnter();
    void eraseAnsweredYes();
    void keyPressesFocusedButton_data();
    void keyPressesFocusedButton();
    void missingDriver();
    void fileDeletedDuringRegistration();
    void sessionReadBackAtStoppenAndEinde_data();
    void sessionReadBackAtStoppenAndEinde();
    void failureMessageKeepsDetailsApart();
    void endWhileIdle();
    void closeDuringRegistration();
    void printOnDefaultPrinter();
    void printWithoutPrinterSavesPdf();
    void printWithoutPrinterAnsweredNo();
    void takeOverAnsweredYes_data();
    void takeOverAnsweredYes();
    void takeOverAnsweredNo();
    void takeOverCounted_data();
    void takeOverCounted();
    void takeOverCancelled();
    void exportButtonBesidePrint();
    void exportWritesCsv();
    void exportReadByCsvReader();
    void exportSaysWhy_data();
    void exportSaysWhy();
    void tillRollAtStartAfterACopyPutBack_data();
    void tillRollAtStartAfterACopyPutBack();
    void tillRollLineAfterStoppen();
    void tillRollPutsBackAtStoppen();
    void emptyListSaysSo_data();
    void emptyListSaysSo();
    void pdfSavedIsSaidAndOpened_data();
    void pdfSavedIsSaidAndOpened();
    void pdfThatExistsIsAsked_data();
    void pdfThatExistsIsAsked();
    void clockBehindAtStart_data();
    void clockBehindAtStart();
    void eraseSaysWhatGoes();
    void choicesKeptAcrossStarts();
    void previewAsPrinted();
    void previewClosed();

private:
    // Fills both the till roll and Controle.mdb, so it belongs before openWindow(). A failed check
    // inside it returns only from the helper; callers ask currentTestFailed() afterwards.
    void putBackCopyBeforeTwoRings();
    // Calls handle() for every modal window that opens until the returned guard is gone.
    std::unique_ptr<QTimer> onModals(std::function<void(QWidget *)> handle);
    // Stores codes counting up from A0000000, for club 12. Called again with a larger count it
    // saves the earlier codes over themselves, so only the difference is added.
    void storeControls(int count);
    // A file larger than a small one, with one byte of a row changed when damaged.
    void makeLargeFile(bool damaged);
    // Needs the file that makeLargeFile() leaves and writes the changed bytes past SQLite, so it
    // can also strike while the window has the file open.
    void damageLargeFile();
    // Sets what the antenna answers, one line for a step: a code, or "-" for nothing read, with
    // "x3" for three reads in a row. When the steps are used up the antenna has nothing more.
    void script(const QByteArray &text);
    // The caller stores the result in m_window itself. When the operator refuses a take-over the
    // window's constructor throws TakeOverDeclined and m_window stays empty.
    std::unique_ptr<FrmDuvaro> openWindow();
    // Looks in m_window, which is set only after openWindow() has returned. Handlers of boxes that
    // appear while the window is being built therefore cannot use it.
    template <typename T> T *child(const char *name)
    {
        // Both the object name and the type must match; a control of another class under the same
        // name counts as not found.
        T *w = m_window->findChild<T *>(QString::fromLatin1(name));
        // A wrong name ends the program at once with the name in the message, so callers can use
        // the result without testing it for null.
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Presses "Starten"; "Stoppen" follows as soon as done() holds (or after 10 s, which fails).
    void registerUntil(const std::function<bool()> &done);
    // Call it before the click that opens the box, with m_window set. NoButton stands for pressing
    // Enter; *text gets title, text and both button captions joined by "|" and has to exist until
    // the box is answered.
    void answerQuestion(QMessageBox::StandardButton button, QString *text);
    // Computed on each call because the folder differs from test to test.
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    // The simulator's log gets a line for each call, so the number of line ends is the number of
    // calls since the test began.
    int antennaCalls() const { return int(testsupport::readFile(m_log).count('\n')); }

    // A member, because installTranslator() does not take ownership and the translator has to
    // exist as long as texts are looked up.
    QTranslator m_dutch;
    // Declared before the driver and the window, so that even without cleanup() it would be
    // destroyed after them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives apart from the window so that a test can tick the queue itself and can open a second
    // window on the same driver.
    std::unique_ptr<VelkorDriver> m_driver;
    std::unique_ptr<FrmDuvaro> m_window;
    // The path of the simulator's call log, inside the temporary folder.
    QString m_log;
    // The time last handed out. Each reading of the window's clock moves it on by a second, and a
    // test may set it before opening the window.
    QDateTime m_now;
    // The ring code that stood in Label1 at the moment of each beep, in order.
    QStringList m_beeps;
    // Runs parallel to m_failureDetails: the same index in both is the same failure, its Dutch
    // text here and the technical words there.
    QStringList m_failures;
    QStringList m_failureDetails;
    // The exit codes the window asked for. The process goes on, so a test can look at what is left
    // after "the end".
    QList<int> m_ends;
    // Runs inside the beep, after the code was added to m_beeps, so a size of 1 means the first
    // beep.
    std::function<void()> m_onBeep;
    // Returning null stands for a PC without a printer, which is what init() sets.
    std::function<std::unique_ptr<QPrinter>()> m_defaultPrinter;
    QList<SavePathRequest> m_saveRequests; // every path the window asked for
    QString m_savePath;                    // the answer to each
    // The program that reads an old Access file: the real one by default, replaced by a scripted
    // one in tests that need a chosen number of rows or a reader that hangs.
    QString m_jetReader;
    QString m_tillRollDir; // the desk's till roll for the window; none when empty
    QStringList m_opened;  // every file the window had the system show
    // What the system answers when asked to show a file; false stands for a PC without a program
    // for it.
    bool m_openable = true;
    // The checks of the whole file wait until the test lets each go (one release each); none when empty.
    std::shared_ptr<QSemaphore> m_checksHeld;
    // The number of beeps when the failure was said; -1 as long as there was none, which no count
    // of beeps can equal.
    qsizetype m_beepsAtFailure = -1;
    QByteArray m_hashAtFailure; // Controle.mdb as the failure was said
    // Gets the name of each step inside a save, such as "committed", and may hold the save up
    // there.
    std::function<void(const char *)> m_saveStep;
};

void tst_FrmDuvaro::initTestCase()
{
    // Loads Qt's own Dutch texts, among them those of standard buttons; the tests compare with
    // "Ja", "Nee" and "Annuleren". Without the catalogue the whole run stops here instead of
    // failing in each of those comparisons.
    QVERIFY(m_dutch.load(QLocale(QLocale::Dutch), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&m_dutch);
}

void tst_FrmDuvaro::init()
{
    // Replaces the folder of the test before, so that no database, setting or copy is carried
    // over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The simulated driver is put into the program folder, where the window's driver is looked
    // for.
    QVERIFY(testsupport::installSimulator(m_dir->path()));
    m_log = m_dir->filePath(QStringLiteral("antenna.log"));
    // Set before the driver is first called. The variables are read from the process environment,
    // so cleanup() has to take them away again.
    qputenv("TESSARO_ANTENNA_LOG", m_log.toLocal8Bit());
    // An empty script: unless the test writes another, the antenna answers each call with nothing.
    script("");
    // Making this object does not load the library yet: missingDriver() deletes the file after
    // this line and sees the failure only at Starten.
    m_driver = std::make_unique<VelkorDriver>(m_dir->path());
    // An hour later than the clock of storeControls() on the same day, so stored controls are not
    // newer than the window's time and Starten asks nothing about the clock.
    m_now = QDateTime(QDate(2026, 12, 22), QTime(10, 0, 0));
    m_beeps.clear();
    m_failures.clear();
    m_failureDetails.clear();
    m_ends.clear();
    m_onBeep = nullptr;
    // No printer, so that printing leads to the question about a PDF file unless the test provides
    // a printer.
    m_defaultPrinter = [] { return nullptr; };
    m_saveRequests.clear();
    m_savePath.clear();
    m_jetReader = testsupport::helperProgram(QStringLiteral("tessaro-jetreader"));
    m_tillRollDir.clear();
    m_opened.clear();
    m_openable = true;
    // Empty means checks of the whole file run unhindered. A test that holds them has to set the
    // semaphore before openWindow(), which looks at it only once.
    m_checksHeld.reset();
    m_beepsAtFailure = -1;
    m_hashAtFailure.clear();
    m_saveStep = nullptr;
}

// Also runs after a test that failed half-way, so it has to cope with a window, a held check or a
// driver still in use.
void tst_FrmDuvaro::cleanup()
{
    // Lets a check that still waits go on before the window is destroyed. The number only has to
    // exceed the checks one test can start.
    if (m_checksHeld)
        m_checksHeld->release(1000);
    // The order matters: the window uses the driver through a reference, and the driver's library
    // lies in the folder that is deleted last.
    m_window.reset();
    m_driver.reset();
    qunsetenv("TESSARO_ANTENNA_LOG");
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    m_dir.reset();
}

// Writes the text to a file and tells the simulator its path through the environment. It may be
// called again with a window open, as backupsAtStartAndStop() does.
void tst_FrmDuvaro::script(const QByteArray &text)
{
    const QString path = m_dir->filePath(QStringLiteral("script.txt"));
    testsupport::writeFile(path, text);
    qputenv("TESSARO_ANTENNA_SCRIPT", path.toLocal8Bit());
}

// Builds the window from callbacks that capture this, so they write into the test object and the
// window must not outlive it. Values such as the program folder and the roll's folder are copied
// now; later changes to those members reach only the next window.
std::unique_ptr<FrmDuvaro> tst_FrmDuvaro::openWindow()
{
    DeskPlatform platform;
    platform.ProgramDir = m_dir->path();
    // The window gets a wrapper of its own to delete; the real driver stays with the test.
    platform.Driver = std::make_unique<SharedDriver>(*m_driver);
    // Reads the label during the beep, which also proves that the code is on screen before the
    // sound comes.
    platform.Beep = [this] {
        m_beeps << child<QLabel>("Label1")->text();
        // Comes last, so that the handler already finds this beep in m_beeps.
        if (m_onBeep)
            m_onBeep();
    };
    // Records instead of showing a box, so a failure does not hold up the test.
    platform.ShowFailure = [this](const QString &text, const QString &details) {
        m_failures << text;
        m_failureDetails << details;
        // Kept so that a test can prove that no ring was beeped after the failure.
        m_beepsAtFailure = m_beeps.size();
        // The file as it was at this moment; comparing again after the window has closed shows
        // whether anything was written since.
        m_hashAtFailure = testsupport::fileHash(dbPath());
    };
    // Only notes the code: 0 after Einde, 1 after a failure.
    platform.EndProgram = [this](int code) { m_ends << code; };
    platform.Clock = [this] {
        // Each reading differs from the one before, so controls saved one after the other get
        // different times and ORDER BY datum gives them back in order.
        m_now = m_now.addSecs(1);
        return m_now;
    };
    platform.DefaultPrinter = [this] { return m_defaultPrinter(); };
    // Stands for the file dialog; an empty answer is a dialog that was cancelled.
    platform.AskSavePath = [this](QWidget *, const SavePathRequest &request) {
        m_saveRequests << request;
        return m_savePath;
    };
    platform.OpenFile = [this](const QString &path) {
        m_opened << path;
        return m_openable;
    };
    // The user's settings of this test alone, in its program folder.
    platform.Settings = [this] {
        // Each call opens the same ini file afresh, so a second window in one test finds what the
        // first one left.
        return std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("instellingen.ini")),
                                           QSettings::IniFormat);
    };
    platform.JetReader = m_jetReader;
    platform.TillRollDir = m_tillRollDir;
    // Sleeps until something happens and then handles it. Timers and posted clicks get their turn
    // here while a registration waits, among them the 5 ms watch of registerUntil().
    platform.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    // Looks at the member at the time of the step, so a test may set or clear its handler with the
    // window open.
    platform.SaveStep = [this](const char *step) {
        if (m_saveStep)
            m_saveStep(step);
    };
    // Without a semaphore the hook stays unset and the checks start at once.
    if (m_checksHeld) {
        // The hook holds its own share of the semaphore, because the check runs beside the window
        // and may still wait while the member is being reset.
        platform.WholeCheckBegins = [held = m_checksHeld](const std::atomic<bool> &stop) {
            // Waits in pieces of 5 ms, so a window that closes and sets stop is noticed almost at
            // once. Each check uses up one release, so one release lets exactly one check go.
            while (!stop && !held->tryAcquire(1, 5)) {
            }
        };
    }
    // The platform is moved into the window and is spent after this. A take-over, its questions
    // and its refusal all happen inside this constructor.
    auto window = std::make_unique<FrmDuvaro>(std::move(platform));
    window->show();
    return window;
}

// Returns when the registration has ended, whether by Stoppen or by the window itself. A done()
// that stays false is used where a failure is expected to end it; reaching the time limit then
// fails the test.
void tst_FrmDuvaro::registerUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // These locals are captured by reference. That holds because the click further down does not
    // return before the registration is over, and the timer is a local too.
    bool timedOut = false, stopped = false;
    QTimer watch;
    // Much shorter than the 30 ms of the window's own timer, so Stoppen usually follows a goal
    // before the next ring is asked for.
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        // Once Stoppen is clicked the goal is not looked at again: the loop's last pass may still run this,
        // and what done() saw of the registration must stay as it saw it.
        if (stopped)
            return;
        // The limit keeps a registration that misses its goal from blocking the whole run.
        const bool over = elapsed.elapsed() > 10000;
        // done() is called first, whatever the button's state. It can therefore run more than once
        // after turning true, and its side effects have to bear that.
        if ((done() || over) && child<QPushButton>("Command2")->isEnabled()) {
            timedOut = over;
            // Set before the click, because the click can let events through and bring the timer
            // back here.
            stopped = true;
            child<QPushButton>("Command2")->click();
        }
    });
    watch.start();
    child<QPushButton>("Command1")->click(); // returns when the registration has ended
    watch.stop();
    // A failed check here leaves only this helper; the calling test goes on and fails at its own
    // comparisons too.
    QVERIFY2(!timedOut, "the registration did not reach its goal");
    // Each registration has to leave the buttons as they were before it, also when the window
    // ended it by itself.
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    QVERIFY(!child<QPushButton>("Command2")->isEnabled());
}

void tst_FrmDuvaro::answerQuestion(QMessageBox::StandardButton button, QString *text)
{
    // Answered once the box is there and shown, however long the window takes to get to it; the timer goes
    // with the window.
    auto *poll = new QTimer(m_window.get());
    // Captures by value, since this function has returned long before the box appears.
    connect(poll, &QTimer::timeout, this, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box may exist a moment before it is shown; a key sent to it then could be lost.
        if (!box || !box->isVisible())
            return;
        // Deleted later and not at once, because this code runs inside the timer's own signal.
        poll->deleteLater();
        // Stopped before the answer, so a further box that follows from it is left to the test.
        // The ampersands taken out of the captions below are keyboard marks, not visible text.
        poll->stop();
        *text = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                box->button(QMessageBox::Yes)->text().remove(QLatin1Char('&')) + QLatin1Char('|') +
                box->button(QMessageBox::No)->text().remove(QLatin1Char('&'));
        // Enter presses whatever button is the default, so this way of answering tests which one
        // that is.
        if (button == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Return);
        else
            box->button(button)->click();
    });
    poll->start(5);
}

// Pins down the state of a first start: an empty database is made, only Stoppen is disabled and
// the keyboard waits on Starten.
void tst_FrmDuvaro::startUpEmpty()
{
    m_window = openWindow();
    // Without an active window there is no focus widget, and the focus check below would fail for
    // the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Tessaro"));
    QCOMPARE(m_window->size(), QSize(530, 285));
    // Equal limits mean that the window cannot be resized.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
    QCOMPARE(child<QLabel>("Label1")->text(), QString());
    QCOMPARE(child<QLabel>("Label7")->text(), QString());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QString());
    // "Leeg" is what the date list shows when there are no controls at all.
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("Leeg"));
    QVERIFY(child<QRadioButton>("Option1(0)")->isChecked());
    QVERIFY(child<QRadioButton>("Option2(0)")->isChecked());
    QVERIFY(!child<QCheckBox>("Check1")->isChecked());
    QVERIFY(!child<QPushButton>("Command2")->isEnabled());
    for (const char *name : {"Command1", "Command3", "Command4", "Command5", "Command6", "Text1", "DBCombo1",
                             "Check1", "Option1(0)", "Option1(3)", "Option2(2)"})
        QVERIFY2(m_window->findChild<QWidget *>(QString::fromLatin1(name))->isEnabled(), name);
    QCOMPARE(QApplication::focusWidget(), child<QPushButton>("Command1"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d:\\d\\d$"))
                .match(child<QLabel>("Label4")->text())
                .hasMatch());
    auto *timer = child<QTimer>("Timer1");
    // The antenna timer exists from the start but must not tick before Starten.
    QCOMPARE(timer->interval(), 30);
    QVERIFY(!timer->isActive());
    QVERIFY(child<QSqlQueryModel>("Data1"));
    QCOMPARE(m_window->Com().CodeBuffer.size(), size_t(4001));
    // Opening the window is enough to create the database; no ring is needed for it.
    QVERIFY(QFile::exists(dbPath()));

    // the tab order
    QStringList order;
    // The walk along the focus chain begins here because Starten comes first in the expected
    // order.
    QWidget *w = child<QPushButton>("Command1");
    QStringList expected{"Command1", "Option1(0)", "Option1(1)", "Option1(2)", "Option1(3)",
                         "Command2", "Text1",      "DBCombo1",   "Check1",     "Command3",
                         "Command6", "Command7",   "Command4",   "Command5"};
    // The format choices come last, one for each entry of CodeForms, so a new form lengthens this
    // list by itself.
    for (size_t i = 0; i < CodeForms.size(); ++i)
        expected << QStringLiteral("Option2(%1)").arg(i);
    // Takes as many controls as are expected, no more, because the focus chain is a ring without
    // an end.
    for (qsizetype i = 0; i < expected.size(); ++i, w = w->nextInFocusChain()) {
        // The chain also runs through labels, frames and inner parts of controls; these are passed
        // over by their names until the next control of interest.
        while (!w->objectName().startsWith(QLatin1String("Command")) &&
               !w->objectName().startsWith(QLatin1String("Option")) &&
               !w->objectName().startsWith(QLatin1String("Text")) &&
               !w->objectName().startsWith(QLatin1String("DBCombo")) &&
               !w->objectName().startsWith(QLatin1String("Check")))
            w = w->nextInFocusChain();
        order << w->objectName();
    }
    QCOMPARE(order, expected);
}

// One row for each control to be measured. A text of "*" only asks for something non-empty, as
// with the running clock. In the row of Label7, 360 twips at 15 twips to the pixel are the 24
// pixels added for a form: with four forms its top lies at 152 + 24 = 176.
void tst_FrmDuvaro::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("points");
    QTest::newRow("Option1(0)") << "Option1(0)" << QRect(8, 13, 67, 17) << "COM 1" << 8.25;
    QTest::newRow("Option1(3)") << "Option1(3)" << QRect(8, 96, 67, 17) << "COM 4" << 8.25;
    QTest::newRow("Check1") << "Check1" << QRect(107, 16, 105, 25) << "Club - ID" << 14.25;
    QTest::newRow("Label1") << "Label1" << QRect(216, 16, 201, 33) << "" << 14.25;
    QTest::newRow("label2") << "label2" << QRect(120, 48, 97, 33) << "Club ID : " << 14.25;
    QTest::newRow("Text1") << "Text1" << QRect(216, 44, 209, 33) << "" << 14.25;
    QTest::newRow("Label3(0)") << "Label3(0)" << QRect(96, 80, 121, 25) << "Datum / Tijd : " << 14.25;
    QTest::newRow("Label3(1)") << "Label3(1)" << QRect(96, 112, 121, 25) << "Datum / Tijd : " << 14.25;
    QTest::newRow("Label4") << "Label4" << QRect(216, 80, 201, 25) << "*" << 14.25;
    QTest::newRow("DBCombo1") << "DBCombo1" << QRect(216, 104, 209, 31) << "Leeg" << 14.25;
    QTest::newRow("Option2(1)") << "Option2(1)" << QRect(8, 48, 67, 22) << "Tauris" << 9.75;
    // The count lies under the format frame, which grows by a row of 360 twips for each form beyond three.
    QTest::newRow("Label7") << "Label7" << QRect(440, 152 + 24 * (int(CodeForms.size()) - 3), 73, 25) << ""
                            << 14.25;
    QTest::newRow("Command1") << "Command1" << QRect(8, 144, 80, 40) << "Starten" << 14.25;
    QTest::newRow("Command2") << "Command2" << QRect(88, 144, 87, 40) << "Stoppen" << 14.25;
    QTest::newRow("Command3") << "Command3" << QRect(176, 144, 87, 40) << "Afprinten" << 14.25;
    QTest::newRow("Command5") << "Command5" << QRect(264, 144, 80, 40) << "Wissen" << 14.25;
    QTest::newRow("Command4") << "Command4" << QRect(344, 144, 80, 40) << "Einde" << 14.25;
    QTest::newRow("Command6") << "Command6" << QRect(176, 184, 87, 40) << "Bekijken" << 14.25;
    QTest::newRow("Label5(2)") << "Label5(2)" << QRect(8, 264, 417, 17) << "*" << 9.0;
}

void tst_FrmDuvaro::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(qreal, points);
    m_window = openWindow();
    // Searched as a plain QWidget, because the rows cover labels, buttons, an edit field and a
    // combo box.
    auto *w = m_window->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(w->font().pointSizeF(), points);
    // The text comes from a different property in each class; a class not covered here would leave
    // it empty.
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        shown = button->text();
    else if (auto *edit = qobject_cast<QLineEdit *>(w))
        shown = edit->text();
    else if (auto *combo = qobject_cast<QComboBox *>(w))
        shown = combo->currentText();
    // For texts that change with time or set-up only their presence can be checked.
    if (text == QLatin1String("*"))
        QVERIFY(!shown.isEmpty());
    else
        QCOMPARE(shown, text);
    // The ring code has to be red; ringHeld() counts red pixels and relies on it.
    if (name == QLatin1String("Label1"))
        QCOMPARE(w->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    if (name == QLatin1String("Label7")) {
        QCOMPARE(w->palette().color(QPalette::WindowText), QColor(0, 0, 192));
        // A label that fills its own background hides what is under it, so Qt can repaint the
        // count without painting the form first. repaintsAlone() tests that effect.
        QVERIFY(w->autoFillBackground());
    }
}

void tst_FrmDuvaro::repaintsAlone_data()
{
    // Neighbours whose rectangles overlap in the design by a pixel or more.
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("neighbour");
    // Seven pairs, each tried in both directions below, give fourteen rows; the two labels against
    // the form make sixteen.
    const std::array<std::pair<const char *, const char *>, 7> pairs = {{{"Label1", "Text1"},
                                                                         {"Label1", "label2"},
                                                                         {"label2", "Text1"},
                                                                         {"Label3(0)", "Label4"},
                                                                         {"Label3(0)", "DBCombo1"},
                                                                         {"Label3(1)", "DBCombo1"},
                                                                         {"Label4", "DBCombo1"}}};
    for (const auto &[a, b] : pairs) {
        // The row name is formatted from both names, so a failure says which control disturbed
        // which.
        QTest::addRow("%s, not %s", a, b) << a << b;
        QTest::addRow("%s, not %s", b, a) << b << a;
    }
    // The ring display and the count change with every ring; the form under them stays as it is.
    for (const char *shown : {"Label1", "Label7"})
        QTest::addRow("%s, not the form", shown) << shown << "FrmDuvaro";
}

// A control that changes repaints without its neighbours.
void tst_FrmDuvaro::repaintsAlone()
{
    QFETCH(QString, changed);
    QFETCH(QString, neighbour);
    m_window = openWindow();
    // An unexposed window gets no paint events, and every count would stay zero.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Deals with the paints of the first showing before counting begins; they would be charged to
    // the neighbour otherwise.
    QApplication::processEvents();
    // Counts paints for each object separately, so one filter can serve the whole window.
    struct PaintCounter : QObject
    {
        QHash<QObject *, int> paints;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++paints[watched];
            // Lets the paint go ahead; the filter only counts.
            return false;
        }
    } counter;
    auto *changedWidget = m_window->findChild<QWidget *>(changed);
    // The form is not among its own children, so a search by name would not find it.
    QWidget *neighbourWidget =
        neighbour == m_window->objectName() ? m_window.get() : m_window->findChild<QWidget *>(neighbour);
    QVERIFY(changedWidget && neighbourWidget);
    // The form itself needs the filter as well, for the rows in which it is the neighbour.
    m_window->installEventFilter(&counter);
    for (QWidget *w : m_window->findChildren<QWidget *>())
        w->installEventFilter(&counter);
    // update() only asks for a repaint; it is carried out while the events are processed on the
    // next line.
    changedWidget->update();
    QApplication::processEvents();
    // The changed control must really have painted, or a zero for the neighbour would prove
    // nothing.
    QVERIFY(counter.paints.value(changedWidget) > 0);
    QCOMPARE(counter.paints.value(neighbourWidget), 0);
}

// Where a label is kept from painting over its neighbours it had drawn nothing.
void tst_FrmDuvaro::clippingHidesNothing()
{
    m_window = openWindow();
    // Full-length contents in the controls that overlap, so that anything cut off would be visible
    // in the picture.
    child<QLabel>("Label1")->setText(QStringLiteral("0123ABCD"));
    child<QLabel>("Label7")->setText(QStringLiteral("10000"));
    child<QLineEdit>("Text1")->setText(QStringLiteral("De Zwaluw"));
    child<QComboBox>("DBCombo1")->setEditText(QStringLiteral("22/12/2026"));
    // The picture with the masks in place, taken before they are removed below.
    const QImage clipped = m_window->grab().toImage();
    int masks = 0;
    for (QLabel *label : m_window->findChildren<QLabel *>()) {
        // A label that is not clipped has an empty mask and needs no change.
        if (!label->mask().isEmpty()) {
            ++masks;
            label->clearMask();
        }
    }
    // Guards against an empty success: without any masked label both pictures would be equal by
    // themselves.
    QVERIFY2(masks > 0, "no label is clipped");
    // The same pixels with and without masks show that the masks cut away nothing drawn.
    QCOMPARE(m_window->grab().toImage(), clipped);
}

void tst_FrmDuvaro::startUpFilled()
{
    {
        // Each store is closed at the end of its block, so the window opens a file that is
        // complete and free.
        ControlStore store([] { return QDateTime(QDate(2020, 12, 30), QTime(9, 0)); });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("1"));
        store.SaveControl(set, {.chipring = QStringLiteral("11111111"), .club = QStringLiteral("1")});
    }
    {
        // 02/01/2021 is later than 30/12/2020 but sorts below it as text, so this pair shows that
        // the list goes by date.
        ControlStore store([] { return QDateTime(QDate(2021, 1, 2), QTime(9, 0)); });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("1"));
        store.SaveControl(set, {.chipring = QStringLiteral("22222222"), .club = QStringLiteral("1")});
    }
    m_window = openWindow();
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("02/01/2021")); // the latest day
    // The two days are there and "Leeg" is not among them.
    QCOMPARE(child<QComboBox>("DBCombo1")->count(), 2);
    QCOMPARE(child<QLabel>("Label7")->text(), QString());
}

void tst_FrmDuvaro::sameRingTwice()
{
    script("AAAAAAAA x2\n");
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("7"));
    QString ringDisplay = QStringLiteral("unseen");
    registerUntil([&] {
        // Two reads carry the ring; waiting for four calls makes sure that the repeat has been
        // answered and dealt with.
        if (antennaCalls() < 4)
            return false;
        // Read while the registration runs, because Stoppen clears the label.
        ringDisplay = child<QLabel>("Label1")->text();
        return true;
    });
    QCOMPARE(m_beeps, QStringList{"AAAAAAAA"});
    QCOMPARE(ringDisplay, QStringLiteral("AAAAAAAA")); // the repeat leaves the code shown
    // One row, stored under the club as typed, though the ring was read twice.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring || '|' || club FROM controle")),
             QStringList{"AAAAAAAA|7"});
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("1"));
    // The day of this first control comes into the list during the registration, in place of
    // "Leeg".
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("22/12/2026"));
}

void tst_FrmDuvaro::ringHeld_data()
{
    QTest::addColumn<QByteArray>("rings");
    QTest::addColumn<QStringList>("beeps");
    QTest::addColumn<QString>("shown"); // the red code once the antenna has nothing more
    QTest::addColumn<int>("stored");
    // Four reads of one ring count as one presentation.
    QTest::newRow("held for four reads")
        << QByteArray("AAAAAAAA x4\n") << QStringList{"AAAAAAAA"} << "AAAAAAAA" << 1;
    // Two empty reads in between do not make it a new ring: the last code is remembered across
    // them.
    QTest::newRow("held, away a moment, held again")
        << QByteArray("AAAAAAAA x2\n- x2\nAAAAAAAA x2\n") << QStringList{"AAAAAAAA"} << "AAAAAAAA" << 1;
    // Both rings are stored and the label ends with the second one.
    QTest::newRow("another ring replaces it")
        << QByteArray("AAAAAAAA x3\nBBBBBBBB x3\n") << QStringList{"AAAAAAAA", "BBBBBBBB"} << "BBBBBBBB" << 2;
}

// The red code of a ring held over the antenna stays on screen, read after read, until another ring or
// Stoppen; the repeats neither beep nor store.
void tst_FrmDuvaro::ringHeld()
{
    QFETCH(QByteArray, rings);
    QFETCH(QStringList, beeps);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    script(rings);
    m_window = openWindow();
    auto *display = child<QLabel>("Label1");
    // Counts script lines, not reads. The second row has 3 lines, so this is 11 and the wait below
    // is for 15 calls, while its steps answer only 6; the rest come back empty.
    const int reads = int(rings.count('\n')) + 8;
    int redPixels = 0;
    QString text;
    registerUntil([&] {
        // Keeps the registration going well past the last ring, to see that empty reads do not
        // wipe the code.
        if (antennaCalls() < reads + 4) // every step and a few calls with nothing
            return false;
        QCoreApplication::processEvents(); // the window as painted now
        text = display->text();
        // Looks at the pixels as well as the text: a label can hold its text and still be painted
        // over or hidden.
        const QImage picture = display->grab().toImage();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                // Adds one for each pixel that is clearly red; the loose limits allow for smoothed
                // edges of the letters.
                redPixels += c.red() > 200 && c.green() < 90 && c.blue() < 90;
            }
        }
        return true;
    });
    QCOMPARE(m_beeps, beeps);
    QCOMPARE(text, shown);
    // Eight characters at this size cover far more than 50 pixels; a few stray ones would not
    // pass.
    QVERIFY2(redPixels > 50, qPrintable(QString::number(redPixels)));
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{QString::number(stored)});
    QCOMPARE(display->text(), QString()); // Stoppen clears it
}

void tst_FrmDuvaro::ringsABA()
{
    // The same ring comes back after a different one, which makes it a new presentation, unlike
    // the pause in ringHeld().
    script("0123ABCD\n-\nBBBBBBBB\n0123ABCD\n");
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    registerUntil([&] { return m_beeps.size() == 3; });
    // Three beeps for two rings: the return of the first is beeped again.
    QCOMPARE(m_beeps, (QStringList{"0123ABCD", "BBBBBBBB", "0123ABCD"}));
    // 0123ABCD was saved a second time into its existing row, so it carries the later time and
    // comes after BBBBBBBB when sorted by datum.
    QCOMPARE(
        queryTexts(dbPath(), QStringLiteral("SELECT chipring || '|' || Tauris || '|' || tipes || '|' || club"
                                            " FROM controle ORDER BY datum")),
        (QStringList{"BBBBBBBB|DDDDDDDD|82828282|12", "0123ABCD|084C5D3B|381A92F4|12"}));
    // Counts controls, not beeps.
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("2"));
    QCOMPARE(child<QLabel>("Label1")->text(), QString());
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("22/12/2026"));
}

void tst_FrmDuvaro::dateListFollowsRings_data()
{
    QTest::addColumn<QStringList>("stored"); // "CODE dd/MM/yyyy": controls of club 12 before the start
    QTest::addColumn<QByteArray>("rings");
    QTest::addColumn<QString>("otherProgram"); // a control another program stores at the first beep
    QTest::addColumn<QStringList>("list");     // the date list after the last ring, its first shown
    QTest::newRow("a day's first control") << QStringList{"AAAAAAAA 21/12/2026"} << QByteArray("BBBBBBBB\n")
                                           << QString() << QStringList{"22/12/2026", "21/12/2026"};
    // AAAAAAAA was the only control of 21/12; read again it moves to today, and the emptied day
    // has to leave the list.
    QTest::newRow("a group's last control moves to today")
        << QStringList{"AAAAAAAA 21/12/2026", "BBBBBBBB 22/12/2026"} << QByteArray("AAAAAAAA\n") << QString()
        << QStringList{"22/12/2026"};
    // The foreign control is written at the first beep, and a second ring follows, so the list
    // must have taken the new day in by the end.
    QTest::newRow("another program's first control of a day")
        << QStringList{"AAAAAAAA 22/12/2026"} << QByteArray("BBBBBBBB\n-\nCCCCCCCC\n")
        << QStringLiteral("DDDDDDDD 19/12/2026") << QStringList{"22/12/2026", "19/12/2026"};
    // As text "31/01/2026" and "30/12/2025" both sort above "22/12/2026"; only a comparison of
    // year, month and day gives this order.
    QTest::newRow("tonight above a later day of an earlier month")
        << QStringList{"AAAAAAAA 31/01/2026", "CCCCCCCC 30/12/2025"} << QByteArray("BBBBBBBB\n") << QString()
        << QStringList{"22/12/2026", "31/01/2026", "30/12/2025"};
    // The two days differ in the year alone, the last part of the text.
    QTest::newRow("tonight above the same day of last year")
        << QStringList{"AAAAAAAA 22/12/2025"} << QByteArray("BBBBBBBB\n") << QString()
        << QStringList{"22/12/2026", "22/12/2025"};
}

void tst_FrmDuvaro::dateListFollowsRings()
{
    QFETCH(QStringList, stored);
    QFETCH(QByteArray, rings);
    QFETCH(QString, otherProgram);
    QFETCH(QStringList, list);
    // Saves one control through a store of its own, with the clock fixed at nine in the morning of
    // the given day. Used both before the window opens and, as another program, while it
    // registers.
    auto storeAs = [this](const QString &control) {
        const QStringList parts = control.split(QLatin1Char(' '));
        const QDateTime when(QDate::fromString(parts[1], QStringLiteral("dd/MM/yyyy")), QTime(9, 0));
        // The time is captured by value, so the clock does not depend on locals of this lambda.
        ControlStore store([when] { return when; });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("12"));
        store.SaveControl(
            set, {.chipring = parts[0], .tauris = parts[0], .tipes = parts[0], .club = QStringLiteral("12")});
    };
    for (const QString &control : stored)
        storeAs(control);
    script(rings);
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    // Works in the middle of a registration, when the window has the same file open; the size test
    // makes it happen once only.
    m_onBeep = [&] {
        if (m_beeps.size() == 1 && !otherProgram.isEmpty())
            storeAs(otherProgram);
    };
    // One beep for each line that is not "-": "BBBBBBBB", "-", "CCCCCCCC" gives 3 - 1 = 2. It
    // holds because these scripts repeat no ring and the codes contain no dash.
    const int expectedBeeps = int(rings.count('\n') - rings.count('-'));
    registerUntil([&] { return m_beeps.size() == expectedBeeps; });
    auto *combo = child<QComboBox>("DBCombo1");
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, list);
    // After the last ring the newest day is also the one selected.
    QCOMPARE(combo->currentText(), list.constFirst());
}

// Each row gives two ways of typing one club and the text that must be in the file. Tests that
// such input finds the same club again and reaches the database as data.
void tst_FrmDuvaro::clubIds_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("stored");
    // Nothing and only spaces are the same club, stored as a single space.
    QTest::newRow("blank") << ""
                           << "   "
                           << " ";
    // Spaces at both ends are dropped before the club is stored or looked up.
    QTest::newRow("padded") << "  12  "
                            << "12"
                            << "12";
    // Case does not matter for finding the club, and the spelling typed first is the one kept;
    // quotes pass through as text.
    QTest::newRow("quotes and case") << "De 'Zwaluw' \"A\""
                                     << " de 'zwaluw' \"a\""
                                     << "De 'Zwaluw' \"A\"";
    // Would end the table if it were pasted into a statement; here it has to come back as an
    // ordinary name.
    QTest::newRow("statement text") << "'; DROP TABLE controle; --"
                                    << "'; DROP TABLE controle; --"
                                    << "'; DROP TABLE controle; --";
    // Only spaces are trimmed: a tab belongs to the name.
    QTest::newRow("tabs stay") << "\t12\t"
                               << "\t12\t"
                               << "\t12\t";
    // No length limit cuts the name, and upper and lower case still match over its whole length.
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('x')) << QString(10000, QLatin1Char('X'))
                                       << QString(10000, QLatin1Char('x'));
    QTest::newRow("non-ASCII and emoji")
        << QString::fromUtf8(" Liège 🕊️ ") << QString::fromUtf8("Liège 🕊️")
        << QString::fromUtf8("Liège 🕊️");
    QTest::newRow("control characters")
        << QString::fromUtf8("a\x01b\x1b[2J\x7f") << QString::fromUtf8("a\x01b\x1b[2J\x7f")
        << QString::fromUtf8("a\x01b\x1b[2J\x7f");
    // These are wildcards in an SQL LIKE; they have to be stored as they are typed.
    QTest::newRow("percent and underscore") << "%_%"
                                            << "%_%"
                                            << "%_%";
}

void tst_FrmDuvaro::clubIds()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, stored);
    // The three empty reads leave time to press Stoppen after the second beep, before 11111111
    // comes again for the second registration.
    script("11111111\n-\n22222222\n- x3\n11111111\n");
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(first);
    registerUntil([&] { return m_beeps.size() == 2; });
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("2"));
    // a later registration with the club typed another way updates the same record
    child<QLineEdit>("Text1")->setText(second);
    registerUntil([&] { return m_beeps.size() == 3; });
    // Still two: had the second way of typing counted as another club, the ring would have started
    // a new count.
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("2"));
    // 22222222 is read only in the first registration, so its row shows how the first way of
    // typing was stored.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT club FROM controle WHERE chipring = '22222222'")),
             QStringList{stored});
    // The repeated ring updated its row; a club taken for a different one would have made a third.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"2"});
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

void tst_FrmDuvaro::stopWhileEmpty()
{
    {
        ControlStore store([] { return QDateTime(QDate(2026, 12, 22), QTime(9, 0)); });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("5"));
        // A control of the same club and day from an hour earlier, for the count to show.
        store.SaveControl(set, {.chipring = QStringLiteral("55555555"), .club = QStringLiteral("5")});
    }
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("5"));
    // Three calls without a ring, so the registration has really been waiting on the antenna.
    registerUntil([&] { return antennaCalls() >= 3; });
    QVERIFY(m_beeps.isEmpty());
    // The count covers what the file already held for this club and day, so it is 1 without any
    // beep.
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("1"));
    QCOMPARE(child<QLabel>("Label1")->text(), QString());
    // A registration without rings changes nothing in the file.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle")), QStringList{"55555555"});
    QVERIFY(child<QLineEdit>("Text1")->isEnabled());
    // The antenna must not be asked any more once the registration has stopped.
    QVERIFY(!child<QTimer>("Timer1")->isActive());
}

void tst_FrmDuvaro::stopWhileQueuedCodeIsRead()
{
    script("CCCCCCCC\n");
    m_window = openWindow();
    // Asks the antenna once outside a registration and waits for the answer, so the code lies
    // ready in the queue before Starten.
    testsupport::tickAndWait(m_window->Com(), *m_driver); // queued before the registration begins
    // "Stoppen" is dispatched at the first yield of the registration, while the frame is being read
    QTimer::singleShot(0, child<QPushButton>("Command2"), &QPushButton::click);
    // Blocks until the posted Stoppen has taken effect; no registerUntil() here, because the stop
    // must come at the first chance.
    child<QPushButton>("Command1")->click();
    // Stoppen does not throw away a code whose reading has begun: it is still beeped and stored.
    QCOMPARE(m_beeps, QStringList{"CCCCCCCC"});
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle")), QStringList{"CCCCCCCC"});
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("1"));
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
}

void tst_FrmDuvaro::codeLeftInQueue()
{
    script("AAAAAAAA\nBBBBBBBB\n");
    m_window = openWindow();
    // Each tick brings one code; after both the queue holds AAAAAAAA and then BBBBBBBB.
    testsupport::tickAndWait(m_window->Com(), *m_driver);
    testsupport::tickAndWait(m_window->Com(), *m_driver);
    // Stoppen is posted, not called, so it takes effect at the next point where the registration
    // lets events through, before the second code is taken.
    m_onBeep = [this] {
        if (m_beeps.size() == 1)
            QTimer::singleShot(0, child<QPushButton>("Command2"), &QPushButton::click);
    };
    child<QPushButton>("Command1")->click();
    QCOMPARE(m_beeps, QStringList{"AAAAAAAA"});
    // Different indexes mean that the queue is not empty: the second code is still in it.
    QVERIFY(m_window->Com().ReadIndex != m_window->Com().WriteIndex);
    // the code left behind is the first of the next registration, even though it is new to none
    registerUntil([&] { return m_beeps.size() == 2; });
    // BBBBBBBB has not been presented again; it came from the queue that outlived the first
    // registration.
    QCOMPARE(m_beeps, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
}

void tst_FrmDuvaro::portChosenWhileIdle()
{
    m_window = openWindow();
    // The buttons count from 0 and the ports from 1, so Option1(2) is COM 3 and the driver must
    // see port 3.
    child<QRadioButton>("Option1(2)")->click();
    registerUntil([&] { return antennaCalls() >= 3; });
    const QStringList calls =
        QString::fromLatin1(testsupport::readFile(m_log)).split('\n', Qt::SkipEmptyParts);
    QVERIFY(calls.size() >= 3);
    // Checks each call, so one that still used the default port would be noticed.
    for (const QString &call : calls)
        QCOMPARE(call, QStringLiteral("port=3 busy=-1"));
    QVERIFY(child<QRadioButton>("Option1(2)")->isChecked());
}

void tst_FrmDuvaro::nestedStart()
{
    // The empty reads keep BBBBBBBB back until the first registration has stopped.
    script("AAAAAAAA\n- x3\nBBBBBBBB\n");
    m_window = openWindow();
    auto *starten = child<QPushButton>("Command1");
    // Starts as true, the value that fails, so the test also fails when the second posted action
    // never runs.
    bool startenAfterStoppen = true;
    int depth = 0;
    m_onBeep = [&] {
        if (m_beeps.size() == 1) {
            // "Stoppen", then at once "Starten" again, in the same yield of the loop that Stoppen ends
            QTimer::singleShot(0, child<QPushButton>("Command2"), &QPushButton::click);
            // Posted right after Stoppen, so both are handled in one go, before the registration's
            // loop has had the chance to return.
            QTimer::singleShot(0, starten, [&] {
                // Looked at before the click, because a click on a disabled button does nothing
                // and leaves no trace of its own.
                startenAfterStoppen = starten->isEnabled();
                ++depth;
                starten->click();
                --depth;
            });
        }
    };
    starten->click();
    // The second click found Starten not clickable: no registration ran inside the first one.
    QCOMPARE(m_beeps, QStringList{"AAAAAAAA"});
    QVERIFY(!startenAfterStoppen);
    QCOMPARE(depth, 0);
    QVERIFY(starten->isEnabled());
    QVERIFY(!child<QPushButton>("Command2")->isEnabled());
    // The handler would not act at a later beep anyway, but it refers to locals and is taken away
    // before the next registration.
    m_onBeep = nullptr;
    // The window is still usable: a Starten after the return of the first runs normally.
    registerUntil([&] { return m_beeps.size() == 2; });
    QCOMPARE(m_beeps, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"2"});
}

void tst_FrmDuvaro::slowDriver_data()
{
    QTest::addColumn<int>("delayMs"); // the driver's time per call
    QTest::newRow("100 ms") << 100;
    QTest::newRow("300 ms") << 300;
    QTest::newRow("1 s") << 1000;
}

// A driver that takes its time per call: the window keeps its events flowing meanwhile, and Stoppen and
// Starten 0.2 s apart (three times) run one registration after the other; every code stored is one the
// driver returned during a registration, each beeped once, in order. A reply that comes after its
// Stoppen is no ring: each Stoppen costs at most the one call it found in flight.
void tst_FrmDuvaro::slowDriver()
{
    QFETCH(int, delayMs);
    // Read by the simulator, which then takes this long for each call.
    qputenv("TESSARO_ANTENNA_DELAY_MS", QByteArray::number(delayMs));
    // Undoes the setting on each way out, also when a check fails; cleanup() does not know this
    // variable.
    const auto noDelay = qScopeGuard([] { qunsetenv("TESSARO_ANTENNA_DELAY_MS"); });
    // Six different codes without pauses, so a lost, doubled or swapped one can be told from the
    // beeps.
    script("A0000000\nB1111111\nC2222222\nD3333333\nE4444444\nF5555555\n");
    m_window = openWindow();
    auto *starten = child<QPushButton>("Command1");
    auto *stoppen = child<QPushButton>("Command2");
    int depth = 0, deepest = 0, clicks = 0, refused = 0, ticksOfClock = 0;
    QTimer clock; // stands for the window's repaints: it must keep running during a call
    connect(&clock, &QTimer::timeout, this, [&] { ++ticksOfClock; });
    clock.start(20);
    // Presses Starten as a user can, only when it is enabled, and counts how deep such calls lie
    // in each other.
    const auto start = [&] {
        if (!starten->isEnabled()) {
            ++refused;
            return;
        }
        ++depth;
        // Above 1 this would mean that a registration was started from inside another.
        deepest = std::max(deepest, depth);
        starten->click(); // returns when that registration has ended
        --depth;
    };
    // From the first beep on: Stoppen, 0.2 s later Starten, three times; then Stoppen after the last ring.
    // Each click is posted, as a click of the volunteer comes, whatever runs at that moment.
    QTimer user;
    user.setInterval(200);
    // Clicks 1, 3 and 5 are Stoppen and 2, 4 and 6 Starten, 200 ms apart. After the sixth the same
    // timer waits for the script to run out and ends the last registration.
    connect(&user, &QTimer::timeout, this, [&] {
        if (clicks < 6) {
            ++clicks;
            if (clicks % 2)
                QTimer::singleShot(0, stoppen, &QPushButton::click);
            else
                QTimer::singleShot(0, this, start);
        } else if (testsupport::readFile(m_log).count('\n') >= 8 && stoppen->isEnabled()) {
            // The script's last ring has been answered: a call after it has begun and ended.
            QTimer::singleShot(0, stoppen, &QPushButton::click);
        }
    });
    // Starts the timer at the first beep only; starting it again at later beeps would push the
    // next click back each time.
    m_onBeep = [&] {
        if (!user.isActive())
            user.start();
    };
    QElapsedTimer elapsed;
    elapsed.start();
    // Returns after the first Stoppen. The later registrations start from the timer, inside the
    // waiting loop below.
    start();
    // The wait is over only when all clicks are done, the last registration has ended and the log
    // shows calls beyond the six codes.
    QTRY_VERIFY_WITH_TIMEOUT(clicks == 6 && !stoppen->isEnabled() && depth == 0 && starten->isEnabled() &&
                                 testsupport::readFile(m_log).count('\n') >= 8,
                             30000);
    QCOMPARE(deepest, 1); // never a registration inside another
    QCOMPARE(refused, 0); // 0.2 s after Stoppen its loop has long returned
    const QStringList presented{"A0000000", "B1111111", "C2222222", "D3333333", "E4444444", "F5555555"};
    // What may still come. Each beep must be found in it, and everything up to that code is cut
    // off. After A0000000 and C2222222 only D3333333 and later remain, so a late B1111111 or a
    // second A0000000 is not found and fails.
    QStringList left = presented; // what the beeps have not yet passed, in order
    for (const QString &beep : m_beeps) {
        const qsizetype at = left.indexOf(beep);
        QVERIFY2(at >= 0, qPrintable(m_beeps.join(QLatin1Char(' '))));
        left = left.mid(at + 1);
    }
    // Three presses of Stoppen while rings are coming may each cost the one call under way, so at
    // least 6 - 3 = 3 rings remain.
    QVERIFY2(m_beeps.size() >= presented.size() - 3, qPrintable(m_beeps.join(QLatin1Char(' '))));
    // The file holds exactly the rings beeped, in the same order: nothing stored in silence,
    // nothing beeped and lost.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY datum")), m_beeps);
    // The window's own events ran while the driver worked: about one every 20 ms, not one per call.
    QVERIFY2(ticksOfClock > int(elapsed.elapsed() / 20 / 3), qPrintable(QString::number(ticksOfClock)));
}

void tst_FrmDuvaro::eraseAnsweredWithEnter()
{
    script("11111111\n");
    m_window = openWindow();
    registerUntil([&] { return m_beeps.size() == 1; });
    QString question;
    // Enter instead of a button, to show that the default answer keeps the data.
    answerQuestion(QMessageBox::NoButton, &question);
    child<QPushButton>("Command5")->click();
    QCOMPARE(question,
             QStringLiteral("Wissen|Weet je zeker dat je wil wissen ?\nDan gaat de enige controle weg, "
                            "van alle clubs en alle dagen, niet alleen die van de gekozen dag.|Ja|Nee"));
    // The control is still there, so the default was "Nee".
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"1"});
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("22/12/2026"));
}

void tst_FrmDuvaro::eraseAnsweredYes()
{
    script("11111111\n");
    m_window = openWindow();
    registerUntil([&] { return m_beeps.size() == 1; });
    QString question;
    // Has to be set before the click below, which does not return until the question is answered.
    answerQuestion(QMessageBox::Yes, &question);
    child<QPushButton>("Command5")->click();
    QVERIFY(!question.isEmpty());
    // The table itself stays, only without rows.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"0"});
    auto *combo = child<QComboBox>("DBCombo1");
    QCOMPARE(combo->currentText(), QStringLiteral("Leeg"));
    QCOMPARE(combo->count(), 1); // the list still offers the erased group until it is reloaded
    // Wissen empties the file and the date list; the count of the registration before it stays on
    // screen.
    QCOMPARE(child<QLabel>("Label7")->text(), QStringLiteral("1"));
}

void tst_FrmDuvaro::keyPressesFocusedButton_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("presses");
    QTest::newRow("Enter") << Qt::Key_Return << Qt::KeyboardModifiers() << true;
    // The keypad's Enter arrives with a modifier of its own, which must not be taken for a key
    // combination.
    QTest::newRow("Enter on the keypad")
        << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Space") << Qt::Key_Space << Qt::KeyboardModifiers() << true;
    // With Ctrl it is no plain Enter and must not reach the question.
    QTest::newRow("Ctrl+Enter") << Qt::Key_Return << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
    QTest::newRow("a letter") << Qt::Key_W << Qt::KeyboardModifiers() << false;
}

void tst_FrmDuvaro::keyPressesFocusedButton()
{
    QFETCH(Qt::Key, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, presses);
    storeControls(1);
    m_window = openWindow();
    auto *wissen = child<QPushButton>("Command5");
    // The key goes to whichever button has the focus; Wissen serves here because its question
    // shows that it was pressed.
    wissen->setFocus();
    QString question;
    // For keys that should do nothing no answer is prepared; an open box would be caught by the
    // check after the key.
    if (presses)
        answerQuestion(QMessageBox::No, &question);
    QTest::keyClick(wissen, key, modifiers); // a press asks at once and returns when answered
    QCoreApplication::processEvents();
    QVERIFY(!QApplication::activeModalWidget());
    if (presses)
        QCOMPARE(question,
                 QStringLiteral("Wissen|Weet je zeker dat je wil wissen ?\nDan gaat de enige controle weg, "
                                "van alle clubs en alle dagen, niet alleen die van de gekozen dag.|Ja|Nee"));
    // The answer is "Nee" where there is a question, so the control remains in each row.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"1"});
}

void tst_FrmDuvaro::missingDriver()
{
    // init() has already made the driver object; the file is looked for only when the registration
    // first needs it.
    QVERIFY(QFile::remove(m_dir->filePath(testsupport::driverFile())));
    m_window = openWindow();
    child<QPushButton>("Command1")->click(); // ends after the failure
    QCOMPARE(m_failures.size(), 1);
    // The message has to name the file, so that the operator knows what to put back.
    QVERIFY2(m_failures[0].contains(testsupport::driverFile()), qPrintable(m_failures[0]));
    // the loader's own words go to the details, not into the Dutch text
    QVERIFY2(!m_failureDetails[0].isEmpty() && !m_failures[0].contains(m_failureDetails[0]),
             qPrintable(m_failureDetails[0]));
    // Exit code 1 says that the program ended on a failure; Einde gives 0.
    QCOMPARE(m_ends, QList<int>{1});
    QVERIFY(!child<QTimer>("Timer1")->isActive());
}

void tst_FrmDuvaro::fileDeletedDuringRegistration()
{
#ifndef Q_OS_UNIX
    QSKIP("Windows does not let an open database be deleted");
#endif
    // The empty reads give the window time to notice that the file has gone before the next ring
    // comes.
    script("0123ABCD\n-\n-\n-\nBBBBBBBB\nCCCCCCCC\n");
    // Deletes the file right after the first ring was stored and beeped.
    m_onBeep = [this] { QFile::remove(dbPath()); };
    m_window = openWindow();
    // The saved rows carry this club; the text itself plays no part in the failure.
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    child<QPushButton>("Command1")->click(); // ends at the failure
    // The ring after the loss is neither beeped nor taken for stored; the one stored before is kept.
    QCOMPARE(m_beeps, QStringList{"0123ABCD"});
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures[0].contains(QStringLiteral("verwijderd of vervangen")), qPrintable(m_failures[0]));
    QCOMPARE(m_ends, QList<int>{1});
    QVERIFY(!child<QTimer>("Timer1")->isActive());
    // What the program had stored itself is written to a new file beside the lost one.
    QCOMPARE(queryTexts(m_dir->filePath(QStringLiteral("Controle-gered.mdb")),
                        QStringLiteral("SELECT chipring FROM controle")),
             QStringList{"0123ABCD"});
}

void tst_FrmDuvaro::sessionReadBackAtStoppenAndEinde_data()
{
    QTest::addColumn<QString>("takenOut"); // when another program takes a ring out of the file
    QTest::newRow("nothing taken out") << "";
    QTest::newRow("a ring taken out before Stoppen") << "before Stoppen";
    QTest::newRow("a ring taken out before Einde") << "before Einde";
}

void tst_FrmDuvaro::sessionReadBackAtStoppenAndEinde()
{
    QFETCH(QString, takenOut);
    script("0123ABCD x3\n-\nBBBBBBBB x3\n");
    // Deletes the first ring from outside the window's own connection. The helper returns the
    // error text, empty when it worked.
    auto takeOut = [&] {
        QCOMPARE(testsupport::execAsAnotherProgram(
                     dbPath(), QStringLiteral("DELETE FROM controle WHERE chipring = '0123ABCD'")),
                 QString());
    };
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    // For "before Stoppen" the ring is removed in the same tick in which Stoppen is pressed, so no
    // later save can notice it first.
    registerUntil([&] {
        if (m_beeps.size() == 2 && takenOut == QLatin1String("before Stoppen"))
            takeOut();
        return m_beeps.size() == 2;
    });
    if (takenOut == QLatin1String("before Einde"))
        takeOut();
    // The comparison inside takeOut() leaves only the lambda, so its result is asked for here.
    if (QTest::currentTestFailed())
        return;
    // If the loss was found at Stoppen the program has already ended; pressing Einde would end it
    // a second time.
    if (takenOut != QLatin1String("before Stoppen")) {
        QCOMPARE(m_ends, QList<int>());
        child<QPushButton>("Command4")->click();
    }
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    // With nothing taken out, Einde ends normally and no rescue file is made.
    if (takenOut.isEmpty()) {
        QCOMPARE(m_failures, QStringList());
        QCOMPARE(m_ends, QList<int>{0});
        QVERIFY(!QFile::exists(rescue));
        return;
    }
    // Said once, at the moment it was found, and the program ended with it.
    QCOMPARE(m_failures.size(), 1);
    // One of the two controls of this session is not in the file any more.
    QVERIFY2(m_failures[0].contains(QStringLiteral("ontbraken 1 van de 2")), qPrintable(m_failures[0]));
    QVERIFY2(m_failures[0].contains(QDir::toNativeSeparators(rescue)), qPrintable(m_failures[0]));
    QCOMPARE(m_ends, QList<int>{1});
    // The rescue holds the whole session, the ring still in the file as well as the lost one.
    QCOMPARE(queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"0123ABCD", "BBBBBBBB"}));
}

void tst_FrmDuvaro::copyWrittenOverDuringRegistration()
{
    storeControls(1);
    // The file as it would lie on a stick: one control, A0000000, from before this session.
    const QByteArray stick = testsupport::readFile(dbPath());
    // The pause lets the overwriting be found before BBBBBBBB is read, so that ring is not beeped.
    script("0123ABCD\n-\n-\n-\nBBBBBBBB\nCCCCCCCC\n");
    // cp stick/Controle.mdb Controle.mdb after the first beep: the same file, its older content.
    m_onBeep = [&] { testsupport::writeFile(dbPath(), stick); };
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    child<QPushButton>("Command1")->click(); // ends at the failure
    QCOMPARE(m_beeps, QStringList{"0123ABCD"});
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures[0].contains(QStringLiteral("overschreven")), qPrintable(m_failures[0]));
    QCOMPARE(m_ends, QList<int>{1});
    // Closed before the comparison, so that anything written while closing would show up in it.
    m_window.reset();
    // The file that was put there stays as it is, byte for byte, though it replaced the program's
    // own data.
    QCOMPARE(testsupport::readFile(dbPath()), stick);
    // The rescue holds what the program itself stored, never pages of the file written over it: the
    // copy's own control stays in the copy.
    QCOMPARE(queryTexts(m_dir->filePath(QStringLiteral("Controle-gered.mdb")),
                        QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             QStringList{"0123ABCD"});
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             QStringList{"A0000000"});
}

void tst_FrmDuvaro::journalOfAnotherFileIsSaid()
{
    // Three controls that have to survive a journal that is not theirs.
    storeControls(3);
    // The journal of a writer of another file, killed inside a large change, put beside Controle.mdb.
    const QString other = m_dir->filePath(QStringLiteral("ander.mdb"));
    {
        // A connection name of its own keeps this database apart from the connections of the
        // window.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ander"));
        db.setDatabaseName(other);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(testsupport::controlTable()));
        // With room for two pages SQLite has to write changed pages out during the transaction,
        // and so has to put a proper journal on disk first.
        QVERIFY(q.exec(QStringLiteral("PRAGMA cache_size=2")));
        // The journal exists only while the transaction is open, so it has to be copied before the
        // ROLLBACK below.
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        for (int i = 0; i < 2000; ++i)
            QVERIFY(q.exec(testsupport::controlInsert(
                {.chipring = QString::number(i), .tauris = "T", .tipes = "P", .club = "7", .datum = ""})));
        // By its name this journal now belongs to Controle.mdb. SQLite plays such a file back when
        // it next opens the database, which here would put pages of another file into it.
        QVERIFY(QFile::copy(other + QStringLiteral("-journal"), dbPath() + QStringLiteral("-journal")));
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
    }
    // Only after the block has ended: Qt wants no database object or query left on a connection
    // that is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("ander"));
    QString seen;
    // Set before the window is opened, because the box appears while it is being built.
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        seen = box->objectName() + QLatin1Char('|') + box->text();
        box->button(QMessageBox::Ok)->click();
    });
    m_window = openWindow();
    QVERIFY2(seen.startsWith(QStringLiteral("OpslagMelding|")) &&
                 seen.contains(QStringLiteral("apart gezet")),
             qPrintable(seen));
    // It is only told; the program goes on.
    QCOMPARE(m_failures, QStringList());
    // The rows are intact, so nothing from the foreign journal was put into the file.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"3"});
    // The journal is kept under another name, where SQLite no longer connects it with the
    // database.
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("Controle-logbestand-apart.mdb-journal"))));
}

void tst_FrmDuvaro::failureMessageKeepsDetailsApart()
{
    QString seen;
    // The box is modal and the call below returns only when it is closed, so the answer has to be
    // waiting.
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        seen = box->objectName() + '|' + box->windowTitle() + '|' + box->text() + '|' + box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    // Calls the real message directly; elsewhere in these tests ShowFailure only records the
    // texts.
    ShowFailureMessage(QStringLiteral("Het opslaan is mislukt.\nDe schijf is vol."),
                       QStringLiteral("database or disk is full"));
    // The technical words stand in the part of the box that is opened on request, and the Dutch
    // text stays free of them.
    QCOMPARE(seen, QStringLiteral("Foutmelding|Tessaro|Het opslaan is mislukt.\nDe schijf is vol.|"
                                  "database or disk is full"));
}

void tst_FrmDuvaro::endWhileIdle()
{
    m_window = openWindow();
    child<QPushButton>("Command4")->click();
    QCOMPARE(m_ends, QList<int>{0});
}

void tst_FrmDuvaro::closeDuringRegistration()
{
    QByteArray rings;
    // Forty different codes of eight hex digits: the steps of 7919 add up to less than 0x50000, so
    // the leading 1 stays and none repeats.
    for (int i = 0; i < 40; ++i)
        rings += QByteArray::number(0x10000000 + i * 7919, 16).toUpper() + '\n';
    script(rings);
    const QString beepLog = m_dir->filePath(QStringLiteral("beeps.txt"));
    // A process of its own, because here the program really has to end in the middle of a
    // registration. It inherits this process's environment, and with it the script and the log.
    QProcess host;
    // Warnings of the other process appear in this test's output.
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(testsupport::helperProgram(QStringLiteral("deskhost")),
               {m_dir->path(), QStringLiteral("12"), beepLog, QStringLiteral("5")});
    QVERIFY(host.waitForFinished(20000));
    // A crash while closing would show here, apart from the exit code.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    const QStringList beeped =
        QString::fromUtf8(testsupport::readFile(beepLog)).split('\n', Qt::SkipEmptyParts);
    // Five of the forty rings were beeped, so the rest was still to come when the window closed.
    QCOMPARE(beeped.size(), 5);
    // Controle.mdb alone holds them: nothing beside it that a copy of the file would miss.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle.mdb-*")}, QDir::Files | QDir::Hidden),
             QStringList());
    // Rows in the order in which they were added: each beeped ring was stored, and none beyond
    // them.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY rowid")), beeped);
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// For each modal window handle() is called once, a few milliseconds after it is shown. The handler
// runs from the box's own event loop and has to close or answer it, or leave it for a later step.
// Variables it refers to must outlive the guard.
std::unique_ptr<QTimer> tst_FrmDuvaro::onModals(std::function<void(QWidget *)> handle)
{
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    // Guarded: a box made after another one closed may lie at the same address.
    QPointer<QWidget> last;
    // The lambda owns its copy of last and changes it from tick to tick, hence mutable.
    connect(timer.get(), &QTimer::timeout, this, [handle, last]() mutable {
        QWidget *modal = QApplication::activeModalWidget();
        // The same box is found at each tick as long as it is open; the comparison keeps it from
        // being handled again.
        if (modal && modal != last && modal->isVisible()) {
            // Noted before handle() runs, because handling may close the box and let further
            // events through.
            last = modal;
            handle(modal);
        }
    });
    timer->start();
    // Destroying the timer ends the answering, which is what guard.reset() in the tests is for.
    return timer;
}

void tst_FrmDuvaro::backupsAtStartAndStop()
{
    // Gives the start something that has not been copied yet.
    storeControls(3);
    const QDir copies(m_dir->filePath(QStringLiteral("Reservekopie")));
    QVERIFY(copies.mkpath(QStringLiteral(".")));
    for (int day = 1; day <= 12; ++day) // files of the user's with names like copies: never removed
        testsupport::writeFile(
            copies.filePath(
                QStringLiteral("Controle 2026-11-%1 10.00.00.mdb").arg(day, 2, 10, QLatin1Char('0'))),
            "x");
    // Lists only copies named after December 2026, the month of the window's clock; the twelve
    // files above carry November names. Sorted by name is sorted by time, because date and time
    // stand in the name.
    auto made = [&] {
        return copies.entryList({QStringLiteral("Controle 2026-12-*.mdb")}, QDir::Files, QDir::Name);
    };
    m_window = openWindow();
    // Tried again until it holds, since the copy is made beside the window and may come after
    // openWindow() has returned.
    QTRY_COMPARE(made().size(), 1); // the file changed since the last copy: there was none
    QCOMPARE(queryTexts(copies.filePath(made()[0]), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{"3"});
    // This one script serves both registrations below.
    script("0123ABCD x3\n");
    registerUntil([&] { return m_beeps.size() == 1; });
    // Stoppen makes the second copy, because the ring changed the file.
    QTRY_COMPARE(made().size(), 2);
    QCOMPARE(queryTexts(copies.filePath(made()[1]), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{"4"});
    // A copy taken while the window has the file open must be a whole database in itself.
    QCOMPARE(queryTexts(copies.filePath(made()[1]), QStringLiteral("PRAGMA integrity_check")),
             QStringList{"ok"});
    // Twelve files of the user plus two copies: clearing up old copies left the foreign ones
    // alone.
    QCOMPARE(copies.entryList({QStringLiteral("Controle *.mdb")}, QDir::Files).size(), 14);
    QCOMPARE(testsupport::readFile(copies.filePath(QStringLiteral("Controle 2026-11-01 10.00.00.mdb"))),
             QByteArray("x"));
    // Unchanged since the last copy: the next start makes none. A copy begun at that start would be done
    // before the next Stoppen's copy begins (or Stoppen would make none), so the copy of Stoppen is what is
    // waited for; then the copies are counted.
    m_window.reset();
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("13")); // the same ring at another club: a control more
    registerUntil([&] { return m_beeps.size() == 2; });
    // Asks for the contents as well as the number, so it is certain that the newest copy is the
    // one from this Stoppen.
    QTRY_VERIFY(made().size() >= 3 &&
                queryTexts(copies.filePath(made().constLast()),
                           QStringLiteral("SELECT count(*) FROM controle")) == QStringList{"5"});
    m_window.reset();
    // Three and not four: opening the window again made no copy of an unchanged file.
    QCOMPARE(made().size(), 3);
    QCOMPARE(m_failures, QStringList());
}

void tst_FrmDuvaro::backupThatFailsIsSaid_data()
{
    QTest::addColumn<bool>("clockSetBack");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("box");
    QTest::newRow("the backup folder is a file") << false << "reservekopie"
                                                 << "ReservekopieMislukt";
    QTest::newRow("the clock set back behind the newest copy") << true << "klok van deze pc staat achter"
                                                               << "KlokAchter";
}

void tst_FrmDuvaro::backupThatFailsIsSaid()
{
    QFETCH(bool, clockSetBack);
    QFETCH(QString, said);
    QFETCH(QString, box);
    storeControls(1);
    int stored = 1;
    // Asked from the program's own code, so the test does not lay down the folder's name.
    const QString folder = backup::FolderOf(m_dir->path());
    backup::Result ahead;
    if (clockSetBack) {
        // As many copies as are kept, made while the clock stood days ahead; the file changes after each.
        for (int day = 1; day <= backup::Kept; ++day) {
            ahead = backup::MakeCopy(dbPath(), folder, m_now.addDays(day));
            QVERIFY2(!ahead.path.isEmpty(), qPrintable(ahead.problem));
            // After the copy of day 1 the file goes from one control to two, and so on; copy
            // number Kept holds Kept controls and the file one more.
            stored = day + 1;
            storeControls(stored); // one code more than the copy holds
        }
    } else {
        // A file under the folder's name makes it impossible to create the folder or write a copy
        // into it.
        testsupport::writeFile(folder, "a file, no folder");
    }
    // What the operator needs in the details: the time of the newest copy, ahead of the clock, or
    // the path that could not be used.
    const QString detail =
        clockSetBack ? m_now.addDays(backup::Kept).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : folder;
    m_window = openWindow();
    // The volunteer types the club's ID while the copy is made beside the window.
    auto *club = child<QLineEdit>("Text1");
    // Gives the club's field the keyboard before the message comes, so that losing it would be
    // noticed.
    m_window->activateWindow();
    club->setFocus();
    QMessageBox *told = nullptr;
    // Found as a child of the window and not as an active modal one: the message stands beside the
    // work and does not block it.
    QTRY_VERIFY((told = m_window->findChild<QMessageBox *>(box)));
    QVERIFY2(told->text().contains(said), qPrintable(told->text()));
    // A copy that was made is no failure.
    QCOMPARE(told->icon(), clockSetBack ? QMessageBox::Information : QMessageBox::Warning);
    // The details name what the message is about: the folder, or the time of the newest copy made before.
    QVERIFY2(told->detailedText().contains(detail), qPrintable(told->detailedText()));
    // The box can exist a moment before it is shown.
    QTRY_VERIFY(told->isVisible());
    // Once it is exposed, the activation that came with its showing has been handled; the window gets the
    // keyboard back from that, some moment later.
    QVERIFY(QTest::qWaitForWindowExposed(told));
    // The message does not take the keyboard: what is typed goes on into the club's field.
    QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
    // The activation alone is not enough; the same field must have the cursor again.
    QCOMPARE(QApplication::focusWidget(), club);
    // Types into whatever has the focus, not into the field by name, so a message that kept the
    // keyboard would swallow the digits.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
    QCOMPARE(club->text(), QStringLiteral("12"));
    // The message waits for no answer: the registration goes on and stores its rings.
    script("0123ABCD x3\n-\nBBBBBBBB x3\n");
    // The box is still open during this registration; nothing has answered it.
    registerUntil([&] { return m_beeps.size() == 2; });
    // The two rings just read come on top of what was there.
    const QStringList now{QString::number(stored + 2)};
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), now);
    QCOMPARE(m_failures, QStringList());
    // The copy of the data as it is now (Stoppen's) is kept, though its name says it is older than every
    // other, and so is the newest made while the clock stood ahead.
    if (clockSetBack) {
        // Searches by content, since a copy made with the clock set back has a name that sorts
        // among the older ones.
        auto copyOfNow = [&] {
            for (const QFileInfo &copy :
                 QDir(folder).entryInfoList({QStringLiteral("Controle *.mdb")}, QDir::Files, QDir::Name)) {
                // Leaves out the newest copy from the time the clock stood ahead; every other copy
                // with the present number of controls must be the one made at Stoppen.
                if (copy.absoluteFilePath() != ahead.path &&
                    queryTexts(copy.absoluteFilePath(), QStringLiteral("SELECT count(*) FROM controle")) ==
                        now)
                    return copy.fileName() < QFileInfo(ahead.path).fileName();
            }
            return false;
        };
        QTRY_VERIFY(copyOfNow());
        QVERIFY(QFile::exists(ahead.path));
        // It holds the controls of the moment it was made, so it was not written over.
        QCOMPARE(queryTexts(ahead.path, QStringLiteral("SELECT count(*) FROM controle")),
                 QStringList{QString::number(backup::Kept)});
    }
}

void tst_FrmDuvaro::largeFileCheckedBesideWindow_data()
{
    QTest::addColumn<bool>("damaged");
    QTest::newRow("whole") << false;
    QTest::newRow("one byte changed in a page") << true;
}

// Makes a file too large to be checked before the window appears. The rows are dated a day before
// the window's clock, so that Starten raises no question about the time.
void tst_FrmDuvaro::makeLargeFile(bool damaged)
{
    {
        ControlStore store;
        store.OpenControlDatabase(m_dir->path());
        QList<Control> rows;
        for (int i = 0; i < 3000; ++i) {
            // Counts up in hex from A0000000: number 1500 is A00005DC, the code that
            // damageLargeFile() looks for.
            const QString code = QStringLiteral("%1").arg(0xA0000000u + uint(i), 8, 16).toUpper();
            rows.append({.chipring = code,
                         .tauris = code,
                         .tipes = code,
                         .club = QStringLiteral("12"),
                         .datum = QStringLiteral("21/12/2026 10:00:00")});
        }
        // Adds all rows in one call; each brings its own time with it.
        store.AddControls(rows);
    }
    // Everything the large-file tests check depends on this size, so a changed limit has to fail
    // here and not somewhere later.
    QVERIFY(QFileInfo(dbPath()).size() > ControlStore::SmallFileBytes);
    if (damaged)
        damageLargeFile();
}

// A row's code no longer that of its index entry: only a check of the whole file sees it.
void tst_FrmDuvaro::damageLargeFile()
{
    // Works on the bytes of the file and not through SQLite, which would keep row and index in
    // step.
    QByteArray bytes = testsupport::readFile(dbPath());
    const qsizetype at = bytes.indexOf("A00005DC");
    // indexOf() gives -1 when the code is not there as plain text.
    QVERIFY(at > 0);
    // Position 7 is the last of the eight characters, so A00005DC becomes A00005DD. The length
    // stays the same and the page remains readable; only the agreement with the index is broken.
    bytes[at + 7] = 'D';
    testsupport::writeFile(dbPath(), bytes);
}

void tst_FrmDuvaro::largeFileCheckedBesideWindow()
{
    QFETCH(bool, damaged);
    makeLargeFile(damaged);
    if (QTest::currentTestFailed())
        return;
    // Taken before the window opens, to show at the end that looking at the file does not change
    // it.
    const QByteArray before = testsupport::fileHash(dbPath());
    m_window = openWindow();
    // Starten can be used at once; Wissen waits for the check.
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    // A Wissen during the check would empty the file that is being examined.
    QVERIFY(!child<QPushButton>("Command5")->isEnabled());
    if (damaged) {
        // The finding comes from the check beside the window, some time after it was shown.
        QTRY_COMPARE(m_failures.size(), 1);
        QVERIFY2(m_failures[0].contains(QStringLiteral("beschadigd")) &&
                     m_failures[0].contains(QStringLiteral("Reservekopie")),
                 qPrintable(m_failures[0]));
        QCOMPARE(m_ends, QList<int>{1});
        // After a finding Wissen stays disabled; it does not come free because the check is over.
        QVERIFY(!child<QPushButton>("Command5")->isEnabled());
    } else {
        QTRY_VERIFY(child<QPushButton>("Command5")->isEnabled());
        QVERIFY(child<QPushButton>("Command1")->isEnabled());
        QCOMPARE(m_failures, QStringList());
    }
    m_window.reset();
    // Neither opening, checking nor closing has written to the file, damaged or not.
    QCOMPARE(testsupport::fileHash(dbPath()), before);
}

void tst_FrmDuvaro::damageFoundAfterRingsRegistered_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("by the check at the start, during the registration") << true;
    QTest::newRow("by the check after Stoppen") << false;
}

void tst_FrmDuvaro::damageFoundAfterRingsRegistered()
{
    QFETCH(bool, atStart);
    // With a till roll, so that rings already beeped can be accounted for after the damage.
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    // Starts with no releases and has to be there before openWindow(), so that the very first
    // check is already held.
    m_checksHeld = std::make_shared<QSemaphore>();
    script("0123ABCD x3\n-\nBBBBBBBB x3\n-\nCCCCCCCC x3\n-\nDDDDDDDD x3\n-\nEEEEEEEE x3\n-\nFFFFFFFF x3\n");
    // Only in the first case is the damage there from the start; in the other it is made after
    // Stoppen.
    makeLargeFile(atStart);
    if (QTest::currentTestFailed())
        return;
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    if (atStart) {
        // The check is let go once two rings are beeped; what it finds ends the registration by itself.
        bool letGo = false;
        // Always answers false, so Stoppen is not pressed: only the window itself can end this
        // registration before the time limit.
        registerUntil([&] {
            // The flag keeps the release to one, although two beeps may hold for many ticks.
            if (m_beeps.size() == 2 && !letGo) {
                letGo = true;
                m_checksHeld->release();
            }
            return false;
        });
    } else {
        // Lets the check of the start pass over a file that is still whole; Wissen becoming
        // enabled shows that it is over.
        m_checksHeld->release();
        QTRY_VERIFY(child<QPushButton>("Command5")->isEnabled());
        registerUntil([&] { return m_beeps.size() == 2; });
        // Stoppen read the session back and returned; the check of the whole file waits beside the window.
        QCOMPARE(m_failures, QStringList());
        // Reading the session back covers only tonight's controls and has succeeded before the
        // damage is made.
        QCOMPARE(child<QLabel>("Label5(2)")->text(),
                 QStringLiteral("Alle 2 controles van deze avond staan in Controle.mdb."));
        // The check after Stoppen has begun but is still held, so it finds what is changed now.
        damageLargeFile();
        m_checksHeld->release();
    }
    if (QTest::currentTestFailed())
        return;
    // The message comes from the check's own thread by way of the event loop, hence the waiting.
    QTRY_COMPARE(m_failures.size(), 1);
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    QVERIFY2(m_failures[0].contains(QStringLiteral("beschadigd")) &&
                 m_failures[0].contains(QDir::toNativeSeparators(rescue)),
             qPrintable(m_failures[0]));
    QCOMPARE(m_ends, QList<int>{1});
    // Every ring beeped is in the rescue, and none was beeped after the finding.
    QCOMPARE(m_beeps.size(), m_beepsAtFailure);
    QVERIFY(m_beeps.size() >= 2);
    // The rescue has one row for each ring, sorted by the query; the beeps are brought into the
    // same form.
    QStringList beeped = m_beeps;
    beeped.sort();
    beeped.removeDuplicates();
    QCOMPARE(queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")), beeped);
    QCOMPARE(queryTexts(rescue, QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
    // Nothing more is written into the file.
    QTest::mouseClick(child<QPushButton>("Command1"), Qt::LeftButton);
    // Closing is included in the comparison with the hash taken when the failure was said.
    m_window.reset();
    QCOMPARE(testsupport::fileHash(dbPath()), m_hashAtFailure);
    QCOMPARE(m_beeps.size(), m_beepsAtFailure);
}

void tst_FrmDuvaro::eindeDoesNotWaitForTheCheck()
{
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    // Not released in this test. If Einde waited for the check to finish, the program could not
    // end.
    m_checksHeld = std::make_shared<QSemaphore>();
    script("0123ABCD x3\n-\nBBBBBBBB x3\n");
    // Damaged, so that a check that did run would show up as a failure.
    makeLargeFile(true);
    if (QTest::currentTestFailed())
        return;
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    registerUntil([&] { return m_beeps.size() == 2; });
    // The session read back while the check, which would find the damage, is still held.
    QCOMPARE(m_failures, QStringList());
    QCOMPARE(child<QLabel>("Label5(2)")->text(),
             QStringLiteral("Alle 2 controles van deze avond staan in Controle.mdb."));
    // Still disabled, which shows that the check has not ended.
    QVERIFY(!child<QPushButton>("Command5")->isEnabled());
    child<QPushButton>("Command4")->click();
    // Exit code 0: the program ends normally without the result of the check.
    QCOMPARE(m_ends, QList<int>{0});
    QCOMPARE(m_failures, QStringList());
    m_window.reset();
    // The two rings are safely in the file among the 3000 others; the rest of its content is not
    // judged here.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle WHERE chipring IN "
                                                 "('0123ABCD', 'BBBBBBBB') ORDER BY 1")),
             (QStringList{"0123ABCD", "BBBBBBBB"}));
}

// The roll holds three rings of club 12; Controle.mdb is put back as it was after the first (a copy from a
// stick), so that the file lacks BBBBBBBB and CCCCCCCC.
void tst_FrmDuvaro::putBackCopyBeforeTwoRings()
{
    // Also decides which roll the window opened later will read.
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    const QString stick = m_dir->filePath(QStringLiteral("stick.mdb"));
    {
        // Uses the test's own clock, so the rings lie before any time the window will see.
        ControlStore store([this] { return m_now = m_now.addSecs(1); });
        // Before the database is opened, so that the first ring is already on the roll.
        store.UseTillRoll(m_tillRollDir);
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("12"));
        store.SaveControl(set, ControlOf(QStringLiteral("0123ABCD"), set.club));
        // A copy after one save: it holds 0123ABCD and nothing of the two that follow.
        QVERIFY(QFile::copy(dbPath(), stick));
        store.SaveControl(set, ControlOf(QStringLiteral("BBBBBBBB"), set.club));
        store.SaveControl(set, ControlOf(QStringLiteral("CCCCCCCC"), set.club));
    }
    // QFile::copy() does not replace an existing file, so the fuller one has to be removed first.
    QVERIFY(QFile::remove(dbPath()));
    QVERIFY(QFile::copy(stick, dbPath()));
}

// The check of a large file ends during a registration: the roll's question comes at Stoppen, not in the
// middle of the rings.
void tst_FrmDuvaro::startReconciliationWaitsForStoppen()
{
    makeLargeFile(false);
    if (QTest::currentTestFailed())
        return;
    // Comes after the large file was made, so the copy put back is large too and its check runs
    // beside the window.
    putBackCopyBeforeTwoRings();
    if (QTest::currentTestFailed())
        return;
    // Holds the check until the registration is under way.
    m_checksHeld = std::make_shared<QSemaphore>();
    script("DDDDDDDD x3\n-\nEEEEEEEE x3\n");
    QStringList asked;
    QList<bool> askedWhileStoppenWorked;
    const auto answers = onModals([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        if (box->objectName() == QLatin1String("TerugzettenVraag")) {
            asked << box->text();
            // The state of Stoppen when the question appears; disabled means that the registration
            // is already over.
            askedWhileStoppenWorked << child<QPushButton>("Command2")->isEnabled();
            box->button(QMessageBox::No)->click();
        } else {
            box->button(QMessageBox::Ok)->click();
        }
    });
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    bool letGo = false;
    registerUntil([&] {
        // The check may finish from the first beep on, in the middle of the rings.
        if (m_beeps.size() == 1 && !letGo) {
            letGo = true;
            m_checksHeld->release();
        }
        // Waits for the end of the check as well as for both beeps, so it is certain that the
        // result came before Stoppen.
        return m_beeps.size() == 2 && m_window->Store().CheckedWhole();
    });
    QCOMPARE(m_beeps, (QStringList{"DDDDDDDD", "EEEEEEEE"}));
    // Exactly one question, and it came with Stoppen disabled.
    QCOMPARE(askedWhileStoppenWorked, QList<bool>{false});
    // The roll holds three earlier rings and two of tonight, 5 in all, and two of the earlier ones
    // are not in the file.
    QVERIFY2(asked[0].contains(QStringLiteral("ontbreken 2 van de 5")), qPrintable(asked[0]));
    // After "Nee" the rescue gets only the controls that the file lacks.
    QCOMPARE(queryTexts(m_dir->filePath(QStringLiteral("Controle-gered.mdb")),
                        QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"BBBBBBBB", "CCCCCCCC"}));
    QCOMPARE(child<QLabel>("Label5(2)")->text(),
             QStringLiteral("2 controles staan niet in Controle.mdb maar in Controle-gered.mdb."));
    QCOMPARE(m_failures, QStringList());
}

// The finding reaches the window while a save pumps its events (as a save waiting for a lock does): it is
// acted on once that save's ring has beeped, and the rescue holds it.
void tst_FrmDuvaro::findingDuringASaveWaitsForItsBeep()
{
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    m_checksHeld = std::make_shared<QSemaphore>();
    script("0123ABCD x3\n-\nBBBBBBBB x3\n-\nCCCCCCCC x3\n-\nDDDDDDDD x3\n-\nEEEEEEEE x3\n");
    makeLargeFile(true);
    if (QTest::currentTestFailed())
        return;
    // A global that an earlier test may have left true.
    g_checkFoundDamage = false;
    g_previousHandler = qInstallMessageHandler(noteCheckFindings);
    // The handler is global as well; it has to go back on each way out of this test.
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    QueuedCalls calls;
    // Counts finished saves, so that the finding can be placed inside the second one.
    int saves = 0;
    bool handedOnInSave = false;
    m_saveStep = [&](const char *step) {
        // The step is compared first, so only "committed" raises the counter; at the second the
        // ring is in the file but has not beeped yet.
        if (QLatin1String(step) != QLatin1String("committed") || ++saves != 2)
            return;
        // From here the check runs and finds the damage while this save has not returned.
        m_checksHeld->release();
        // Events go on inside the save until the finding has been handed to the window.
        QDeadlineTimer deadline(20000);
        // Handles events in short turns until the window has been handed a queued call after the
        // finding, or until the time is up.
        while (!deadline.hasExpired() && calls.afterFinding == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        handedOnInSave = calls.afterFinding > 0;
        // The window already knows of the damage but must not say so yet: the ring just stored has
        // still to beep.
        QCOMPARE(m_failures, QStringList());
    };
    m_window = openWindow();
    // Only now, because the filter needs a window; the check is still held, so nothing can have
    // been missed.
    m_window->installEventFilter(&calls);
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    // The finding ends the registration; no Stoppen is pressed.
    registerUntil([] { return false; });
    QVERIFY(handedOnInSave);
    QCOMPARE(m_failures.size(), 1);
    // Both rings had beeped when the failure was said, the one whose save was interrupted
    // included.
    QCOMPARE(m_beepsAtFailure, 2);
    QCOMPARE(m_beeps, (QStringList{"0123ABCD", "BBBBBBBB"}));
    QCOMPARE(queryTexts(m_dir->filePath(QStringLiteral("Controle-gered.mdb")),
                        QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             m_beeps);
    m_window.reset();
    QCOMPARE(testsupport::fileHash(dbPath()), m_hashAtFailure);
}

void tst_FrmDuvaro::storeControls(int count)
{
    // Always 22/12/2026 at 09:00, the day that the print and export tests expect in the date list.
    ControlStore store([] { return QDateTime(QDate(2026, 12, 22), QTime(9, 0)); });
    store.OpenControlDatabase(m_dir->path());
    ClubSet set = store.OpenClubControls(QStringLiteral("12"));
    for (int i = 0; i < count; ++i) {
        // The number in hex with A0000000 added: the third control is A0000002, which the print
        // tests look for on the page.
        const QString code = QStringLiteral("%1").arg(0xA0000000u + uint(i), 8, 16).toUpper();
        // The same code in all three forms, so it is found on the list whichever format is chosen.
        store.SaveControl(set,
                          {.chipring = code, .tauris = code, .tipes = code, .club = QStringLiteral("12")});
    }
}

void tst_FrmDuvaro::printOnDefaultPrinter()
{
    storeControls(3);
    const QString path = m_dir->filePath(QStringLiteral("printer.pdf"));
    // A printer that writes a PDF file, so the printed page can be read back.
    m_defaultPrinter = [path] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(path);
        return printer;
    };
    m_window = openWindow();
    int modals = 0;
    // Closes whatever opens, so that an unexpected box fails the count below and does not hold up
    // the run.
    auto guard = onModals([&](QWidget *w) {
        ++modals;
        w->close();
    });
    // Option2(1) is the Tauris format, which the page has to name.
    child<QRadioButton>("Option2(1)")->click();
    child<QPushButton>("Command3")->click();
    // With a printer there is neither a question nor a file to choose.
    QCOMPARE(modals, 0);
    const QList<pdfreader::Page> pages = pdfreader::read(path, QPointF());
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(QStringLiteral("Formaat Tauris")));
    QVERIFY(pages[0].contains(QStringLiteral("A0000002")));
}

void tst_FrmDuvaro::printWithoutPrinterSavesPdf()
{
    storeControls(3);
    m_window = openWindow();
    QString question;
    const QString target = m_dir->filePath(QStringLiteral("lijst.pdf"));
    m_savePath = target;
    auto guard = onModals([&](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
            // Keeps the first question only; the box after saving would write over it otherwise.
            if (question.isEmpty())
                question = box->text();
            // "Nee" is the default in each box of this path, so a careless Enter neither saves nor
            // opens anything.
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::Yes)->click();
        }
    });
    child<QPushButton>("Command3")->click();
    guard.reset();
    QVERIFY2(question.contains(QStringLiteral("geen printer")) && question.contains(QStringLiteral("PDF")),
             qPrintable(question));
    QCOMPARE(m_saveRequests.size(), 1);
    // The day on the list, with dashes in place of the slashes, which a file name cannot hold.
    QCOMPARE(m_saveRequests[0].SuggestedName, QStringLiteral("Controlelijst 22-12-2026.pdf"));
    QCOMPARE(m_saveRequests[0].DefaultSuffix, QStringLiteral("pdf"));
    QVERIFY(QFile::exists(target));
    // Reads the file back, so an empty or broken PDF would not pass.
    const QList<pdfreader::Page> pages = pdfreader::read(target, QPointF());
    QCOMPARE(pages.size(), 1);
    QVERIFY(pages[0].contains(QStringLiteral("Controlelijst, aantal duiven op de lijst : 3")));
    QVERIFY(pages[0].contains(QStringLiteral("A0000002")));
}

void tst_FrmDuvaro::printWithoutPrinterAnsweredNo()
{
    storeControls(1);
    m_window = openWindow();
    QStringList seen;
    auto guard = onModals([&](QWidget *w) {
        // Notes the class of each window, so a file dialog after the "Nee" would be seen too.
        seen << QString::fromLatin1(w->metaObject()->className());
        if (auto *box = qobject_cast<QMessageBox *>(w))
            QTest::keyClick(box, Qt::Key_Return); // the default: Nee
        else
            w->close();
    });
    child<QPushButton>("Command3")->click();
    // One question and nothing after it.
    QCOMPARE(seen, QStringList{"QMessageBox"});
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.pdf")}), QStringList());
}

void tst_FrmDuvaro::takeOverAnsweredYes_data()
{
    QTest::addColumn<int>("damaged");
    QTest::newRow("every ring code a hex code") << 0;
    QTest::newRow("one ring code no hex code") << 1;
    QTest::newRow("more odd ring codes than the message names") << 7;
}

// The take-over from the real reader, in the window's start: the question, then what was taken over; ring
// codes that are no hex code are said in that same message, counted, the first five named.
void tst_FrmDuvaro::takeOverAnsweredYes()
{
    QFETCH(int, damaged);
    const QString fixture = testsupport::jetFixtures() + QStringLiteral("/Controle-2000.mdb");
    QVERIFY2(QFile::exists(fixture), qPrintable(QStringLiteral("missing: ") + fixture));
    // Writes the Access file to Controle.mdb's place with the given number of ring codes changed
    // and returns those codes.
    const QStringList odd = testsupport::writeJetFileWithOddCodes(fixture, dbPath(), damaged);
    QCOMPARE(odd.size(), damaged);
    const QByteArray original = testsupport::fileHash(dbPath());
    // Makes sure the preparation did what the row says: without changes the file equals the
    // fixture, with changes it does not.
    QCOMPARE(original == testsupport::fileHash(fixture), damaged == 0);
    QString question, done, doneBox;
    auto guard = onModals([&](QWidget *w) {
        if (qobject_cast<QProgressDialog *>(w)) {
            // the reading's progress window, seen when the reading takes a moment
            QCOMPARE(w->objectName(), QStringLiteral("OvernameVoortgang"));
            // Left open: the reading closes it when it is done.
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        if (box->objectName() == QLatin1String("OvernameVraag")) {
            question = box->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            // The take-over runs inside the window's constructor, so this answer comes before
            // m_window exists.
            box->button(QMessageBox::Yes)->click();
        } else {
            done = box->text();
            doneBox = box->objectName();
            box->button(QMessageBox::Ok)->click();
        }
    });
    m_window = openWindow();
    guard.reset();
    // The question says what kind of file was found and where.
    QVERIFY2(question.contains(QStringLiteral("Access")) && question.contains(dbPath()),
             qPrintable(question));
    QCOMPARE(doneBox, QStringLiteral("OvernameGedaan"));
    // States the number and the name under which the old file is kept.
    QVERIFY2(done.contains(QStringLiteral("40 controles")) &&
                 done.contains(QStringLiteral("Controle-access.mdb")),
             qPrintable(done));
    if (damaged == 0) {
        QVERIFY2(!done.contains(QStringLiteral("Let op")), qPrintable(done));
    } else {
        // Dutch needs a different verb for one than for several.
        const QString counted = damaged == 1
                                    ? QStringLiteral("Let op: 1 controle heeft een ringcode")
                                    : QStringLiteral("Let op: %1 controles hebben een ringcode").arg(damaged);
        QVERIFY2(done.contains(QStringLiteral("\n\n") + counted), qPrintable(done));
        // With 7 odd codes the first 5 must be named and the other 2 must not; with 1 the second
        // loop is empty.
        for (const QString &code : odd.mid(0, 5))
            QVERIFY2(done.contains(code), qPrintable(code + QStringLiteral(" not in: ") + done));
        for (const QString &code : odd.mid(5))
            QVERIFY2(!done.contains(code), qPrintable(code + QStringLiteral(" in: ") + done));
    }
    auto *combo = child<QComboBox>("DBCombo1");
    QVERIFY(combo->count() > 1);
    // The newest day is chosen after a take-over as after any other start.
    QCOMPARE(combo->currentText(), combo->itemText(0));
    QCOMPARE(combo->itemText(combo->count() - 1), QStringLiteral("00-00-00"));
    // The old file was only renamed: its bytes are those from before the start.
    QCOMPARE(testsupport::fileHash(m_dir->filePath(QStringLiteral("Controle-access.mdb"))), original);
    // The odd codes are in the store as they were in the Access file.
    const QStringList codes =
        queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY rowid"));
    QCOMPARE(codes.size(), 40);
    // The changed codes belong to the first rows and were taken over unaltered, odd as they are.
    QCOMPARE(codes.mid(0, damaged), odd);
}

void tst_FrmDuvaro::takeOverAnsweredNo()
{
    const QString fixture = testsupport::jetFixtures() + QStringLiteral("/Controle-2003.mdb");
    QVERIFY2(QFile::exists(fixture), qPrintable(QStringLiteral("missing: ") + fixture));
    QVERIFY(QFile::copy(fixture, dbPath()));
    // The antenna's log lies in the same folder and should not play a part in the comparison of
    // its contents.
    QFile::remove(m_log);
    // Name and hash of each file, hidden ones included, so that a leftover, a renamed or a changed
    // file makes a difference.
    auto folder = [this] {
        QStringList state;
        for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden))
            state << name + QLatin1Char(' ') +
                         QString::fromLatin1(testsupport::fileHash(m_dir->filePath(name)).toHex());
        return state;
    };
    const QStringList before = folder();
    QStringList seen;
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        // The first sentence of each text is enough to tell them apart; the icon shows whether the
        // box is a message or an alarm.
        seen << box->objectName() + QLatin1Char('|') + QString::number(box->icon()) + QLatin1Char('|') +
                    box->text().section(QLatin1Char('.'), 0, 0);
        // Enter in both boxes: the first takes the default, the second has only OK.
        QTest::keyClick(w, Qt::Key_Return); // the default: Nee, then OK
    });
    // The volunteer's own "Nee" is no failure: no red box, only that nothing was changed, and the end.
    QVERIFY_THROWS_EXCEPTION(TakeOverDeclined, openWindow());
    guard.reset();
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen[0].startsWith(QStringLiteral("OvernameVraag|")), qPrintable(seen[0]));
    QCOMPARE(seen[1],
             QStringLiteral("OvernameNiet|%1|Er is niets overgenomen en het bestand is niet gewijzigd")
                 .arg(int(QMessageBox::Information)));
    QVERIFY(m_failures.isEmpty());
    // The same files with the same contents as before: refusing leaves no trace.
    QCOMPARE(folder(), before);
}

// The numbers at which the sentence changes its form, and a large one.
void tst_FrmDuvaro::takeOverCounted_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("message");
    QTest::newRow("none") << QByteArray("0") << "Er zijn 0 controles overgenomen uit het oude Controle.mdb.";
    QTest::newRow("one") << QByteArray("1") << "Er is 1 controle overgenomen uit het oude Controle.mdb.";
    QTest::newRow("two") << QByteArray("2") << "Er zijn 2 controles overgenomen uit het oude Controle.mdb.";
    QTest::newRow("many") << QByteArray("5000")
                          << "Er zijn 5000 controles overgenomen uit het oude Controle.mdb.";
}

// The message after a take-over counts in the right number.
void tst_FrmDuvaro::takeOverCounted()
{
    QFETCH(QByteArray, rows);
    QFETCH(QString, message);
    // The file holds an instruction for the scripted reader, here how many rows to deliver; the
    // helper returns nothing when it could not write it.
    QVERIFY(!testsupport::writeFakeAccessFile(dbPath(), "rows " + rows).isEmpty());
    // Has to be set before the window is opened, since the path is copied into its platform there.
    m_jetReader = testsupport::helperProgram(QStringLiteral("fakejetreader"));
    QString done;
    auto guard = onModals([&](QWidget *w) {
        if (qobject_cast<QProgressDialog *>(w)) {
            // seen only when the reading takes a moment (takeOverCancelled waits for it)
            QCOMPARE(w->objectName(), QStringLiteral("OvernameVoortgang"));
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        if (box->objectName() == QLatin1String("OvernameVraag")) {
            box->button(QMessageBox::Yes)->click();
        } else {
            done = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    m_window = openWindow();
    guard.reset();
    // Only the first line has the count; the path of the old file follows further down.
    QCOMPARE(done.section(QLatin1Char('\n'), 0, 0), message);
    QVERIFY2(done.contains(m_dir->filePath(QStringLiteral("Controle-access.mdb"))), qPrintable(done));
    // The new database takes the old one's place under the same name.
    QCOMPARE(m_window->Store().FilePath(), dbPath());
}

// A reader that never answers is seen, and "Annuleren" leaves everything as it was: the program ends as
// after "Nee".
void tst_FrmDuvaro::takeOverCancelled()
{
    // Tells the scripted reader to start and then not to answer.
    QVERIFY(!testsupport::writeFakeAccessFile(dbPath(), "hang").isEmpty());
    m_jetReader = testsupport::helperProgram(QStringLiteral("fakejetreader"));
    QFile::remove(m_log);
    auto folder = [this] {
        QStringList state;
        for (const QString &name : QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            state << name + QLatin1Char(' ') +
                         QString::fromLatin1(testsupport::fileHash(m_dir->filePath(name)).toHex());
        return state;
    };
    const QStringList before = folder();
    QString counted, cancelText;
    QStringList told;
    bool shown = false;
    // Three kinds of windows come by here: the question, the progress window and the closing
    // message.
    auto guard = onModals([&](QWidget *w) {
        if (auto *progress = qobject_cast<QProgressDialog *>(w)) {
            shown = true;
            // once the window has said how far it is, the operator gives up
            auto *watch = new QTimer(progress);
            connect(watch, &QTimer::timeout, progress, [progress, watch, &counted, &cancelText] {
                // Waits for the text with the number read, so that giving up is tested in the
                // middle of the reading.
                if (!progress->labelText().contains(QStringLiteral("0 controles gelezen")))
                    return;
                counted = progress->labelText();
                // Stopped first, so that the click comes only once.
                watch->stop();
                const auto buttons = progress->findChildren<QPushButton *>();
                if (buttons.isEmpty())
                    return;
                cancelText = buttons.constFirst()->text();
                buttons.constFirst()->click();
            });
            watch->start(20);
            // Returns without an answer; the timer just made does the clicking.
            return;
        }
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        if (box->objectName() == QLatin1String("OvernameVraag")) {
            box->button(QMessageBox::Yes)->click();
            return;
        }
        told << box->objectName() + QLatin1Char('|') + QString::number(box->icon()) + QLatin1Char('|') +
                    box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY_THROWS_EXCEPTION(TakeOverDeclined, openWindow());
    guard.reset();
    // The other checks could also pass if the reading had failed by itself, so the progress window
    // must really have appeared.
    QVERIFY(shown);
    // Only the take-over's own words, not a red box about a file that is no SQLite database.
    QCOMPARE(told, QStringList{QStringLiteral("OvernameNiet|%1|Het lezen van %2 is afgebroken. Er is niets "
                                              "overgenomen en het bestand is niet gewijzigd.")
                                   .arg(int(QMessageBox::Information))
                                   .arg(dbPath())});
    QVERIFY(m_failures.isEmpty());
    // The progress window names the file that is being read.
    QVERIFY2(counted.contains(dbPath()), qPrintable(counted));
    QCOMPARE(cancelText, QStringLiteral("Annuleren"));
    // The reader was broken off without leaving part of a new database behind.
    QCOMPARE(folder(), before);
}

void tst_FrmDuvaro::exportButtonBesidePrint()
{
    m_window = openWindow();
    auto *button = child<QPushButton>("Command7");
    QCOMPARE(button->text(), QStringLiteral("Exporteren"));
    QCOMPARE(button->geometry(), QRect(264, 184, 108, 40));
    QVERIFY(button->isEnabled());
    // Enabled as Afprinten is: not while a registration runs.
    QList<bool> duringRegistration;
    registerUntil([&] {
        // Both buttons are looked at in the same tick, so the comparison is for one moment.
        duringRegistration << button->isEnabled() << child<QPushButton>("Command3")->isEnabled();
        return true;
    });
    // Only the first pair counts, because the function may be asked again before Stoppen can be
    // pressed.
    QCOMPARE(duringRegistration.mid(0, 2), (QList<bool>{false, false}));
    // Free again after Stoppen.
    QVERIFY(button->isEnabled());
}

namespace {

// Controls of one evening in a club whose name a CSV must quote, and one of another club.
void storeExportControls(const QString &dir)
{
    // Each reading of this clock is 7 seconds later, so the three controls get 21:00:07, 21:00:14
    // and 21:00:21.
    QDateTime now(QDate(2026, 12, 22), QTime(21, 0));
    ControlStore store([&now] { return now = now.addSecs(7); });
    store.OpenControlDatabase(dir);
    // Contains the quote and the semicolon, the two characters that force quoting in a file
    // separated by semicolons.
    const QString quoted = QStringLiteral("De \"Zwaluw\"; Oost");
    for (const auto &[code, club] :
         {std::pair{"FFFFFFFF", quoted}, {"12345678", QStringLiteral("12")}, {"0123ABCD", quoted}}) {
        // Opened anew for each control, because the club changes in between.
        ClubSet set = store.OpenClubControls(club);
        store.SaveControl(set, ControlOf(QString::fromLatin1(code), club));
    }
}

} // namespace

void tst_FrmDuvaro::exportWritesCsv()
{
    storeExportControls(m_dir->path());
    m_window = openWindow();
    const QString target = m_dir->filePath(QStringLiteral("lijst.csv"));
    // A file with other content already stands at the chosen path and has to be replaced
    // completely.
    QVERIFY(!testsupport::writeFile(target, "een eerdere lijst").isEmpty());
    m_savePath = target;
    QStringList modals;
    auto guard = onModals([&](QWidget *w) {
        modals << w->objectName();
        w->close();
    });
    // Limits the list to one club, so two of the three controls are exported.
    child<QCheckBox>("Check1")->setChecked(true);
    // Typed with spaces around it, which must not keep the club from being found.
    child<QLineEdit>("Text1")->setText(QStringLiteral(" De \"Zwaluw\"; Oost "));
    child<QRadioButton>("Option2(1)")->click();
    child<QPushButton>("Command7")->click();
    guard.reset();
    // Success is silent: no box about the existing file and none afterwards.
    QCOMPARE(modals, QStringList());
    QCOMPARE(m_saveRequests.size(), 1);
    QCOMPARE(m_saveRequests[0].ObjectName, QStringLiteral("CsvBestand"));
    QCOMPARE(m_saveRequests[0].SuggestedName, QStringLiteral("Controlelijst 22-12-2026.csv"));
    QCOMPARE(m_saveRequests[0].DefaultSuffix, QStringLiteral("csv"));
    // Compared byte for byte, so quoting, line ends and encoding are all fixed by the expected
    // file.
    QCOMPARE(testsupport::readFile(target),
             testsupport::readFile(QStringLiteral(TESSARO_FIXTURES "/controlelijst-tauris.csv")));
    // The pattern also catches names with something after .csv, such as a temporary file left
    // beside the real one.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.csv*")}), QStringList{"lijst.csv"});
}

void tst_FrmDuvaro::exportReadByCsvReader()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Skipped, not failed, on a machine without Python; exportWritesCsv() still checks the bytes.
    if (python.isEmpty())
        QSKIP("reading the CSV back needs python3's csv module");
    storeExportControls(m_dir->path());
    m_window = openWindow();
    const QString target = m_dir->filePath(QStringLiteral("lijst.csv"));
    m_savePath = target;
    child<QPushButton>("Command7")->click();

    // The rows as a spreadsheet's reader of this dialect sees them, one JSON list per row.
    QProcess reader;
    // utf-8-sig takes a byte order mark off the first title, newline='' leaves the line ends to
    // the csv module, and strict makes it refuse bad quoting where it would otherwise guess.
    reader.start(python,
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, json, sys\n"
                                 "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                                 "    print(json.dumps(list(csv.reader(f, delimiter=';', strict=True))))"),
                  target});
    QVERIFY(reader.waitForFinished(60000));
    // A file the reader refuses ends Python with an error, whose text is shown here.
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    QList<QStringList> read;
    for (const QJsonValue &row : QJsonDocument::fromJson(reader.readAllStandardOutput()).array())
        read << row.toVariant().toStringList();
    // The same list asked for directly, for all clubs of the day, to compare with what came
    // through the file.
    const ControlListContent list = ReadControlList(
        m_window->Store(), {QStringLiteral("22/12/2026"), false, QString(), CodeFormat::Ascii});
    QCOMPARE(list.rows.size(), 3);
    // The titles come first, then the rows in the same order.
    QCOMPARE(read, QList<QStringList>{list.columnTitles} + list.rows);
    // Row 0 holds the titles. 0123ABCD was saved last, three steps of 7 seconds after 21:00:00,
    // and its club name has come through the quoting whole.
    QCOMPARE(read[1], (QStringList{"0123ABCD", "De \"Zwaluw\"; Oost", "22/12/2026 21:00:21"}));
}

void tst_FrmDuvaro::exportSaysWhy_data()
{
    QTest::addColumn<QString>("dateGroup");
    QTest::addColumn<QString>("club"); // empty: Club - ID not ticked
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("told"); // the box's object name; empty: none
    QTest::addColumn<QString>("text"); // a part of what it says, %1 the path
    QTest::addColumn<int>("asked");
    QTest::newRow("no controls that day") << "Leeg"
                                          << ""
                                          << "lijst.csv"
                                          << "CsvLeeg"
                                          << "de lijst van Leeg, dus er is geen CSV-bestand" << 0;
    // The spaces around 13 are gone in the message, as they are in the search.
    QTest::newRow("none of that club") << "22/12/2026"
                                       << " 13 "
                                       << "lijst.csv"
                                       << "CsvLeeg"
                                       << "de lijst van 22/12/2026 voor club 13," << 0;
    // A club field with only a space is a choice of its own, the controls without a club, and the
    // message has words for it.
    QTest::newRow("none with a blank club") << "22/12/2026"
                                            << " "
                                            << "lijst.csv"
                                            << "CsvLeeg"
                                            << "de lijst van 22/12/2026 zonder clubnummer," << 0;
    // The path was asked for once and not given, so nothing is made and nothing is said.
    QTest::newRow("no path chosen") << "22/12/2026"
                                    << ""
                                    << ""
                                    << ""
                                    << "" << 1;
    QTest::newRow("a folder that is not there") << "22/12/2026"
                                                << ""
                                                << "geen-map/lijst.csv"
                                                << "CsvMislukt"
                                                << "Het CSV-bestand %1 kan niet worden gemaakt." << 1;
}

void tst_FrmDuvaro::exportSaysWhy()
{
    QFETCH(QString, dateGroup);
    QFETCH(QString, club);
    QFETCH(QString, answer);
    QFETCH(QString, told);
    QFETCH(QString, text);
    QFETCH(int, asked);
    storeExportControls(m_dir->path());
    m_window = openWindow();
    // The folder is put in front only when there is a name; an empty answer has to remain a
    // cancelled dialog.
    m_savePath = answer.isEmpty() ? QString() : m_dir->filePath(answer);
    QStringList boxes;
    QString shown, details;
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        boxes << box->objectName() + QLatin1Char('|') + box->windowTitle();
        // Takes out the zero-width space and the word joiner. They cannot be seen on screen but
        // would make the path differ from the one compared with.
        shown = box->text().remove(QChar(0x200B)).remove(QChar(0x2060));
        details = box->detailedText();
        box->button(QMessageBox::Ok)->click();
    });
    // Puts a day into the field directly, so a day that is not in the list can be tried as well.
    child<QComboBox>("DBCombo1")->setEditText(dateGroup);
    child<QCheckBox>("Check1")->setChecked(!club.isEmpty());
    child<QLineEdit>("Text1")->setText(club);
    child<QPushButton>("Command7")->click();
    guard.reset();
    // An empty list is said before a path is asked for; the operator does not choose a name for
    // nothing.
    QCOMPARE(m_saveRequests.size(), asked);
    QCOMPARE(boxes, told.isEmpty() ? QStringList() : QStringList{told + QStringLiteral("|Exporteren")});
    // Where no box is expected both texts are empty, and an empty text is contained in any other.
    QVERIFY2(shown.contains(text.replace(QStringLiteral("%1"), QDir::toNativeSeparators(m_savePath))),
             qPrintable(shown));
    if (told == QLatin1String("CsvMislukt"))
        QVERIFY2(!details.isEmpty() && shown.contains(QStringLiteral("\"Exporteren\"")), qPrintable(details));
    // No file remains in any of these cases, not even a partly written one.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.csv*")}), QStringList());
    QVERIFY(m_failures.isEmpty());
}

void tst_FrmDuvaro::tillRollAtStartAfterACopyPutBack_data()
{
    QTest::addColumn<bool>("putBack");
    QTest::newRow("Ja: put back into Controle.mdb") << true;
    QTest::newRow("Nee: into a named rescue") << false;
}

// Last week's copy put back while the program was closed: the start tells what the roll holds and the file
// lacks.
void tst_FrmDuvaro::tillRollAtStartAfterACopyPutBack()
{
    QFETCH(bool, putBack);
    putBackCopyBeforeTwoRings();
    if (QTest::currentTestFailed())
        return;
    QStringList asked, told;
    const auto answers = onModals([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        // Only this box is a question; others are told and closed with OK.
        if (box->objectName() == QLatin1String("TerugzettenVraag")) {
            asked << box->text();
            box->button(putBack ? QMessageBox::Yes : QMessageBox::No)->click();
        } else {
            told << box->objectName() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    // Question and answer both fall within this call, since a small file is checked before the
    // window is shown.
    m_window = openWindow();
    QCOMPARE(asked.size(), 1);
    // The roll knows three controls and the copy holds one of them.
    QVERIFY2(asked[0].contains(QStringLiteral("ontbreken 2 van de 3")), qPrintable(asked[0]));
    QVERIFY2(asked[0].contains(QStringLiteral("(van 22/12/2026)")), qPrintable(asked[0]));
    const QString rescue = m_dir->filePath(QStringLiteral("Controle-gered.mdb"));
    if (putBack) {
        // After "Ja" the line at the bottom of the window is enough; no further box.
        QCOMPARE(told, QStringList());
        QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
                 (QStringList{"0123ABCD", "BBBBBBBB", "CCCCCCCC"}));
        QCOMPARE(child<QLabel>("Label5(2)")->text(),
                 QStringLiteral("2 controles uit de kasrol zijn teruggezet in Controle.mdb."));
        QVERIFY(!QFile::exists(rescue));
    } else {
        QCOMPARE(told.size(), 1);
        QVERIFY2(told[0].startsWith(QStringLiteral("GeredMelding|")), qPrintable(told[0]));
        QCOMPARE(queryTexts(rescue, QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
                 (QStringList{"BBBBBBBB", "CCCCCCCC"}));
        // After "Nee" the file put back has not been touched at all.
        QCOMPARE(testsupport::readFile(dbPath()),
                 testsupport::readFile(m_dir->filePath(QStringLiteral("stick.mdb"))));
        QCOMPARE(child<QLabel>("Label5(2)")->text(),
                 QStringLiteral("2 controles staan niet in Controle.mdb maar in Controle-gered.mdb."));
    }
    QCOMPARE(m_failures, QStringList());
    // Told once: the next start asks nothing.
    m_window.reset();
    // Opened on the same folder and roll, to see whether the loss is raised again.
    m_window = openWindow();
    // The number from the first start has not grown, after "Ja" as well as after "Nee".
    QCOMPARE(asked.size(), 1);
}

void tst_FrmDuvaro::tillRollLineAfterStoppen()
{
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    script("0123ABCD x3\n-\nBBBBBBBB x3\n");
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    registerUntil([&] { return m_beeps.size() == 2; });
    QCOMPARE(child<QLabel>("Label5(2)")->text(),
             QStringLiteral("Alle 2 controles van deze avond staan in Controle.mdb."));
    QCOMPARE(m_failures, QStringList());
    // Reads the roll from its folder with the program's own reader while the window is still open.
    const tillroll::Reading roll = tillroll::Read(m_tillRollDir);
    QCOMPARE(roll.records.size(), std::size_t(2));
    QCOMPARE(roll.records[0].control.chipring, QStringLiteral("0123ABCD"));
    // Each record names the database it belongs to, as a cleaned path.
    QCOMPARE(roll.records[1].file, QDir::cleanPath(dbPath()));
}

// A ring taken out of the file behind the program's back is asked about at Stoppen, put back, and the night
// goes on.
void tst_FrmDuvaro::tillRollPutsBackAtStoppen()
{
    m_tillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    script("0123ABCD x3\n-\nBBBBBBBB x3\n");
    QStringList asked;
    const auto answers = onModals([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        asked << box->objectName();
        // Agrees to whatever is asked; the list compared below shows that it was one box.
        box->button(QMessageBox::Yes)->click();
    });
    auto takeOut = [&] {
        QCOMPARE(testsupport::execAsAnotherProgram(
                     dbPath(), QStringLiteral("DELETE FROM controle WHERE chipring = '0123ABCD'")),
                 QString());
    };
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    // The ring disappears between the last beep and Stoppen, so only the reading back at Stoppen
    // can find it.
    registerUntil([&] {
        if (m_beeps.size() == 2)
            takeOut();
        return m_beeps.size() == 2;
    });
    QTRY_COMPARE(asked, QStringList{"TerugzettenVraag"});
    QCOMPARE(m_failures, QStringList());
    // Unlike the case without a till roll in sessionReadBackAtStoppenAndEinde(), the program does
    // not end.
    QCOMPARE(m_ends, QList<int>());
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT chipring FROM controle ORDER BY 1")),
             (QStringList{"0123ABCD", "BBBBBBBB"}));
    QCOMPARE(child<QLabel>("Label5(2)")->text(),
             QStringLiteral("1 controles uit de kasrol zijn teruggezet in Controle.mdb."));
    // The next registration can begin at once.
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
}

void tst_FrmDuvaro::emptyListSaysSo_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("club"); // empty: the list of all clubs
    QTest::addColumn<QString>("said");
    // Afprinten and Bekijken have to say the same, so each case is tried with both.
    for (const char *button : {"Command3", "Command6"}) {
        QTest::addRow("%s, a day without controls", button) << button << "01/01/2020"
                                                            << ""
                                                            << "Er zijn geen controles van 01/01/2020.\n";
        QTest::addRow("%s, a club without controls that day", button)
            << button << "22/12/2026"
            << "4"
            << "Er zijn geen controles van 22/12/2026 voor club 4.\n";
        QTest::addRow("%s, the empty date list", button)
            << button << "Leeg"
            << ""
            << "Er zijn nog geen controles: de lijst met dagen onder de klok is leeg.";
    }
}

// A list without controls is said to be empty, in a sentence that names the day and the club; nothing is
// printed or offered as a file.
void tst_FrmDuvaro::emptyListSaysSo()
{
    QFETCH(QString, button);
    QFETCH(QString, date);
    QFETCH(QString, club);
    QFETCH(QString, said);
    storeControls(2); // club 12, 22/12/2026
    int printersAsked = 0;
    // Counts the requests, because an empty list should be noticed before a printer is looked for.
    m_defaultPrinter = [&] {
        ++printersAsked;
        return nullptr;
    };
    m_window = openWindow();
    QStringList seen;
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        // Records windows of other kinds by name too, so a preview that opened would not go
        // unnoticed.
        seen << w->objectName() + QLatin1Char('|') + (box ? box->text() : QString());
        w->close();
    });
    child<QComboBox>("DBCombo1")->setEditText(date);
    child<QCheckBox>("Check1")->setChecked(!club.isEmpty());
    // A day with controls but a club without any is the case in which the message must name both.
    child<QLineEdit>("Text1")->setText(club);
    child<QPushButton>(qPrintable(button))->click();
    guard.reset();
    QCOMPARE(seen.size(), 1);
    // Compares the beginning only, since further advice may follow the sentence.
    QVERIFY2(seen[0].startsWith(QStringLiteral("GeenControles|") + said), qPrintable(seen[0]));
    QCOMPARE(printersAsked, 0);
    QVERIFY(m_saveRequests.isEmpty());
}

void tst_FrmDuvaro::pdfSavedIsSaidAndOpened_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("openable");
    QTest::newRow("opened") << QMessageBox::Yes << true;
    QTest::newRow("not opened") << QMessageBox::No << true;
    QTest::newRow("no program for PDF files") << QMessageBox::Yes << false;
}

// Once the PDF file is made, the window says where it is, with its path exactly as the file's on a line
// of its own, and offers to open it.
void tst_FrmDuvaro::pdfSavedIsSaidAndOpened()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, openable);
    storeControls(3);
    // Looked at when the file is to be opened, so it may be set before the window exists.
    m_openable = openable;
    m_window = openWindow();
    const QString target = m_dir->filePath(QStringLiteral("Controle-lijst van vanavond.pdf"));
    m_savePath = target;
    QStringList seen;
    QString savedText, copied;
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        seen << box->objectName();
        if (box->objectName() == QLatin1String("PdfBewaard")) {
            // Qt gives the label inside a message box this name; it is the text the operator sees
            // and can copy the path from.
            savedText = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(answer)->click();
        } else if (box->objectName() == QLatin1String("GeenPrinterVraag")) {
            box->button(QMessageBox::Yes)->click();
        } else {
            // Reached only by the third box, which says that the file could not be opened.
            copied = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    child<QPushButton>("Command3")->click();
    guard.reset();
    QVERIFY(QFile::exists(target));
    QCOMPARE(seen.mid(0, 2), (QStringList{"GeenPrinterVraag", "PdfBewaard"}));
    const QStringList lines = savedText.split(QLatin1Char('\n'));
    // A line with nothing but the path, so that it can be copied without cutting.
    QVERIFY2(lines.contains(QDir::toNativeSeparators(target)), qPrintable(savedText));
    QVERIFY(lines.constLast().contains(QStringLiteral("openen")));
    // After "Nee" the system is not asked to show anything.
    QCOMPARE(m_opened, answer == QMessageBox::Yes ? QStringList{target} : QStringList());
    // When opening fails the path is given once more, so that the file can still be found by hand.
    if (answer == QMessageBox::Yes && !openable) {
        QCOMPARE(seen.size(), 3);
        QVERIFY2(copied.split(QLatin1Char('\n')).contains(QDir::toNativeSeparators(target)),
                 qPrintable(copied));
    } else {
        QCOMPARE(seen.size(), 2);
    }
}

void tst_FrmDuvaro::pdfThatExistsIsAsked_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("another name") << false;
}

// A file that is there already is written over only when the volunteer says so in the window's own words;
// "Nee" asks for a name again.
void tst_FrmDuvaro::pdfThatExistsIsAsked()
{
    QFETCH(bool, replace);
    storeControls(3);
    const QString there = m_dir->filePath(QStringLiteral("lijst.pdf"));
    const QString other = m_dir->filePath(QStringLiteral("lijst-2.pdf"));
    // Text that is no PDF, so it is plain afterwards whether the file was replaced.
    testsupport::writeFile(there, "van gisteren");
    m_window = openWindow();
    m_savePath = there;
    QString question;
    auto guard = onModals([&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        if (box->objectName() == QLatin1String("PdfBestaatAl")) {
            question = box->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            // Changed before the click, so that the second request for a path, which follows
            // "Nee", gets the other name. After "Ja" no path is asked for again.
            m_savePath = other;
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        } else {
            // Yes to making a PDF file, and No to opening it afterwards.
            box->button(box->objectName() == QLatin1String("GeenPrinterVraag") ? QMessageBox::Yes
                                                                               : QMessageBox::No)
                ->click();
        }
    });
    child<QPushButton>("Command3")->click();
    guard.reset();
    QVERIFY2(question.startsWith(QStringLiteral("Het bestand bestaat al:\n") +
                                 QDir::toNativeSeparators(there) + QStringLiteral("\nWil je het vervangen")),
             qPrintable(question));
    // "Ja" makes do with the first path; "Nee" leads to one more request.
    QCOMPARE(m_saveRequests.size(), replace ? 1 : 2);
    if (replace) {
        QCOMPARE(pdfreader::read(there, QPointF()).size(), 1);
        QVERIFY(!QFile::exists(other));
    } else {
        // The name that was refused is offered again as a starting point, without its folder.
        QCOMPARE(m_saveRequests[1].SuggestedName, QStringLiteral("lijst.pdf"));
        // The existing file still has yesterday's content.
        QCOMPARE(testsupport::readFile(there), QByteArray("van gisteren"));
        QCOMPARE(pdfreader::read(other, QPointF()).size(), 1);
    }
}

void tst_FrmDuvaro::clockBehindAtStart_data()
{
    QTest::addColumn<QDateTime>("now"); // the window's clock; the newest control is of 22/12/2026 09:00:00
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("goOn");
    QTest::newRow("later") << QDateTime(QDate(2026, 12, 22), QTime(10, 0)) << false << true;
    QTest::newRow("a day behind, Nee") << QDateTime(QDate(2026, 12, 21), QTime(20, 0)) << true << false;
    QTest::newRow("a day behind, Ja") << QDateTime(QDate(2026, 12, 21), QTime(20, 0)) << true << true;
    // Two minutes before the newest control on the same day, so the comparison must go by time and
    // not only by date.
    QTest::newRow("a minute behind, Nee") << QDateTime(QDate(2026, 12, 22), QTime(8, 58)) << true << false;
}

// A PC clock earlier than the newest stored control is said at Starten, before a ring is stored: "Nee"
// stops before the antenna is asked, "Ja" goes on.
void tst_FrmDuvaro::clockBehindAtStart()
{
    QFETCH(QDateTime, now);
    QFETCH(bool, asked);
    QFETCH(bool, goOn);
    storeControls(3); // at 09:00:00 by the store's clock
    {
        // An older control of another day and another club, listed below.
        ControlStore store([] { return QDateTime(QDate(2026, 12, 21), QTime(7, 0)); });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QStringLiteral("9"));
        // Saved last but dated earlier and for another club: the newest control must be found by
        // its date over all clubs, not by taking the last row.
        store.SaveControl(set, {QStringLiteral("BBBBBBBB"), QString(), QString(), QStringLiteral("9")});
    }
    script("11111111\n");
    // The first reading adds a second and so gives exactly the time in the row.
    m_now = now.addSecs(-1); // each reading of the clock is a second later
    m_window = openWindow();
    QString question;
    // Only rows with a question get an answerer; in the others the text stays empty and is checked
    // as such.
    if (asked)
        answerQuestion(goOn ? QMessageBox::Yes : QMessageBox::No, &question);
    if (goOn)
        registerUntil([&] { return m_beeps.size() == 1; });
    else
        child<QPushButton>("Command1")->click();
    if (asked) {
        // The PC's time as read at Starten, a few seconds after the window opened.
        const QString start =
            QStringLiteral("Starten|De klok van deze pc staat achter: volgens de pc is het nu %1")
                .arg(now.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        const QString end =
            QStringLiteral(", maar de nieuwste bewaarde controle is van 22/12/2026 09:00:00.\n"
                           "Zet eerst de datum en de tijd van de pc goed (klik op \"Nee\"); anders "
                           "krijgen de ringen van vanavond een verkeerde datum en staan ze op de "
                           "lijst van een andere dag.\nWil je toch beginnen?|Ja|Nee");
        // The three characters between the two parts are the colon and the seconds, which depend
        // on how often the clock was read before Starten.
        QVERIFY2(question.startsWith(start) && question.endsWith(end) &&
                     question.size() == start.size() + 3 + end.size(),
                 qPrintable(question));
    } else {
        QVERIFY(question.isEmpty());
    }
    QCOMPARE(m_beeps.size(), goOn ? 1 : 0);
    // Three controls and the older one make 4; a registration that went on adds its ring.
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{goOn ? "5" : "4"});
    if (!goOn) {
        // Stopping at the question comes before the first call to the antenna, so no ring is taken
        // and lost.
        QCOMPARE(antennaCalls(), 0);
        QVERIFY(child<QPushButton>("Command1")->isEnabled());
        QVERIFY(!child<QPushButton>("Command2")->isEnabled());
        QVERIFY(!child<QTimer>("Timer1")->isActive());
        QCOMPARE(child<QLabel>("Label7")->text(), QString());
    }
}

// The question at Wissen keeps its first line and says that every control goes, of every club and day,
// whichever day is chosen.
void tst_FrmDuvaro::eraseSaysWhatGoes()
{
    storeControls(3);
    // One control on the 20th for club 7 and one on the 21st for club 8, with the codes CCCCCCC0
    // and CCCCCCC1; with the three of club 12 there are 5.
    for (const auto &[day, club] : {std::pair{20, "7"}, std::pair{21, "8"}}) {
        // The day is copied into the clock under its own name, because a structured binding cannot
        // be captured directly in C++17.
        ControlStore store([day = day] { return QDateTime(QDate(2026, 12, day), QTime(19, 0)); });
        store.OpenControlDatabase(m_dir->path());
        ClubSet set = store.OpenClubControls(QString::fromLatin1(club));
        store.SaveControl(set, {QStringLiteral("CCCCCCC%1").arg(day - 20), QString(), QString(),
                                QString::fromLatin1(club)});
    }
    m_window = openWindow();
    // A day with one control is chosen, so a message that counted only that day would say
    // something else than 5.
    child<QComboBox>("DBCombo1")->setEditText(QStringLiteral("21/12/2026"));
    QString question;
    answerQuestion(QMessageBox::No, &question);
    child<QPushButton>("Command5")->click();
    QCOMPARE(question,
             QStringLiteral("Wissen|Weet je zeker dat je wil wissen ?\nDan gaan alle 5 controles weg, van "
                            "alle clubs en alle dagen, niet alleen die van de gekozen dag.|Ja|Nee"));
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT count(*) FROM controle")), QStringList{"5"});
    // The choice of the day survives the question.
    QCOMPARE(child<QComboBox>("DBCombo1")->currentText(), QStringLiteral("21/12/2026"));
}

// The COM port and the club ID of one start are those of the next, kept in the user's settings.
void tst_FrmDuvaro::choicesKeptAcrossStarts()
{
    m_window = openWindow();
    QVERIFY(child<QRadioButton>("Option1(0)")->isChecked());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QString());
    child<QRadioButton>("Option1(2)")->click();
    // Typed key by key, as an operator does, so the field's own signals for editing are sent.
    QTest::keyClicks(child<QLineEdit>("Text1"), QStringLiteral("4127"));
    // Closing the window is all that is done; there is no button for keeping the choices.
    m_window.reset();
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("instellingen.ini"))));

    script("11111111\n");
    m_window = openWindow();
    QVERIFY(child<QRadioButton>("Option1(2)")->isChecked());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("4127"));
    // Option1(2) stands for port 3; the choice must reach the code and not just the button.
    QCOMPARE(m_window->SelectedPort(), 3);
    registerUntil([&] { return m_beeps.size() == 1; });
    QCOMPARE(queryTexts(dbPath(), QStringLiteral("SELECT club FROM controle")), QStringList{"4127"});
    // The first call in the log already used the port from the settings.
    QVERIFY(testsupport::readFile(m_log).startsWith("port=3 "));
    // Changes the port alone, to see that the club is kept beside it.
    child<QRadioButton>("Option1(1)")->click();
    m_window.reset();

    m_window = openWindow();
    QVERIFY(child<QRadioButton>("Option1(1)")->isChecked());
    QCOMPARE(child<QLineEdit>("Text1")->text(), QStringLiteral("4127"));
}

// "Bekijken" shows the list as the paper gets it: as many pages as the PDF file, and their count; its
// "Afprinten" prints that list.
void tst_FrmDuvaro::previewAsPrinted()
{
    // Too many for one page, so turning pages can be tried.
    storeControls(130);
    m_window = openWindow();
    const QString target = m_dir->filePath(QStringLiteral("lijst.pdf"));
    m_savePath = target;
    int previewPages = 0;
    QString count;
    QStringList seen;
    auto guard = onModals([&](QWidget *w) {
        seen << w->objectName();
        if (w->objectName() == QLatin1String("Bekijken")) {
            // Qt's own preview widget, which draws the pages that the printing code delivers.
            auto *pages = w->findChild<QPrintPreviewWidget *>(QStringLiteral("Bladzijden"));
            QVERIFY(pages);
            previewPages = pages->pageCount();
            count = w->findChild<QLabel *>(QStringLiteral("Aantal"))->text();
            w->findChild<QPushButton *>(QStringLiteral("Volgende"))->click();
            // Pages count from 1; one click on "Volgende" leads to the second.
            QCOMPARE(pages->currentPage(), 2);
            // Closes the preview and leads on to the printing, which finds no printer and offers a
            // PDF file.
            w->findChild<QPushButton *>(QStringLiteral("Afprinten"))->click();
        } else if (auto *box = qobject_cast<QMessageBox *>(w)) {
            box->button(box->objectName() == QLatin1String("GeenPrinterVraag") ? QMessageBox::Yes
                                                                               : QMessageBox::No)
                ->click();
        }
    });
    child<QPushButton>("Command6")->click();
    guard.reset();
    // The order shows that the preview is not opened again after printing.
    QCOMPARE(seen, (QStringList{"Bekijken", "GeenPrinterVraag", "PdfBewaard"}));
    const QList<pdfreader::Page> pages = pdfreader::read(target, QPointF());
    QVERIFY(pages.size() > 1);
    // Both are made without a printer, so they have to divide the list in the same way.
    QCOMPARE(previewPages, int(pages.size()));
    QCOMPARE(count, QStringLiteral("130 controles op %1 bladzijden").arg(pages.size()));
    QVERIFY(pages[0].contains(QStringLiteral("Controlelijst, aantal duiven op de lijst : 130")));
}

// Closed without "Afprinten", the preview prints nothing and asks nothing more.
void tst_FrmDuvaro::previewClosed()
{
    storeControls(3);
    int printersAsked = 0;
    m_defaultPrinter = [&] {
        ++printersAsked;
        return nullptr;
    };
    m_window = openWindow();
    QStringList seen;
    QString count;
    auto guard = onModals([&](QWidget *w) {
        seen << w->objectName();
        count = w->findChild<QLabel *>(QStringLiteral("Aantal"))->text();
        // With a single page there is nothing to turn to.
        QVERIFY(!w->findChild<QPushButton *>(QStringLiteral("Volgende"))->isEnabled());
        w->findChild<QPushButton *>(QStringLiteral("Sluiten"))->click();
    });
    child<QPushButton>("Command6")->click();
    guard.reset();
    QCOMPARE(seen, QStringList{"Bekijken"});
    // For one page the word is singular, "bladzijde".
    QCOMPARE(count, QStringLiteral("3 controles op 1 bladzijde"));
    QCOMPARE(printersAsked, 1); // the preview's pages are those of the default printer, when there is one
    QVERIFY(m_saveRequests.isEmpty());
}

// Supplies main() with a QApplication, which widgets need. The moc file is included after it
// because the test class, with its Q_OBJECT, is declared in this source file and not in a header.
QTEST_MAIN(tst_FrmDuvaro)
#include "tst_frmduvaro.moc"
