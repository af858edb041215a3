// The window on the screens people have: a loaded card of every profile, in
// each language, fits 1024 x 700 and the window's minimum with every control
// reachable and no text cut without its tool tip, reads in full at
// 1366 x 768, and the window never changes its own size while the card loads,
// its buttons turn bold or the language changes. Pictures of the loaded
// window at 1366 x 768, 1024 x 700 and its minimum, each tab, in both
// languages (window-<card type>-<tab>-1366, -1024 and -least).

#include "CardViewSupport.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"
#include "WindowProbe.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <regex>

#include "simulators/demo/DemoCard.h"

using namespace CardView;

namespace {

const QSize Laptop(1366, 768);
const char* const LongIssuer = "Ministarstvo unutarnjih poslova Republike Hrvatske, Policijska uprava "
                               "zagrebačka, Služba za upravne poslove, Petrinjska 30, 10000 Zagreb";
const QSize Small(1024, 700);

// The demo card's text made a card of the type: its answer-to-reset, the
// device authentication and private keys of its generation. The most a card
// can ask of the window adds the additional certificate, the administrator
// PIN, which no profile writes, and an issuer's name longer than the window
// is wide.
SimCardDescription FullCard(const std::string& type, bool most)
{
    if (type == "ZorEidBaseCard")
        return Describe(Type(type), 0);
    QFile file(ZOR_DEMO_CARD);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no demo card");
    std::string text = file.readAll().toStdString();
    const CardType& card = Type(type);
    text = std::regex_replace(text, std::regex("\natr [0-9A-F]+\n"), std::string("\natr ") + card.atr + "\n");
    if (card.generation == 2) {
        text = std::regex_replace(text, std::regex("authentication generation=1"),
                                  "authentication generation=2 key-size=32");
        text = std::regex_replace(text, std::regex("object BF90"), "object BF92");
    }
    if (most) {
        text = std::regex_replace(text, std::regex("certificate C000C002 signature\n"),
                                  "certificate C000C002 signature\ncertificate C000C003 authentication\n");
        text += PrivateKeyLine(card.generation, "03", false);
        text += "pin 03 value=87654321 tries=3/3 length=8-8\n";
        text = std::regex_replace(text, std::regex("card-data issuer [^\n]+"), std::string("card-data issuer ") + LongIssuer);
    }
    return DemoCard::Expand(text);
}

// Every Resize event the window gets while it is watched.
class ResizeWatch : public QObject
{
public:
    explicit ResizeWatch(QWidget& window)
    {
        window.installEventFilter(this);
    }
    QStringList sizes;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            sizes << QString("%1x%2").arg(size.width()).arg(size.height());
        }
        return false;
    }
};

// The window system's geometry changes and the layouts that text and font
// changes asked for are handled when the event loop runs: done now, so that
// sizes and geometries are those the user sees.
void SettleLayouts()
{
    QCoreApplication::processEvents();
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The user resizing the window.
bool ResizeTo(QWidget& window, const QSize& size)
{
    window.resize(size);
    const bool resized = WaitFor([&] { return window.size() == size; });
    SettleLayouts();
    return resized;
}

QList<QToolButton*> ToolButtons(Velmoro& window)
{
    QList<QToolButton*> buttons;
    QLayout* layout = VelmoroProbe::Form(window).frameCardToolbar->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (auto* button = qobject_cast<QToolButton*>(layout->itemAt(i)->widget()))
            buttons << button;
    }
    return buttons;
}

