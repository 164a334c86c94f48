// The real window in a process of its own, for tests that must see the program end or be killed.
// It types the club ID, presses "Starten", and writes every beeped ring code to a log at once.
//
//   deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS [MODE]]
//
// MODE "spin": the empty queue's wait spins on non-blocking yields (to measure what that would cost);
// "shown": no "Starten"; the process ends as soon as the window is shown and idle (start-up time);
// "timed": every ring reply of the driver as it reaches the window and every beep is logged with a
//   monotonic time in ns, and with each beep the longest pause of the window's events so far ("beep NS
//   CODE PAUSE_NS": the largest gap between two firings of a 5 ms timer), each gap longer than 15 ms as
//   it ends ("pause NS GAP_NS"), and each "Stoppen" once its handler has returned ("stopped NS");
// "ringcost": for each ring, the process's CPU time and the wall time from the tick's driver call to
//   the end of the repaint that shows it, and the CPU time of that repaint alone ("ring CPU_NS WALL_NS
//   WIDGETS_PAINTED NAMES REPAINT_CPU_NS"); on the tick after each ring, one bare durable insert into
//   the table bench_floor of the same file, timed the same way ("floor CPU_NS WALL_NS"), every other
//   time into the table controle instead, with its indexes and summaries ("tablefloor ..."); the process
//   ends after CLOSE_AFTER_BEEPS rings are painted;
// "erase": first "Wissen", answered "Ja" ("erase CPU_NS WALL_NS JOURNAL_LEFT" from the answer to
//   the handler's return), then as "ringcost";
// "print": no "Starten"; "Afprinten" of the date group shown, on a PDF printer writing
//   PROGRAM_DIR/lijst.pdf ("print CPU_NS WALL_NS PEAK_KB PEAK_BEFORE_KB PDF_BYTES"), then the end;
// "stoppen": the moment "Starten" can first be pressed ("usable NS") and every beep ("beep NS CODE") are
//   logged; CLOSE_AFTER_BEEPS beeps and 500 ms later "Stoppen" is pressed ("stoppen NS_BEFORE NS_AFTER"),
//   1 s after that "Einde" ("einde NS LONGEST_PAUSE_NS": the largest gap of a 5 ms timer since Stoppen),
//   and the program's end is logged as it comes ("end NS");
// "takeover-yes" / "takeover-no": the take-over question is answered Ja / Nee (its messages with OK), then as
// "shown". KILL_AT: a take-over step (see TakeOverOptions) at which the process kills itself (SIGKILL).
//
//   deskhost PROGRAM_DIR CLUB BEEP_LOG CLOSE_AFTER_BEEPS takeover-yes [KILL_AT]
//
// In the environment: TESSARO_TILLROLL_DIR, the desk's till roll (none without it); TESSARO_KILL_AT_SAVE
// "STEP:N", a step of a save ("committed", "rolled") at which the Nth save kills the process (SIGKILL).

#include "antenna/velkordriver.h"
#include "bench/floorinsert.h"
#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"
#include "desk/takeoverdialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int64_t clockNs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

// CPU time and wall time at one moment.
struct Stamp
{
    int64_t cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    int64_t wall = monotonicNs();
};

void writeLine(int log, const QByteArray &line)
{
    if (::write(log, line.constData(), size_t(line.size())) != line.size())
        std::abort();
}

QByteArray costLine(const char *what, const Stamp &from, const Stamp &to)
{
    return QByteArray(what) + ' ' + QByteArray::number(to.cpu - from.cpu) + ' ' +
           QByteArray::number(to.wall - from.wall);
}

