// The volunteer's guide as the build leaves it beside the program: one file that carries every picture its
// text names, and those pictures are the ones the build rendered of the real window.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QtTest>

class TestHandleiding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void carriesEveryPictureOfItsText();
    void showsTheRealWindow();

private:
    QString m_html;
    QList<QByteArray> m_pictures; // in the order of the text
};

void TestHandleiding::initTestCase()
{
    QFile guide(QDir(QStringLiteral(TESSARO_BUILD_DIR)).filePath(QStringLiteral("Handleiding.html")));
    QVERIFY2(guide.open(QIODevice::ReadOnly), qPrintable(guide.fileName() + QStringLiteral(" is missing")));
    m_html = QString::fromUtf8(guide.readAll());
    static const QRegularExpression embedded(
        QStringLiteral(R"re(<img src="data:image/png;base64,([^"]+)")re"));
    for (const QRegularExpressionMatch &match : embedded.globalMatch(m_html))
        m_pictures.append(QByteArray::fromBase64(match.captured(1).toLatin1()));
}

void TestHandleiding::carriesEveryPictureOfItsText()
{
    QFile source(QStringLiteral(TESSARO_SOURCE_DIR "/Handleiding/handleiding.md"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    static const QRegularExpression named(QStringLiteral(R"re(!\[[^\]]*\]\(([^)]+)\))re"));
    QStringList names;
    for (const QRegularExpressionMatch &match : named.globalMatch(QString::fromUtf8(source.readAll())))
        names.append(match.captured(1));
    QVERIFY(!names.isEmpty());
    QCOMPARE(m_pictures.size(), names.size());
    QVERIFY2(!m_html.contains(QStringLiteral("<img src=\"") + names.constFirst()), "a picture left outside");
    for (qsizetype i = 0; i < names.size(); ++i) {
        QFile made(QDir(QStringLiteral(TESSARO_BUILD_DIR))
                       .filePath(QStringLiteral("Handleiding/afbeeldingen/") + names[i]));
        QVERIFY2(made.open(QIODevice::ReadOnly), qPrintable(made.fileName()));
        QVERIFY2(made.readAll() == m_pictures[i],
                 qPrintable(names[i] + QStringLiteral(" differs from the build's")));
        QVERIFY2(!QImage::fromData(m_pictures[i], "PNG").isNull(), qPrintable(names[i]));
    }
}

void TestHandleiding::showsTheRealWindow()
{
    // The first picture is the window, at its own size (twips / 15), with the ring the scene shows.
    QVERIFY(!m_pictures.isEmpty());
    const QImage window = QImage::fromData(m_pictures.constFirst(), "PNG");
    QCOMPARE(window.size(), QSize(530, 245));
    QVERIFY(m_html.contains(QStringLiteral("Weet je zeker dat je wil wissen ?")));
}

QTEST_MAIN(TestHandleiding)
#include "tst_handleiding.moc"
