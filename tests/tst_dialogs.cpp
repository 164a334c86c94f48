// How a message box shows a path: whole on one line where it fits, or broken only after a backslash,
// never after the drive's colon alone. Laid out with the real box's label, its font and its width.
#include "desk/dialogs.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextLayout>
#include <QtTest>

class tst_Dialogs : public QObject
{
    Q_OBJECT

private slots:
    void pathInABox_data();
    void pathInABox();
    void nothingElseChanges();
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

QTEST_MAIN(tst_Dialogs)
#include "tst_dialogs.moc"
