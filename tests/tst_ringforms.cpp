/*
 * Checks the conversion of ring codes on three levels: single digits against a full table, whole
 * codes of eight characters against worked results, and the rule that converting twice gives the
 * code back. Tauris replaces a digit regardless of its place, while Tipes uses one map for odd
 * places and another for even ones, counted from 1.
 */
#include "codes/ringforms.h"

#include "codes/control.h"

#include <QtTest>

class tst_RingForms : public QObject
{
    Q_OBJECT

private slots:
    void digitMaps_data();
    void digitMaps();
    void forms_data();
    void forms();
    void formsUndoThemselves_data();
    void formsUndoThemselves();
};

void tst_RingForms::digitMaps_data()
{
    QTest::addColumn<char>("input");
    QTest::addColumn<char>("tauris");
    QTest::addColumn<char>("tipesOdd");
    QTest::addColumn<char>("tipesEven");
    // A row holds the digit, its Tauris digit and its Tipes digits for odd and even places: "241B"
    // says that 2 becomes 4, 1 or B.
    const char *table[] = {"0039", "1828", "241B", "3C0A", "427D", "5A6C", "665F", "7E4E",
                           "81B1", "99A0", "A593", "BD82", "C3F5", "DBE4", "E7D7", "FFC6"};
    for (const char *row : table) {
        QTest::addRow("%c", row[0]) << row[0] << row[1] << row[2] << row[3];
    }
    // Includes the neighbours of the valid ranges: "/" and ":" around 0 to 9, "@" and "G" around A
    // to F. They give "0" in all three maps, unlike a real 0, which Tipes turns into 3 or 9. Rows
    // are named by number because some characters do not print.
    for (char other : {'a', 'f', 'G', ' ', '\0', '/', ':', '@'})
        QTest::addRow("other %d", int(other)) << other << '0' << '0' << '0';
}

void tst_RingForms::digitMaps()
{
    QFETCH(char, input);
    QFETCH(char, tauris);
    QFETCH(char, tipesOdd);
    QFETCH(char, tipesEven);
    QCOMPARE(char(TaurisDigit(int16_t(input))), tauris);
    QCOMPARE(char(TipesDigitOdd(uint8_t(input))), tipesOdd);
    QCOMPARE(char(TipesDigitEven(uint8_t(input))), tipesEven);
}

void tst_RingForms::forms_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("tauris");
    QTest::addColumn<QString>("tipes");
    // Tipes step by step for the first half: 0 in place 1 gives 3, 1 in place 2 gives 8, 2 in
    // place 3 gives 1, 3 in place 4 gives A.
    QTest::newRow("0123ABCD") << "0123ABCD"
                              << "084C5D3B"
                              << "381A92F4";
    QTest::newRow("12345678") << "12345678"
                              << "84C2A6E1"
                              << "2B0D6F41";
    QTest::newRow("00000000") << "00000000"
                              << "00000000"
                              << "39393939";
    QTest::newRow("FFFFFFFF") << "FFFFFFFF"
                              << "FFFFFFFF"
                              << "C6C6C6C6";
    QTest::newRow("lower case is no hex digit") << "0123abcd"
                                                << "084C0000"
                                                << "381A0000";
    // The digits 0, 6, 9 and F are their own Tauris digits, so this code does not change.
    QTest::newRow("own Tauris form") << "069F96F0"
                                     << "069F96F0"
                                     << "3FA6AFC9";
    // Both characters must become 0. The second is U+0132: cut to its low byte 0x32 it would pass
    // for the digit 2 and give 4.
    QTest::newRow("non-Latin-1") << QString::fromUtf8("0123€Ĳ01") << "084C0008"
                                 << "381A0038";
}

void tst_RingForms::forms()
{
    QFETCH(QString, code);
    QFETCH(QString, tauris);
    QFETCH(QString, tipes);
    QCOMPARE(TaurisForm(code), tauris);
    QCOMPARE(TipesForm(code), tipes);
    // The control the window saves carries every form of the table.
    const Control control = ControlOf(code, QStringLiteral("12"));
    QCOMPARE(control.chipring, code);
    QCOMPARE(control.tauris, tauris);
    QCOMPARE(control.tipes, tipes);
    QCOMPARE(control.club, QStringLiteral("12"));
    // ControlOf leaves the date empty.
    QVERIFY(control.datum.isEmpty());
}

// Puts each of the 16 digits in each of the 8 places, 128 rows, so both Tipes maps are covered in
// full.
void tst_RingForms::formsUndoThemselves_data()
{
    QTest::addColumn<QString>("code");
    const QString digits = QStringLiteral("0123456789ABCDEF");
    for (int position = 0; position < 8; ++position) {
        for (QChar digit : digits) {
            QString code = QStringLiteral("5A5A5A5A");
            code[position] = digit;
            QTest::addRow("%c at %d", char(digit.unicode()), position + 1) << code;
        }
    }
}

void tst_RingForms::formsUndoThemselves()
{
    QFETCH(QString, code);
    const QString tauris = TaurisForm(code);
    const QString tipes = TipesForm(code);
    // The lengths come first, because the loop below indexes eight characters.
    QCOMPARE(tauris.size(), 8);
    QCOMPARE(tipes.size(), 8);
    // In an odd place Tipes turns 1 into 2 and 2 into 1; in an even place 1 and 8 change places.
    QCOMPARE(TaurisForm(tauris), code);
    QCOMPARE(TipesForm(tipes), code);
    for (int i = 0; i < 8; ++i)
        QVERIFY2(tipes[i] != code[i], "no hex digit is its own Tipes digit");
}

// The conversions need no application object or event loop.
QTEST_APPLESS_MAIN(tst_RingForms)
#include "tst_ringforms.moc"
