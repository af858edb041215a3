// The window following the readers and cards of the private pcscd: one action
// per reader telling what is in it, the first known card selected and loaded,
// selection moving on when cards and readers go, dialogs of the window closed
// when the last card goes; and the language switch.

#include "DemoLikeCard.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "WindowProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>

#include <atomic>
#include <memory>
#include <string>

#include "Terminal/card/CardObject.h"

using namespace Zor::Middleware::Terminal;

namespace {

const QString NoReaderText = "Please connect smart card reader to the workstation";
const QString NoCardText = "Please insert the card into reader";

QString Reader(int reader)
{
    return PcscdHarness::ReaderName(reader);
}

QString Tip(int reader, const QString& state)
{
    return "Reader " + Reader(reader) + " - " + state;
}

bool IsBold(const QAction* action)
{
    return action->font().weight() == QFont::Bold;
}

QList<QAction*> VisibleCardActions(Velmoro& window)
{
    QList<QAction*> visible;
    for (QAction* action : window.findChild<QMenu*>("menuCard")->actions()) {
        if (!action->isSeparator() && action->isVisible())
            visible << action;
    }
    return visible;
}

// A card's load has shown its answer-to-reset (the load announced itself
// before that) and has ended.
bool ShowsLoadedCard(Velmoro& window)
{
    return LabelText(window, "lCardAtr") == EidAtr && IsIdle(window);
}

bool Invoke(Velmoro& window, const char* slot, const QString& argument)
{
    return QMetaObject::invokeMethod(&window, slot, Qt::DirectConnection, Q_ARG(QString, argument));
}

} // namespace

