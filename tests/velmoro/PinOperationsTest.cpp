// The PIN dialog's operations on a simulated card over the private pcscd,
// with the simulated management service over HTTPS for the card unlock: what
// the card holds afterwards, the message each outcome shows and how the
// dialog closes, and the card left free (no transaction, no channel) after
// every one of them. Also the exhaustion of the PIN tries that locks a card.

#include "PinTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <functional>

#include "CardBracket.h"
#include "PinExhaustion.h"

using namespace Zor::Middleware::Terminal;

namespace {

const QString TryAgain =
    "Please try the action again.\nIf the error persist please contact your System Administrator.";

QString Paragraphs(const QString& headline, const QString& detail)
{
    return "<p>" + headline + "</p><p>" + detail + "</p>";
}

// A message box the dialog showed: its kind, title and text.
struct Box
{
    int shown = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

// Answers every message box that opens until it goes: records the last one and presses OK.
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

// How the dialog ended up after OK: still open (and enabled again), or closed with its result.
struct Ending
{
    bool open = false;
    bool enabled = false;
    int result = -1;
};

// Runs the mode; fill types the fields, then OK is pressed. A dialog left
// open is noted and cancelled.
Ending PressOk(QPinDialog& dialog, const std::function<void()>& mode, const std::function<void(QPinDialog*)>& fill,
               QString& failure)
{
    Ending ending;
    auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
        fill(d);
        if (!d->bOk->isEnabled()) {
            failure = "OK is disabled";
            d->bCancel->click();
            return;
        }
        d->bOk->click();
        ending.open = d->isVisible();
        ending.enabled = d->isEnabled();
        if (ending.open)
            d->bCancel->click();
    });
    mode();
    if (failure.isEmpty() && (!handler->Handled() || !handler->Failure().isEmpty()))
        failure = handler->Failure().isEmpty() ? "the dialog did not open" : handler->Failure();
    ending.result = ending.open ? -1 : dialog.result();
    return ending;
}

// The change of PIN 01, the PUK change, or the unblock of PIN 02 with the PUK.
void RunMode(QPinDialog& dialog, const QString& mode, const std::shared_ptr<Card>& card)
{
    if (mode == "change")
        dialog.ExecChangePin(card, "01");
    else if (mode == "PUK change")
        dialog.ExecChangePin(card, "05");
    else
        dialog.ExecUnlockPin(card, "02", "05");
}

void Fill(QLineEdit* field, QLineEdit* confirmation, const QString& text)
{
    QTest::keyClicks(field, text);
    if (confirmation != nullptr)
        QTest::keyClicks(confirmation, text);
}

} // namespace

