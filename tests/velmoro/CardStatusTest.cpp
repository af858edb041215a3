// The card status over pcscd and vpcd: text, icon and the enabled Card menu
// actions for each applet status, the PIN actions of an activated card, when
// the card-management service's actions run (through the window's own
// seam), and the card toolbar built from the visible Card menu actions.

#include "CardViewSupport.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QToolButton>

#include <atomic>
#include <mutex>

#include "CardBracket.h"
#include "Velmoro.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"

using namespace CardView;
using Zor::Middleware::Terminal::Card;
using Zor::Middleware::Terminal::TerminalException;

namespace {

// The window with the card-management service's actions replaced: each call
// is recorded with its thread; the answer is the test's. After five calls it
// answers false, so that a refresh that kept running them still ends.
class HookedVelmoro : public Velmoro
{
public:
    // What one call was given and where it ran. The thread pointer is kept for comparison with the
    // test's own thread and is not dereferenced.
    struct Call
    {
        QString cardName;
        QString cardNumber;
        QThread* thread;
    };

    // Runs on the refresh's pool thread while the test reads from the GUI thread, hence the lock.
    // The call is recorded before the size is tested, so with answer set calls one to four give
    // true and the fifth gives false. A refresh that repeated the actions would therefore end with
    // five recorded calls, and the count check would fail instead of the test hanging.
    bool ExecuteCardActions(QString cardName, QString cardNumber) override
    {
        std::lock_guard<std::mutex> lock(_lock);
        _calls.push_back({cardName, cardNumber, QThread::currentThread()});
        return answer && _calls.size() < 5;
    }

    // Hands back a copy made under the lock, so the caller can walk through it without holding the
    // lock.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(_lock);
        return _calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(_lock);
        _calls.clear();
    }

    // Atomic because the test sets it on the GUI thread and the refresh reads it on a pool thread.
    std::atomic<bool> answer{false};

private:
    std::mutex _lock;
    // Touched only with _lock held.
    std::vector<Call> _calls;
};

QStringList EnabledCardActions(Velmoro& window)
{
    return CardActionNames(window, [](const QAction& action) { return action.isEnabled(); });
}

// What a refresh threw: its code and message; code 0 for nothing.
struct Thrown
{
    // RefreshStatus's own exceptions keep their code here, and 1 stands for a failure anywhere
    // else in the pool work.
    int code = 0;
    QString message;
};

// The PIN groups read (their presence flags set), then RefreshStatus, on a
// pool thread inside the frame's bracket.
Thrown LoadPinsAndRefresh(Velmoro& window, const std::shared_ptr<Card>& card, bool loadPins = true,
                          bool checkCard = true)
{
    Thrown thrown;
    const QString failure = OnPoolThread([&] {
        // The bracket lives to the end of the lambda, so the PIN reads and the refresh share one
        // channel and transaction. It is also closed when an exception leaves the lambda.
        CardBracket bracket(card);
        bracket.OpenBest();
        if (loadPins) {
            // The ids are the PIN numbers used in the card descriptions. All four are asked for
            // even when the card holds fewer, as in the row with the PUK alone. The direct
            // connection keeps the slot on this thread, inside the bracket; the default connection
            // would queue it to the window's GUI thread.
            for (const auto& [id, descriptor] : {std::pair{"01", "SignPin"}, std::pair{"02", "AuthPin"},
                                                std::pair{"03", "AdminPin"}, std::pair{"05", "Puk"}})
                QMetaObject::invokeMethod(&window, "LoadPin", Qt::DirectConnection, Q_ARG(QString, id),
                                          Q_ARG(QString, descriptor));
        }
        // Only the refresh is inside the try, so a code such as -1 can be pinned on RefreshStatus.
        // What LoadPin or the bracket throws passes by this handler.
        try {
            QMetaObject::invokeMethod(&window, "RefreshStatus", Qt::DirectConnection,
                                      Q_ARG(std::shared_ptr<Terminal::Card>, card),
                                      Q_ARG(bool, checkCard));
        } catch (const TerminalException& e) {
            thrown = {e.GetCode(), QString::fromStdString(e.GetMessage())};
        }
    });
    // Replaces whatever was noted before: a failure outside RefreshStatus makes the result
    // unusable for a test that expects a certain code.
    if (!failure.isEmpty())
        thrown = {1, failure};
    return thrown;
}

} // namespace

