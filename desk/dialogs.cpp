#include "desk/dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>

bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    KeepPathsWhole(box);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// Owned by the message, so it goes with it if no activation ever comes.
class HandBack : public QObject
{
public:
    HandBack(QWidget *message, QWidget *window)
        : QObject(message), m_window(window), m_focus(QApplication::focusWidget())
    {
        message->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && m_window && m_window->isVisible()) {
            // Removed first, so a later click on the message can activate it normally.
            watched->removeEventFilter(this);
            m_window->activateWindow();
            if (m_focus && m_focus->window() == m_window)
                m_focus->setFocus(Qt::ActiveWindowFocusReason);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
};

// What a box's icon and margins take beside its label, at most.
constexpr int Beside = 154;

// The width up to which a box keeps its text on one line (as Qt sets it).
int softLimit(const QWidget &box)
{
    return qMin(box.screen()->availableGeometry().width() / 2, 500);
}

// Sizes the label once the box is shown, when its font is the one it is drawn with.
class PathsWhole : public QObject
{
public:
    explicit PathsWhole(QMessageBox &box) : QObject(&box) { box.installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            fit(*static_cast<QMessageBox *>(watched));
        return false;
    }

private:
    static void fit(QMessageBox &box)
    {
        auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        if (!label)
            return;
        static const QRegularExpression word(QStringLiteral("\\S+"));
        static const QRegularExpression pathFirst(QStringLiteral(R"(^([A-Za-z]:\\|\\\\|/))"));
        const QFontMetrics metrics(label->font());
        const int room = PathRoom(box);
        int path = 0, natural = 0;
        for (const QString &line : label->text().split(QLatin1Char('\n'))) {
            const int width = metrics.horizontalAdvance(line);
            natural = qMax(natural, width);
            // A line that begins with a path is the path (a file name may hold a space), where it fits.
            if (pathFirst.match(line).hasMatch() && width <= room) {
                path = qMax(path, width);
                continue;
            }
            for (const QRegularExpressionMatch &match : word.globalMatch(line)) {
                const QString text = match.captured();
                if (text.contains(QLatin1Char('\\')) || text.contains(QLatin1Char('/')))
                    path = qMax(path, metrics.horizontalAdvance(text));
            }
        }
        if (path == 0 || path > room)
            return;
        // A minimum width stands in for the text's own width when the box sizes its label: never less than
        // the text where it fits the width Qt keeps a text on one line, so nothing is cut off.
        label->setMinimumWidth(qMax(path, qMin(natural, softLimit(box))) + 4);
    }
};

} // namespace

int PathRoom(const QWidget &box)
{
    // As wide as a message box may grow on this screen (as Qt limits it), less its icon and margins.
    const QSize screen = box.screen()->availableGeometry().size();
    const int limit = screen.width() <= 1024 ? screen.width() : qMin(screen.width() - 480, 1000);
    return limit - Beside;
}

void KeepPathsWhole(QMessageBox &box)
{
    // A Windows path within a sentence begins a line of its own, so that its first break is never right
    // after the drive's colon; the path itself is left as it is.
    static const QRegularExpression windowsPath(QStringLiteral(R"((?<=\S) (?=[A-Za-z]:\\|\\\\))"));
    QString text = box.text();
    text.replace(windowsPath, QStringLiteral("\n"));
    if (text != box.text())
        box.setText(text);
    new PathsWhole(box);
}

void ShowBeside(QWidget *message, QWidget *window)
{
    message->setAttribute(Qt::WA_ShowWithoutActivating);
    // Made before show(), while the focus widget is still the one being typed in.
    new HandBack(message, window);
    message->show();
}
