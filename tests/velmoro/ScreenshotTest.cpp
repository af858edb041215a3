// Writes pictures of the form on each tab, its menus, the status widgets, the
// embedded images and the letter template, in English and in Croatian, for a
// person to look at.

#include "VelmoroTestSupport.h"
#include "resources/VelmoroResources.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

void Save(const QPixmap& picture, const QString& language, const QString& name)
{
    const QString directory = QString(ZOR_SCREENSHOT_DIR) + "/" + language;
    QVERIFY(QDir().mkpath(directory));
    QVERIFY(!picture.isNull());
    QVERIFY2(picture.save(directory + "/" + name + ".png"), qPrintable(directory + "/" + name));
}

// Each embedded image at its own size and four times enlarged.
QPixmap ImageSheet()
{
    const QStringList names = {"pravenna32", "pravenna64", "Ok_16", "Nok_16", "Lock_16", "Unlock_16", "Warning_16",
                               "Help_32", "Delete_16", "Delete_32", "Save_16", "Password_16", "Import_16",
                               "Card_16", "CardNok_16", "Zoom_16", "EU_flag"};
    const int row = 140;
    QPixmap sheet(980, row * ((names.size() + 2) / 3));
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        const QImage image(":/Velmoro/Images/" + names[i] + ".png");
        const QPoint origin((i % 3) * 330 + 10, (i / 3) * row + 10);
        painter.drawText(origin + QPoint(0, 12), names[i]);
        painter.drawImage(origin + QPoint(0, 24), image);
        const QSize large = image.width() > 32 ? image.size() : image.size() * 4;
        painter.drawImage(QRect(origin + QPoint(80, 20), large), image);
    }
    return sheet;
}

} // namespace

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RegisterVelmoroResources(); }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void pictures()
    {
        QFETCH(QString, language);
        std::unique_ptr<QTranslator> catalogue;
        std::unique_ptr<InstalledTranslator> installed;
        if (language == "hr") {
            catalogue = LoadCatalogue("hr");
            QVERIFY(catalogue);
            installed = std::make_unique<InstalledTranslator>(catalogue.get());
        }
        const bool croatian = language == "hr";

        FormWindow form;
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        const char* const tabs[] = {"form-user-data", "form-certificates", "form-pins"};
        for (int i = 0; i < 3; ++i) {
            form.ui.tabRoot->setCurrentIndex(i);
            QCoreApplication::processEvents();
            Save(form.window.grab(), language, tabs[i]);
        }

        for (QMenu* menu : {form.ui.menuApplication, form.ui.menuCard, form.ui.menuCertificates}) {
            menu->popup(QPoint(0, 0));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            Save(menu->grab(), language, "menu-" + menu->objectName().mid(4).toLower());
            menu->hide();
        }

        // The information box where the window shows it, over the card area.
        QWidget area;
        area.resize(1024, 400);
        auto* areaLayout = new QGridLayout(&area);
        auto* info = new QInfoBox;
        areaLayout->addWidget(info, 0, 0);
        info->setText(croatian ? QString::fromUtf8("Molim umetnite karticu u čitač") : "Please insert the card into reader");
        info->show();
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        Save(area.grab(), language, "info-box");

        // Spinners of three sizes and the busy indicator in a status bar.
        QWidget spinners;
        auto* column = new QVBoxLayout(&spinners);
        auto* sizes = new QWidget;
        auto* row = new QHBoxLayout(sizes);
        for (int side : {20, 32, 48}) {
            auto* spinner = new QSpinner;
            spinner->setFixedSize(side, side);
            spinner->setDisplayedWhenStopped(true);
            row->addWidget(spinner);
        }
        row->addStretch();
        column->addWidget(sizes);
        auto* bar = new QStatusBar;
        bar->setStyleSheet("QStatusBar::item { border: none; };");
        auto* busy = new QBusyIndicator;
        bar->addWidget(busy, 0);
        busy->setBusyText(croatian ? QString::fromUtf8("Učitavanje podataka...") : "Loading Data...");
        busy->setIsBusy(true);
        column->addWidget(bar);
        spinners.resize(400, 120);
        spinners.show();
        QVERIFY(QTest::qWaitForWindowExposed(&spinners));
        Save(spinners.grab(), language, "spinner");
        busy->setIsBusy(false);

        Save(ImageSheet(), language, "images");
        const QPixmap letter(":/Velmoro/ResourceFiles/Pravenna_ResetPinTemplate.png");
        Save(letter.scaledToWidth(827, Qt::SmoothTransformation), language, "letter-template");
    }
};

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
