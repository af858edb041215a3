#include "resources/VelmoroResources.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QtTest>

namespace {

// The PIN-reset letter lays its blocks out in this space.
constexpr double DesignWidth = 892;
constexpr double DesignHeight = 1262;

int CountOpaque(const QImage& image)
{
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 127 ? 1 : 0;
    return opaque;
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RegisterVelmoroResources(); }

    void imagesLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        const std::pair<const char*, int> images[] = {
            {"pravenna32.png", 32}, {"pravenna64.png", 64}, {"Ok_16.png", 16}, {"Nok_16.png", 16},
            {"Lock_16.png", 16}, {"Unlock_16.png", 16}, {"Warning_16.png", 16}, {"Help_32.png", 32},
            {"Delete_16.png", 16}, {"Delete_32.png", 32}, {"Save_16.png", 16}, {"Password_16.png", 16},
            {"Import_16.png", 16}, {"Card_16.png", 16}, {"CardNok_16.png", 16}, {"Zoom_16.png", 16},
        };
        for (const auto& [name, side] : images)
            QTest::newRow(name) << QString(":/Velmoro/Images/") + name << QSize(side, side);
        QTest::newRow("EU_flag.png") << QString(":/Velmoro/Images/EU_flag.png") << QSize(200, 60);
    }

    void imagesLoad()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        // A picture, not an empty canvas: at least a fifth of it is drawn.
        QVERIFY(CountOpaque(image) * 5 >= size.width() * size.height());
    }

    // The header scales its image into 200 x 60; the 3:2 flag lies at the
    // right, the rest is transparent.
    void flagIsTwelveGoldStarsOnBlue()
    {
        const QImage image = QImage(":/Velmoro/Images/EU_flag.png").convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!image.isNull());
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 110; ++x)
                QVERIFY2(qAlpha(image.pixel(x, y)) == 0, qPrintable(QString("%1, %2").arg(x).arg(y)));
        const QImage flag = image.copy(110, 0, 90, 60);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 90; ++x)
                QVERIFY2(qAlpha(flag.pixel(x, y)) == 255, qPrintable(QString("%1, %2").arg(x).arg(y)));
        const QColor blue(0x00, 0x33, 0x99);
        auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
                   && std::abs(a.blue() - b.blue()) < 40;
        };
        QVERIFY(near(flag.pixelColor(45, 30), blue));
        QVERIFY(near(flag.pixelColor(2, 2), blue));
        // A star at each hour of the clock, a third of the height away from
        // the middle: the four pixels round its centre are mostly gold.
        for (int hour = 0; hour < 12; ++hour) {
            const double angle = qDegreesToRadians(-90.0 + 30 * hour);
            const double cx = 45 + 20 * std::cos(angle);
            const double cy = 30 + 20 * std::sin(angle);
            int red = 0;
            int blueness = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const QColor pixel = flag.pixelColor(qRound(cx) - 1 + dx, qRound(cy) - 1 + dy);
                    red += pixel.red();
                    blueness += pixel.blue();
                }
            QVERIFY2(red / 4 > 150 && blueness / 4 < 120, qPrintable(QString("hour %1").arg(hour)));
        }
    }

    void letterTemplateIsOneA4PageWithItsBlocksFree()
    {
        const QImage page = QImage(":/Velmoro/ResourceFiles/Pravenna_ResetPinTemplate.png").convertToFormat(QImage::Format_RGB32);
        QVERIFY(!page.isNull());
        QCOMPARE(page.size(), QSize(1654, 2339));

        // Where the letter prints the action identifier, the card and holder
        // data, the new PIN and the date, request and office line (in the
        // letter's design space), the page is blank.
        const QRectF blocks[] = {
            {74, 70, 330, 27},   // action identifier
            {0, 97, 275, 110},   // card, holder name and identification number
            {0, 97, 540, 32},    // the same on one long line
            {26, 252, 223, 50},  // new PIN
            {30, 355, 816, 80},  // date, time and request; office
        };
        const double sx = page.width() / DesignWidth;
        const double sy = page.height() / DesignHeight;
        int written = 0;
        for (const QRectF& block : blocks) {
            const QRect pixels(qFloor(block.left() * sx), qFloor(block.top() * sy), qCeil(block.width() * sx),
                               qCeil(block.height() * sy));
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    if (page.pixel(x, y) != qRgb(255, 255, 255))
                        QFAIL(qPrintable(QString("mark at %1, %2").arg(x).arg(y)));
        }
        // The rest of the page carries the letter.
        for (int y = 0; y < page.height(); y += 3)
            for (int x = 0; x < page.width(); x += 3)
                written += page.pixel(x, y) != qRgb(255, 255, 255) ? 1 : 0;
        QVERIFY(written > 2000);
    }

    void monospacedFontWithItsLicence()
    {
        const int id = QFontDatabase::addApplicationFont(":/Velmoro/ResourceFiles/MesloLGL-Regular.ttf");
        QVERIFY(id != -1);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        QVERIFY(!families.isEmpty());
        QVERIFY(QFontDatabase::isFixedPitch(families.first()));
        QFont font(families.first());
        QVERIFY(QFontInfo(font).fixedPitch());
        QCOMPARE(QFontInfo(font).family(), families.first());
        QFontDatabase::removeApplicationFont(id);

        QFile licence(":/Velmoro/ResourceFiles/MesloLGL-Regular-LICENSE.txt");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.readAll().contains("Permission is hereby granted"));
    }

    // The letter's "Calibri" text is set in Carlito, embedded in both weights.
    void letterFontWithItsLicence()
    {
        for (const char* file : {"Carlito-Regular.ttf", "Carlito-Bold.ttf"}) {
            const int id = QFontDatabase::addApplicationFont(QString(":/Velmoro/ResourceFiles/") + file);
            QVERIFY2(id != -1, file);
            QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{"Carlito"});
            QFontDatabase::removeApplicationFont(id);
        }
        QFile licence(":/Velmoro/ResourceFiles/Carlito-LICENSE.txt");
        QVERIFY(licence.open(QIODevice::ReadOnly));
        QVERIFY(licence.readAll().contains("SIL Open Font License"));
    }
};

QTEST_MAIN(ResourcesTest)
#include "ResourcesTest.moc"
