#include "antenna/velkordriver.h"
#include "desk/frmduvaro.h"
#include "desk/storewait.h"
#include "store/reconciliation.h"
#include "store/tillroll.h"

#include "testsupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <csignal>

using testsupport::queryTexts;

namespace {

// Counts the paints of one widget while the store waits for a lock.
class PaintsWhileWaiting : public QObject
{
public:
    PaintsWhileWaiting(QWidget *widget, const ControlStore &store) : m_store(store)
    {
        widget->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_store.WaitingForLock())
            ++count;
        return false;
    }

private:
    const ControlStore &m_store;
};

} // namespace

// The real window, offscreen, on a real Controle.mdb that another program or another desk (a process of its
// own) holds while the window saves a ring or reads the night back.
class tst_SharedFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void saveWaitsWithTheWindowGoing();
    void lockOutlastingTheWait();
    void anotherDeskAtTheReadBack_data();
    void anotherDeskAtTheReadBack();
    void clickDuringTheWaitIsTakenAfterTheSave();

private:
    std::unique_ptr<FrmDuvaro> openWindow();
    template <typename T> T *child(const char *name)
    {
        T *w = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // Presses "Starten"; "Stoppen" follows as soon as done() holds (or after 20 s, which fails).
    void registerUntil(const std::function<bool()> &done);
    // Another program on the file, holding its lock of kind until it is told or killed.
    QProcess *holdFile(const char *kind);
    QString dbPath() const { return m_dir->filePath(QStringLiteral("Controle.mdb")); }
    QStringList stored() const
    {
        return queryTexts(dbPath(),
                          QStringLiteral("SELECT chipring FROM controle WHERE club = '12' ORDER BY 1"));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FrmDuvaro> m_window;
    std::unique_ptr<QProcess> m_holder;
    QDateTime m_now;
    QStringList m_beeps;
    QStringList m_failures;
    QList<int> m_ends;
    QStringList m_modals; // every modal window the window opened, by name
    std::function<void()> m_onBeep;
};

void tst_SharedFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(testsupport::installSimulator(m_dir->path()));
    m_now = QDateTime(QDate(2027, 1, 4), QTime(19, 0, 0));
    m_beeps.clear();
    m_failures.clear();
    m_ends.clear();
    m_modals.clear();
    m_onBeep = nullptr;
}

void tst_SharedFile::cleanup()
{
    m_window.reset();
    if (m_holder) {
        m_holder->kill();
        m_holder->waitForFinished();
        m_holder.reset();
    }
    qunsetenv("TESSARO_ANTENNA_SCRIPT");
    m_dir.reset();
}

std::unique_ptr<FrmDuvaro> tst_SharedFile::openWindow()
{
    DeskPlatform platform;
    platform.ProgramDir = m_dir->path();
    platform.Driver = std::make_unique<VelkorDriver>(m_dir->path());
    platform.Beep = [this] {
        m_beeps << m_window->findChild<QLabel *>(QStringLiteral("Label1"))->text();
        if (m_onBeep)
            m_onBeep();
    };
    platform.ShowFailure = [this](const QString &text, const QString &) { m_failures << text; };
    platform.EndProgram = [this](int code) { m_ends << code; };
    platform.Clock = [this] { return m_now = m_now.addSecs(1); };
    platform.DefaultPrinter = [] { return nullptr; };
    platform.AskSavePath = [](QWidget *, const SavePathRequest &) { return QString(); };
    platform.OpenFile = [](const QString &) { return false; };
    platform.TillRollDir = m_dir->filePath(QStringLiteral("appdata"));
    platform.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };
    auto window = std::make_unique<FrmDuvaro>(std::move(platform));
    window->show();
    return window;
}

void tst_SharedFile::registerUntil(const std::function<bool()> &done)
{
    QElapsedTimer elapsed;
    elapsed.start();
    bool timedOut = false, stopped = false;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        // Any modal window would be a question or a message the night should not have.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            m_modals << modal->objectName();
            modal->close();
        }
        if (stopped)
            return;
        const bool over = elapsed.elapsed() > 20000;
        if ((done() || over) && child<QPushButton>("Command2")->isEnabled()) {
            timedOut = over;
            stopped = true;
            child<QPushButton>("Command2")->click();
        }
    });
    watch.start();
    // Starten waits for the check of a large file, beside the shown window.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("Command1")->isEnabled(), 20000);
    child<QPushButton>("Command1")->click(); // returns when the registration has ended
    watch.stop();
    QVERIFY2(!timedOut, "the registration did not reach its goal");
}

