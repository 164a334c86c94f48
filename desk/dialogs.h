#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// A Ja/Nee question with the question icon; "Nee" is the default, so Enter never says yes by accident.
bool AskYesNo(QWidget *parent, const char *objectName, const QString &title, const QString &text);

// Keeps every path in the box's text whole on a line, with its characters as they are (a volunteer copies
// it into Explorer): the box is made as wide as its widest path, up to what the screen allows. Qt finds no
// place to break a Windows path but after the drive's colon or a hyphen, so a narrower box showed "C:"
// alone; a path wider than the screen allows is wrapped anywhere by Qt itself.
void KeepPathsWhole(QMessageBox &box);
// The widest a path may be, in pixels, to stand whole on a line of a message box on box's screen.
int PathRoom(const QWidget &box);

// Shows a message that waits for no answer beside window, which keeps the keyboard: what the volunteer
// is typing goes on into the window. A system that activates every window it shows is answered by
// handing the activation back once.
void ShowBeside(QWidget *message, QWidget *window);
