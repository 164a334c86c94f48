#include "desk/dialogs.h"

#include <QMessageBox>

bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Question, title, WithPathBreaks(text), QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString WithPathBreaks(const QString &text)
{
    QString shown;
    shown.reserve(text.size() + text.count(QLatin1Char('\\')));
    for (qsizetype i = 0; i < text.size(); ++i) {
        shown += text[i];
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size() && !text[i + 1].isSpace())
            shown += QChar(0x200B); // zero width space
    }
    return shown;
}
