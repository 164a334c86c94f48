/*
 * Checks how a QVariant becomes text: outer spaces go, and the default takes the place of a value
 * with nothing left.
 */
#include "codes/fieldtext.h"

#include <QtTest>

class tst_FieldText : public QObject
{
    Q_OBJECT

private slots:
    void fieldText_data();
    void fieldText();
};

void tst_FieldText::fieldText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("defaultText");
    QTest::addColumn<QString>("expected");
    const QString blank = QStringLiteral(" ");
    // The default is one space and not an empty string, so a row that expects it shows that the
    // default was really put in.
    QTest::newRow("null, default") << QVariant() << blank << blank;
    QTest::newRow("null, no default") << QVariant() << QString() << QString();
    QTest::newRow("null string") << QVariant(QString()) << blank << blank;
    QTest::newRow("empty") << QVariant(QStringLiteral("")) << blank << blank;
    QTest::newRow("spaces") << QVariant(QStringLiteral("    ")) << blank << blank;
    QTest::newRow("padded") << QVariant(QStringLiteral("  12 ")) << blank << QStringLiteral("12");
    QTest::newRow("inner spaces stay")
        << QVariant(QStringLiteral(" a  b ")) << blank << QStringLiteral("a  b");
    // Only the space character is stripped. QString::trimmed() would also take the outer tabs, the
    // newline and the no-break space of these rows, and so fail them.
    QTest::newRow("tabs stay") << QVariant(QStringLiteral("\t12\t")) << blank << QStringLiteral("\t12\t");
    QTest::newRow("newline stays") << QVariant(QStringLiteral(" 12\n")) << blank << QStringLiteral("12\n");
    QTest::newRow("no-break space stays")
        << QVariant(QStringLiteral("\u00a012")) << blank << QStringLiteral("\u00a012");
    // A number is accepted as well and comes out in plain digits.
    QTest::newRow("number") << QVariant(17) << blank << QStringLiteral("17");
    QTest::newRow("quotes") << QVariant(QStringLiteral(" d'Hondt \"x\" ")) << blank
                            << QStringLiteral("d'Hondt \"x\"");
}

void tst_FieldText::fieldText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, defaultText);
    QFETCH(QString, expected);
    QCOMPARE(FieldText(value, defaultText), expected);
}

QTEST_APPLESS_MAIN(tst_FieldText)
#include "tst_fieldtext.moc"
