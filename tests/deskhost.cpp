// The real window in a process of its own, for tests that must see the program end or be killed.
// It types the club ID, presses "Starten", and writes every beeped ring code to a log at once.
//
//   deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS [MODE]]
//
// MODE "spin": the empty queue's wait spins on non-blocking yields (to measure what that would cost);
// "shown": no "Starten"; the process ends as soon as the window is shown and idle (start-up time);
// "timed": every ring reply of the driver and every beep is logged with a monotonic time in ns;
// "takeover-yes" / "takeover-no": the take-over question is answered Ja / Nee (its messages with OK), then as
// "shown". KILL_AT: a take-over step (see TakeOverOptions) at which the process kills itself (SIGKILL).
//
//   deskhost PROGRAM_DIR CLUB BEEP_LOG CLOSE_AFTER_BEEPS takeover-yes [KILL_AT]

#include "antenna/velkordriver.h"
#include "desk/deskplatform.h"
#include "desk/frmduvaro.h"

#include <QApplication>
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

int64_t monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Logs the moment each ring reply comes back from the driver.
class TimedDriver : public AntennaDriver
{
public:
    TimedDriver(std::unique_ptr<AntennaDriver> driver, int log) : m_driver(std::move(driver)), m_log(log) {}
    int16_t ReadAnt(uint8_t port, int16_t busy, int16_t *length, uint8_t *reply) override
    {
        const int16_t result = m_driver->ReadAnt(port, busy, length, reply);
        if (result == 0 && *length == 12) {
            QByteArray line = "ring " + QByteArray::number(monotonicNs()) + ' ';
            for (int i = 1; i <= 8; ++i)
                line += "0123456789ABCDEF"[(reply[i] & 0x1E) >> 1];
            line += '\n';
            if (::write(m_log, line.constData(), size_t(line.size())) != line.size())
                std::abort();
        }
        return result;
    }

private:
    std::unique_ptr<AntennaDriver> m_driver;
    int m_log;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: deskhost PROGRAM_DIR CLUB BEEP_LOG [CLOSE_AFTER_BEEPS]\n");
        return 2;
    }
    const QString programDir = QString::fromLocal8Bit(argv[1]);
    const QString club = QString::fromLocal8Bit(argv[2]);
    const int beepLog = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int closeAfter = argc > 4 ? std::atoi(argv[4]) : 0;
    const QByteArray mode = argc > 5 ? QByteArray(argv[5]) : QByteArray();
    const QByteArray killAt = argc > 6 ? QByteArray(argv[6]) : QByteArray();
    const bool takeOver = mode.startsWith("takeover-");

    FrmDuvaro *window = nullptr;
    int beeps = 0;
    DeskPlatform platform;
    platform.ProgramDir = programDir;
    platform.Driver = OpenAntennaDriver(programDir);
    if (mode == "timed")
        platform.Driver = std::make_unique<TimedDriver>(std::move(platform.Driver), beepLog);
    platform.Beep = [&] {
        QByteArray line = window->findChild<QLabel *>(QStringLiteral("Label1"))->text().toUtf8() + '\n';
        if (mode == "timed")
            line = "beep " + QByteArray::number(monotonicNs()) + ' ' + line;
        if (::write(beepLog, line.constData(), size_t(line.size())) != line.size())
            std::abort();
        if (closeAfter > 0 && ++beeps == closeAfter)
            QTimer::singleShot(0, window, &QWidget::close);
    };
    platform.ShowFailure = [](const QString &text, const QString &details) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(text), qPrintable(details));
    };
    platform.EndProgram = EndProgramNow;
    platform.Clock = [] { return QDateTime::currentDateTime(); };
    platform.JetReader = JetReaderProgram(QCoreApplication::applicationDirPath());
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
        QTimer::singleShot(0, &w, [&w, club] {
            w.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(club);
            w.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
        });
        return QApplication::exec();
    } catch (const std::exception &e) {
        const FailureReport report = DescribeFailure(e);
        std::fprintf(stderr, "%s\n%s\n", qPrintable(report.text), qPrintable(report.details));
        return 1;
    }
}