QRect InWindow(const QWidget* widget, const QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

bool VisibleIn(const QWidget* widget, const QWidget* page)
{
    for (const QWidget* w = widget; w != nullptr && w != page; w = w->parentWidget()) {
        if (w->isHidden())
            return false;
    }
    return true;
}

// What the user cannot reach or read under root: controls that lie outside
// the widget that shows them (a scroll area's contents excepted, which
// scroll), controls squeezed below their height, and texts cut without
// their full text in the tool tip.
QStringList Cut(QWidget* root)
{
    QStringList cut;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // The parts of composite controls are the controls' own business.
        const QWidget* parent = widget->parentWidget();
        if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent))
            continue;
        auto* label = qobject_cast<QLabel*>(widget);
        auto* button = qobject_cast<QAbstractButton*>(widget);
        if (!label && !button && !qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget)
            && !qobject_cast<QComboBox*>(widget))
            continue;
        if (!VisibleIn(widget, root))
            continue;
        const QString name = widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                                            : widget->objectName();

        for (const QWidget* child = widget; child->parentWidget() != nullptr; child = child->parentWidget()) {
            const QWidget* holder = child->parentWidget();
            if (auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
                area != nullptr && area->viewport() == holder)
                break;
            if (!holder->rect().contains(child->geometry())) {
                cut << name + " outside " + holder->objectName();
                break;
            }
            if (holder->isWindow())
                break;
        }
        if (widget->height() < std::min(widget->minimumSizeHint().height(), widget->maximumHeight()))
            cut << name + " squeezed";

        if (label != nullptr && !label->text().isEmpty() && label->pixmap().isNull()
            && label->width() < label->sizeHint().width() && label->toolTip() != label->text())
            cut << name + " cut: " + label->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget); combo != nullptr && combo->width() < combo->sizeHint().width())
            cut << name + " cut: " + combo->currentText();
        if (button != nullptr && !button->text().isEmpty()
            && button->width() < (qobject_cast<QPushButton*>(button)
                                      ? button->fontMetrics().horizontalAdvance(button->text())
                                      : button->sizeHint().width()))
            cut << name + " cut: " + button->text();
    }
    return cut;
}

// Cut on each tab, the tab's text before what it names.
QStringList CutOnEveryTab(Velmoro& window)
{
    QTabWidget* tabs = VelmoroProbe::Form(window).tabRoot;
    QStringList cut;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        SettleLayouts();
        const QStringList found = Cut(VelmoroProbe::Form(window).frameMain);
        if (!found.isEmpty())
            cut << tabs->tabText(tab) + ": " + found.join(", ");
    }
    tabs->setCurrentIndex(0);
    SettleLayouts();
    return cut;
}

// The window on each tab with a drawn title bar, named after the pattern
// with the tab's name for %1.
bool SavePictures(Velmoro& window, const QString& language, const QString& pattern)
{
    QTabWidget* tabs = VelmoroProbe::Form(window).tabRoot;
    const char* const names[] = {"user-data", "certificates", "pins"};
    bool saved = true;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        SettleLayouts();
        saved = SaveScreenshot(WithTitleBar(&window), language, "window-" + pattern.arg(names[tab])) && saved;
    }
    tabs->setCurrentIndex(0);
    SettleLayouts();
    return saved;
}

} // namespace

class WindowFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void cleanupTestCase() { _rig.reset(); }

    void init()
    {
        _window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*_window));
    }
    void cleanup()
    {
        _window.reset();
        for (const auto& card : _cards)
            _rig->RemoveCard(card);
        _cards.clear();
    }

    void everyProfileFits_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("most");
        QTest::addColumn<QString>("language");
        for (const char* language : {"en", "hr"}) {
            for (const char* type : {"ZorEidCard", "FennCorporateCard", "ZorEidHealthCard", "ZebCorporateCard",
                                     "YarvCorporateCard", "ZorEidGen2Card", "PravennaGen2Card", "ZorEidBaseCard"})
                QTest::addRow("%s %s", type, language) << type << false << language;
            QTest::addRow("ZorEidCard asking the most %s", language) << "ZorEidCard" << true << language;
        }
    }

    void everyProfileFits()
    {
        QFETCH(QString, type);
        QFETCH(bool, most);
        QFETCH(QString, language);
        const QString other = language == "en" ? "hr" : "en";
        Velmoro& window = *_window;
        QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage", Q_ARG(QString, language)));
        SettleLayouts();
        const QSize shown = window.size();

        // Empty, loading, loaded, the other language and back: only the user resizes the window.
        const ResizeWatch watch(window);
        TaskWatch tasks(window);
        _cards.push_back(_rig->InsertCard(0, FullCard(type.toStdString(), most)));
        QVERIFY(tasks.WaitForFinished(1));
        QCOMPARE(tasks.errors, QStringList());
        SettleLayouts();
        for (const QString& switched : {other, language}) {
            QVERIFY(QMetaObject::invokeMethod(&window, "SetLanguage", Q_ARG(QString, switched)));
            QVERIFY(tasks.WaitForFinished(tasks.finished + 1));
            SettleLayouts();
        }
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(watch.sizes, QStringList());
        QCOMPARE(window.size(), shown);
        QVERIFY(!ToolButtons(window).isEmpty());

        // What the card area needs, wrapped toolbar rows aside, fits the
        // window's own minimum, which fits the small screen.
        const QSize least = window.minimumSizeHint();
        QVERIFY2(least.boundedTo(window.minimumSize()) == least,
                 qPrintable(QString("%1x%2").arg(least.width()).arg(least.height())));
        QVERIFY(window.minimumSize().boundedTo(Small) == window.minimumSize());

        const Ui::VelmoroClass& ui = VelmoroProbe::Form(window);
        const QString pictures = most ? type + "-most" : type;
        QVERIFY(ResizeTo(window, Laptop));
        for (const QToolButton* button : ToolButtons(window))
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
        ui.tabRoot->setCurrentWidget(ui.tabPins);
        SettleLayouts();
        for (const QComboBox* coding : ui.tabPins->findChildren<QComboBox*>()) {
            if (coding->isVisibleTo(ui.tabPins))
                QVERIFY2(coding->width() >= coding->sizeHint().width(), qPrintable(coding->objectName()));
        }
        QVERIFY(SavePictures(window, language, pictures + "-%1-1366"));

        // The user-data page starts at its top: what a taller window adds
        // goes below the photo and the fields, which keep their height.
        ui.tabRoot->setCurrentWidget(ui.tabUserData);
        SettleLayouts();
        const auto places = [&] {
            QList<int> found;
            for (const QWidget* widget : {static_cast<QWidget*>(ui.framePicture), static_cast<QWidget*>(ui.leFirstName)})
                found << (widget->isVisibleTo(ui.tabUserData) ? widget->mapTo(ui.tabUserData, QPoint(0, 0)).y() : -1);
            return found;
        };
        const QList<int> atLaptop = places();
        QVERIFY(ResizeTo(window, Laptop + QSize(0, 200)));
        QCOMPARE(places(), atLaptop);
        QVERIFY(ui.leFirstName->mapTo(ui.tabUserData, QPoint(0, 0)).y() < 3 * 11 + ui.leFirstName->height());

        QVERIFY(ResizeTo(window, Small));
        for (const QToolButton* button : ToolButtons(window))
            QVERIFY2(window.rect().contains(InWindow(button, &window)), qPrintable(button->text()));
        QStringList cut = CutOnEveryTab(window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
        if (most) {
            QVERIFY(ui.lIssuer->width() < ui.lIssuer->sizeHint().width());
            QCOMPARE(ui.lIssuer->toolTip(), QString::fromUtf8(LongIssuer));
            // The issuer gives way alone: the basic data beside it read in full.
            for (const QLabel* label : ui.groupBoxBasic->findChildren<QLabel*>()) {
                if (label != ui.lIssuer && !label->text().isEmpty())
                    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->objectName()));
            }
        } else {
            // Three PIN groups side by side and two certificates need no scrolling.
            ui.tabRoot->setCurrentWidget(ui.tabPins);
            SettleLayouts();
            QVERIFY(!ui.scrollAreaPins->verticalScrollBar()->isVisible());
            QVERIFY(!ui.scrollAreaPins->horizontalScrollBar()->isVisible());
            ui.tabRoot->setCurrentWidget(ui.tabCertificates);
            SettleLayouts();
            QVERIFY(!ui.scrollAreaCertificates->verticalScrollBar()->isVisible());
            // Nor the photo and the fields of the demo's card.
            if (type == "ZorEidCard") {
                ui.tabRoot->setCurrentWidget(ui.tabUserData);
                SettleLayouts();
                QVERIFY(!ui.scrollAreaUserData->verticalScrollBar()->isVisible());
            }
        }
        QVERIFY(SavePictures(window, language, pictures + "-%1-1024"));

        QVERIFY(ResizeTo(window, window.minimumSize()));
        cut = CutOnEveryTab(window);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
        QVERIFY(SavePictures(window, language, pictures + "-%1-least"));
    }

private:
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
    std::vector<GuiRig::InsertedCard> _cards;
};

QTEST_MAIN(WindowFitTest)
#include "WindowFitTest.moc"
