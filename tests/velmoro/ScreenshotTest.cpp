// Writes pictures of the form on each tab, its menus, the status widgets, the
// embedded images and the letter template, in English and in Croatian, for a
// person to look at.

#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"
#include "resources/VelmoroResources.h"
#include "widgets/QBusyIndicator.h"
#include "widgets/QInfoBox.h"
#include "widgets/QSpinner.h"
#include "TaskOutcome.h"
#include "Velmoro.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Each embedded image at its own size and four times enlarged.
QPixmap ImageSheet()
{
    const QStringList names = {"pravenna32", "pravenna64", "Ok_16", "Nok_16", "Lock_16", "Unlock_16", "Warning_16",
                               "Help_32", "Delete_16", "Delete_32", "Save_16", "Password_16", "Import_16",
                               "Card_16", "CardNok_16", "Zoom_16", "EU_flag"};
    const int row = 140;
    // Three images stand side by side, and the row count is rounded up: the 17 names give (17 + 2)
    // / 3 = 6 rows, a sheet 840 pixels high. A name added to the list makes the sheet grow by
    // itself.
    QPixmap sheet(980, row * ((names.size() + 2) / 3));
    sheet.fill(QColor(240, 240, 240));
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        // A name without a matching resource gives a null image, of which nothing is painted: its
        // label then stands alone on the sheet.
        const QImage image(":/Velmoro/Images/" + names[i] + ".png");
        // Column from the remainder, row from the quotient: image 4 goes to column 1 of row 1,
        // with its corner at (340, 150).
        const QPoint origin((i % 3) * 330 + 10, (i / 3) * row + 10);
        painter.drawText(origin + QPoint(0, 12), names[i]);
        painter.drawImage(origin + QPoint(0, 24), image);
        // An icon 16 pixels wide is drawn 64 wide and one of 32 is drawn 128 wide. Anything wider
        // keeps its size, as four times that would run into the next column.
        const QSize large = image.width() > 32 ? image.size() : image.size() * 4;
        painter.drawImage(QRect(origin + QPoint(80, 20), large), image);
    }
    return sheet;
}

} // namespace