class TrackingTest : public QObject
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
        // Cards a failed test left in the readers.
        for (const auto& card : _cards)
            _rig->RemoveCard(card);
        _cards.clear();
    }

    void emptyReadersComeAndGoWithPcscd()
    {
        auto& window = _window;
        for (int reader : {0, 1}) {
            QAction* action = ReaderAction(*window, Reader(reader));
            QVERIFY(action != nullptr);
            QVERIFY(!action->isEnabled());
            QVERIFY(!action->isChecked());
            QVERIFY(action->isCheckable());
            QVERIFY(!action->isIconVisibleInMenu());
            QCOMPARE(action->text(), Reader(reader));
            QCOMPARE(action->statusTip(), Tip(reader, "Card not present"));
        }
        // F1 for the first reader of the menu, F2 for the second.
        QCOMPARE(ReaderActions(*window).size(), 2);
        QCOMPARE(ReaderActions(*window)[0]->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(ReaderActions(*window)[1]->shortcut(), QKeySequence(Qt::Key_F2));
        QCOMPARE(ShownInfo(*window), NoCardText);

        _rig->Pcscd().StopDaemon();
        QVERIFY(WaitFor([&] { return ReaderActions(*window).isEmpty(); }));
        QCOMPARE(ShownInfo(*window), NoReaderText);

        _rig->Pcscd().StartDaemon();
        QVERIFY(GuiRig::ListsEveryReader(*window, 20000));
        QCOMPARE(ReaderAction(*window, Reader(0))->statusTip(), Tip(0, "Card not present"));
        QCOMPARE(ShownInfo(*window), NoCardText);
    }

    void knownCardIsSelectedLoadedAndLetGo()
    {
        auto& window = _window;
        TaskWatch tasks(*window);
        const auto card = Insert(0, KnownCard(0));
        QAction* action = ReaderAction(*window, Reader(0));
        QVERIFY(WaitFor([&] { return action->isChecked(); }));
        QVERIFY(tasks.WaitForFinished(1));
        QVERIFY(action->isEnabled());
        QVERIFY(IsBold(action));
        QVERIFY(action->isIconVisibleInMenu());
        QVERIFY(!action->icon().isNull());
        QCOMPARE(action->statusTip(), Tip(0, "ZOR eID Card"));
        QCOMPARE(ShownInfo(*window), QString());
        QVERIFY(window->findChild<QFrame*>("frameMain")->isVisibleTo(window.get()));
        QCOMPARE(tasks.started, QStringList{"Loading Data..."});
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(LabelText(*window, "lReaderName"), Reader(0));
        QCOMPARE(LabelText(*window, "lCardAtr"), QString(EidAtr));
        QVERIFY(!VisibleCardActions(*window).isEmpty());
        QVERIFY(window->findChild<QAction*>("actionImportCertificates")->isEnabled());

        Remove(card);
        QVERIFY(WaitFor([&] { return !action->isChecked(); }));
        QVERIFY(!action->isEnabled());
        QVERIFY(!IsBold(action));
        QVERIFY(!action->isIconVisibleInMenu());
        QCOMPARE(action->statusTip(), Tip(0, "Card not present"));
        QCOMPARE(ShownInfo(*window), NoCardText);
        QCOMPARE(VisibleCardActions(*window), QList<QAction*>());
        // Nothing of the card is left behind in the hidden panel.
        QCOMPARE(LabelText(*window, "lCardAtr"), QString());
        QCOMPARE(LabelText(*window, "lReaderName"), QString());
        QVERIFY(!window->findChild<QAction*>("actionImportCertificates")->isEnabled());
        QCOMPARE(tasks.started.size(), 1);
    }

    // A card taken out is let go before its panel is cleared: emptying the
    // holder fields writes nothing into the departing card's identity.
    void departingCardKeepsItsIdentity()
    {
        auto& window = _window;
        const auto inserted = Insert(0, DemoLikeCard());
        auto* firstNameField = window->findChild<QLineEdit*>("leFirstName");
        QVERIFY(WaitFor([&] { return !firstNameField->text().isEmpty() && IsIdle(*window); }, 30000));
        const std::shared_ptr<Card> card = VelmoroProbe::CurrentCard(*window);
        QVERIFY(card);
        const auto cached = [&card] { return card->Get<FileIdentity>("", ReadBehaviour::Cache); };
        QVERIFY(cached());
        const std::string firstName = cached()->FirstName;
        QCOMPARE(QString::fromStdString(firstName), firstNameField->text());
        std::atomic<int> changes{0};
        const boost::signals2::scoped_connection watch =
            card->ObjectChanged.connect([&changes](std::string, std::string) { ++changes; });

        Remove(inserted);
        QVERIFY(WaitFor([&] { return ShownInfo(*window) == NoCardText; }));
        QCOMPARE(firstNameField->text(), QString());
        QCOMPARE(changes.load(), 0);
        QCOMPARE(cached()->FirstName, firstName);
    }

    void unknownCardIsNeitherSelectedNorRead()
    {
        auto& window = _window;
        TaskWatch tasks(*window);
        const auto card = Insert(0, UnknownCard());
        QAction* action = ReaderAction(*window, Reader(0));
        QVERIFY(WaitFor([&] { return action->statusTip() == Tip(0, "Card not known"); }));
        QVERIFY(!action->isEnabled());
        QVERIFY(!action->isChecked());
        QVERIFY(action->isIconVisibleInMenu());
        QTest::qWait(500);
        QCOMPARE(ShownInfo(*window), NoCardText);
        QCOMPARE(tasks.started, QStringList());
        // The card heard the reader's own commands alone (class FF).
        const SimCardDescription state = Remove(card);
        QVERIFY(!state.log.empty());
        for (const SimBytes& command : state.log)
            QCOMPARE(int(command.at(0)), 0xFF);
    }

    void selectionFollowsTheUserAndTheCards()
    {
        // Both cards are in their readers, and the window's context has seen
        // them, when the window is first shown.
        _window.reset();
        const auto first = Insert(0, KnownCard(0));
        const auto second = Insert(1, KnownCard(0));
        _window = std::make_unique<Velmoro>();
        auto& window = _window;
        TaskWatch tasks(*window);
        QTest::qWait(1500);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        const QList<QAction*> actions = ReaderActions(*window);
        QCOMPARE(actions.size(), 2);
        // The first reader of the menu is selected.
        QVERIFY(actions[0]->isChecked());
        QVERIFY(IsBold(actions[0]));
        QVERIFY(tasks.WaitForFinished(1));
        const QString firstName = actions[0]->objectName();
        const QString secondName = actions[1]->objectName();
        QCOMPARE(LabelText(*window, "lReaderName"), firstName);

        // The user checks the other reader: the first is unbolded, the second loaded.
        actions[1]->trigger();
        QVERIFY(tasks.WaitForFinished(2));
        QVERIFY(actions[1]->isChecked());
        QVERIFY(!actions[0]->isChecked());
        QVERIFY(IsBold(actions[1]));
        QVERIFY(!IsBold(actions[0]));
        QCOMPARE(LabelText(*window, "lReaderName"), secondName);

        // The selected card goes: the other one is selected and loaded.
        Remove(secondName == Reader(0) ? first : second);
        QVERIFY(tasks.WaitForFinished(3));
        QVERIFY(actions[0]->isChecked());
        QVERIFY(IsBold(actions[0]));
        QCOMPARE(LabelText(*window, "lReaderName"), firstName);
        QCOMPARE(ShownInfo(*window), QString());

        // The last one goes: the information box.
        Remove(secondName == Reader(0) ? second : first);
        QVERIFY(WaitFor([&] { return ShownInfo(*window) == NoCardText; }));
        QVERIFY(!actions[0]->isChecked() && !actions[1]->isChecked());
        QCOMPARE(tasks.started.size(), 3);
        QCOMPARE(tasks.errors, QStringList());
    }

    void removedReadersTakeTheirOwnCardOnly()
    {
        // Both cards are in their readers, and the window's context has seen
        // them, when the window is first shown.
        _window.reset();
        const auto first = Insert(0, KnownCard(0));
        const auto second = Insert(1, KnownCard(0));
        _window = std::make_unique<Velmoro>();
        QTest::qWait(1500);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
        auto& window = _window;
        QVERIFY(WaitFor([&] { return ShowsLoadedCard(*window); }));
        const QString selected = ReaderActions(*window)[0]->objectName();
        const QString other = ReaderActions(*window)[1]->objectName();
        const QList<QAction*> cardActions = VisibleCardActions(*window);

        // A reader that is not the selected one goes: the selected card stays current.
        QVERIFY(Invoke(*window, "OnReaderRemoved", other));
        QCOMPARE(ReaderActions(*window).size(), 1);
        QVERIFY(ReaderAction(*window, selected)->isChecked());
        QCOMPARE(VisibleCardActions(*window), cardActions);
        QCOMPARE(LabelText(*window, "lReaderName"), selected);
        QVERIFY(window->findChild<QAction*>("actionImportCertificates")->isEnabled());

        // The selected reader goes: its card with it.
        QVERIFY(Invoke(*window, "OnReaderRemoved", selected));
        QVERIFY(ReaderActions(*window).isEmpty());
        QCOMPARE(VisibleCardActions(*window), QList<QAction*>());
        QCOMPARE(LabelText(*window, "lCardAtr"), QString());
        QCOMPARE(ShownInfo(*window), NoReaderText);
        Remove(first);
        Remove(second);
    }

    void oneActionPerReaderAndShortcutsByCount()
    {
        auto& window = _window;
        // A reader already known makes no second action.
        QVERIFY(Invoke(*window, "OnReaderInserted", Reader(0)));
        QCOMPARE(ReaderActions(*window).size(), 2);

        // Readers the context does not know (gone before their event arrived)
        // get an action that cannot be selected. Shortcuts count the actions
        // present, so after a removal a new one repeats a key still in use.
        QVERIFY(Invoke(*window, "OnReaderInserted", "Gone reader A"));
        QVERIFY(Invoke(*window, "OnReaderInserted", "Gone reader B"));
        QVERIFY(Invoke(*window, "OnReaderRemoved", "Gone reader A"));
        QVERIFY(Invoke(*window, "OnReaderInserted", "Gone reader C"));
        QCOMPARE(ReaderAction(*window, "Gone reader B")->shortcut(), QKeySequence(Qt::Key_F4));
        QCOMPARE(ReaderAction(*window, "Gone reader C")->shortcut(), QKeySequence(Qt::Key_F4));
        QVERIFY(!ReaderAction(*window, "Gone reader C")->isEnabled());
        QVERIFY(!ReaderAction(*window, "Gone reader C")->isChecked());
        QCOMPARE(ShownInfo(*window), NoCardText);
    }

    void dialogsOfTheWindowCloseWhenTheCardGoes_data()
    {
        QTest::addColumn<bool>("parented");
        QTest::newRow("a dialog of the window") << true;
        QTest::newRow("the confirmation box") << false;
    }

    void dialogsOfTheWindowCloseWhenTheCardGoes()
    {
        QFETCH(bool, parented);
        auto& window = _window;
        const auto card = Insert(0, KnownCard(0));
        QVERIFY(WaitFor([&] { return ShowsLoadedCard(*window); }));

        bool closedByRemoval = false;
        auto handler = WhenModal<QDialog>([&](QDialog* dialog) {
            Remove(card);
            QVERIFY(WaitFor([&] { return ShownInfo(*window) == NoCardText; }));
            closedByRemoval = !dialog->isVisible();
            if (auto* box = qobject_cast<QMessageBox*>(dialog); box != nullptr && box->isVisible())
                box->button(QMessageBox::No)->click();
        });
        if (parented) {
            QDialog dialog(window.get());
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
            QVERIFY(closedByRemoval);
        } else {
            bool confirmed = true;
            QVERIFY(QMetaObject::invokeMethod(window.get(), "Confirm", Q_RETURN_ARG(bool, confirmed),
                                              Q_ARG(QString, "Confirm"), Q_ARG(QString, "Sure?")));
            // The box has no parent: it stays until answered.
            QVERIFY(!closedByRemoval);
            QVERIFY(!confirmed);
        }
        QVERIFY2(handler->Handled(), qPrintable(handler->Failure()));
    }

    void languageSwitchRelabelsAndReloads()
    {
        auto& window = _window;
        auto* english = window->findChild<QAction*>("actionEnglish");
        auto* croatian = window->findChild<QAction*>("actionCroatian");
        auto* application = window->findChild<QMenu*>("menuApplication");
        auto* tabs = window->findChild<QTabWidget*>("tabRoot");
        const QString userDataTab = tabs->tabText(0);

        // Without a card: the information text in the new language.
        croatian->trigger();
        QVERIFY(croatian->isChecked() && !english->isChecked());
        QCOMPARE(application->title(), QString("Aplikacija"));
        QCOMPARE(ShownInfo(*window), QString::fromUtf8("Molim umetnite karticu u čitač"));
        QCOMPARE(QLocale().language(), QLocale::Croatian);

        // With a card: relabelled at once, then the data read again.
        TaskWatch tasks(*window);
        const auto card = Insert(0, KnownCard(0));
        QVERIFY(tasks.WaitForFinished(1));
        english->trigger();
        QCOMPARE(application->title(), QString("Application"));
        QCOMPARE(tabs->tabText(0), userDataTab);
        croatian->trigger();
        QCOMPARE(application->title(), QString("Aplikacija"));
        QVERIFY(tabs->tabText(0) != userDataTab);
        QVERIFY(tasks.WaitForFinished(3));
        QCOMPARE(tasks.started, (QStringList{QString::fromUtf8("Učitavanje podataka..."), "Loading Data...",
                                             QString::fromUtf8("Učitavanje podataka...")}));
        QCOMPARE(LabelText(*window, "lCardAtr"), QString(EidAtr));
        QCOMPARE(LabelText(*window, "lReaderName"), Reader(0));

        // Without readers.
        _rig->Pcscd().StopDaemon();
        QVERIFY(WaitFor([&] { return ReaderActions(*window).isEmpty(); }));
        QCOMPARE(ShownInfo(*window), QString::fromUtf8("Molim spojite čitač pametnih kartica na računalo"));
        english->trigger();
        QCOMPARE(ShownInfo(*window), NoReaderText);

        // Any other language is English, and names the default locale.
        QVERIFY(Invoke(*window, "SetLanguage", "de"));
        QVERIFY(english->isChecked() && !croatian->isChecked());
        QCOMPARE(application->title(), QString("Application"));
        QCOMPARE(QLocale().language(), QLocale::German);
        QVERIFY(Invoke(*window, "SetLanguage", "en"));

        _rig->Pcscd().StartDaemon();
        QVERIFY(GuiRig::ListsEveryReader(*window, 20000));
        // The card went with the daemon.
        Remove(card);
    }

private:
    GuiRig::InsertedCard Insert(int reader, const SimCardDescription& description)
    {
        _cards.push_back(_rig->InsertCard(reader, description));
        return _cards.back();
    }
    SimCardDescription Remove(const GuiRig::InsertedCard& card)
    {
        std::erase_if(_cards, [&](const GuiRig::InsertedCard& inserted) { return inserted.pid == card.pid; });
        return _rig->RemoveCard(card);
    }

    std::vector<GuiRig::InsertedCard> _cards;
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Velmoro> _window;
};

QTEST_MAIN(TrackingTest)
#include "TrackingTest.moc"
