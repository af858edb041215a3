/*
 * Builds the main window's form with nothing behind it and compares its object names, classes,
 * texts, pictures, layouts and menus with fixed expectations. Two tests are data driven: their
 * _data slot fills a table and QTest runs the slot of the same name once per row. The
 * retranslation tests snapshot or read the shown texts, install a translator for the length of a
 * block, call retranslateUi by hand, and call it again after the block to see the English texts
 * return. Resources are registered once, before the first form is built.
 */
#include "VelmoroTestSupport.h"
#include "resources/VelmoroResources.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// The middle part of widget names: "AuthCert" gives gbAuthCert, bAuthCertDelete and
// lAuthCertValidTo. A group renamed in the form has to be renamed here too, or the rows and
// lookups built from it find nothing.
const QStringList CertificateGroups = {"AuthCert", "SignCert", "AddCert"};
// Used in the same way for the PIN page: "Puk" gives gbPuk, cbPukCoding and sbPukRemTries.
const QStringList PinGroups = {"SignPin", "AuthPin", "AdminPin", "Puk"};

// Texts that the form shows before the card view fills or empties a label.
const QStringList Placeholders = {"", "TextLabel", "RSA 2048", "Not Exists"};

// Labels whose "TextLabel" is set once and never translated.
const QStringList FixedTextLabels = {
    "lReaderName", "lProfileName", "lCardVersion", "lCardSerialNumber", "lCardAtr", "lCardUUID",
    "lIssueDate", "lExpirationDate", "lCardNumber", "lCardStatusIconText", "lPictureSize"};

// Lists a menu's entries in display order. Separators carry no object name, so they are written as
// "-"; otherwise a lost or moved separator would show up merely as an empty string in a failed
// comparison.
QStringList ActionNames(const QMenu* menu)
{
    QStringList names;
    for (const QAction* action : menu->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
}

// Every text of the form a user can read, keyed by object and role.
QMap<QString, QString> VisibleTexts(const QMainWindow& window, const QTabWidget* tabs)
{
    // A QMap sorts by key, so two snapshots can be compared as a whole, whatever order
    // findChildren returns the widgets in.
    QMap<QString, QString> texts;
    for (const QLabel* label : window.findChildren<QLabel*>())
        texts[label->objectName()] = label->text();
    // Buttons without a name would all land on the one empty key and overwrite one another, so
    // they are left out.
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->objectName().isEmpty())
            texts[button->objectName()] = button->text();
    // The suffix keeps the roles apart: one object can have several texts, and a title cannot
    // collide with the plain key of a label, button or action.
    for (const QGroupBox* group : window.findChildren<QGroupBox*>())
        texts[group->objectName() + ".title"] = group->title();
    // The current text is stored beside the items, so that a retranslation that changed the items
    // but moved the selection would be noticed.
    for (const QComboBox* combo : window.findChildren<QComboBox*>()) {
        for (int i = 0; i < combo->count(); ++i)
            texts[combo->objectName() + ".item" + QString::number(i)] = combo->itemText(i);
        texts[combo->objectName() + ".current"] = combo->currentText();
    }
    // Separators and the action that each QMenu owns for itself are QActions as well, but have no
    // name. The menus' titles are read from the menus further down.
    for (const QAction* action : window.findChildren<QAction*>()) {
        if (action->objectName().isEmpty())
            continue;
        texts[action->objectName()] = action->text();
        texts[action->objectName() + ".toolTip"] = action->toolTip();
        texts[action->objectName() + ".statusTip"] = action->statusTip();
    }
    for (const QMenu* menu : window.findChildren<QMenu*>())
        texts[menu->objectName() + ".title"] = menu->title();
    // A tab's text belongs to the tab widget and not to its page, so it is filed under the page's
    // name: the page tabPins gives "tabPins.tab".
    for (int i = 0; i < tabs->count(); ++i)
        texts[tabs->widget(i)->objectName() + ".tab"] = tabs->tabText(i);
    return texts;
}