QProcess *tst_SharedFile::holdFile(const char *kind)
{
    m_holder = std::make_unique<QProcess>();
    m_holder->start(testsupport::helperProgram(QStringLiteral("dblocker")),
                    {dbPath(), QStringLiteral("-"), QString::fromLatin1(kind)});
    if (!m_holder->waitForReadyRead(10000) || m_holder->readLine() != "locked\n")
        qFatal("the other program did not take its lock");
    return m_holder.get();
}

// Another program reads the file in one long transaction while a ring is saved: the commit waits for it,
// the window repaints meanwhile (its clock goes on) and says why no beep comes yet, and the beep comes once
// the ring is in the file and on the till roll.
void tst_SharedFile::saveWaitsWithTheWindowGoing()
{
    testsupport::writeFile(m_dir->filePath(QStringLiteral("script.txt")), "AAAAAAAA x3\n-\nBBBBBBBB x3\n");
    qputenv("TESSARO_ANTENNA_SCRIPT", m_dir->filePath(QStringLiteral("script.txt")).toLocal8Bit());
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    auto *line = child<QLabel>("Label5(2)");
    const QString credit = line->text();
    PaintsWhileWaiting clockPaints(child<QLabel>("Label4"), m_window->Store());
    const QString waiting = storewait::WaitingLine(dbPath());
    QProcess *reader = nullptr;
    bool released = false, lineShown = false, beepedWhileWaiting = false;
    struct AtBeep
    {
        bool released = false;
        QStringList inFile, onRoll;
    } atBeep;
    struct Deferred
    {
        bool ran = false, atOnce = false, inWait = false;
        QStringList beeps;
    } deferred;
    m_onBeep = [&] {
        if (m_beeps.size() == 1) {
            reader = holdFile("read");
            return;
        }
        atBeep.released = released;
        atBeep.inFile = stored();
        for (const tillroll::Record &record :
             tillroll::Read(m_dir->filePath(QStringLiteral("appdata"))).records)
            atBeep.onRoll << record.control.chipring;
    };
    registerUntil([&] {
        // Runs inside the wait as well: a timer is no input of the user's.
        if (m_window->Store().WaitingForLock()) {
            beepedWhileWaiting = beepedWhileWaiting || m_beeps != QStringList{"AAAAAAAA"};
            lineShown = lineShown || line->text() == waiting;
            if (!released && lineShown && clockPaints.count >= 5) {
                released = true;
                // What a wait lets run and would use the store runs once the store is free, after the beep.
                storewait::WhenFree(m_window.get(), m_window->Store(), [&] {
                    deferred.ran = true;
                    deferred.inWait = m_window->Store().WaitingForLock();
                    deferred.beeps = m_beeps;
                });
                deferred.atOnce = deferred.ran;
                reader->closeWriteChannel();
            }
        }
        return m_beeps.size() == 2;
    });
    QVERIFY(released);
    QVERIFY(!beepedWhileWaiting);
    QCOMPARE(m_beeps, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QVERIFY(atBeep.released);
    QCOMPARE(atBeep.inFile, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QCOMPARE(atBeep.onRoll, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QVERIFY(clockPaints.count >= 5);
    QTRY_VERIFY(deferred.ran);
    QVERIFY(!deferred.atOnce);
    QVERIFY(!deferred.inWait);
    QCOMPARE(deferred.beeps, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QCOMPARE(m_failures, QStringList());
    QCOMPARE(m_modals, QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(reader->state(), QProcess::NotRunning, 10000);
    QCOMPARE(reader->exitCode(), 0);
    // The waiting line is gone again: after Stoppen the line tells the night.
    QCOMPARE(line->text(), reconciliation::NightLine(dbPath(), 2, 0, QString()));
    QVERIFY(line->text() != credit);
}

// A lock that outlasts the wait: after 5 s the save fails as "in gebruik", the ring is neither beeped nor
// stored, and every beeped ring is in the file, with nothing on the roll that the file lacks.
void tst_SharedFile::lockOutlastingTheWait()
{
    testsupport::writeFile(m_dir->filePath(QStringLiteral("script.txt")), "AAAAAAAA x3\n-\nBBBBBBBB x3\n");
    qputenv("TESSARO_ANTENNA_SCRIPT", m_dir->filePath(QStringLiteral("script.txt")).toLocal8Bit());
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    PaintsWhileWaiting clockPaints(child<QLabel>("Label4"), m_window->Store());
    QProcess *reader = nullptr;
    m_onBeep = [&] { reader = holdFile("read"); };
    child<QPushButton>("Command1")->click(); // ends at the failure
    QCOMPARE(m_beeps, QStringList{"AAAAAAAA"});
    QCOMPARE(m_failures.size(), 1);
    QVERIFY2(m_failures[0].startsWith(QStringLiteral("Het opslaan van de controle")),
             qPrintable(m_failures[0]));
    QVERIFY2(m_failures[0].contains(QStringLiteral("in gebruik door een ander programma")),
             qPrintable(m_failures[0]));
    QCOMPARE(m_ends, QList<int>{1});
    QVERIFY(clockPaints.count > 0);
    QVERIFY(reader);
    reader->closeWriteChannel();
    QTRY_COMPARE_WITH_TIMEOUT(reader->state(), QProcess::NotRunning, 10000);
    QCOMPARE(stored(), QStringList{"AAAAAAAA"});
    const tillroll::Reading roll = tillroll::Read(m_dir->filePath(QStringLiteral("appdata")));
    QCOMPARE(roll.records.size(), std::size_t(1));
    QCOMPARE(roll.records[0].control.chipring, QStringLiteral("AAAAAAAA"));
    // The next start finds nothing missing: no question, no rescue.
    m_window.reset();
    QTimer modals;
    connect(&modals, &QTimer::timeout, this, [this] {
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            m_modals << modal->objectName();
            modal->close();
        }
    });
    modals.start(10);
    m_window = openWindow();
    QCOMPARE(m_modals, QStringList());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
}

void tst_SharedFile::anotherDeskAtTheReadBack_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::newRow("another desk's commit holds the file past the wait") << QByteArray("exclusive");
    QTest::newRow("another desk's hot journal beside the file") << QByteArray("spill");
}

// Stoppen reads the night back beside another desk that holds the file or died in the middle of its write:
// the volunteer is told the file is in use; nothing is counted missing, nothing asked, no rescue made, and
// the night goes on. While the read-back waits for the other desk, the window goes on as in a save's wait.
void tst_SharedFile::anotherDeskAtTheReadBack()
{
    QFETCH(QByteArray, kind);
    {
        // Another club's controls, enough for that desk's write to spill into the file.
        ControlStore store;
        store.OpenControlDatabase(m_dir->path());
        QList<Control> rows;
        for (int i = 0; i < 3000; ++i)
            rows << ControlOf(QStringLiteral("%1").arg(i, 8, 16, QLatin1Char('0')).toUpper(),
                              QStringLiteral("7"));
        store.AddControls(rows);
    }
    testsupport::writeFile(m_dir->filePath(QStringLiteral("script.txt")), "AAAAAAAA x3\n-\nBBBBBBBB x3\n");
    qputenv("TESSARO_ANTENNA_SCRIPT", m_dir->filePath(QStringLiteral("script.txt")).toLocal8Bit());
    m_window = openWindow();
    child<QLineEdit>("Text1")->setText(QStringLiteral("12"));
    const QString journal = dbPath() + QStringLiteral("-journal");
    bool journalLeft = false;
    // Fires only when the window's events run, as they do while the read-back waits.
    bool sawWaiting = false;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        sawWaiting = sawWaiting || child<QLabel>("Label5(2)")->text() == storewait::WaitingLine(dbPath());
    });
    look.start(5);
    registerUntil([&] {
        if (m_beeps.size() < 2)
            return false;
        QProcess *desk = holdFile(kind.constData());
        if (kind == "spill") {
            ::kill(pid_t(desk->processId()), SIGKILL);
            desk->waitForFinished();
            journalLeft = QFileInfo(journal).size() > 0;
        }
        return true;
    });
    QVERIFY(kind != "spill" || journalLeft);
    QVERIFY2(kind != "exclusive" || sawWaiting, "the window stood still while the read-back waited");
    QCOMPARE(m_beeps, (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QCOMPARE(child<QLabel>("Label5(2)")->text(), reconciliation::InUseLine(dbPath()));
    QCOMPARE(m_failures, QStringList());
    QCOMPARE(m_ends, QList<int>());
    QCOMPARE(m_modals, QStringList());
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("Controle-gered*")}), QStringList());
    QVERIFY(child<QPushButton>("Command1")->isEnabled());
    if (kind == "exclusive") {
        m_holder->closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(m_holder->state(), QProcess::NotRunning, 10000);
    }
    // Once the other desk is gone (its journal played back by whoever opens the file next), the rings are
    // there.
    QCOMPARE(stored(), (QStringList{"AAAAAAAA", "BBBBBBBB"}));
    QCOMPARE(QFileInfo::exists(journal), false);
}