// Qt Test runs the slots in the order they are declared, here on one shared window. A test can
// rely on what init puts back before each row; the window's card status is not part of that, so
// the tests that refresh set it themselves.
class CardStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        // Without this, closing the last visible window would ask the application to quit, which
        // could end the event loop under a later wait.
        QApplication::setQuitOnLastWindowClosed(false);
        _window = _rig->OpenWindow<Untracked<HookedVelmoro>>();
    }
    // Takes things down in reverse order of their making: the card was built with references to
    // both the window and the rig, so it has to go first, and the rig goes last.
    void cleanupTestCase()
    {
        _actionCard.reset();
        _window.reset();
        _rig.reset();
    }

    // Called before each test function and again before each data row.
    void init()
    {
        VelmoroProbe::IsDataLoaded(*_window) = true;
        // Reading the PINs sets these flags, so they have to start false. Otherwise the row with
        // no PUK, which follows one with a PUK, would inherit its flag and expect the wrong
        // actions.
        VelmoroProbe::HasSignPin(*_window) = false;
        VelmoroProbe::HasIdentPin(*_window) = false;
        VelmoroProbe::HasPuk(*_window) = false;
        _window->answer = false;
        _window->ClearCalls();
        // The profile and the load make the actions visible; Qt keeps an
        // action that is not visible disabled whatever it is told.
        for (QAction* action : VelmoroProbe::Form(*_window).menuCard->actions())
            action->setVisible(true);
    }

    void statuses_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("pins");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QStringList>("enabled"); // besides actionInitializeCard

        const QString nok = ":/Velmoro/Images/Nok_16.png";
        const QString pins = "pin 01 value=1234 tries=3/3 length=4-8\n"
                             "pin 02 value=123456 tries=6/6 length=6-8\n"
                             "pin 03 value=87654321 tries=9/9 length=8-16\n"
                             "pin 05 value=1234567890 tries=10/10 length=10-10\n";
        // Statuses 0 to 2 offer the import alone, although the card in these rows holds all four
        // PINs.
        const QStringList import = {"actionImportData"};
        QTest::newRow("0") << "ZorEidCard" << 0 << pins << "Not Installed" << nok << import;
        QTest::newRow("1") << "ZorEidCard" << 1 << pins << "Not Configured" << nok << import;
        QTest::newRow("2") << "ZorEidCard" << 2 << pins << "Not Personalized" << nok << import;
        // In status 3 the generation decides between locking and unlocking: the first generation
        // gets actionLockCard, the second actionUnlockCard.
        QTest::newRow("3, first generation")
            << "ZorEidCard" << 3 << pins << "Not Activated" << nok << QStringList{"actionActivateCard", "actionLockCard"};
        QTest::newRow("3, second generation") << "PravennaGen2Card" << 3 << pins << "Not Activated" << nok
                                              << QStringList{"actionActivateCard", "actionUnlockCard"};
        // This row and the next separate the PINs that allow activation: with the administrator
        // PIN alone actionActivateCard stays disabled, with the PUK alone it is enabled.
        QTest::newRow("3, the administrator PIN alone")
            << "ZorEidCard" << 3 << "pin 03 value=87654321 tries=9/9 length=8-16\n" << "Not Activated" << nok
            << QStringList{"actionLockCard"};
        QTest::newRow("3, the PUK alone") << "ZorEidCard" << 3 << "pin 05 value=1234567890 tries=10/10 length=10-10\n"
                                          << "Not Activated" << nok
                                          << QStringList{"actionActivateCard", "actionLockCard"};
        const QString ok = ":/Velmoro/Images/Ok_16.png";
        // Expected in each status 4 row below, whatever the tries of the other PINs.
        const QStringList always4 = {"actionLockCard", "actionChangeAdminPin"};
        QTest::newRow("4, every PIN with tries left")
            << "ZorEidCard" << 4 << pins << "Activated" << ok
            << QStringList{"actionChangePin", "actionChangeIdentPin", "actionChangeSignPin", "actionChangePuk"} + always4;
        QString blocked = pins;
        // The search text has to match the line in pins to the letter. A replace that finds
        // nothing changes nothing, and the row would then run with an unblocked PIN.
        blocked.replace("pin 02 value=123456 tries=6/6", "pin 02 value=123456 tries=0/6");
        QTest::newRow("4, identification PIN blocked, PUK there")
            << "ZorEidCard" << 4 << blocked << "Activated" << ok
            << QStringList{"actionUnlockIdentPin", "actionChangeSignPin", "actionChangePuk"} + always4;
        QString noPuk = blocked;
        noPuk.remove("pin 05 value=1234567890 tries=10/10 length=10-10\n");
        // Without a PUK the blocked PIN has no unlock action, and actionChangePuk goes too.
        // Compare the row before, where both are enabled.
        QTest::newRow("4, identification PIN blocked, no PUK")
            << "ZorEidCard" << 4 << noPuk << "Activated" << ok << QStringList{"actionChangeSignPin"} + always4;
        QString signAndPukBlocked = pins;
        // Each search text occurs once in pins: 3/3 belongs to PIN 01 and 10/10 to PIN 05. With
        // the PUK at 0 tries actionChangePuk is gone, yet actionUnlockSignPin is still expected.
        signAndPukBlocked.replace("tries=3/3", "tries=0/3").replace("tries=10/10", "tries=0/10");
        QTest::newRow("4, signature PIN and PUK blocked")
            << "ZorEidCard" << 4 << signAndPukBlocked << "Activated" << ok
            << QStringList{"actionChangePin", "actionChangeIdentPin", "actionUnlockSignPin"} + always4;
        QTest::newRow("5") << "ZorEidCard" << 5 << pins << "Locked" << ":/Velmoro/Images/Lock_16.png"
                           << QStringList{"actionUnlockCard"};
    }

    void statuses()
    {
        QFETCH(QString, type);
        QFETCH(int, status);
        QFETCH(QString, pins);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        QFETCH(QStringList, enabled);
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const CardInReader inserted(*_rig, *_window, 0, Describe(Type(type.toStdString()), status, pins.toStdString()));
        const std::shared_ptr<Card> card = inserted.Card();
        QVERIFY(card);
        // The same status as the card's, so the refresh sees no change.
        VelmoroProbe::CardStatus(*_window) = status;
        // Starting with everything enabled means the refresh has to disable what does not belong
        // to the status; an action it forgot would show up in the comparison below.
        for (QAction* action : ui.menuCard->actions())
            action->setEnabled(true);
        // Several rows in a run share the same icon, so one left over from the row before could
        // pass for a fresh one.
        ui.lCardStatusIcon->clear();

        const Thrown thrown = LoadPinsAndRefresh(*_window, card);
        QVERIFY2(thrown.code == 0, qPrintable(thrown.message));
        QCOMPARE(ui.lCardStatusIconText->text(), text);
        QVERIFY(SameImage(ui.lCardStatusIcon->pixmap(), icon));
        QCOMPARE(EnabledCardActions(*_window), Sorted(enabled + QStringList{"actionInitializeCard"}));
        QCOMPARE(VelmoroProbe::CardStatus(*_window).load(), status);
    }

    // Status 4 goes by the tries of the cached PIN objects, and shows them.
    void activatedCardUsesTheCachedTries()
    {
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const CardInReader inserted(
            *_rig, *_window, 0, Describe(Type("ZorEidCard"), 4,
                        "pin 02 value=123456 tries=6/6 length=6-8\npin 05 value=1234567890 tries=10/10 length=10-10\n"));
        const std::shared_ptr<Card> card = inserted.Card();
        QVERIFY(card);
        VelmoroProbe::CardStatus(*_window) = 4;
        // The first pass reads the PINs from the card, which fills the cache and sets the presence
        // flags that the second pass relies on.
        QCOMPARE(LoadPinsAndRefresh(*_window, card).code, 0);
        QCOMPARE(ui.sbAuthPinRemTries->value(), 6);
        QVERIFY(ui.actionChangeIdentPin->isEnabled());

        // Changes the cached object alone; the card itself still has 6 tries. A refresh that went
        // back to the card would show 6 below, not 0.
        card->Get<Zor::Middleware::Terminal::Pin>("02", Zor::Middleware::Terminal::ReadBehaviour::Cache)
            ->RemainingTries = 0;
        // A wrong number on purpose: it has to turn back into the cached 10. As the second pass
        // skips LoadPin, only the refresh can have written it.
        ui.sbPukRemTries->setValue(42);
        QCOMPARE(LoadPinsAndRefresh(*_window, card, false).code, 0);
        QCOMPARE(ui.sbAuthPinRemTries->value(), 0);
        QCOMPARE(ui.sbPukRemTries->value(), 10);
        QVERIFY(!ui.actionChangeIdentPin->isEnabled());
        QVERIFY(!ui.actionChangePin->isEnabled());
        QVERIFY(ui.actionUnlockIdentPin->isEnabled());
    }

    // A status above 5 is refused after every action was disabled and the
    // initialisation enabled; the status line keeps what it showed.
    void statusAboveFiveIsRefused()
    {
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        const CardInReader inserted(*_rig, *_window, 0,
                                    Describe(Type("ZorEidCard"), 6, "pin 02 value=123456 tries=6/6 length=6-8\n"));
        const std::shared_ptr<Card> card = inserted.Card();
        QVERIFY(card);
        for (QAction* action : ui.menuCard->actions())
            action->setEnabled(true);
        // Text and icon are set to known values, so that any write to the status line before the
        // refusal would be noticed.
        ui.lCardStatusIconText->setText("earlier");
        ui.lCardStatusIcon->setPixmap(QPixmap(":/Velmoro/Images/Ok_16.png"));
        VelmoroProbe::CardStatus(*_window) = 6;
        const Thrown thrown = LoadPinsAndRefresh(*_window, card);
        // The code comes from RefreshStatus itself, since a failure around it would have given 1.
        QCOMPARE(thrown.code, -1);
        QCOMPARE(thrown.message, QString());
        QCOMPARE(EnabledCardActions(*_window), QStringList{"actionInitializeCard"});
        QCOMPARE(ui.lCardStatusIconText->text(), QString("earlier"));
        QVERIFY(SameImage(ui.lCardStatusIcon->pixmap(), ":/Velmoro/Images/Ok_16.png"));
    }

    // The rows amount to this rule. With data loaded, the actions run when the card is read and
    // its status differs from the previous one: 3 to 4 gives one call, 4 to 4 none. While loading,
    // they run when the previous status is not 0, whether or not the card is read or the status
    // changes.
    void cardActionRule_data()
    {
        QTest::addColumn<bool>("loaded");   // _isDataLoaded
        QTest::addColumn<int>("previous");  // the status before the refresh
        QTest::addColumn<bool>("checkCard");
        QTest::addColumn<bool>("answer");   // of the service's actions
        QTest::addColumn<int>("calls");
        // The card is in status 4.
        QTest::newRow("loaded, status unchanged") << true << 4 << true << false << 0;
        QTest::newRow("loaded, status changed") << true << 3 << true << false << 1;
        QTest::newRow("loading, earlier status") << false << 2 << true << false << 1;
        QTest::newRow("loading, no earlier status") << false << 0 << true << false << 0;
        QTest::newRow("not read, loaded") << true << 3 << false << false << 0;
        QTest::newRow("not read, loading, earlier status") << false << 4 << false << false << 1;
        QTest::newRow("not read, loading, no earlier status") << false << 0 << false << false << 0;
        // In these two rows the service keeps answering true, and still one call is expected: a
        // refresh does not repeat the actions.
        QTest::newRow("actions that keep coming, loaded") << true << 3 << true << true << 1;
        QTest::newRow("actions that keep coming, loading") << false << 2 << true << true << 1;
    }

    void cardActionRule()
    {
        QFETCH(bool, loaded);
        QFETCH(int, previous);
        QFETCH(bool, checkCard);
        QFETCH(bool, answer);
        QFETCH(int, calls);
        // The first row puts the card in and later rows reuse it. It stays in reader 0 until
        // cleanupTestCase, so a test added after this one cannot count on that reader being empty.
        if (!_actionCard) {
            _actionCard = std::make_unique<CardInReader>(
                *_rig, *_window, 0, Describe(Type("ZorEidCard"), 4, "pin 02 value=123456 tries=6/6 length=6-8\n"));
        }
        QVERIFY(_actionCard->Card());
        VelmoroProbe::IsDataLoaded(*_window) = loaded;
        VelmoroProbe::CardStatus(*_window) = previous;
        _window->answer = answer;

        const Thrown thrown = LoadPinsAndRefresh(*_window, _actionCard->Card(), true, checkCard);
        QVERIFY2(thrown.code == 0, qPrintable(thrown.message));
        const std::vector<HookedVelmoro::Call> made = _window->Calls();
        // Has to be checked on its own, because the loop below checks nothing when no call was
        // made.
        QCOMPARE(int(made.size()), calls);
        for (const HookedVelmoro::Call& call : made) {
            QCOMPARE(call.cardName, QString("ZorEidCard"));
            QCOMPARE(call.cardNumber, QString(TestCardNumber));
            // On the thread of the refresh.
            QVERIFY(call.thread != QThread::currentThread());
        }
        // Without reading the card the refresh leaves the stored status as it was: a previous 3
        // stays 3, while a read turns it into the card's 4.
        QCOMPARE(VelmoroProbe::CardStatus(*_window).load(), checkCard ? 4 : previous);
        QVERIFY(VelmoroProbe::Form(*_window).actionInitializeCard->isEnabled());
    }

    void toolbar()
    {
        const Ui::VelmoroClass& ui = VelmoroProbe::Form(*_window);
        // Listed in menu order, because the buttons are compared with this list position by
        // position.
        const QStringList visible = {"actionInitializeCard", "actionPersonalizeCard", "actionActivateCard",
                                     "actionChangeSignPin", "actionUnlockCard"};
        // Separators stay visible, so their absence from the toolbar shows that they are skipped
        // as separators and not as hidden actions.
        for (QAction* action : ui.menuCard->actions())
            action->setVisible(visible.contains(action->objectName()) || action->isSeparator());
        QFont bold = ui.actionActivateCard->font();
        bold.setWeight(QFont::Bold);
        ui.actionActivateCard->setFont(bold);

        // Looks at the layout afresh on each call. An item that is not a tool button gives a null
        // pointer, which actionNames turns into a text that fails the comparison instead of
        // crashing.
        const auto buttons = [&] {
            QList<QToolButton*> found;
            QLayout* layout = ui.frameCardToolbar->layout();
            for (int i = 0; i < layout->count(); ++i)
                found << qobject_cast<QToolButton*>(layout->itemAt(i)->widget());
            return found;
        };
        const auto actionNames = [&] {
            QStringList names;
            for (QToolButton* button : buttons()) {
                if (button == nullptr || button->defaultAction() == nullptr)
                    names << "not a tool button of an action";
                else
                    names << button->defaultAction()->objectName();
            }
            return names;
        };

        // The window lives on this thread, so the slot runs at once and the toolbar is complete
        // when the call returns.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "PopulateToolbar"));
        // In menu order, separators and hidden actions left out.
        QCOMPARE(actionNames(), visible);
        // The buttons can be used without a null check here, because the comparison above has
        // already returned from the test if one of them was not a tool button.
        for (QToolButton* button : buttons()) {
            QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QVERIFY(button->autoRaise());
            QCOMPARE(button->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
            QCOMPARE(button->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
            QCOMPARE(button->text(), button->defaultAction()->text());
        }
        // The bold weight set above is taken off the action itself, not just off its button.
        QCOMPARE(ui.actionActivateCard->font().weight(), QFont::Normal);

        // Built from scratch each time: the earlier buttons are gone.
        QList<QPointer<QToolButton>> earlier;
        // A QPointer turns null when its object is deleted. The check follows the second call
        // directly, with no event loop between, so the old buttons have to be deleted within
        // PopulateToolbar.
        for (QToolButton* button : buttons())
            earlier << button;
        ui.actionPersonalizeCard->setVisible(false);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "PopulateToolbar"));
        for (const QPointer<QToolButton>& button : earlier)
            QVERIFY(button.isNull());
        QCOMPARE(actionNames(), (QStringList{"actionInitializeCard", "actionActivateCard", "actionChangeSignPin",
                                             "actionUnlockCard"}));

        // Hides the separators as well. The layout then has to be quite empty, with no spacer or
        // old button left in it.
        for (QAction* action : ui.menuCard->actions())
            action->setVisible(false);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "PopulateToolbar"));
        QCOMPARE(ui.frameCardToolbar->layout()->count(), 0);
    }

private:
    // Declared in the order of creation, so that destruction runs card, window, rig, as in
    // cleanupTestCase.
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<Untracked<HookedVelmoro>> _window;
    // The card of the card-action rule's rows, put in once.
    std::unique_ptr<CardInReader> _actionCard;
};

QTEST_MAIN(CardStatusTest)

#include "CardStatusTest.moc"