// The peak resident memory of this process so far, in kB.
qint64 peakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Logs the moment each ring reply comes back from the driver.
class TimedDriver : public AntennaDriver
{
public:
    TimedDriver(std::unique_ptr<AntennaDriver> driver, int log) : m_driver(std::move(driver)), m_log(log) {}
    void Request(uint8_t port, int16_t busy, Done done) override
    {
        m_driver->Request(port, busy, [this, done](const DriverReply &reply, std::exception_ptr failure) {
            if (!failure && reply.result == 0 && reply.length == 12)
                logRing(reply.bytes.data());
            done(reply, failure);
        });
    }

private:
    void logRing(const uint8_t *reply)
    {
        QByteArray line = "ring " + QByteArray::number(monotonicNs()) + ' ';
        for (int i = 1; i <= 8; ++i)
            line += "0123456789ABCDEF"[(reply[i] & 0x1E) >> 1];
        line += '\n';
        writeLine(m_log, line);
    }

    std::unique_ptr<AntennaDriver> m_driver;
    int m_log;
};

// Follows each ring from the tick's driver call to the end of the repaint after its beep.
struct RingMeter
{
    enum class State { Idle, Ring, Painting } state = State::Idle;
    Stamp start;
    QByteArrayList painted;
    int rings = 0, floors = 0, closeAfter = 0;
    int log = -1;
    // In turn after each ring: the bare floor, and the same insert into the program's own table.
    std::unique_ptr<FloorInsert> floor, tableFloor;
    QWidget *window = nullptr;
};
RingMeter *g_meter = nullptr;

class MeteredDriver : public AntennaDriver
{
public:
    explicit MeteredDriver(std::unique_ptr<AntennaDriver> driver) : m_driver(std::move(driver)) {}
    void Request(uint8_t port, int16_t busy, Done done) override
    {
        const Stamp before;
        m_driver->Request(port, busy, [before, done](const DriverReply &reply, std::exception_ptr failure) {
            RingMeter &m = *g_meter;
            if (!failure && reply.result == 0 && reply.length == 12 && m.state == RingMeter::State::Idle) {
                m.state = RingMeter::State::Ring;
                m.start = before;
                m.painted.clear();
            } else if (m.state == RingMeter::State::Idle && m.floor && m.floors < m.rings) {
                const bool inTable = m.tableFloor && m.floors % 2 == 1;
                const Stamp from;
                (inTable ? m.tableFloor : m.floor)->run();
                writeLine(m.log, costLine(inTable ? "tablefloor" : "floor", from, Stamp()) + '\n');
                ++m.floors;
            }
            done(reply, failure);
        });
    }

private:
    std::unique_ptr<AntennaDriver> m_driver;
};

class HostApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        RingMeter *m = g_meter;
        if (!m || m->state == RingMeter::State::Idle)
            return QApplication::notify(receiver, event);
        if (event->type() == QEvent::Paint) {
            const QString name = receiver->objectName();
            m->painted << (name.isEmpty() ? QByteArray(receiver->metaObject()->className()) : name.toUtf8());
        }
        const bool repaint = receiver == m->window && event->type() == QEvent::UpdateRequest;
        const Stamp beforeRepaint;
        const bool result = QApplication::notify(receiver, event);
        if (repaint && m->state == RingMeter::State::Painting) {
            const Stamp end;
            writeLine(m->log, costLine("ring", m->start, end) + ' ' + QByteArray::number(m->painted.size()) +
                                  ' ' + m->painted.join(',') + ' ' +
                                  QByteArray::number(end.cpu - beforeRepaint.cpu) + '\n');
            m->state = RingMeter::State::Idle;
            if (++m->rings == m->closeAfter)
                QTimer::singleShot(0, m->window, [] { EndProgramNow(0); });
        }
        return result;
    }
};

// Answers the next question box "Ja", and notes when.
void answerYes(QObject *context, Stamp *answered)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, answered] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll->deleteLater();
        *answered = Stamp();
        box->button(QMessageBox::Yes)->click();
    });
    poll->start(1);
}

} // namespace

