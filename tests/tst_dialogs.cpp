// How a message box shows a path: with its characters as they are (a volunteer copies it into Explorer), and
// whole on one line where the screen has room, never broken after the drive's colon alone. Laid out with the
// real box's label, its font and its width. And the file dialog that asks where to save: the window asks
// itself, in its own words, before a file is written over.
#include "desk/deskplatform.h"
#include "desk/dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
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
    void fileThatExistsIsNotAskedByTheDialog();
    void savePathFromTheFileDialog_data();
    void savePathFromTheFileDialog();
};

namespace {

// The lines the box's label shows its text in.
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
            lines << paragraph.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()).trimmed();
    }
    return lines;
}

} // namespace

void tst_Dialogs::pathInABox_data()
{
    QTest::addColumn<QString>("text"); // %1: the path
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("whole"); // the screen has room for the path on one line
    const QString takeOver = QStringLiteral("Er zijn 40 controles overgenomen uit het oude Controle.mdb.\n"
                                            "Het oude bestand is bewaard als:\n%1");
    const QString inline_ =
        QStringLiteral("Het bestand %1 is overschreven door een ander of ouder bestand "
                       "(bijvoorbeeld een teruggezette kopie) terwijl Tessaro ermee werkte.");
    const QString folder = QStringLiteral(R"(C:\users\vrijwilliger\AppData\Local\Programs\Tessaro\)");
    QTest::newRow("short") << takeOver << QStringLiteral(R"(C:\Tessaro\Controle-access.mdb)") << true;
    QTest::newRow("a saved list") << QStringLiteral(
                                         "De controlelijst is bewaard in het PDF-bestand:\n%1\nWil je het nu "
                                         "openen?")
                                  << QStringLiteral(R"(C:\users\root\Documents\Controlelijst 04-01-2027.pdf)")
                                  << true;
    QTest::newRow("the setup's folder") << takeOver << folder + QStringLiteral("Controle-access.mdb") << true;
    QTest::newRow("in a sentence") << inline_ << folder + QStringLiteral("Controle.mdb") << true;
    QTest::newRow("a Linux path") << takeOver
                                  << QStringLiteral("/home/club-huis/Ringcontrole-2026/Controle-access.mdb")
                                  << true;
    QTest::newRow("wider than the screen")
        << takeOver
        << folder +
               QStringLiteral(R"(Clubhuis\Kantine\Ringcontrole\Seizoen-2026\Najaarsvluchten\Jonge-duiven\)") +
               QStringLiteral(R"(Woensdagavond\Tweede-ronde\Controle-access.mdb)")
        << false;
}

void tst_Dialogs::pathInABox()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(bool, whole);
    const QString shown = text.arg(path);
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tessaro"), shown, QMessageBox::Ok);
    KeepPathsWhole(box);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    // What a copy of the box's text gives: the path as it is, character for character; a Windows path within
    // a sentence begins a line.
    QVERIFY2(label->text().contains(path), qPrintable(label->text()));
    QCOMPARE(QString(label->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')),
             QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    QVERIFY(box.width() <= box.screen()->availableGeometry().width());
    // Nothing is cut off: a label that does not wrap is as wide as its widest line.
    if (!label->wordWrap()) {
        for (const QString &line : label->text().split(QLatin1Char('\n')))
            QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(line) <= label->contentsRect().width(),
                     qPrintable(line));
    }
    if (!whole) {
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(path) > label->contentsRect().width());
        return;
    }
    if (QFontMetrics(label->font()).horizontalAdvance(path) > PathRoom(box))
        QSKIP("this screen has no room for the path on one line");
    const QStringList lines = shownLines(label);
    QVERIFY2(
        std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(path); }),
        qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY2(!lines.contains(QStringLiteral("C:")), qPrintable(lines.join(QLatin1Char('|'))));
}

// The file dialog returns a file that exists without Qt's own question ("Wilt u het vervangen?"): the window
// asks it in its own words.
void tst_Dialogs::fileThatExistsIsNotAskedByTheDialog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString there = dir.filePath(QStringLiteral("Controlelijst 22-12-2026.pdf"));
    QFile file(there);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    bool dontConfirm = false;
    QStringList others;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (QWidget *other = QApplication::activeModalWidget()) {
                others << other->objectName();
                other->close();
            }
            return;
        }
        if (!dialog->isVisible() || dialog->objectName() != QLatin1String("PdfBestand"))
            return;
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        dontConfirm = dialog->testOption(QFileDialog::DontConfirmOverwrite);
        name->setText(there);
        // Accepted once the dialog holds the path.
        if (dialog->selectedFiles().value(0) == there)
            static_cast<QDialog *>(dialog)->accept();
    });
    watch.start();
    const QString chosen =
        AskSavePathWithDialog(nullptr, {QStringLiteral("Controlelijst bewaren als PDF"),
                                        QStringLiteral("PdfBestand"), QStringLiteral("PDF-bestanden (*.pdf)"),
                                        QStringLiteral("pdf"), QFileInfo(there).fileName()});
    watch.stop();
    QVERIFY(dontConfirm);
    QCOMPARE(chosen, there);
    QVERIFY(others.isEmpty());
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