// The pictures are compared with nothing. A row fails when a window does not appear, a picture
// cannot be saved, or a box is not handled or carries other buttons than expected. One rig serves
// the whole run; pictures() works on a bare form and loose widgets, while windowAndItsBoxes()
// opens the rig's real window.
class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        RegisterVelmoroResources();
        _rig = std::make_unique<GuiRig>();
        // Windows come and go between the rows. With Qt's default, closing the last one would ask
        // the application to quit while later tests still need its event loop.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void cleanupTestCase() { _rig.reset(); }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void pictures()
    {
        QFETCH(QString, language);
        // Installed before the form is made, so that texts translated while it is built are
        // already in this language. The check that follows stops a row that would otherwise save
        // pictures under the wrong language's name.
        const TestLanguage installed(language);
        QVERIFY(installed.IsInstalled(language));
        const bool croatian = language == "hr";

        FormWindow form;
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        const char* const tabs[] = {"form-user-data", "form-certificates", "form-pins"};
        for (int i = 0; i < 3; ++i) {
            // Pages are chosen by index, so the names in the array must keep the order of the
            // form's tabs.
            form.ui.tabRoot->setCurrentIndex(i);
            QCoreApplication::processEvents();
            QVERIFY(SaveScreenshot(form.window.grab(), language, tabs[i]));
        }

        for (QMenu* menu : {form.ui.menuApplication, form.ui.menuCard, form.ui.menuCertificates}) {
            // popup() returns at once, where exec() would block until the menu closed, so the menu
            // can be pictured while it is open.
            menu->popup(QPoint(0, 0));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            // The object name loses its first four letters: menuCard is saved as menu-card.
            QVERIFY(SaveScreenshot(menu->grab(), language, "menu-" + menu->objectName().mid(4).toLower()));
            menu->hide();
        }

        // The information box where the window shows it, over the card area.
        QWidget area;
        area.resize(1024, 400);
        auto* areaLayout = new QGridLayout(&area);
        auto* info = new QInfoBox;
        // The layout hands the box to the area as its child, so it is deleted together with the
        // area at the end of the test.
        areaLayout->addWidget(info, 0, 0);
        info->setText(croatian ? QString::fromUtf8("Molim umetnite karticu u čitač") : "Please insert the card into reader");
        info->show();
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QVERIFY(SaveScreenshot(area.grab(), language, "info-box"));

        // Spinners of three sizes and the busy indicator in a status bar.
        QWidget spinners;
        auto* column = new QVBoxLayout(&spinners);
        auto* sizes = new QWidget;
        auto* row = new QHBoxLayout(sizes);
        for (int side : {20, 32, 48}) {
            auto* spinner = new QSpinner;
            spinner->setFixedSize(side, side);
            // These spinners are not started, so they are asked to show themselves while stopped.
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
        QVERIFY(SaveScreenshot(spinners.grab(), language, "spinner"));
        busy->setIsBusy(false);

        // The labels on the sheet are resource names, not translated texts, so both languages save
        // the same drawing.
        QVERIFY(SaveScreenshot(ImageSheet(), language, "images"));
        const QPixmap letter(":/Velmoro/ResourceFiles/Pravenna_ResetPinTemplate.png");
        QVERIFY(SaveScreenshot(letter.scaledToWidth(827, Qt::SmoothTransformation), language, "letter-template"));
    }

    void windowAndItsBoxes_data() { pictures_data(); }

    // The real window over the private pcscd in each language (its catalogue
    // installed as the window installs it), and the boxes it shows.
    void windowAndItsBoxes()
    {
        QFETCH(QString, language);
        const bool croatian = language == "hr";
        auto window = _rig->OpenWindow();
        // The middleware's first reader poll may end after the window's
        // first show: its late reader events would otherwise count as those
        // of the restart below, whose own events then close the boxes.
        QVERIFY(GuiRig::ListsEveryReader(*window));
        // SetLanguage is a private slot, reached by name through the meta-object. In the same
        // thread the call runs at once, and a name or parameter type that no longer fits makes it
        // return false.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        QCoreApplication::processEvents();
        QVERIFY(SaveScreenshot(window.get(), language, "window-insert-card"));

        _rig->Pcscd().StopDaemon();
        // An empty reader menu is the sign that the window has noticed the stopped daemon; a
        // picture taken earlier could still show the readers.
        QVERIFY(WaitFor([&] { return window->findChild<QMenu*>("menuReader")->actions().isEmpty(); }));
        QVERIFY(SaveScreenshot(window.get(), language, "window-no-reader"));
        _rig->Pcscd().StartDaemon();
        QVERIFY(GuiRig::ListsEveryReader(*window, 20000));

        // The window's own signals are emitted as a task would emit them, so the busy state and
        // the boxes need no real task.
        emit window->TaskStarting(croatian ? QString::fromUtf8("Učitavanje podataka...") : "Loading Data...");
        QVERIFY(SaveScreenshot(window.get(), language, "window-busy"));
        // Both texts are empty here, and no box is awaited; the two later emits that carry a text
        // each have a watcher.
        emit window->TaskFinished(false, "", "");

        QStringList buttons;
        // The watcher must exist before the box opens, because the call that opens it does not
        // return until a button is clicked. The name is captured by value, as the handler runs
        // after this lambda has returned. A failed QVERIFY inside leaves just the handler, so the
        // callers check Handled().
        const auto grab = [&](const QString& name) {
            return WhenModal<QMessageBox>([&, name](QMessageBox* box) {
                QVERIFY(QTest::qWaitForWindowExposed(box));
                QVERIFY(SaveScreenshot(box, language, name));
                buttons.clear();
                for (QAbstractButton* button : box->buttons())
                    buttons << button->text();
                // A box with one button is closed by that button, whichever it is; one with a
                // choice is answered No.
                box->button(box->buttons().size() == 1 ? box->standardButton(box->buttons().first())
                                                       : QMessageBox::No)
                    ->click();
            });
        };
        {
            auto box = grab("about-box");
            window->findChild<QAction*>("actionAppInfo")->trigger();
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
            const QStringList ok = {croatian ? "U redu" : "OK"};
            QCOMPARE(buttons, ok);
        }
        {
            auto box = grab("error-box");
            emit window->TaskStarting("...");
            emit window->TaskFinished(
                true,
                ErrorParagraphs(QCoreApplication::translate("Velmoro", "Unable to open secure channel."), UnknownErrorText()),
                "");
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        }
        {
            auto box = grab("information-box");
            emit window->TaskStarting("...");
            emit window->TaskFinished(false, "",
                                      croatian ? QString::fromUtf8("Kartica je uspješno zaključana.")
                                               : "The card has been successfully locked.");
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        }
        {
            auto box = grab("confirm-box");
            // Starts as true, so that the false checked below can have come only from the answer
            // No.
            bool confirmed = true;
            QVERIFY(QMetaObject::invokeMethod(
                window.get(), "Confirm", Q_RETURN_ARG(bool, confirmed),
                Q_ARG(QString, croatian ? QString::fromUtf8("Potvrda zaključavanja kartice") : "Confirm Card Locking"),
                Q_ARG(QString, croatian ? QString::fromUtf8("Jeste li sigurni da želite zaključati karticu?")
                                        : "Are you sure you want to lock the card?")));
            QVERIFY2(box->Handled(), qPrintable(box->Failure()));
            QVERIFY(!confirmed);
            const QStringList yesNo = croatian ? QStringList{"Da", "Ne"} : QStringList{"Yes", "No"};
            QCOMPARE(buttons, yesNo);
        }
        // Back to English, so that the Croatian row leaves no language behind for what runs after
        // it.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, "en")));
    }

private:
    std::unique_ptr<GuiRig> _rig;
};

// This main makes the QApplication before the test object, so the rig and the widgets find one in
// place.
QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
