#include "desk/dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>

bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

namespace {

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
    new HandBack(message, window);
    message->show();
}