class PinOperationsTest : public QObject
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

    // A wrong current PIN, current PUK or PUK: the tries left in the message;
    // with none left the dialog closes Accepted, otherwise it stays open.
    void wrongValueShowsTheTriesLeft_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("tries");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stays");

        const QString pin = Paragraphs("Change of PIN failed.", "The current PIN value is not correct.\nRemaining %1 tries.");
        const QString puk = Paragraphs("Change of PUK failed.", "The current PUK value is not correct.\nRemaining %1 tries.");
        const QString unblock = Paragraphs("PIN unlock failed.", "The PUK value is not correct.\nRemaining %1 tries.");
        for (const auto& [mode, text] : {std::pair{QString("change"), pin}, std::pair{QString("PUK change"), puk},
                                         std::pair{QString("unblock"), unblock}}) {
            QTest::addRow("%s, 2 left", qPrintable(mode)) << mode << "3/3" << text.arg(2) << true;
            QTest::addRow("%s, none left", qPrintable(mode)) << mode << "1/3" << text.arg(0) << false;
            QTest::addRow("%s, 0A left", qPrintable(mode)) << mode << "11/15" << text.arg(10) << true;
        }
    }

    void wrongValueShowsTheTriesLeft()
    {
        QFETCH(QString, mode);
        QFETCH(QString, tries);
        QFETCH(QString, text);
        QFETCH(bool, stays);
        const std::string t = tries.toStdString();
        InProcessCard card(*_rig, EidCard("pin 01 value=654321 tries=" + t + " length=6-8\n"
                                         "pin 02 value=123456 tries=0/3 length=6-8\n"
                                         "pin 05 value=1234567890 tries=" + t + " length=10-10\n"));
        QPinDialog dialog;
        Box box;
        auto boxes = AnswerBoxes(box);
        QString failure;
        const Ending ending = PressOk(
            dialog,
            [&] { RunMode(dialog, mode, card.Card()); },
            [&](QPinDialog* d) {
                const bool puk = mode != "change";
                Fill(d->leCurrentPin, nullptr, puk ? "0987654321" : "111111");
                Fill(d->leAuthPin, d->leAuthPinConf, mode == "PUK change" ? "1111122222" : "24681357");
            },
            failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, QString("Error"));
        QCOMPARE(box.text, text);
        QCOMPARE(ending.open, stays);
        if (stays)
            QVERIFY(ending.enabled);
        else
            QCOMPARE(ending.result, int(QDialog::Accepted));
        // Nothing changed on the card but the tries.
        QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>("654321"));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>("123456"));
        QCOMPARE(card.Objects().PinValue(0x05), std::optional<std::string>("1234567890"));
        QVERIFY(card.IsFree());
    }

    // Each operation that succeeds: its text in an information box, the card
    // holding the new value with full tries, and the dialog Accepted.
    void successShowsItsTextAndTheCardHoldsTheValue_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("reference");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("change") << "change" << 0x01 << "24681357" << "The PIN has been changed successfully.";
        QTest::newRow("PUK change") << "PUK change" << 0x05 << "1111122222" << "The PUK has been changed successfully.";
        QTest::newRow("unblock") << "unblock" << 0x02 << "13572468" << "The PIN has been unlocked successfully.";
    }

    void successShowsItsTextAndTheCardHoldsTheValue()
    {
        QFETCH(QString, mode);
        QFETCH(int, reference);
        QFETCH(QString, value);
        QFETCH(QString, text);
        InProcessCard card(*_rig, EidCard("pin 01 value=654321 tries=2/3 length=6-8\n"
                                         "pin 02 value=123456 tries=0/3 length=6-8 reset=pin:05\n"
                                         "pin 05 value=1234567890 tries=2/3 length=10-10\n"));
        QPinDialog dialog;
        Box box;
        auto boxes = AnswerBoxes(box);
        QString failure;
        const Ending ending = PressOk(
            dialog,
            [&] { RunMode(dialog, mode, card.Card()); },
            [&](QPinDialog* d) {
                Fill(d->leCurrentPin, nullptr, mode == "change" ? "654321" : "1234567890");
                Fill(d->leAuthPin, d->leAuthPinConf, value);
            },
            failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QString("Information"));
        QCOMPARE(box.text, text);
        QVERIFY(!ending.open);
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(card.Objects().PinValue(static_cast<uint8_t>(reference)), std::optional<std::string>(value.toStdString()));
        QCOMPARE(card.Objects().PinTriesLeft(static_cast<uint8_t>(reference)), std::optional<uint8_t>(3));
        QVERIFY(card.IsFree());
    }

    // The activation: PIN 02 from the initial PIN to the new one and verified
    // with it, 01 and 05 reset with their rows' values or, when hidden, with
    // blanks of their maximum length; a card without 01 is activated too.
    void activationSetsEveryPin_data()
    {
        QTest::addColumn<bool>("signRow");
        QTest::addColumn<bool>("pukRow");
        QTest::addColumn<bool>("hasSignPin");
        QTest::newRow("every row") << true << true << true;
        QTest::newRow("rows hidden") << false << false << true;
        QTest::newRow("no signature PIN") << false << true << false;
    }

    void activationSetsEveryPin()
    {
        QFETCH(bool, signRow);
        QFETCH(bool, pukRow);
        QFETCH(bool, hasSignPin);
        InProcessCard card(*_rig, EidCard(std::string("applet-status 3\n")
                                         + "pin 02 value=111111 tries=3/3 length=6-8 a5=010202\n"
                                         + (hasSignPin ? "pin 01 value=222222 tries=3/3 length=6-8\n" : "")
                                         + "pin 05 value=3333333333 tries=3/3 length=10-10\n"));
        QPinDialog dialog;
        Box box;
        auto boxes = AnswerBoxes(box, 3000);
        QString failure;
        const Ending ending = PressOk(
            dialog, [&] { dialog.ExecActivateCard(card.Card(), true, signRow, pukRow, ""); },
            [&](QPinDialog* d) {
                Fill(d->leCurrentPin, nullptr, "111111");
                Fill(d->leAuthPin, d->leAuthPinConf, "24681357");
                if (signRow)
                    Fill(d->leSignPin, d->leSignPinConf, "13572468");
                if (pukRow)
                    Fill(d->lePuk, d->lePukConf, "9876543210");
                card.Sim().ClearLog();
            },
            failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(box.shown, 0); // the window reports the activation
        QCOMPARE(ending.result, int(QDialog::Accepted));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>("24681357"));
        QCOMPARE(card.Commands(0x24, 0x02), 1);
        QCOMPARE(card.Commands(0x20, 0x02), 2); // the initial PIN, then the new one
        QCOMPARE(card.Objects().PinTriesLeft(0x02), std::optional<uint8_t>(3));
        if (hasSignPin)
            QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>(signRow ? "13572468" : "        "));
        QCOMPARE(card.Objects().PinValue(0x05), std::optional<std::string>(pukRow ? "9876543210" : "          "));
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(4));
        QVERIFY(card.IsFree());
    }

    // A wrong initial PIN: with tries left the message with the count and the
    // dialog open for another try. With the last try used up the lock
    // message, then every PIN object marked for the lock (A5/03 = 2) gets one
    // wrong presentation more than its tries, the others none, and the dialog
    // closes Rejected; the simulated card then reports the locked state.
    void wrongInitialPin_data()
    {
        QTest::addColumn<QString>("tries");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("stays");
        QTest::addColumn<int>("identPresentations");
        QTest::addColumn<int>("pukPresentations");
        QTest::addColumn<int>("status");
        QTest::newRow("a try left after it")
            << "2/3" << Paragraphs("Card activation failed.", "The initial PIN value is not correct.\nRemaining 1 tries.")
            << true << 1 << 0 << 3;
        QTest::newRow("the last try")
            << "1/3"
            << Paragraphs("Card activation failed.", "The initial PIN value is not correct.\nYou have reached maximum "
                                                     "tries limit. The card will be locked.")
            << false << 2 << 4 << 5;
    }

    void wrongInitialPin()
    {
        QFETCH(QString, tries);
        QFETCH(QString, text);
        QFETCH(bool, stays);
        QFETCH(int, identPresentations);
        QFETCH(int, pukPresentations);
        QFETCH(int, status);
        InProcessCard card(*_rig, EidCard("applet-status 3 lock-on-block=yes\n"
                                         "pin 01 value=222222 tries=3/3 length=6-8 a5=010201\n"
                                         "pin 02 value=111111 tries=" + tries.toStdString() + " length=6-8 a5=010202\n"
                                         "pin 05 value=3333333333 tries=3/3 length=10-10 a5=010202\n"));
        QPinDialog dialog;
        Box box;
        auto boxes = AnswerBoxes(box);
        QString failure;
        const Ending ending = PressOk(
            dialog, [&] { dialog.ExecActivateCard(card.Card(), true, true, true, ""); },
            [&](QPinDialog* d) {
                Fill(d->leCurrentPin, nullptr, "999999");
                Fill(d->leAuthPin, d->leAuthPinConf, "24681357");
                Fill(d->leSignPin, d->leSignPinConf, "13572468");
                Fill(d->lePuk, d->lePukConf, "9876543210");
                card.Sim().ClearLog();
            },
            failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(box.shown, 1);
        QCOMPARE(box.text, text);
        QCOMPARE(ending.open, stays);
        if (stays)
            QVERIFY(ending.enabled);
        else
            QCOMPARE(ending.result, int(QDialog::Rejected));
        QCOMPARE(card.Commands(0x20, 0x01), 0);
        QCOMPARE(card.Commands(0x20, 0x02), identPresentations);
        QCOMPARE(card.Commands(0x20, 0x05), pukPresentations);
        QCOMPARE(card.Commands(0x24), 0);
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>("111111"));
        QCOMPARE(card.Objects().PinTriesLeft(0x01), std::optional<uint8_t>(3));
        QCOMPARE(card.Objects().PinTriesLeft(0x05), std::optional<uint8_t>(stays ? 3 : 0));
        QCOMPARE(int(card.Objects().AppletStatus()), status);
        QVERIFY(card.IsFree());
    }

    // A failure after PIN 02 left the initial PIN and PIN 01 got its value:
    // those rows show that the card holds their PINs and take no more input
    // (a value typed into them goes nowhere), the dialog says what is left,
    // and OK goes on from the PUK, presenting the new identification PIN
    // again and never the initial one. The card holds what the dialog says.
    void retryAfterALaterFailureKeepsTheWrittenPins_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void retryAfterALaterFailureKeepsTheWrittenPins()
    {
        QFETCH(QString, language);
        const TestLanguage installed(language);
        QVERIFY(installed.IsInstalled(language));
        // The PUK's reset needs PIN 03 verified, which the test grants between the tries.
        InProcessCard card(*_rig, EidCard("applet-status 3\n"
                                         "pin 01 value=222222 tries=3/3 length=6-8\n"
                                         "pin 02 value=111111 tries=3/3 length=6-8\n"
                                         "pin 03 value=4444444444 tries=3/3 length=10-10\n"
                                         "pin 05 value=3333333333 tries=3/3 length=10-10 reset=pin:03\n"));
        QPinDialog dialog;
        Box first, second;
        auto firstBox = AnswerBoxes(first);
        bool openAfterFirst = false, okAfterFirst = false, lockedAfterFirst = false, pukEditable = false;
        bool typedNowhere = false;
        QString progress, expectedProgress;
        auto handler = WhenModal<QPinDialog>([&](QPinDialog* d) {
            Fill(d->leCurrentPin, nullptr, "111111");
            Fill(d->leAuthPin, d->leAuthPinConf, "24681357");
            Fill(d->leSignPin, d->leSignPinConf, "13572468");
            Fill(d->lePuk, d->lePukConf, "9876543210");
            d->bOk->click();
            openAfterFirst = d->isVisible() && d->isEnabled();
            okAfterFirst = d->bOk->isEnabled();
            lockedAfterFirst = true;
            for (QLineEdit* field : {d->leCurrentPin, d->leAuthPin, d->leAuthPinConf, d->leSignPin, d->leSignPinConf})
                lockedAfterFirst = lockedAfterFirst && !field->isEnabled() && field->text().isEmpty()
                                   && !field->placeholderText().isEmpty();
            lockedAfterFirst = lockedAfterFirst && ShowsOk(d->lAuthPinStatus) && ShowsOk(d->lSignPinStatus);
            pukEditable = d->lePuk->isEnabled() && d->lePuk->text() == "9876543210";
            if (auto* label = d->findChild<QLabel*>("lActivationProgress"))
                progress = label->text();
            expectedProgress = QCoreApplication::translate("QPinDialog", "Set on the card: %1.")
                                   .arg(d->lAuthPin->text() + ", " + d->lSignPin->text())
                               + "\n"
                               + QCoreApplication::translate("QPinDialog", "Left to do: %1. Press Ok to go on.")
                                     .arg(d->lPuk->text() + ", "
                                          + QCoreApplication::translate("QPinDialog", "card activation"));
            QCoreApplication::processEvents();
            SaveScreenshot(WithTitleBar(d), language, "pin-dialog-activation-resumed");
            // Other values typed into the rows the card has: none goes in.
            Type(d->leAuthPin, "11223344");
            Type(d->leAuthPinConf, "11223344");
            Type(d->leSignPin, "55667788");
            Type(d->leSignPinConf, "55667788");
            typedNowhere = d->leAuthPin->text().isEmpty() && d->leSignPin->text().isEmpty();
            SimSetPinVerified(card.Sim(), 0x03, true);
            firstBox.reset();
            card.Sim().ClearLog();
            auto secondBox = AnswerBoxes(second, 3000);
            d->bOk->click();
        });
        dialog.ExecActivateCard(card.Card(), true, true, true, "");
        QVERIFY2(handler->Handled() && handler->Failure().isEmpty(), qPrintable(handler->Failure()));
        if (language == "en")
            QCOMPARE(first.text, Paragraphs("Card activation failed.", TryAgain));
        QVERIFY(openAfterFirst);
        QVERIFY(okAfterFirst);
        QVERIFY(lockedAfterFirst);
        QVERIFY(pukEditable);
        QCOMPARE(progress, expectedProgress);
        if (language == "en")
            QCOMPARE(progress, QString("Set on the card: Identification PIN, Signature PIN.\n"
                                       "Left to do: PUK, card activation. Press Ok to go on."));
        QVERIFY(typedNowhere);
        QCOMPARE(second.shown, 0);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The second OK: the new PIN presented again, the signature PIN left alone, the PUK reset.
        QCOMPARE(card.Commands(0x24), 0);
        QCOMPARE(card.Commands(0x20, 0x02), 1);
        QCOMPARE(card.Commands(0x2C, 0x01), 0);
        QCOMPARE(card.Commands(0x2C, 0x05), 1);
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>("24681357"));
        QCOMPARE(card.Objects().PinTriesLeft(0x02), std::optional<uint8_t>(3));
        QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>("13572468"));
        QCOMPARE(card.Objects().PinValue(0x05), std::optional<std::string>("9876543210"));
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(4));
        QVERIFY(card.IsFree());
    }

    // The card unlock through the management service's channel: status 3 and
    // the new identification PIN written; a card that refuses the status,
    // or takes the write and still reads 5 afterwards, keeps the dialog open
    // with the general text.
    void cardUnlock_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("pinAfter");
        QTest::newRow("locked card") << "applet-status 5 write=always" << true << "24681357";
        QTest::newRow("status refused") << "applet-status 5 write=never" << false << "111111";
        QTest::newRow("status kept") << "applet-status 5 write=always ignore-writes=yes" << false << "24681357";
    }

    void cardUnlock()
    {
        QFETCH(QString, status);
        QFETCH(bool, succeeds);
        QFETCH(QString, pinAfter);
        InProcessCard card(*_rig, EidCard(status.toStdString() + "\npin 02 value=111111 tries=0/3 length=6-8\n"));
        const size_t callsBefore = _service->Service().Calls().size();
        QPinDialog dialog;
        Box box;
        auto boxes = AnswerBoxes(box);
        QString failure;
        const Ending ending = PressOk(
            dialog, [&] { dialog.ExecUnlockCard(card.Card()); },
            [&](QPinDialog* d) { Fill(d->leCurrentPin, nullptr, "24681357"); }, failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(card.Authentication().Last().keyReference, uint8_t(0x0A));
        QVERIFY(_service->AuthenticatedSince(callsBefore));
        if (succeeds) {
            QCOMPARE(box.text, QString("The card has been successfully unlocked."));
            QCOMPARE(box.icon, QMessageBox::Information);
            QCOMPARE(ending.result, int(QDialog::Accepted));
            QCOMPARE(card.Objects().AppletStatus(), uint8_t(3));
        } else {
            QCOMPARE(box.text, Paragraphs("Card unlock failed.", TryAgain));
            QVERIFY(ending.open);
            QVERIFY(ending.enabled);
            QCOMPARE(card.Objects().AppletStatus(), uint8_t(5));
        }
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>(pinAfter.toStdString()));
        QVERIFY(card.IsFree());
    }

    // The exhaustion alone: r + 1 presentations of an empty PIN for every
    // object marked for the lock, nothing for the others or a missing one,
    // the objects one after the other in the order 01, 02, 03, 05.
    void exhaustionBlocksTheMarkedPins_data()
    {
        QTest::addColumn<QString>("pins");
        QTest::addColumn<QList<int>>("presentations"); // of 01, 02, 03, 05
        QTest::addColumn<QList<int>>("triesAfter");    // -1: no such PIN
        QTest::newRow("3 left, not marked, none left, no 03")
            << "pin 01 value=111111 tries=3/3 length=6-8 a5=010202\n"
               "pin 02 value=222222 tries=3/3 length=6-8 a5=010201\n"
               "pin 05 value=3333333333 tries=0/3 length=10-10 a5=010202\n"
            << QList<int>{4, 0, 0, 1} << QList<int>{0, 3, -1, 0};
        QTest::newRow("every PIN marked")
            << "pin 01 value=111111 tries=1/3 length=6-8 a5=010202\n"
               "pin 02 value=222222 tries=2/3 length=6-8 a5=010202\n"
               "pin 03 value=4444444444 tries=10/10 length=10-12 a5=010202\n"
               "pin 05 value=3333333333 tries=5/5 length=10-10 a5=010202\n"
            << QList<int>{2, 3, 11, 6} << QList<int>{0, 0, 0, 0};
    }

    void exhaustionBlocksTheMarkedPins()
    {
        QFETCH(QString, pins);
        QFETCH(QList<int>, presentations);
        QFETCH(QList<int>, triesAfter);
        InProcessCard card(*_rig, EidCard(pins.toStdString()));
        {
            CardBracket bracket(card.Card());
            bracket.Open(SecureChannelType::Local);
            card.Sim().ClearLog();
            ExhaustPinTries(*card.Card());
        }
        const uint8_t references[] = {0x01, 0x02, 0x03, 0x05};
        QList<int> expectedOrder;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(card.Commands(0x20, references[i]), presentations[i]);
            const auto tries = card.Objects().PinTriesLeft(references[i]);
            QCOMPARE(tries ? int(*tries) : -1, triesAfter[i]);
            for (int n = 0; n < presentations[i]; ++n)
                expectedOrder << references[i];
        }
        // The references of the VERIFY commands in the order the card received them.
        QList<int> order;
        for (const SimBytes& command : card.Sim().CommandLog()) {
            if (command.size() >= 4 && command[1] == 0x20)
                order << command[3];
        }
        QCOMPARE(order, expectedOrder);
        QVERIFY(card.IsFree());
    }

private:
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<ManagementService> _service;
};

QTEST_MAIN(PinOperationsTest)
#include "PinOperationsTest.moc"