// A click on Stoppen while a save waits comes through the window system (a virtual X screen, xdotool) as the
// volunteer's would: the window goes on meanwhile without acting on it, beeps the ring once it is saved, and
// only then stops.
void tst_SharedFile::clickDuringTheWaitIsTakenAfterTheSave()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xvfb.isEmpty() || xdotool.isEmpty())
        QSKIP("needs Xvfb and xdotool");
    // Where Stoppen lies, from the window's own layout.
    m_window = openWindow();
    const QPoint stoppen = child<QPushButton>("Command2")->geometry().center();
    m_window.reset();

    QProcess screen;
    screen.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
    QVERIFY(screen.waitForReadyRead(10000));
    const QString display = QLatin1Char(':') + QString::fromLatin1(screen.readLine().trimmed());
    auto endScreen = qScopeGuard([&screen] {
        screen.terminate();
        screen.waitForFinished();
    });
    testsupport::writeFile(m_dir->filePath(QStringLiteral("script.txt")),
                           "A0A0A0A0 x3\n- x50\nB1B1B1B1 x3\n- x30\nC2C2C2C2 x3\n- x20\n");
    const QString log = m_dir->filePath(QStringLiteral("timed.txt"));
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARO_ANTENNA_SCRIPT"), m_dir->filePath(QStringLiteral("script.txt")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), display);
    host.setProcessEnvironment(env);
    host.start(testsupport::helperProgram(QStringLiteral("deskhost")),
               {m_dir->path(), QStringLiteral("12"), log, QStringLiteral("0"), QStringLiteral("timed")});
    auto endHost = qScopeGuard([&host] {
        host.terminate();
        if (!host.waitForFinished(5000)) {
            host.kill();
            host.waitForFinished();
        }
    });
    // The host's log: "ring NS CODE" as a reply arrives, "beep NS CODE ...", "pause NS GAP" as a gap of more
    // than 15 ms in the window's events ends (every step of a wait), "stopped NS".
    auto lines = [&log] {
        QList<QByteArrayList> all;
        for (const QByteArray &line : testsupport::readFile(log).split('\n'))
            if (!line.isEmpty())
                all << line.split(' ');
        return all;
    };
    auto timeOf = [&](const char *kind, const QByteArray &code) {
        for (const QByteArrayList &line : lines())
            if (line.value(0) == kind && (code.isEmpty() || line.value(2) == code))
                return line.value(1).toLongLong();
        return qint64(0);
    };
    auto pausesAfter = [&](qint64 from) {
        int n = 0;
        for (const QByteArrayList &line : lines())
            n += line.value(0) == "pause" && line.value(1).toLongLong() > from ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(timeOf("beep", "A0A0A0A0") != 0, 20000);
    QProcess *reader = holdFile("read");
    // The second ring's save waits behind the reader while the window's events go on.
    QTRY_VERIFY_WITH_TIMEOUT(timeOf("ring", "B1B1B1B1") != 0, 20000);
    const qint64 secondReply = timeOf("ring", "B1B1B1B1");
    QTRY_VERIFY_WITH_TIMEOUT(pausesAfter(secondReply) >= 3, 10000);
    QProcess search;
    search.setProcessEnvironment(env);
    search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                           QStringLiteral("^Tessaro$")});
    QVERIFY(search.waitForFinished(10000));
    const QByteArray window = search.readAllStandardOutput().split('\n').value(0).trimmed();
    QVERIFY(!window.isEmpty());
    QProcess click;
    click.setProcessEnvironment(env);
    click.start(xdotool, {QStringLiteral("mousemove"), QStringLiteral("--window"),
                          QString::fromLatin1(window), QString::number(stoppen.x()),
                          QString::number(stoppen.y()), QStringLiteral("click"), QStringLiteral("1")});
    QVERIFY(click.waitForFinished(10000));
    QCOMPARE(click.exitCode(), 0);
    // The click has reached the program while it still waits: its events went on past it.
    const qint64 clicked = lines().isEmpty() ? 0 : lines().constLast().value(1).toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(pausesAfter(clicked) >= 5, 10000);
    QCOMPARE(timeOf("stopped", QByteArray()), qint64(0));
    QCOMPARE(timeOf("beep", "B1B1B1B1"), qint64(0));
    reader->closeWriteChannel();
    QTRY_VERIFY_WITH_TIMEOUT(timeOf("stopped", QByteArray()) != 0, 20000);
    const qint64 secondBeep = timeOf("beep", "B1B1B1B1");
    QVERIFY(secondBeep != 0);
    QVERIFY(timeOf("stopped", QByteArray()) > secondBeep);
    QCOMPARE(timeOf("beep", "C2C2C2C2"), qint64(0));
    QCOMPARE(stored(), (QStringList{"A0A0A0A0", "B1B1B1B1"}));
}

QTEST_MAIN(tst_SharedFile)
#include "tst_sharedfile.moc"
