/*
 * Builds the texts and boxes by which the window speaks to its user. A question blocks in its own
 * event loop until it is answered, while a notice is shown and left open, with a small event
 * filter that returns the keyboard to the window if the notice is activated.
 */
#include "desk/dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>

bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, WithPathBreaks(text), QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the box counts as No too.
    return box.exec() == QMessageBox::Yes;
}

QString WithPathBreaks(const QString &text)
{
    const QChar breakHere(0x200B);   // zero width space
    const QChar noBreakHere(0x2060); // word joiner
    QString shown;
    shown.reserve(text.size() + text.size() / 4);
    qsizetype word = 0; // where the word without spaces that holds text[i] begins
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isSpace())
            word = i + 1;
        shown += text[i];
        // A mark goes only between two visible characters, so a trailing backslash or hyphen gets
        // none.
        const bool followed = i + 1 < text.size() && !text[i + 1].isSpace();
        if (!followed)
            continue;
        if (text[i] == QLatin1Char('\\')) {
            shown += breakHere;
        } else if (text[i] == QLatin1Char('-')) {
            // Within a path only: a hyphen in a file name is no place to break it either.
            const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("\\s")), i);
            // In "C:\a-b x-y" the first hyphen's word is "C:\a-b", so it gets a joiner; the
            // second's is "x-y", without a backslash, and stays breakable.
            const QStringView whole = QStringView(text).mid(word, end < 0 ? -1 : end - word);
            if (whole.contains(QLatin1Char('\\')))
                shown += noBreakHere;
        }
    }
    return shown;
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

} // namespace

void ShowBeside(QWidget *message, QWidget *window)
{
    message->setAttribute(Qt::WA_ShowWithoutActivating);
    // Made before show(), while the focus widget is still the one being typed in.
    new HandBack(message, window);
    message->show();
}
