#pragma once

#include <QString>

class QWidget;

// A Ja/Nee question with the question icon; "Nee" is the default, so Enter never says yes by accident.
bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text);