// Marks every text it is asked for in the form's context, so that a test
// sees which texts go through the catalogue.
class MarkingTranslator : public QTranslator
{
public:
    // A null string means "no translation here", and Qt goes on to the next translator or the
    // source text. Texts from other contexts, such as Qt's own dialogs, therefore stay unmarked,
    // while "Exit" from the form becomes "[Exit]".
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        if (qstrcmp(context, "VelmoroClass") != 0)
            return {};
        return "[" + QString::fromUtf8(source) + "]";
    }
    // A QTranslator with no catalogue loaded reports itself empty, and installTranslator then
    // returns false and sends no LanguageChange event. This one makes its texts itself, so it has
    // to deny being empty.
    bool isEmpty() const override { return false; }
};

} // namespace

// Each test that needs the form builds one of its own, so changes such as a spin box set to 150 or
// a retranslated window do not reach the next test.
class FormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { RegisterVelmoroResources(); }

    // A row holds an object's name, its exact class and the container it must lie in, at whatever
    // depth. "VelmoroClass" as the container stands for the window itself.
    void namesTheCodeLooksUp_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("below");

        // Both C strings are copied into QStrings before the call returns, so callers may pass a
        // qPrintable of a temporary, as the group loops do.
        auto row = [](const QString& name, const char* className, const char* below) {
            QTest::newRow(qPrintable(name)) << name << QString(className) << QString(below);
        };
        row("menu", "QMenuBar", "VelmoroClass");
        for (const char* menu : {"menuApplication", "menuReader", "menuCard", "menuCertificates"})
            row(menu, "QMenu", "menu");
        for (const char* action :
             {"actionExit", "actionPersonalizeCard", "actionActivateCard", "actionChangePin", "actionLockCard",
              "actionUnlockCard", "actionImportData", "actionEnglish", "actionCroatian", "actionChangeSignPin",
              "actionChangeIdentPin", "actionChangeAdminPin", "actionChangePuk", "actionInitializeCard",
              "actionInstallApplet", "actionUnlockIdentPin", "actionUnlockSignPin", "actionImport",
              "actionImportCertificates", "actionAppInfo"})
            row(action, "QAction", "VelmoroClass");
        row("statusBar", "QStatusBar", "VelmoroClass");
        row("gridRoot", "QGridLayout", "widgetRoot");
        row("frameMain", "QFrame", "widgetRoot");
        // Despite its name this is a QFlowLayout; a plain QHBoxLayout put in its place would fail
        // the class comparison.
        row("horizontalLayout", "QFlowLayout", "frameCardToolbar");
        row("tabRoot", "QTabWidget", "frameMain");
        for (const char* label : {"lReaderName", "lProfileName", "lProfileImage", "lCardStatusIcon",
                                  "lCardStatusIconText", "lReferenceNumberTitle", "lPicture", "lPictureSize"})
            row(label, "QLabel", "frameMain");
        for (const char* frame : {"framePicture", "line", "lineAdditional"})
            row(frame, "QFrame", "frameUser");
        row("bPictureBrowse", "QPushButton", "framePicture");
        for (const char* edit : {"leFirstName", "leLastName", "leBirthDate", "leGender", "leBirthPlace", "leOib",
                                 "leResidence", "leNationality", "leEmployer", "leDepartment", "leFunction",
                                 "leReferenceNumber", "leAdditional"})
            row(edit, "QLineEdit", "frameUserData");

        // The certificate and PIN views build these names from a prefix, a
        // group word and a suffix.
        for (const QString& group : CertificateGroups) {
            // Each certificate group yields 13 rows: the box, two check boxes, three buttons and
            // seven labels. The check boxes and buttons are looked for in frameCertificates as a
            // whole, the labels inside their own group box.
            row("gb" + group, "QGroupBox", "frameCertificates");
            for (const char* suffix : {"Enabled", "Qualified"})
                row("cb" + group + suffix, "QCheckBox", "frameCertificates");
            for (const char* suffix : {"Browse", "Delete", "Preview"})
                row("b" + group + suffix, "QPushButton", "frameCertificates");
            for (const char* suffix : {"Type", "CertificateStatusIcon", "CertificateStatus", "PrivateKeyStatusIcon",
                                       "PrivateKeyStatus", "ValidTo", "ValidToWarning"})
                row("l" + group + suffix, "QLabel", qPrintable("gb" + group));
        }
        // Each PIN group yields seven rows, and all but the group box itself must lie inside that
        // box.
        for (const QString& group : PinGroups) {
            row("gb" + group, "QGroupBox", "tabPins");
            row("cb" + group + "Enabled", "QCheckBox", qPrintable("gb" + group));
            row("cb" + group + "Coding", "QComboBox", qPrintable("gb" + group));
            for (const char* suffix : {"MinLength", "MaxLength", "MaxTries", "RemTries"})
                row("sb" + group + suffix, "QSpinBox", qPrintable("gb" + group));
        }
        row("lSignCertTypeTitle_3", "QLabel", "gbSignCert");
        row("label_11Title", "QLabel", "gbPuk");
    }

    void namesTheCodeLooksUp()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, below);

        FormWindow form;
        // findChildren does not return the object it is called on, so the window has to be taken
        // directly instead of being looked up by name.
        const QObject* container = below == "VelmoroClass" ? &form.window : form.Find(below);
        QVERIFY2(container, qPrintable("no " + below));
        const QList<QObject*> found = container->findChildren<QObject*>(name);
        // Exactly one match is required: with two objects of the same name in the container, a
        // lookup by name could return either of them.
        QCOMPARE(found.size(), 1);
        // className names the object's own class, not a base class, so a QLabel does not pass for
        // a QFrame although it derives from it.
        QCOMPARE(QString(found.front()->metaObject()->className()), className);
    }

    // The signature group's caption carries the suffix _3, unlike its two siblings. Code that
    // builds the name from the group word would not find it, so both the odd name and the absence
    // of the regular one are held fast here.
    void signatureTypeCaptionKeepsItsOddName()
    {
        FormWindow form;
        QVERIFY(!form.Find("lSignCertTypeTitle"));
        QCOMPARE(form.ui.lSignCertTypeTitle_3->text(), QString("Type"));
        QCOMPARE(form.ui.lAuthCertTypeTitle->text(), QString("Type"));
        QCOMPARE(form.ui.lAddCertTypeTitle->text(), QString("Type"));
    }

    // The card view empties every label under frameMain whose name lacks
    // "Title": a caption without it would be erased, a value with it would
    // keep a stale value.
    void captionsCarryTitleAndValuesDoNot()
    {
        FormWindow form;
        const QList<QLabel*> labels = form.ui.frameMain->findChildren<QLabel*>();
        // Guards the loop: if the labels moved out of frameMain, an empty list would otherwise
        // pass without a single check.
        QVERIFY(labels.size() > 50);
        for (const QLabel* label : labels) {
            const QString name = label->objectName();
            // An empty text counts as a placeholder, so a caption left blank fails too.
            // lAuthCertTypeTitle with "Type" passes the first branch, lCardAtr with "TextLabel"
            // the second.
            if (name.contains("Title"))
                QVERIFY2(!Placeholders.contains(label->text()), qPrintable(name + " is a caption without caption text"));
            else
                QVERIFY2(Placeholders.contains(label->text()), qPrintable(name + " shows a caption: " + label->text()));
        }
    }

    // Reads the form as setupUi leaves it, before any card data is shown: value labels hold
    // placeholders, user data is empty and read-only, and the controls on the three pages are
    // disabled.
    void stateAfterSetup()
    {
        FormWindow form;
        const Ui::VelmoroClass& ui = form.ui;

        QCOMPARE(form.window.objectName(), QString("VelmoroClass"));
        QCOMPARE(form.window.windowTitle(), QString("Pravenna Client"));
        QCOMPARE(form.window.size(), QSize(1024, 700));
        QVERIFY(!form.window.windowIcon().isNull());
        QCOMPARE(form.window.centralWidget(), ui.widgetRoot);
        QCOMPARE(form.window.menuBar(), ui.menu);
        QCOMPARE(form.window.statusBar(), ui.statusBar);

        for (QLabel* label : {ui.lCardAtr, ui.lCardSerialNumber, ui.lCardVersion, ui.lCardUUID, ui.lCardNumber,
                              ui.lIssueDate, ui.lExpirationDate, ui.lIssuer, ui.lIssuingState, ui.lReaderName,
                              ui.lProfileName, ui.lCardStatusIconText, ui.lPictureSize, ui.lAuthCertValidTo})
            QCOMPARE(label->text(), QString("TextLabel"));
        QVERIFY(!ui.lReaderName->isEnabled());

        for (const QLineEdit* edit : ui.frameUserData->findChildren<QLineEdit*>()) {
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
            QVERIFY2(edit->isReadOnly(), qPrintable(edit->objectName()));
        }
        // isEnabled is also false when a parent is disabled, so a control passes whether it was
        // switched off itself or through its group box or page.
        for (const QWidget* page : {ui.tabUserData, ui.tabCertificates, ui.tabPins})
            for (const QWidget* control : page->findChildren<QWidget*>()) {
                if (qobject_cast<const QAbstractButton*>(control) || qobject_cast<const QSpinBox*>(control)
                    || qobject_cast<const QComboBox*>(control))
                    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
            }

        QCOMPARE(ui.tabRoot->tabPosition(), QTabWidget::South);
        QCOMPARE(ui.tabRoot->currentIndex(), 0);
        QCOMPARE(ui.tabRoot->currentWidget(), ui.tabUserData);
        // Code that selects a page by number depends on this order: user data 0, certificates 1,
        // PINs 2.
        QCOMPARE(ui.tabRoot->indexOf(ui.tabCertificates), 1);
        QCOMPARE(ui.tabRoot->indexOf(ui.tabPins), 2);
        QCOMPARE(ui.tabRoot->tabText(0), QString("User Data"));
        QCOMPARE(ui.tabRoot->tabText(1), QString("Certificates"));
        QCOMPARE(ui.tabRoot->tabText(2), QString("Pins"));

        // Pictures: the photo placeholder unscaled in its fixed box, the
        // status icons and the flag in its 200 x 60 header place.
        QVERIFY(SameImage(ui.lPicture->pixmap(), ":/Velmoro/Images/Delete_32.png"));
        QVERIFY(!ui.lPicture->hasScaledContents());
        QCOMPARE(ui.lPicture->minimumSize(), QSize(150, 150));
        QCOMPARE(ui.lPicture->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        QCOMPARE(ui.lPicture->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        QVERIFY(SameImage(ui.lProfileImage->pixmap(), ":/Velmoro/Images/EU_flag.png"));
        QVERIFY(ui.lProfileImage->hasScaledContents());
        QCOMPARE(ui.lProfileImage->maximumSize(), QSize(200, 60));
        // A certificate group starts with both status icons on the negative picture, so nothing
        // looks present until a card has been read.
        for (const QString& group : CertificateGroups) {
            QVERIFY(SameImage(form.Find<QLabel>("l" + group + "CertificateStatusIcon")->pixmap(), ":/Velmoro/Images/Nok_16.png"));
            QVERIFY(SameImage(form.Find<QLabel>("l" + group + "PrivateKeyStatusIcon")->pixmap(), ":/Velmoro/Images/Nok_16.png"));
            QVERIFY(SameImage(form.Find<QLabel>("l" + group + "ValidToWarning")->pixmap(), ":/Velmoro/Images/Warning_16.png"));
            QVERIFY(!form.Find<QPushButton>("b" + group + "Delete")->icon().isNull());
            QVERIFY(!form.Find<QPushButton>("b" + group + "Preview")->icon().isNull());
        }

        for (const QString& group : PinGroups) {
            // The index carries the meaning, not the text, which changes with the language: 0 is
            // alphanumeric and 1 numeric. An empty combo box selects the first item added, hence
            // the current index 0.
            const auto* coding = form.Find<QComboBox>("cb" + group + "Coding");
            QCOMPARE(coding->count(), 2);
            QCOMPARE(coding->itemText(0), QString("Alphanumeric (ASCII)"));
            QCOMPARE(coding->itemText(1), QString("Numeric"));
            QCOMPARE(coding->currentIndex(), 0);
            QVERIFY(!coding->isEditable());
            // The form sets no range: values above 99 show as 99.
            auto* remaining = form.Find<QSpinBox>("sb" + group + "RemTries");
            QCOMPARE(remaining->value(), 0);
            // setValue clamps silently to the default range of 0 to 99, so 150 is stored as 99 and
            // the true number is lost.
            remaining->setValue(150);
            QCOMPARE(remaining->value(), 99);
        }

        QVERIFY(ui.actionEnglish->isCheckable());
        QVERIFY(ui.actionCroatian->isCheckable());
        QVERIFY(!ui.actionAppInfo->isCheckable());
        // The search also covers separators and the menus' own actions, so a shortcut set on any
        // action in the window is found.
        for (const QAction* action : form.window.findChildren<QAction*>())
            QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->objectName()));
        // One icon object for all actions that show the same picture.
        QCOMPARE(ui.actionChangePin->icon().cacheKey(), ui.actionChangePuk->icon().cacheKey());
        QCOMPARE(ui.actionUnlockCard->icon().cacheKey(), ui.actionUnlockSignPin->icon().cacheKey());
    }

    // Layouts take spacing 6 and margins 11 unless the form says otherwise.
    void layoutSpacingsAndMargins_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("horizontal");
        QTest::addColumn<int>("vertical");
        QTest::addColumn<int>("margin");
        auto row = [](const char* name, int horizontal, int vertical, int margin) {
            QTest::newRow(name) << QString(name) << horizontal << vertical << margin;
        };
        row("gridRoot", 6, 6, 0);
        row("gridMain", 10, 10, 10);
        row("gridLayout_16", 0, 0, 0);
        row("verticalLayout", 6, 6, 9);
        row("gridLayout_4", 6, 6, 11);
        row("formLayout_2", 6, 0, 0);
        row("horizontalLayout", 6, 6, 11);
        row("formLayout_3", 6, 6, 11);
        row("gridLayout_2", 6, 6, 11);
        row("gridLayout_3", 5, 5, 11);
        row("gridLayout_12", 6, 6, 11);
        row("horizontalLayout_3", 6, 6, 0);
        row("gridLayout_6", 6, 6, 11);
        row("gridLayout_13", 6, 6, 11);
    }

    void layoutSpacingsAndMargins()
    {
        QFETCH(QString, name);
        QFETCH(int, horizontal);
        QFETCH(int, vertical);
        QFETCH(int, margin);
        FormWindow form;
        const QLayout* layout = form.Find<QLayout>(name);
        QVERIFY(layout);
        // Grid and form layouts keep two spacings, and their spacing() returns -1 when these
        // differ, as for formLayout_2 with 6 and 0. They are therefore asked for each value
        // separately.
        if (const auto* grid = qobject_cast<const QGridLayout*>(layout)) {
            QCOMPARE(grid->horizontalSpacing(), horizontal);
            QCOMPARE(grid->verticalSpacing(), vertical);
        } else if (const auto* formLayout = qobject_cast<const QFormLayout*>(layout)) {
            QCOMPARE(formLayout->horizontalSpacing(), horizontal);
            QCOMPARE(formLayout->verticalSpacing(), vertical);
        } else {
            QCOMPARE(layout->spacing(), horizontal);
        }
        QCOMPARE(layout->contentsMargins(), QMargins(margin, margin, margin, margin));
    }

    void menusHoldTheirActionsInOrder()
    {
        FormWindow form;
        const Ui::VelmoroClass& ui = form.ui;

        QStringList bar;
        // The bar's entries are the menus' own actions, which have no object name, so the name is
        // taken from the menu behind each one.
        for (const QAction* action : ui.menu->actions())
            bar << action->menu()->objectName();
        QCOMPARE(bar, QStringList({"menuApplication", "menuReader", "menuCard", "menuCertificates"}));
        QCOMPARE(ui.menuApplication->title(), QString("Application"));
        QCOMPARE(ui.menuReader->title(), QString("Reader"));
        QCOMPARE(ui.menuCard->title(), QString("Card"));
        QCOMPARE(ui.menuCertificates->title(), QString("Certificates"));

        QCOMPARE(ActionNames(ui.menuApplication),
                 QStringList({"actionEnglish", "actionCroatian", "-", "actionAppInfo", "actionExit"}));
        // The form leaves this menu empty; its entries depend on the readers present and cannot be
        // listed here.
        QVERIFY(ui.menuReader->actions().isEmpty());
        QCOMPARE(ActionNames(ui.menuCard),
                 QStringList({"actionInitializeCard", "actionImportData", "actionPersonalizeCard", "-",
                              "actionActivateCard", "-", "actionChangePin", "actionChangeIdentPin",
                              "actionUnlockIdentPin", "actionChangeSignPin", "actionUnlockSignPin",
                              "actionChangeAdminPin", "actionChangePuk", "actionLockCard", "-", "actionUnlockCard"}));
        QCOMPARE(ActionNames(ui.menuCertificates), QStringList({"actionImportCertificates"}));

        // Two actions exist in no menu at all.
        QStringList inNoMenu;
        for (const QAction* action : form.window.findChildren<QAction*>()) {
            if (action->objectName().isEmpty())
                continue;
            // An action may be attached to other widgets besides menus, so each object it was
            // added to is tested. One QMenu among them is enough.
            bool inMenu = false;
            for (const QObject* user : action->associatedObjects())
                inMenu = inMenu || qobject_cast<const QMenu*>(user);
            if (!inMenu)
                inNoMenu << action->objectName();
        }
        // findChildren follows the object tree, so the names are sorted to keep the comparison
        // independent of the order in which the actions were created.
        inNoMenu.sort();
        QCOMPARE(inNoMenu, QStringList({"actionImport", "actionInstallApplet"}));
    }

    // setupUi gives the window the name "VelmoroClass" only if it has none yet. The plain
    // QMainWindow is needed here because the name must be set before setupUi runs.
    void aNamedWindowKeepsItsName()
    {
        QMainWindow window;
        window.setObjectName("Other");
        Ui::VelmoroClass ui;
        ui.setupUi(&window);
        QCOMPARE(window.objectName(), QString("Other"));
    }

    // Every text the form shows goes through the catalogue, except the
    // window title and the value labels' fixed "TextLabel".
    void retranslationReachesEveryTranslatableText()
    {
        FormWindow form;
        // Taken while no test translator is installed, this snapshot serves twice: as the source
        // of the expected marked texts and as the state to which the form must return.
        const QMap<QString, QString> english = VisibleTexts(form.window, form.ui.tabRoot);
        MarkingTranslator marking;
        {
            // The inner block limits how long the translator is in force: it must be out of use
            // before the last retranslateUi. The translator itself is declared outside, so it
            // outlives its installation.
            InstalledTranslator installed(&marking);
            form.ui.retranslateUi(&form.window);
            const QMap<QString, QString> marked = VisibleTexts(form.window, form.ui.tabRoot);
            // Checked before the loop because a key missing from the second snapshot would read as
            // an empty text there and could pass for an untranslated empty one.
            QCOMPARE(marked.keys(), english.keys());
            for (auto it = english.cbegin(); it != english.cend(); ++it) {
                const QString& key = it.key();
                const QString& shown = marked[key];
                // The order of the cases matters. An empty text must stay empty, since translating
                // an empty source would show "[]". The tool tip case comes before the general rule
                // because Qt derives a missing tool tip from the action's text and trims it: a
                // text "Import  " gives "Import" in English but "[Import  ]" when marked, which is
                // not "[Import]". The 8 characters chopped off are ".toolTip".
                if (it->isEmpty())
                    QVERIFY2(shown.isEmpty(), qPrintable(key + " shows " + shown));
                else if (FixedTextLabels.contains(key))
                    QCOMPARE(shown, QString("TextLabel"));
                else if (key.endsWith(".toolTip") && shown == marked[key.chopped(8)])
                    continue; // an action without a tool tip of its own shows its text
                else
                    QVERIFY2(shown == "[" + *it + "]",
                             qPrintable(key + ": " + *it + " shown as " + shown));
            }
            QCOMPARE(form.window.windowTitle(), QString("Pravenna Client"));
            // The two trailing blanks are part of the source text and so of the catalogue key;
            // trimming them in the form would lose the translation.
            QCOMPARE(form.ui.actionImport->text(), QString("[Import  ]"));
            QCOMPARE(form.ui.cbAuthPinCoding->currentIndex(), 0);
        }
        form.ui.retranslateUi(&form.window);
        // Comparing whole maps also catches a text that stayed marked and a combo box whose
        // selection moved on the way.
        QCOMPARE(VisibleTexts(form.window, form.ui.tabRoot), english);
    }

    // Checks a sample of texts against the real catalogue, where the marking test shows that the
    // texts are looked up at all. The window title and the fixed value labels must stay as they
    // were.
    void croatianRetranslation()
    {
        FormWindow form;
        const std::unique_ptr<QTranslator> croatian = LoadCatalogue("hr");
        // Stops here when the catalogue cannot be loaded, as the pointer is dereferenced in the
        // block below.
        QVERIFY(croatian);
        {
            InstalledTranslator installed(croatian.get());
            form.ui.retranslateUi(&form.window);
            const Ui::VelmoroClass& ui = form.ui;
            QCOMPARE(ui.actionExit->text(), QString("Izlaz"));
            QCOMPARE(ui.actionEnglish->text(), QString("Engleski"));
            QCOMPARE(ui.actionCroatian->text(), QString("Hrvatski"));
            QCOMPARE(ui.menuApplication->title(), QString("Aplikacija"));
            QCOMPARE(ui.menuReader->title(), QString::fromUtf8("Čitač"));
            QCOMPARE(ui.menuCard->title(), QString("Kartica"));
            QCOMPARE(ui.menuCertificates->title(), QString("Certifikati"));
            QCOMPARE(ui.tabRoot->tabText(1), QString("Certifikati"));
            QCOMPARE(ui.cbSignPinCoding->currentText(), QString::fromUtf8("Alfanumerički (ASCII)"));
            // Only the item's text is replaced; the chosen coding must survive a change of
            // language.
            QCOMPARE(ui.cbSignPinCoding->currentIndex(), 0);
            QCOMPARE(ui.actionImport->text(), QString("Uvoz  "));
            QCOMPARE(form.window.windowTitle(), QString("Pravenna Client"));
            QCOMPARE(ui.lCardAtr->text(), QString("TextLabel"));
            QCOMPARE(ui.lReaderName->text(), QString("TextLabel"));
        }
        // With the catalogue out of use, the same call has to bring the English source texts back.
        form.ui.retranslateUi(&form.window);
        QCOMPARE(form.ui.actionExit->text(), QString("Exit"));
        QCOMPARE(form.ui.menuReader->title(), QString("Reader"));
    }
};

// Supplies main with a QApplication, without which no widget can be built. Because the test class
// is declared in a source file, its moc output has to be included after it.
QTEST_MAIN(FormTest)
#include "FormTest.moc"