int main(int argc, char *argv[])
{
    HostApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS [MODE]]\n");
        return 2;
    }
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString club = QString::fromLocal8Bit(argv[2]);
    const int beepLog = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int closeAfter = argc > 4 ? std::atoi(argv[4]) : 0;
    const QByteArray mode = argc > 5 ? QByteArray(argv[5]) : QByteArray();
    const bool metered = mode == "ringcost" || mode == "erase";
    const QByteArray killAt = argc > 6 ? QByteArray(argv[6]) : QByteArray();
    const bool takeOver = mode.startsWith("takeover-");
    const bool stoppen = mode == "stoppen";

    FrmDuvaro *window = nullptr;
    int beeps = 0;
    RingMeter meter;
    DeskPlatform platform;
    platform.ProgramDir = programDir;
    platform.Driver = OpenAntennaDriver(programDir);
    if (mode == "timed")
        platform.Driver = std::make_unique<TimedDriver>(std::move(platform.Driver), beepLog);
    if (metered)
        platform.Driver = std::make_unique<MeteredDriver>(std::move(platform.Driver));
    // The longest the window's events waited: the largest gap between two firings of a 5 ms timer.
    int64_t lastFiring = 0, longestPause = 0;
    constexpr int64_t PauseLoggedNs = 15000000;
    QTimer pauses;
    if (mode == "timed" || stoppen) {
        pauses.setTimerType(Qt::PreciseTimer);
        QObject::connect(&pauses, &QTimer::timeout, &app, [&] {
            const int64_t now = monotonicNs();
            if (lastFiring > 0) {
                longestPause = std::max(longestPause, now - lastFiring);
                if (now - lastFiring > PauseLoggedNs)
                    writeLine(beepLog, "pause " + QByteArray::number(now) + ' ' +
                                           QByteArray::number(now - lastFiring) + '\n');
            }
            lastFiring = now;
        });
        pauses.start(5);
    }
    platform.Beep = [&] {
        if (metered) {
            if (meter.state == RingMeter::State::Ring)
                meter.state = RingMeter::State::Painting;
            return;
        }
        QByteArray line = window->findChild<QLabel *>(QStringLiteral("Label1"))->text().toUtf8() + '\n';
        if (stoppen) {
            writeLine(beepLog, "beep " + QByteArray::number(monotonicNs()) + ' ' + line);
            if (++beeps != closeAfter)
                return;
            QTimer::singleShot(500, window, [&] {
                const int64_t before = monotonicNs();
                window->findChild<QPushButton *>(QStringLiteral("Command2"))->click();
                writeLine(beepLog, "stoppen " + QByteArray::number(before) + ' ' +
                                       QByteArray::number(monotonicNs()) + '\n');
                longestPause = 0;
                lastFiring = 0;
                QTimer::singleShot(1000, window, [&] {
                    writeLine(beepLog, "einde " + QByteArray::number(monotonicNs()) + ' ' +
                                           QByteArray::number(longestPause) + '\n');
                    window->close();
                });
            });
            return;
        }
        if (mode == "timed")
            line = "beep " + QByteArray::number(monotonicNs()) + ' ' + line.trimmed() + ' ' +
                   QByteArray::number(longestPause) + '\n';
        writeLine(beepLog, line);
        if (closeAfter > 0 && ++beeps == closeAfter)
            QTimer::singleShot(0, window, &QWidget::close);
    };
    platform.ShowFailure = [](const QString &text, const QString &details) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(text), qPrintable(details));
    };
    platform.EndProgram = EndProgramNow;
    if (stoppen) {
        platform.EndProgram = [beepLog](int code) {
            writeLine(beepLog, "end " + QByteArray::number(monotonicNs()) + '\n');
            EndProgramNow(code);
        };
    }
    platform.Clock = [] { return QDateTime::currentDateTime(); };
    platform.JetReader = JetReaderProgram(QCoreApplication::applicationDirPath());
    const QString pdfPath = QDir(programDir).filePath(QStringLiteral("lijst.pdf"));
    platform.AskSavePath = AskSavePathWithDialog;
    platform.DefaultPrinter = [pdfPath] {
        auto pdf = std::make_unique<QPrinter>(QPrinter::HighResolution);
        pdf->setOutputFormat(QPrinter::PdfFormat);
        pdf->setOutputFileName(pdfPath);
        pdf->setPageSize(QPageSize(QPageSize::A4));
        return pdf;
    };
    platform.TillRollDir = qEnvironmentVariable("TESSARO_TILLROLL_DIR");
    const QStringList killAtSave = qEnvironmentVariable("TESSARO_KILL_AT_SAVE").split(QLatin1Char(':'));
    if (killAtSave.size() == 2) {
        platform.SaveStep = [killAtSave, saves = 0](const char *step) mutable {
            if (QLatin1String(step) == killAtSave[0] && ++saves == killAtSave[1].toInt())
                ::raise(SIGKILL);
        };
    }
    platform.TakeOverStep = [killAt](const char *step) {
        if (killAt == step)
            ::raise(SIGKILL);
    };
    // Answers the take-over's boxes, which open while the window is being made.
    QTimer answer;
    if (takeOver) {
        QObject::connect(&answer, &QTimer::timeout, &app, [&mode] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (box->objectName() == QLatin1String("OvernameVraag"))
                box->button(mode == "takeover-yes" ? QMessageBox::Yes : QMessageBox::No)->click();
            else if (box->button(QMessageBox::Ok))
                box->button(QMessageBox::Ok)->click();
        });
        answer.start(10);
    }
    if (mode == "spin")
        platform.WaitForEvent = [] { QCoreApplication::processEvents(); };
    else
        platform.WaitForEvent = [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); };

    try {
        FrmDuvaro w(std::move(platform));
        window = &w;
        w.show();
        if (mode == "shown" || takeOver) {
            QTimer::singleShot(0, &w, [] { EndProgramNow(0); });
            return QApplication::exec();
        }
        if (mode == "print") {
            QTimer::singleShot(0, &w, [&w, beepLog, pdfPath] {
                const qint64 before = peakKb();
                const Stamp from;
                w.findChild<QPushButton *>(QStringLiteral("Command3"))->click();
                const Stamp to;
                writeLine(beepLog, costLine("print", from, to) + ' ' + QByteArray::number(peakKb()) + ' ' +
                                       QByteArray::number(before) + ' ' +
                                       QByteArray::number(QFileInfo(pdfPath).size()) + '\n');
                EndProgramNow(0);
            });
            return QApplication::exec();
        }
        if (metered) {
            meter.closeAfter = closeAfter;
            meter.log = beepLog;
            meter.window = &w;
            meter.floor = std::make_unique<FloorInsert>();
            meter.tableFloor = std::make_unique<FloorInsert>(FloorInsert::Table::Controle);
            g_meter = &meter;
        }
        Stamp answered;
        // Starten waited for the check of a large file in an older program; Wissen still does.
        QTimer ready;
        ready.setInterval(1);
        ready.start();
        QObject::connect(&ready, &QTimer::timeout, &w, [&w, &ready, club, mode, beepLog, &answered] {
            if (!w.findChild<QPushButton *>(QStringLiteral("Command1"))->isEnabled())
                return;
            ready.stop();
            if (mode == "stoppen")
                writeLine(beepLog, "usable " + QByteArray::number(monotonicNs()) + '\n');
            if (mode == "erase") {
                answerYes(&w, &answered);
                w.findChild<QPushButton *>(QStringLiteral("Command5"))->click();
                const Stamp done;
                const bool journal = QFileInfo::exists(w.Store().FilePath() + QStringLiteral("-journal"));
                writeLine(beepLog, costLine("erase", answered, done) + (journal ? " 1\n" : " 0\n"));
            }
            w.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(club);
            if (mode == "timed")
                QObject::connect(
                    w.findChild<QPushButton *>(QStringLiteral("Command2")), &QPushButton::clicked, &w,
                    [beepLog] { writeLine(beepLog, "stopped " + QByteArray::number(monotonicNs()) + '\n'); });
            w.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        });
        return QApplication::exec();
    } catch (const TakeOverDeclined &) {
        return 0;
    } catch (const std::exception &e) {
        const FailureReport report = DescribeFailure(e);
        std::fprintf(stderr, "%s\n%s\n", qPrintable(report.text), qPrintable(report.details));
        return 1;
    }
}
