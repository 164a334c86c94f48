#pragma once

#include <QString>

class QWidget;

// A Ja/Nee question with the question icon; "Nee" is the default, so Enter never says yes by accident.
bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text);

// The text of a message as a box shows it. Qt's line breaking finds no place to break a Windows path but
// right after its drive's colon or a hyphen, so a long path was cut into "C:" and the rest: a break is
// offered after each backslash instead (a zero-width space), and none after a hyphen within a path (a word
// joiner). Neither is seen.
QString WithPathBreaks(const QString &text);

// Shows a message that waits for no answer beside window, which keeps the keyboard: what the volunteer
// is typing goes on into the window. A system that activates every window it shows is answered by
// handing the activation back once.
void ShowBeside(QWidget *message, QWidget *window);
