// Every code form of CodeForms, row by row, through what a form touches: the store's save, the opening of an
// older file without its column, the list and the window's option.
#include "store/controlstore.h"

#include "testsupport.h"

#include <QtTest>

class tst_CodeForms : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void controlOfAnotherClubRefused();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_CodeForms::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A control whose fields were filled by position can carry its club in the wrong field; the store refuses it
// in every build rather than store it under the set's club.
void tst_CodeForms::controlOfAnotherClubRefused()
{
    ControlStore store([] { return QDateTime(QDate(2026, 12, 22), QTime(21, 0)); });
    store.OpenControlDatabase(m_dir->path());
    ClubSet set = store.OpenClubControls(QStringLiteral("12"));
    Control wrong = ControlOf(QStringLiteral("0123ABCD"), QStringLiteral("12"));
    wrong.club.clear();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, store.SaveControl(set, wrong));
    set.Close();
    QVERIFY_THROWS_EXCEPTION(std::logic_error, store.SaveControl(set, ControlOf(QStringLiteral("0123ABCD"),
                                                                                QStringLiteral("12"))));
    QCOMPARE(testsupport::queryTexts(m_dir->filePath(QStringLiteral("Controle.mdb")),
                                     QStringLiteral("SELECT count(*) FROM controle")),
             QStringList{"0"});
}

QTEST_MAIN(tst_CodeForms)
#include "tst_codeforms.moc"
