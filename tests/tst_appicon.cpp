// The program's icon as the window gets it: every size the build drew, one picture at all of them.
#include "icon/appicon.h"

#include <QGuiApplication>
#include <QImage>
#include <QTest>

class TestAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void holdsTheSizesWindowsAndTheTaskbarUse_data();
    void holdsTheSizesWindowsAndTheTaskbarUse();
    void isOnePictureAtEverySize();
};

void TestAppIcon::holdsTheSizesWindowsAndTheTaskbarUse_data()
{
    QTest::addColumn<int>("size");
    // Every size is a row of its own, so one that is missing fails alone and is named in the
    // output, "24 px" say.
    for (int size : {16, 24, 32, 48, 256})
        QTest::addRow("%d px", size) << size;
}

void TestAppIcon::holdsTheSizesWindowsAndTheTaskbarUse()
{
    QFETCH(int, size);
    const QIcon icon = AppIcon();
    // Asked first because pixmap() may scale a larger drawing down: a missing 24 would still come
    // back as a 24 by 24 picture and pass the checks below.
    QVERIFY2(icon.availableSizes().contains(QSize(size, size)), "not drawn at this size");
    // The ratio 1.0 asks for exactly size by size pixels, whatever the screen's scale.
    const QImage picture = icon.pixmap(QSize(size, size), 1.0).toImage();
    QCOMPARE(picture.size(), QSize(size, size));
    // A rounded square: the corner shows through, the middle is covered.
    QVERIFY(qAlpha(picture.pixel(0, 0)) < 128);
    QCOMPARE(qAlpha(picture.pixel(size / 2, size / 2)), 255);
}

void TestAppIcon::isOnePictureAtEverySize()
{
    const QIcon icon = AppIcon();
    const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage large = icon.pixmap(QSize(256, 256), 1.0)
                             .toImage()
                             .scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    long difference = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb a = small.pixel(x, y), b = large.pixel(x, y);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                          std::abs(qBlue(a) - qBlue(b)) + std::abs(qAlpha(a) - qAlpha(b));
        }
    // 16 by 16 pixels of four channels are 1024 values, so the limit of 24 allows a summed
    // difference just under 24576.
    const double perChannel = double(difference) / (16 * 16 * 4);
    QVERIFY2(perChannel < 24, qPrintable(QStringLiteral("mean difference %1 per channel").arg(perChannel)));
}

// QPixmap needs a GUI application object, which this main makes.
QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
