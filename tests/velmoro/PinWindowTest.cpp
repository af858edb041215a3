// The window's PIN, PUK, card unlock and lock operations on a card it has
// loaded, over the private pcscd with the simulated card and management
// service: what each announces, that each ends with one TaskFinished and the
// window idle, the status refreshed after what the dialog did, the lock task
// blocking the PINs marked for it and reporting only once the card is
// locked, its status shown and its transaction ended, and nothing sent when
// the lock is declined.

#include "PinTestSupport.h"

#include "DemoLikeCard.h"
#include "WindowProbe.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <future>

#include "Desktop.h"
#include "Velmoro.h"
#include "VelmoroProbe.h"

using namespace Zor::Middleware::Terminal;

namespace {

// A message box that was shown (shown is 1 then): its kind, title and text.
struct Box
{
    int shown = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

// Answers the next message box that opens within the bound: records it and presses OK.
std::unique_ptr<ModalHandler> AnswerBoxes(Box& box, int boundMs = 15000)
{
    return WhenModal<QMessageBox>(
        [&box](QMessageBox* shown) {
            ++box.shown;
            box.icon = shown->icon();
            box.title = shown->windowTitle();
            box.text = shown->text();
            shown->button(QMessageBox::Ok)->click();
        },
        boundMs);
}

SimPinDescription& PinOf(SimCardDescription& description, uint8_t reference)
{
    for (SimPinDescription& pin : description.pins) {
        if (pin.reference == reference)
            return pin;
    }
    throw std::runtime_error("no such PIN in the description");
}

QString StatusText(Velmoro& window)
{
    return LabelText(window, "lCardStatusIconText");
}

QString Translated(const char* text)
{
    return QCoreApplication::translate("Velmoro", text);
}

// The card in the reader loaded by the window: its status shown, the window idle.
bool Loaded(Velmoro& window, const char* status)
{
    return WaitFor(
        [&] {
            return VelmoroProbe::CurrentCard(window) && VelmoroProbe::IsIdle(window)
                   && StatusText(window) == Translated(status);
        },
        30000);
}

bool Busy(Velmoro& window)
{
    return !window.isEnabled() && window.findChild<QBusyIndicator*>()->spinner()->isAnimating();
}

// Answers the window's questions (Confirm) as the test says, keeping what was asked.
struct AnsweringDesktop : Desktop
{
    explicit AnsweringDesktop(bool yes)
        : answer(yes)
    {
        Desktop::Replace(this);
    }
    ~AnsweringDesktop() override { Desktop::Replace(nullptr); }
    int Exec(QDialog& dialog) override
    {
        auto& box = dynamic_cast<QMessageBox&>(dialog);
        box.show();
        QCoreApplication::processEvents();
        title = box.windowTitle();
        text = box.text();
        picture = WithTitleBar(&box);
        box.button(answer ? QMessageBox::Yes : QMessageBox::No)->click();
        return box.result();
    }
    bool answer;
    QString title;
    QString text;
    QPixmap picture;
};

} // namespace

class PinWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        _service = std::make_unique<ManagementService>(*_rig);
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanupTestCase()
    {
        _service.reset();
        _rig.reset();
    }

