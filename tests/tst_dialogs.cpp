// How a message box shows a path: whole on one line where it fits, or broken only after a backslash,
// never after the drive's colon alone. Laid out with the real box's label, its font and its width. And the
// system's file dialog that asks where a PDF goes, answered as a volunteer answers it.
#include "desk/deskplatform.h"
#include "desk/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>

class tst_Dialogs : public QObject
{
    Q_OBJECT

private slots:
    void pathInABox_data();
    void pathInABox();
    void nothingElseChanges();
    void savePathFromTheFileDialog_data();
    void savePathFromTheFileDialog();
};

namespace {

// The lines the box's label shows its text in, without the invisible break marks.
QStringList shownLines(const QLabel *label)
{
    QStringList lines;
    for (const QString &paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
            line.setLineWidth(label->contentsRect().width());
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i)
            lines << paragraph.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength())
                         .remove(QChar(0x200B))
                         .remove(QChar(0x2060))
                         .trimmed();
    }
    return lines;
}

} // namespace

void tst_Dialogs::pathInABox_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("whole");
    const QString folder = QStringLiteral(R"(C:\users\vrijwilliger\AppData\Local\Programs\Tessaro\)");
    QTest::newRow("fits") << QStringLiteral(R"(C:\Tessaro\Controle-access.mdb)") << true;
    QTest::newRow("too long") << folder + QStringLiteral(R"(Clubhuis\Kantine\Ringcontrole\Seizoen 2026\)") +
                                     QStringLiteral(R"(Najaarsvluchten\Controle-access.mdb)")
                              << false;
}

void tst_Dialogs::pathInABox()
{
    QFETCH(QString, path);
    QFETCH(bool, whole);
    QMessageBox box(
        QMessageBox::Information, QStringLiteral("Tessaro"),
        WithPathBreaks(QStringLiteral("Er zijn 40 controles overgenomen uit het oude Controle.mdb.\n"
                                      "Het oude bestand is bewaard als:\n%1")
                           .arg(path)),
        QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    const QStringList lines = shownLines(label);
    QCOMPARE(lines.join(QString()).remove(QLatin1Char(' ')), label->text()
                                                                 .remove(QChar(0x200B))
                                                                 .remove(QChar(0x2060))
                                                                 .remove(QLatin1Char('\n'))
                                                                 .remove(QLatin1Char(' ')));
    const qsizetype first = lines.indexOf(QRegularExpression(QStringLiteral("C:.*")));
    QVERIFY2(first >= 0, qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(lines[first].size() > 3, qPrintable(lines.join(QLatin1Char('|')))); // not "C:" alone
    if (whole) {
        if (QFontMetrics(label->font()).horizontalAdvance(path) > label->contentsRect().width())
            QSKIP("the box is narrower than the path here");
        QCOMPARE(lines[first], path);
        return;
    }
    QVERIFY2(lines.size() > first + 1 && lines[first] != path, qPrintable(lines.join(QLatin1Char('|'))));
    for (qsizetype i = first; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].endsWith(QLatin1Char('\\')), qPrintable(lines.join(QLatin1Char('|'))));
    QCOMPARE(lines.mid(first).join(QString()), path);
}

// Only a backslash before something gets a break, and only a hyphen within a Windows path a joiner: other
// text, a Linux path and a backslash at an end stay.
void tst_Dialogs::nothingElseChanges()
{
    for (const QString &text : {QStringLiteral("Het bestand /home/club/Controle.mdb is beschadigd."),
                                QStringLiteral("Weet je zeker dat je wil wissen ?"),
                                QStringLiteral("a\\ b\\"), QStringLiteral("Er is geen Controle-access.mdb.")})
        QCOMPARE(WithPathBreaks(text), text);
    QCOMPARE(WithPathBreaks(QStringLiteral(R"(C:\a\b)")), QStringLiteral("C:\\\u200Ba\\\u200Bb"));
    QCOMPARE(WithPathBreaks(QStringLiteral(R"(in C:\a-b c-d)")),
             QStringLiteral("in C:\\\u200Ba-\u2060b c-d"));
}

void tst_Dialogs::savePathFromTheFileDialog_data()
{
    // In the paths, "@" is the test's own folder and "~" the folder the dialog opens in.
    QTest::addColumn<QString>("typed"); // into the file name field; nothing: the suggested name is kept
    QTest::addColumn<QString>("shown"); // what the dialog then holds as its chosen file
    QTest::addColumn<bool>("accepted");
    QTest::newRow("a whole path in another folder") << "@/elders/lijst.pdf"
                                                    << "@/elders/lijst.pdf" << true;
    QTest::newRow("a name without .pdf") << "avond"
                                         << "~/avond.pdf" << true;
    QTest::newRow("the suggested name") << ""
                                        << "~/Controlelijst 22-12-2026.pdf" << true;
    QTest::newRow("Annuleren") << "@/elders/lijst.pdf"
                               << "@/elders/lijst.pdf" << false;
}

// The real dialog, shown and answered as the volunteer answers it: the path goes into its file name field,
// and it is accepted only once the dialog itself holds that path. The field is what decides, and the dialog
// changes it behind a test's back: selectFile() writes it only while it has no focus, and the folder, read
// beside the window, may put what it selects there until the field has the focus.
void tst_Dialogs::savePathFromTheFileDialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("elders")));
#ifdef Q_OS_UNIX
    // A home of the test's own, so that the dialog opens in a documents folder it knows.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Documents")));
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", dir.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", home);
        if (!config.isEmpty())
            qputenv("XDG_CONFIG_HOME", config);
    });
#endif
    typed.replace(QLatin1Char('@'), dir.path());
    shown.replace(QLatin1Char('@'), dir.path());

    QString folder, suggested;
    bool answered = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (answered || !dialog || !dialog->isVisible())
            return;
        answered = true; // before the waits below, in which this timer may fire again
        poll.stop();
        // Whatever fails below, the dialog closes and the call returns.
        const auto close = qScopeGuard([dialog] {
            if (dialog->isVisible())
                dialog->reject();
        });
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QCOMPARE(dialog->objectName(), QStringLiteral("PdfBestand"));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Controlelijst bewaren als PDF"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(field && field->isVisible());
        folder = dialog->directory().absolutePath();
        suggested = field->text();
        shown.replace(QLatin1Char('~'), folder);
        if (!typed.isEmpty()) {
            field->setFocus();
            QTRY_VERIFY(field->hasFocus());
            field->setText(typed);
        }
        QTRY_COMPARE(dialog->selectedFiles(), QStringList{shown});
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QPushButton *button = buttons->button(accepted ? QDialogButtonBox::Save : QDialogButtonBox::Cancel);
        QVERIFY(button && button->isEnabled());
        button->click();
    });
    poll.start();
    const QString path = AskSavePathWithDialog(
        nullptr, {QStringLiteral("Controlelijst bewaren als PDF"), QStringLiteral("PdfBestand"),
                  QStringLiteral("PDF-bestanden (*.pdf)"), QStringLiteral("pdf"),
                  QStringLiteral("Controlelijst 22-12-2026.pdf")});
    QVERIFY(answered);
    QCOMPARE(suggested, QStringLiteral("Controlelijst 22-12-2026.pdf"));
#ifdef Q_OS_UNIX
    QCOMPARE(folder, dir.filePath(QStringLiteral("Documents")));
#endif
    QCOMPARE(path, accepted ? shown : QString());
}

QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