    // The identification PIN changed from the Card menu on the loaded card:
    // a wrong current PIN first, then the right one; the card process's
    // state holds the new PIN and the PIN tab shows the tries the refresh read.
    void changeIdentificationPinFromTheMenu()
    {
        auto window = _rig->OpenWindow();
        SimCardDescription description = DemoLikeCard();
        PinOf(description, 0x02).triesLeft = 3;
        PinOf(description, 0x02).maxTries = 3;
        const auto inserted = _rig->InsertCard(0, description);
        QVERIFY(Loaded(*window, "Activated"));
        auto* tries = window->findChild<QSpinBox*>("sbAuthPinRemTries");
        QCOMPARE(tries->value(), 3);
        tries->setValue(0); // the refresh after the change writes it again
        QAction* action = window->findChild<QAction*>("actionChangeIdentPin");
        QVERIFY(action->isVisible() && action->isEnabled());

        TaskWatch tasks(*window);
        Box wrong, changed;
        QString title;
        bool busyWhileOpen = false;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            title = d->windowTitle();
            busyWhileOpen = Busy(*window);
            QTest::keyClicks(d->leCurrentPin, "111111");
            QTest::keyClicks(d->leAuthPin, "24681357");
            QTest::keyClicks(d->leAuthPinConf, "24681357");
            {
                auto box = AnswerBoxes(wrong);
                d->bOk->click();
            }
            Type(d->leCurrentPin, "123456");
            auto box = AnswerBoxes(changed);
            d->bOk->click();
        });
        action->trigger();
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }));
        QCOMPARE(title, QString("Identification PIN Change"));
        QVERIFY(busyWhileOpen);
        QCOMPARE(wrong.text, QString("<p>Change of PIN failed.</p><p>The current PIN value is not correct.\n"
                                     "Remaining 2 tries.</p>"));
        QCOMPARE(changed.text, QString("The PIN has been changed successfully."));
        QCOMPARE(tasks.started, QStringList{"Changing PIN..."});
        QVERIFY(tasks.errors.isEmpty());
        QCOMPARE(tasks.informations, QStringList{""});
        QCOMPARE(tries->value(), 3);
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));

        const SimCardDescription state = _rig->RemoveCard(inserted);
        SimCard card(state.atr, state.uid);
        SimApplet applet(card, state);
        QCOMPARE(applet.Objects().PinValue(0x02), std::optional<std::string>("24681357"));
        QCOMPARE(applet.Objects().PinTriesLeft(0x02), std::optional<uint8_t>(3));
    }

    // A blocked signature PIN unblocked with the PUK from the Card menu: the
    // PIN tab shows its tries back, the PUK's untouched, once the dialog is done.
    void unblockSignaturePinFromTheMenu()
    {
        auto window = _rig->OpenWindow();
        SimCardDescription description = DemoLikeCard();
        PinOf(description, 0x01).triesLeft = 0;
        InProcessCard card(*_rig, description);
        QVERIFY(Loaded(*window, "Activated"));
        auto* signTries = window->findChild<QSpinBox*>("sbSignPinRemTries");
        auto* pukTries = window->findChild<QSpinBox*>("sbPukRemTries");
        QCOMPARE(signTries->value(), 0);
        QAction* action = window->findChild<QAction*>("actionUnlockSignPin");
        QVERIFY(action->isVisible() && action->isEnabled());

        TaskWatch tasks(*window);
        Box unblocked;
        QString title;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            title = d->windowTitle();
            QTest::keyClicks(d->leCurrentPin, "1234567890");
            QTest::keyClicks(d->leAuthPin, "97531864");
            QTest::keyClicks(d->leAuthPinConf, "97531864");
            auto box = AnswerBoxes(unblocked);
            d->bOk->click();
        });
        action->trigger();
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }));
        QCOMPARE(title, QString("Signature PIN Unlock"));
        QCOMPARE(unblocked.text, QString("The PIN has been unlocked successfully."));
        QCOMPARE(tasks.started, QStringList{"Unlocking PIN..."});
        QVERIFY(tasks.errors.isEmpty());
        QCOMPARE(signTries->value(), 6);
        QCOMPARE(pukTries->value(), 10);
        QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>("97531864"));
        QCOMPARE(card.Objects().PinTriesLeft(0x01), std::optional<uint8_t>(6));
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));
    }

    // What each operation announces and the dialog it opens; cancelled, it
    // ends with one silent TaskFinished and an idle window, and the card free.
    void operationsAnnounceThemselves_data()
    {
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("announced");
        QTest::addColumn<QString>("title");
        QTest::newRow("identification PIN") << "ChangePin" << QStringList{"02"} << "Changing PIN..." << "Identification PIN Change";
        QTest::newRow("signature PIN") << "ChangePin" << QStringList{"01"} << "Changing PIN..." << "Signature PIN Change";
        QTest::newRow("PUK") << "ChangePin" << QStringList{"05"} << "Changing PUK..." << "PUK Change";
        QTest::newRow("unblock") << "UnlockPin" << QStringList{"02", "05"} << "Unlocking PIN..." << "Identification PIN Unlock";
        QTest::newRow("card unlock") << "UnlockCard" << QStringList{} << "Unlocking card..." << "Card Unlock";
    }

    void operationsAnnounceThemselves()
    {
        QFETCH(QString, slot);
        QFETCH(QStringList, arguments);
        QFETCH(QString, announced);
        QFETCH(QString, title);
        auto window = _rig->OpenWindow();
        InProcessCard card(*_rig, DemoLikeCard());
        QVERIFY(Loaded(*window, "Activated"));
        card.Sim().ClearLog();
        TaskWatch tasks(*window);
        QString shownTitle;
        bool busyWhileOpen = false;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            shownTitle = d->windowTitle();
            busyWhileOpen = Busy(*window);
            d->bCancel->click();
        });
        const QByteArray name = slot.toLatin1();
        bool invoked = false;
        if (arguments.isEmpty())
            invoked = QMetaObject::invokeMethod(window.get(), name.constData());
        else if (arguments.size() == 1)
            invoked = QMetaObject::invokeMethod(window.get(), name.constData(), Q_ARG(QString, arguments[0]));
        else
            invoked = QMetaObject::invokeMethod(window.get(), name.constData(), Q_ARG(QString, arguments[0]),
                                                Q_ARG(QString, arguments[1]));
        QVERIFY(invoked);
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }));
        QCOMPARE(shownTitle, title);
        QVERIFY(busyWhileOpen);
        QCOMPARE(tasks.started, QStringList{announced});
        QVERIFY(tasks.errors.isEmpty());
        QCOMPARE(tasks.informations, QStringList{""});
        // Cancelled: no refresh after it, nothing sent but what the dialog read.
        QCOMPARE(card.Commands(0x81), 0);
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));
    }

    // The card unlock from the menu of a locked card: the dialog through the
    // management service's channel, then the refresh shows "Not Activated".
    void unlockLockedCardFromTheMenu()
    {
        auto window = _rig->OpenWindow();
        SimCardDescription description = DemoLikeCard();
        description.appletStatus = 5;
        PinOf(description, 0x02).triesLeft = 0;
        InProcessCard card(*_rig, description);
        QVERIFY(Loaded(*window, "Locked"));
        QAction* action = window->findChild<QAction*>("actionUnlockCard");
        QVERIFY(action->isVisible() && action->isEnabled());
        TaskWatch tasks(*window);
        Box unlocked;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            QTest::keyClicks(d->leCurrentPin, "24681357");
            auto box = AnswerBoxes(unlocked);
            d->bOk->click();
        });
        const size_t calls = _service->Service().Calls().size();
        action->trigger();
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }));
        QCOMPARE(unlocked.text, QString("The card has been successfully unlocked."));
        QVERIFY(_service->AuthenticatedSince(calls));
        QCOMPARE(StatusText(*window), QString("Not Activated"));
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(3));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>("24681357"));
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));
    }

    void lockFromTheMenu_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    // The lock from the menu, confirmed: the management service's channel
    // and then the card's own, the PUK (the one PIN marked for the lock)
    // presented empty one time more than its tries, and the success shown
    // only once the status reads "Locked" and the transaction has ended.
    void lockFromTheMenu()
    {
        QFETCH(QString, language);
        auto window = _rig->OpenWindow();
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        InProcessCard card(*_rig, DemoLikeCard());
        QVERIFY(Loaded(*window, "Activated"));
        card.Sim().ClearLog();
        const size_t calls = _service->Service().Calls().size();
        TaskWatch tasks(*window);
        AnsweringDesktop desktop(true);
        QString statusWhenReported;
        bool freeWhenReported = false;
        Box locked;
        // The question is answered inside trigger(); the task's box comes later.
        window->findChild<QAction*>("actionLockCard")->trigger();
        auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
            locked.text = shown->text();
            statusWhenReported = StatusText(*window);
            freeWhenReported = CardIsFree(*VelmoroProbe::CurrentCard(*window));
            shown->button(QMessageBox::Ok)->click();
        }, 30000);
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }, 30000));
        QVERIFY2(box->Handled(), qPrintable(box->Failure()));
        QCOMPARE(desktop.title, Translated("Confirm Card Locking"));
        QCOMPARE(desktop.text, Translated("Are you sure you want to lock the card?"));
        QCOMPARE(tasks.started, QStringList{Translated("Locking card...")});
        QVERIFY(tasks.errors.isEmpty());
        QCOMPARE(tasks.informations, QStringList{Translated("The card has been successfully locked.")});
        QCOMPARE(locked.text, Translated("The card has been successfully locked."));
        QCOMPARE(statusWhenReported, Translated("Locked"));
        QVERIFY(freeWhenReported);
        QVERIFY(_service->AuthenticatedSince(calls));
        QCOMPARE(card.Authentication().Last().keyReference, uint8_t(0x0C));
        QCOMPARE(card.Commands(0x20, 0x05), 11);
        QCOMPARE(card.Commands(0x20, 0x01), 0);
        QCOMPARE(card.Commands(0x20, 0x02), 0);
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(5));
        QVERIFY(window->findChild<QAction*>("actionUnlockCard")->isEnabled());
        QVERIFY(SaveScreenshot(desktop.picture, language, "confirm-card-locking"));
        QVERIFY(SaveScreenshot(window.get(), language, "window-card-locked"));
    }

    // A card that does not report the locked state afterwards: "Card lock
    // failed." with the general text, and the status as it was.
    void lockThatLeavesTheCardUnlockedFails()
    {
        auto window = _rig->OpenWindow();
        SimCardDescription description = DemoLikeCard();
        description.lockOnBlock = false;
        InProcessCard card(*_rig, description);
        QVERIFY(Loaded(*window, "Activated"));
        TaskWatch tasks(*window);
        AnsweringDesktop desktop(true);
        Box failed;
        window->findChild<QAction*>("actionLockCard")->trigger();
        auto box = AnswerBoxes(failed, 30000);
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }, 30000));
        const QString text = "<p>Card lock failed.</p><p>Please try the action again.\nIf the error persist please "
                             "contact your System Administrator.</p>";
        QCOMPARE(tasks.errors, QStringList{text});
        QCOMPARE(tasks.informations, QStringList{""});
        QCOMPARE(failed.text, text);
        QCOMPARE(failed.icon, QMessageBox::Critical);
        QCOMPARE(card.Objects().PinTriesLeft(0x05), std::optional<uint8_t>(0));
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(4));
        QCOMPARE(StatusText(*window), QString("Activated"));
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));
    }

    // The lock works on the card it was started for and keeps to it: when the
    // window has selected the card of the other reader meanwhile (as its
    // reader events may make it do), the status the lock read is not shown
    // for that card, whose own load has shown its own.
    void lockOfACardNoLongerShownLeavesTheShownCardAlone()
    {
        auto window = _rig->OpenWindow();
        InProcessCard card(*_rig, DemoLikeCard());
        QVERIFY(Loaded(*window, "Activated"));
        SimCardDescription other = DemoLikeCard();
        other.appletStatus = 3;
        const auto otherCard = _rig->InsertCard(1, other);
        const auto removeOther = qScopeGuard([&] { _rig->RemoveCard(otherCard); });
        const QString otherReader = PcscdHarness::ReaderName(1);
        QAction* otherAction = ReaderAction(*window, otherReader);
        QVERIFY(otherAction != nullptr);
        QVERIFY(WaitFor([&] { return otherAction->isEnabled(); }));

        // The lock task waits at its start until the other card is shown.
        std::promise<void> go;
        const std::shared_future<void> started = go.get_future().share();
        const auto waitAtStart = connect(
            window.get(), &Velmoro::TaskStarting, this,
            [started](const QString& text) {
                if (text == Translated("Locking card..."))
                    started.wait_for(std::chrono::seconds(60));
            },
            Qt::DirectConnection);
        bool released = false;
        const auto release = [&] {
            if (released)
                return;
            released = true;
            disconnect(waitAtStart);
            go.set_value();
        };
        const auto releaseOnExit = qScopeGuard(release);
        TaskWatch tasks(*window);
        Box locked;
        {
            AnsweringDesktop desktop(true);
            window->findChild<QAction*>("actionLockCard")->trigger();
        }
        otherAction->trigger();
        QVERIFY(WaitFor(
            [&] {
                return LabelText(*window, "lReaderName") == otherReader
                       && StatusText(*window) == Translated("Not Activated") && tasks.finished == 1
                       && !VelmoroProbe::LockHeldElsewhere(*window);
            },
            30000));
        auto box = AnswerBoxes(locked, 30000);
        release();
        QVERIFY(WaitFor([&] { return tasks.finished == 2 && VelmoroProbe::IsIdle(*window); }, 30000));

        QCOMPARE(locked.text, Translated("The card has been successfully locked."));
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(5));
        QCOMPARE(LabelText(*window, "lReaderName"), otherReader);
        QCOMPARE(StatusText(*window), Translated("Not Activated"));
        QCOMPARE(VelmoroProbe::CardStatus(*window).load(), 3);
        QVERIFY(window->findChild<QAction*>("actionLockCard")->isEnabled());
        QVERIFY(!window->findChild<QAction*>("actionUnlockCard")->isEnabled());
    }

    // A PIN operation whose card opens no channel for the refresh after the
    // dialog ends at once: the GUI thread does not wait for the reader to
    // tell a card pulled out from one that refused, as nothing the window
    // does afterwards depends on which it was.
    void refreshWithoutAChannelDoesNotHoldTheWindowUp()
    {
        auto window = _rig->OpenWindow();
        InProcessCard card(*_rig, DemoLikeCard());
        QVERIFY(Loaded(*window, "Activated"));
        const auto restoreKeys = qScopeGuard(
            [this] { _rig->WriteSettings(_rig->StandardSettings() + "[CasService]\n" + _service->Section()); });
        TaskWatch tasks(*window);
        QElapsedTimer sinceClosed;
        qint64 heldMs = -1;
        const auto finished = connect(
            window.get(), &Velmoro::TaskFinished, this,
            [&](bool, QString, QString) {
                if (sinceClosed.isValid())
                    heldMs = sinceClosed.elapsed();
            },
            Qt::DirectConnection);
        Box changed;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            connect(d, &QDialog::finished, this, [&] { sinceClosed.start(); });
            QTest::keyClicks(d->leCurrentPin, "123456");
            QTest::keyClicks(d->leAuthPin, "24681357");
            QTest::keyClicks(d->leAuthPinConf, "24681357");
            auto box = WhenModal<QMessageBox>([&](QMessageBox* shown) {
                changed.text = shown->text();
                // Changed: the card's channel keys go before the refresh that follows.
                _rig->WriteSettings("[Log]\nIsEnabled = yes\nLogLevel = DEBUG\n[LogBackends]\nDEFAULT = "
                                    + _rig->LogFile() + "\n");
                shown->button(QMessageBox::Ok)->click();
            });
            d->bOk->click();
        });
        window->findChild<QAction*>("actionChangeIdentPin")->trigger();
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        QVERIFY(WaitFor([&] { return tasks.finished == 1 && VelmoroProbe::IsIdle(*window); }));
        disconnect(finished);
        QCOMPARE(changed.text, QString("The PIN has been changed successfully."));
        const std::string refused = "PIN dialog operation failed: Unable to open secure channel.";
        QVERIFY(_rig->ReadLog().find(refused) != std::string::npos);
        // Waiting for the reader's notice of a pulled card takes a second.
        QVERIFY2(heldMs >= 0 && heldMs < 1000, qPrintable(QString("held %1 ms").arg(heldMs)));
        QVERIFY(CardIsFree(*VelmoroProbe::CurrentCard(*window)));
    }

    // Declining the question sends nothing and starts no task.
    void decliningTheLockSendsNothing()
    {
        auto window = _rig->OpenWindow();
        InProcessCard card(*_rig, DemoLikeCard());
        QVERIFY(Loaded(*window, "Activated"));
        card.Sim().ClearLog();
        TaskWatch tasks(*window);
        {
            AnsweringDesktop desktop(false);
            window->findChild<QAction*>("actionLockCard")->trigger();
            QCOMPARE(desktop.title, QString("Confirm Card Locking"));
        }
        QTest::qWait(500);
        QVERIFY(tasks.started.isEmpty());
        QCOMPARE(tasks.finished, 0);
        QCOMPARE(card.Sim().CommandLog().size(), size_t(0));
        QCOMPARE(card.Objects().PinTriesLeft(0x05), std::optional<uint8_t>(10));
        QVERIFY(VelmoroProbe::IsIdle(*window));
    }

private:
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<ManagementService> _service;
};

QTEST_MAIN(PinWindowTest)
#include "PinWindowTest.moc"
