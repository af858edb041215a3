// The PIN dialog's modes and its live validation, on a simulated card over
// the private pcscd: the rules shown for each field and their outcomes, the
// re-validation of the other rows when the current value changes, OK's state,
// the focus selecting a field's text, a failing read of a PIN object during
// typing, and pictures of every mode in English and Croatian.

#include "PinTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <functional>

#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// One row per PIN object: identifier, value, tries, and smallest and largest length. Tests type
// these values and lean on these limits: 01 and 02 give a separate least and most rule (6-8),
// while 03 and 05 start at 10 and so show the exact rule. Changing a value or a limit here changes
// what many tests below expect.
const std::string StandardPins = "pin 01 value=654321 tries=3/3 length=6-8\n"
                                 "pin 02 value=123456 tries=3/3 length=6-8\n"
                                 "pin 03 value=1234567890 tries=3/3 length=10-12\n"
                                 "pin 05 value=1234567890 tries=3/3 length=10-10 a5=010202\n";

// What a test saw of the dialog while it was open.
struct Seen
{
    // The tests fill this struct by position, as in {Rules(d), ShowsOk(...), isEnabled(), title,
    // more}, so the order of the members must stay. The two flags sit side by side and would swap
    // without a compile error.
    QStringList rules;
    // False is also the expected result in several tests, so a default left untouched could pass
    // for a finding. That is why the string returned by Drive is checked before any member is
    // compared.
    bool fieldOk = false;
    bool okEnabled = false;
    QString title;
    QString more; // anything else a test records
};

// Runs one mode with act driving the open dialog from a timer; act ends by
// closing it. Returns the handler's complaint, empty when all went as planned.
QString Drive(const std::function<void()>& mode, const std::function<void(QPinDialog*)>& act)
{
    // Set up before mode() runs, because mode() does not return until the dialog is closed. Set up
    // afterwards, nothing would drive the dialog and the test would hang in it.
    auto handler = WhenModal<QPinDialog>(act);
    mode();
    // The prefix keeps the result non-empty even if Failure() has no text, so a dialog that never
    // came cannot be taken for success.
    if (!handler->Handled())
        return "not handled: " + handler->Failure();
    // The dialog was handled, but driving it may still have left a complaint, which goes to the
    // caller unchanged.
    return handler->Failure();
}

} // namespace

// Most tests take the same path: build a card on the shared rig, build a dialog, and let Drive
// open a mode while a lambda types, notes what it sees in locals and closes the dialog. The checks
// come after Drive returns, because QVERIFY and QCOMPARE leave the enclosing function on failure;
// inside the lambda they would leave just the lambda, with the dialog still open and the test
// running on.
class PinDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test, so the rig is there for every card built on
    // it.
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        // Closing a dialog here often closes the last window. By default Qt then asks the
        // application to quit, which could end the event loop that a later dialog needs.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // The cards are locals of the tests, so none is left that refers to the rig when it goes.
    void cleanupTestCase() { _rig.reset(); }

    // Typed into the PUK row of an unblock (with the limits of the PIN object
    // under test): the length and coding rules.
    void lengthAndCodingRules_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("typed");
        // Number of Backspace presses after typing. It reaches states that typing alone cannot,
        // such as a field emptied again.
        QTest::addColumn<int>("erased");
        QTest::addColumn<QStringList>("rules");
        QTest::addColumn<bool>("valid");

        // These helpers build the expected lines exactly as Rules() reports them, text and
        // outcome, so least(6, false) gives "Must contain at least 6 characters: fail". The
        // wording is the English one; a changed text in the dialog must be changed here too.
        const auto least = [](int n, bool ok) {
            return QString("Must contain at least %1 characters: %2").arg(n).arg(ok ? "ok" : "fail");
        };
        const auto most = [](int n, bool ok) {
            return QString("Must contain maximum %1 characters: %2").arg(n).arg(ok ? "ok" : "fail");
        };
        const auto exact = [](int n, bool ok) {
            return QString("Must contain exact %1 characters: %2").arg(n).arg(ok ? "ok" : "fail");
        };
        const QString coding = "Must contain numbers or letters: ok";
        const QString badCoding = "Must contain numbers or letters: fail";
        // Five characters miss the minimum of 6. The other two rules still hold, which shows that
        // one failing rule is enough to make the field invalid.
        QTest::newRow("6-8, 5 characters") << "01" << "12345" << 0 << QStringList{least(6, false), most(8, true), coding} << false;
        QTest::newRow("6-8, 6 characters") << "01" << "12345a" << 0 << QStringList{least(6, true), most(8, true), coding} << true;
        QTest::newRow("6-8, 8 characters") << "01" << "ABCDefgh" << 0 << QStringList{least(6, true), most(8, true), coding} << true;
        // The mirror case: nine characters pass the minimum and break the maximum of 8.
        QTest::newRow("6-8, 9 characters") << "01" << "123456789" << 0 << QStringList{least(6, true), most(8, false), coding} << false;
        // One character typed and one erased leaves an empty field that has been edited. Its
        // length fails the minimum, while the coding rule holds, as there is no character to
        // object to.
        QTest::newRow("6-8, empty") << "01" << "1" << 1 << QStringList{least(6, false), most(8, true), coding} << false;
        // The blank counts as a character, so "1234 6" has six and passes both length rules. The
        // coding rule alone makes it invalid.
        QTest::newRow("6-8, a blank") << "01" << "1234 6" << 0 << QStringList{least(6, true), most(8, true), badCoding} << false;
        QTest::newRow("6-8, a hyphen") << "01" << "123-56" << 0 << QStringList{least(6, true), most(8, true), badCoding} << false;
        // fromUtf8 turns the letter into one character, so the text has six and the length rules
        // hold. Being a letter is not enough for the coding rule.
        QTest::newRow("6-8, a letter beyond ASCII") << "01" << QString::fromUtf8("1234č6") << 0 << QStringList{least(6, true), most(8, true), badCoding} << false;
        // Seven characters with the hyphen, six without it. The coding rule must recover once the
        // offending character is gone, not stay failed.
        QTest::newRow("6-8, the hyphen taken back") << "01" << "123456-" << 1 << QStringList{least(6, true), most(8, true), coding} << true;
        // With a minimum of 10 the dialog shows one exact rule in place of the least and most
        // lines, so these rows expect two lines, not three.
        QTest::newRow("10-10, 9 characters") << "05" << "123456789" << 0 << QStringList{exact(10, false), coding} << false;
        QTest::newRow("10-10, 10 characters") << "05" << "1234567890" << 0 << QStringList{exact(10, true), coding} << true;
        QTest::newRow("10-10, 11 characters") << "05" << "12345678901" << 0 << QStringList{exact(10, false), coding} << false;
        QTest::newRow("10-12, 10 characters") << "03" << "1234567890" << 0 << QStringList{exact(10, true), coding} << true;
        // Eleven lies within the limits 10-12 of the PIN object, yet it fails: a minimum of 10
        // asks for exactly 10, whatever the maximum is.
        QTest::newRow("10-12, 11 characters") << "03" << "12345678901" << 0 << QStringList{exact(10, false), coding} << false;
    }

    void lengthAndCodingRules()
    {
        QFETCH(QString, pin);
        QFETCH(QString, typed);
        QFETCH(int, erased);
        QFETCH(QStringList, rules);
        QFETCH(bool, valid);
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        Seen seen;
        // The third argument names the PIN object whose limits govern the first row of the dialog,
        // here 01, 05 or 03 by data row. The PIN to unblock stays 01 throughout, so its own limits
        // do not vary between the rows.
        const QString failure = Drive([&] { dialog.ExecUnlockPin(card.Card(), "01", pin.toStdString()); },
                                      [&](QPinDialog* d) {
                                          Keys(d->leCurrentPin, typed);
                                          for (int i = 0; i < erased; ++i)
                                              QTest::keyClick(d->leCurrentPin, Qt::Key_Backspace);
                                          // Read before Cancel, while the edited field still has
                                          // its rules on show.
                                          seen.rules = Rules(d);
                                          seen.fieldOk = ShowsOk(d->lCurrentPinStatus);
                                          d->bCancel->click();
                                      });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(seen.rules, rules);
        QCOMPARE(seen.fieldOk, valid);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The dialog object still exists at this point, so the card has to be free as soon as the
        // mode ends and not just when the dialog is destroyed.
        QVERIFY(card.IsFree());
    }

    // A new value equal to the current one fails; changing the current value
    // checks the new row again, which turns valid untouched. The confirmation
    // must match letter for letter, case included.
    void newValueAgainstCurrentAndConfirmation()
    {
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        Seen same, afterCurrentEdit, caseDiffers;
        const QString failure = Drive([&] { dialog.ExecChangePin(card.Card(), "02"); }, [&](QPinDialog* d) {
            // The current and the new value are both "123456" and the confirmation matches, so
            // every rule holds but the one that asks for a different value.
            QTest::keyClicks(d->leCurrentPin, "123456");
            QTest::keyClicks(d->leAuthPin, "123456");
            QTest::keyClicks(d->leAuthPinConf, "123456");
            same = {Rules(d), ShowsOk(d->lAuthPinStatus), d->bOk->isEnabled(), d->windowTitle(), {}};
            // The key is added to the text, giving "1234567": still within 6-8 and no longer equal
            // to the new value. The new row is not touched, so its status can change just through
            // the check of the other rows.
            QTest::keyClick(d->leCurrentPin, Qt::Key_7);
            afterCurrentEdit = {Rules(d), ShowsOk(d->lAuthPinStatus), d->bOk->isEnabled(), {}, {}};
            // The field already holds six characters. Six more added to them would make 12 and
            // break the maximum of 8, so the old text has to be replaced here.
            Type(d->leAuthPin, "abcdef");
            // Differs from "abcdef" in the case of its last letter alone, which leaves the
            // confirmation as the one rule that can fail.
            Type(d->leAuthPinConf, "abcdeF");
            caseDiffers = {Rules(d), ShowsOk(d->lAuthPinStatus), d->bOk->isEnabled(), {}, {}};
            d->bCancel->click();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(same.title, QString("Identification PIN Change"));
        // The whole list is compared, so the order of the lines and the absence of others are
        // checked along with their outcomes.
        QCOMPARE(same.rules, (QStringList{"Must contain at least 6 characters: ok", "Must contain maximum 8 characters: ok",
                                          "Must be different than current value: fail",
                                          "Must be correctly confirmed: ok", "Must contain numbers or letters: ok"}));
        QVERIFY(!same.fieldOk);
        QVERIFY(!same.okEnabled);
        // The current row's own rules (no confirmation); the new row is valid now.
        QCOMPARE(afterCurrentEdit.rules,
                 (QStringList{"Must contain at least 6 characters: ok", "Must contain maximum 8 characters: ok",
                              "Must contain numbers or letters: ok"}));
        QVERIFY(afterCurrentEdit.fieldOk);
        // OK is enabled although "1234567" is not the card's value for PIN 02. The live rules
        // judge the form of the entries; whether the PIN is right is not known at this stage.
        QVERIFY(afterCurrentEdit.okEnabled);
        QVERIFY(caseDiffers.rules.contains("Must be correctly confirmed: fail"));
        QVERIFY(!caseDiffers.fieldOk);
        QVERIFY(!caseDiffers.okEnabled);
        QVERIFY(card.IsFree());
    }

    // The exact length of a minimum of 10 holds in the pass that checks the
    // other rows again too: 11 characters of a 10-12 PIN stay invalid.
    void exactLengthHoldsWhenOtherRowsAreCheckedAgain()
    {
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        // Both flags start at the opposite of what the test expects, so a value that was never
        // written fails the test.
        bool newRowOk = true;
        bool okEnabled = true;
        const QString failure = Drive([&] { dialog.ExecChangePin(card.Card(), "03"); }, [&](QPinDialog* d) {
            // The new value goes in first and the current one last, so the status read below comes
            // from the pass over the other rows and not from typing in this one. The confirmation
            // matches and the values differ, so the length of 11 is the sole reason left for the
            // row to be invalid.
            QTest::keyClicks(d->leAuthPin, "abcdefghijk");
            QTest::keyClicks(d->leAuthPinConf, "abcdefghijk");
            QTest::keyClicks(d->leCurrentPin, "1234567890");
            newRowOk = ShowsOk(d->lAuthPinStatus);
            okEnabled = d->bOk->isEnabled();
            d->bCancel->click();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!newRowOk);
        QVERIFY(!okEnabled);
    }

    // The rule lines start at one left edge, the length rule's included, each
    // beside its icon, whether the length rule is the least or the exact one.
    void rulesLineUp_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::newRow("least length") << "01";
        QTest::newRow("exact length") << "05";
    }

    void rulesLineUp()
    {
        QFETCH(QString, pin);
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        QStringList misplaced;
        QStringList shown;
        const QString failure = Drive([&] { dialog.ExecChangePin(card.Card(), pin.toStdString()); }, [&](QPinDialog* d) {
            // Handling one layout request can post another for an enclosing widget. A few passes
            // let nested layouts settle, so that the positions read below are the final ones.
            for (int pass = 0; pass < 4; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The least and the exact rule share one icon, since they stand in for each other in
            // the same place.
            const std::pair<QLabel*, QLabel*> rules[] = {{d->lMinimum, d->lMinimumIcon}, {d->lExact, d->lMinimumIcon},
                                                         {d->lMaximum, d->lMaximumIcon}, {d->lDifferent, d->lDifferentIcon},
                                                         {d->lConfirmed, d->lConfirmedIcon}, {d->lCoding, d->lCodingIcon}};
            for (const auto& [text, icon] : rules) {
                // A hidden label gets no place from the layout, so its position would say nothing.
                if (!text->isVisible())
                    continue;
                shown << text->objectName();
                // The coding line serves as the reference for the left edge. Positions are
                // relative to the parent widget, so the labels must share a parent for this
                // comparison to mean anything.
                if (text->x() != d->lCoding->x())
                    misplaced << QString("%1 at x %2, not %3").arg(text->objectName()).arg(text->x()).arg(d->lCoding->x());
                // Equal vertical centres mean that text and icon stand on one line, even when
                // their heights differ.
                if (text->geometry().center().y() != icon->geometry().center().y())
                    misplaced << text->objectName() + " beside no icon";
            }
            d->bCancel->click();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // With no label visible, misplaced would be empty and the test would pass without looking
        // at anything. This demands the length rule that fits the PIN, lExact for 05 and lMinimum
        // for 01, and at least one more line.
        QVERIFY2(shown.contains(pin == "05" ? "lExact" : "lMinimum") && shown.size() >= 2, qPrintable(shown.join(", ")));
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join("; ")));
    }

    // The unblock and the card unlock never ask for a value different from the current one.
    void noDifferentRuleInUnblockAndCardUnlock()
    {
        // PIN 05 has the limits 6-8 here and not the 10-10 of StandardPins. That lets one value,
        // "654321", be valid both as PUK and as new PIN, which the test needs to enter the same
        // text in both rows.
        InProcessCard card(*_rig, EidCard("pin 02 value=123456 tries=0/3 length=6-8\n"
                                         "pin 05 value=654321 tries=3/3 length=6-8\n"));
        {
            QPinDialog dialog;
            Seen seen;
            const QString failure = Drive([&] { dialog.ExecUnlockPin(card.Card(), "02", "05"); }, [&](QPinDialog* d) {
                QTest::keyClicks(d->leCurrentPin, "654321");
                QTest::keyClicks(d->leAuthPin, "654321");
                QTest::keyClicks(d->leAuthPinConf, "654321");
                // The caption of the first row goes into more, to show that this row asks for the
                // PUK in this mode.
                seen = {Rules(d), ShowsOk(d->lAuthPinStatus), d->bOk->isEnabled(), d->windowTitle(), d->lCurrentPin->text()};
                d->bCancel->click();
            });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(seen.title, QString("Identification PIN Unlock"));
            QCOMPARE(seen.more, QString("PUK"));
            QVERIFY(!seen.rules.join(' ').contains("different"));
            QVERIFY(seen.fieldOk);
            QVERIFY(seen.okEnabled);
        }
        {
            QPinDialog dialog;
            Seen seen;
            const QString failure = Drive([&] { dialog.ExecUnlockCard(card.Card()); }, [&](QPinDialog* d) {
                QTest::keyClicks(d->leCurrentPin, "123456");
                seen = {Rules(d), ShowsOk(d->lCurrentPinStatus), d->bOk->isEnabled(), d->windowTitle(),
                        d->lCurrentPin->text()};
                // A visible row for a new PIN would add " new row" to the caption. The comparison
                // with "New PIN" below thus checks two things: the caption, and that the mode
                // shows no such row.
                seen.more += d->leAuthPin->isVisibleTo(d) ? " new row" : "";
                d->bCancel->click();
            });
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(seen.title, QString("Card Unlock"));
            QCOMPARE(seen.more, QString("New PIN"));
            QCOMPARE(seen.rules, (QStringList{"Must contain at least 6 characters: ok",
                                              "Must contain maximum 8 characters: ok",
                                              "Must contain numbers or letters: ok"}));
            // One valid row is enough for OK here, as the mode has no other to wait for.
            QVERIFY(seen.okEnabled);
        }
        QVERIFY(card.IsFree());
    }

    // The activation with an initial PIN from the service: its row is
    // checked, valid and closed to edits; OK waits for the new PIN.
    void activationWithAnInitialPin()
    {
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        bool initialOk = false, initialEditable = true, okAtStart = true, okWithNewPin = false;
        // The three flags choose the rows for the identification PIN, the signature PIN and the
        // PUK. Only the first is set, so the other two must stay hidden, and the last argument
        // fills the row of the initial PIN.
        const QString failure = Drive(
            [&] { dialog.ExecActivateCard(card.Card(), true, false, false, "123456"); }, [&](QPinDialog* d) {
                // Read before any key is pressed: a value that comes from the caller must be
                // checked when the dialog opens, since no typing will trigger it.
                initialOk = ShowsOk(d->lCurrentPinStatus);
                initialEditable = d->leCurrentPin->isEnabled();
                okAtStart = d->bOk->isEnabled();
                // Eight characters, the largest length of PIN 02, and different from the initial
                // "123456", so the row meets all its rules once confirmed.
                QTest::keyClicks(d->leAuthPin, "24681357");
                QTest::keyClicks(d->leAuthPinConf, "24681357");
                okWithNewPin = d->bOk->isEnabled();
                d->bCancel->click();
            });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(initialOk);
        QVERIFY(!initialEditable);
        QVERIFY(!okAtStart);
        QVERIFY(okWithNewPin);
        QCOMPARE(dialog.lAuthPin->text(), QString("Identification PIN"));
        // The dialog is closed by now, so isVisible() would be false for every widget in it.
        // isHidden() tells whether the widget itself was hidden and still holds after closing.
        QVERIFY(dialog.lSignPin->isHidden());
        QVERIFY(dialog.lePuk->isHidden());
    }

    // Shown with empty fields, every shown field is invalid and OK disabled.
    void emptyFieldsLeaveOkDisabled_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("activation") << "activation";
        QTest::newRow("card unlock") << "unlock card";
        QTest::newRow("change") << "change";
        QTest::newRow("unblock") << "unblock";
    }

    void emptyFieldsLeaveOkDisabled()
    {
        QFETCH(QString, mode);
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        int shownFields = 0;
        bool allNok = true;
        bool okEnabled = true;
        const QString failure = Drive(
            [&] {
                if (mode == "activation")
                    dialog.ExecActivateCard(card.Card(), true, true, true, "");
                else if (mode == "unlock card")
                    dialog.ExecUnlockCard(card.Card());
                else if (mode == "change")
                    dialog.ExecChangePin(card.Card(), "01");
                else
                    dialog.ExecUnlockPin(card.Card(), "01", "05");
            },
            [&](QPinDialog* d) {
                // The list covers the status labels of all modes; those that the current mode does
                // not show are skipped below. ShowsNok asks for the failure mark itself, so a row
                // without any mark would not pass.
                for (const QLabel* status : {d->lCurrentPinStatus, d->lAuthPinStatus, d->lSignPinStatus,
                                             d->lAdminPinStatus, d->lPukStatus}) {
                    if (status->isVisibleTo(d)) {
                        ++shownFields;
                        allNok = allNok && ShowsNok(status);
                    }
                }
                okEnabled = d->bOk->isEnabled();
                d->bCancel->click();
            });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Without this count, allNok would stay true if no row were shown at all. Activation shows
        // four rows, the card unlock one, change and unblock two.
        QCOMPARE(shownFields, mode == "activation" ? 4 : mode == "unlock card" ? 1 : 2);
        QVERIFY(allNok);
        QVERIFY(!okEnabled);
    }

    // Tabbing into a filled field selects its text and shows its rules.
    void focusShowsTheRulesOfTheField()
    {
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        QStringList rulesBefore, rulesAfter;
        bool selected = false;
        const QString failure = Drive([&] { dialog.ExecActivateCard(card.Card(), true, true, true, ""); },
                                      [&](QPinDialog* d) {
                                          // The PUK is filled first and then left, so that Tab
                                          // comes back to a field that already holds text.
                                          QTest::keyClicks(d->lePuk, "1234567890");
                                          d->leSignPinConf->setFocus(Qt::OtherFocusReason);
                                          // Two characters in the confirmation field, with the
                                          // signature PIN itself empty. The rules on show are
                                          // those of its row, so the minimum of 6 fails in
                                          // rulesBefore.
                                          QTest::keyClicks(d->leSignPinConf, "12");
                                          rulesBefore = Rules(d);
                                          // Relies on the tab order of the form: the PUK field
                                          // must come right after the confirmation of the
                                          // signature PIN.
                                          QTest::keyClick(d->leSignPinConf, Qt::Key_Tab);
                                          // Focus and selection need not arrive in the same step,
                                          // so both are polled for up to two seconds.
                                          selected = WaitFor(
                                              [&] {
                                                  return d->lePuk->hasFocus()
                                                         && d->lePuk->selectedText() == "1234567890";
                                              },
                                              2000);
                                          rulesAfter = Rules(d);
                                          d->bCancel->click();
                                      });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(rulesBefore.contains("Must contain at least 6 characters: fail"));
        QVERIFY(selected);
        // The current value is empty, so the PUK differs from it, and ten characters meet the
        // exact length. The confirmation fails because nothing was typed there.
        QCOMPARE(rulesAfter, (QStringList{"Must contain exact 10 characters: ok",
                                          "Must be different than current value: ok",
                                          "Must be correctly confirmed: fail", "Must contain numbers or letters: ok"}));
    }

    // A mouse click into a filled field selects its text as Tab does, whether
    // it lands on the text or past its end, and shows the field's rules.
    void clickSelectsTheFieldAndShowsItsRules_data()
    {
        QTest::addColumn<bool>("onText");
        QTest::newRow("on the text") << true;
        QTest::newRow("past the text") << false;
    }

    void clickSelectsTheFieldAndShowsItsRules()
    {
        QFETCH(bool, onText);
        InProcessCard card(*_rig, EidCard(StandardPins));
        QPinDialog dialog;
        QStringList rulesAfter;
        bool active = false, focused = false, selected = false;
        const QString failure = Drive([&] { dialog.ExecActivateCard(card.Card(), true, true, true, ""); },
                                      [&](QPinDialog* d) {
                                          d->activateWindow();
                                          // A widget has keyboard focus only in the active window.
                                          // Without this wait, hasFocus() below could fail for
                                          // reasons that have nothing to do with the dialog.
                                          active = QTest::qWaitForWindowActive(d, 10000);
                                          QTest::keyClicks(d->lePuk, "1234567890");
                                          d->leSignPinConf->setFocus(Qt::OtherFocusReason);
                                          QTest::keyClicks(d->leSignPinConf, "12");
                                          // Six pixels from the left edge lands on the first
                                          // characters; six pixels from the right edge lies beyond
                                          // the ten that were typed.
                                          const QPoint at(onText ? 6 : d->lePuk->width() - 6, d->lePuk->height() / 2);
                                          QTest::mouseClick(d->lePuk, Qt::LeftButton, Qt::NoModifier, at);
                                          focused = d->lePuk->hasFocus();
                                          // A mouse press in a line edit places the cursor and
                                          // drops any selection. The full selection therefore has
                                          // to be in place after the click has been handled, which
                                          // is what the polling waits for.
                                          selected = WaitFor(
                                              [&] { return d->lePuk->selectedText() == "1234567890"; }, 5000);
                                          rulesAfter = Rules(d);
                                          d->bCancel->click();
                                      });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(active);
        QVERIFY(focused);
        QVERIFY(selected);
        QCOMPARE(rulesAfter, (QStringList{"Must contain exact 10 characters: ok",
                                          "Must be different than current value: ok",
                                          "Must be correctly confirmed: fail", "Must contain numbers or letters: ok"}));
    }

    // A change identifier the dialog does not know keeps the form's title, and
    // OK does nothing.
    void unknownIdentifierKeepsTheFormTitle()
    {
        InProcessCard card(*_rig, EidCard("pin 04 value=123456 tries=3/3 length=6-8\n"));
        QPinDialog dialog;
        QString title;
        bool stillOpen = false;
        // Zero is the expected count, so the start value is -1 and cannot be mistaken for it.
        int commands = -1;
        const QString failure = Drive([&] { dialog.ExecChangePin(card.Card(), "04"); }, [&](QPinDialog* d) {
            title = d->windowTitle();
            // The entries keep to the limits 6-8, differ from each other and are confirmed, so no
            // rule stands in the way of OK.
            QTest::keyClicks(d->leCurrentPin, "123456");
            QTest::keyClicks(d->leAuthPin, "654321");
            QTest::keyClicks(d->leAuthPinConf, "654321");
            // Opening the dialog and typing may already have sent commands to the card. Clearing
            // the log here makes the count cover the click on OK alone.
            card.Sim().ClearLog();
            d->bOk->click();
            // Gives work started by the click time to show itself, be it a closing dialog or a
            // command to the card.
            QTest::qWait(200);
            stillOpen = d->isVisible() && d->isEnabled();
            commands = static_cast<int>(card.Sim().CommandLog().size());
            d->bCancel->click();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(title, QString("Form"));
        QVERIFY(stillOpen);
        QCOMPARE(commands, 0);
    }

    // A PIN object the mode cannot read: the mode fails before the dialog is shown.
    void unreadablePinObjectFailsTheMode()
    {
        InProcessCard card(*_rig, EidCard("pin 01 value=654321 tries=3/3 length=6-8\n"));
        QPinDialog dialog;
        // Stays 0 if nothing is thrown, so the comparison below also fails when the mode returns
        // normally.
        int code = 0;
        try {
            // Called directly and not through Drive, because no dialog is expected to open and
            // there is nothing to operate.
            dialog.ExecChangePin(card.Card(), "02");
        } catch (const TerminalException& e) {
            code = e.GetCode();
        }
        QCOMPARE(code, int(ErrorCode::InvalidResponse));
        QVERIFY(!dialog.isVisible());
        QVERIFY(card.IsFree());
    }

    // A read of a PIN object that fails while the user types stays inside the
    // dialog: the field is invalid and OK stays disabled.
    void failingReadWhileTypingLeavesTheFieldInvalid()
    {
        // No PIN 02: the initial PIN's row reads it only when typed into.
        InProcessCard card(*_rig, EidCard("pin 01 value=654321 tries=3/3 length=6-8\n"));
        QPinDialog dialog;
        bool fieldOk = true, okEnabled = true, signOk = false;
        const QString failure = Drive([&] { dialog.ExecActivateCard(card.Card(), false, true, false, ""); },
                                      [&](QPinDialog* d) {
                                          // The signature PIN is made valid first. With its row in
                                          // order, the row of the initial PIN is the one thing
                                          // that can keep OK disabled.
                                          QTest::keyClicks(d->leSignPin, "13572468");
                                          QTest::keyClicks(d->leSignPinConf, "13572468");
                                          signOk = ShowsOk(d->lSignPinStatus);
                                          // "123456" would suit a PIN of 6-8 characters, so the
                                          // field fails because PIN 02 cannot be read and not
                                          // because of what was typed.
                                          QTest::keyClicks(d->leCurrentPin, "123456");
                                          // Written as not ShowsNok, so the failure mark must
                                          // really be on show; a row with no mark at all would
                                          // count as ok and fail the test.
                                          fieldOk = !ShowsNok(d->lCurrentPinStatus);
                                          okEnabled = d->bOk->isEnabled();
                                          d->bCancel->click();
                                      });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(signOk);
        QVERIFY(!fieldOk);
        QVERIFY(!okEnabled);
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    // Every mode, a failure and a success, in both languages.
    void screenshots()
    {
        QFETCH(QString, language);
        // Installed before any dialog is constructed and kept until the test ends, so that all
        // dialogs and message boxes below come up in this language.
        const TestLanguage installed(language);
        QVERIFY(installed.IsInstalled(language));
        InProcessCard card(*_rig, EidCard(StandardPins));
        // One picture: the name it is saved under, the mode to open, and the typing that brings
        // the dialog to the state to be shown.
        struct Shot
        {
            const char* name;
            std::function<void(QPinDialog&)> mode;
            std::function<void(QPinDialog*)> fill;
        };
        const auto noFill = [](QPinDialog*) {};
        // The modes hold the card by reference, so the list must not outlive it. Several entries
        // leave the dialog with failing rules on purpose, such as "1234" below the minimum of 6,
        // so that the pictures show both outcomes.
        const std::vector<Shot> shots = {
            {"pin-dialog-activation", [&](QPinDialog& d) { d.ExecActivateCard(card.Card(), true, true, true, ""); },
             [](QPinDialog* d) {
                 QTest::keyClicks(d->leCurrentPin, "123456");
                 QTest::keyClicks(d->leAuthPin, "1234");
             }},
            {"pin-dialog-activation-initial-pin",
             [&](QPinDialog& d) { d.ExecActivateCard(card.Card(), true, false, false, "123456"); }, noFill},
            {"pin-dialog-card-unlock", [&](QPinDialog& d) { d.ExecUnlockCard(card.Card()); },
             [](QPinDialog* d) { QTest::keyClicks(d->leCurrentPin, "12345-"); }},
            {"pin-dialog-change-signature-pin", [&](QPinDialog& d) { d.ExecChangePin(card.Card(), "01"); },
             [](QPinDialog* d) {
                 QTest::keyClicks(d->leCurrentPin, "654321");
                 QTest::keyClicks(d->leAuthPin, "654321");
             }},
            {"pin-dialog-change-identification-pin", [&](QPinDialog& d) { d.ExecChangePin(card.Card(), "02"); },
             [](QPinDialog* d) {
                 QTest::keyClicks(d->leCurrentPin, "123456");
                 QTest::keyClicks(d->leAuthPin, "24681357");
                 QTest::keyClicks(d->leAuthPinConf, "24681357");
             }},
            {"pin-dialog-change-admin-pin", [&](QPinDialog& d) { d.ExecChangePin(card.Card(), "03"); },
             [](QPinDialog* d) { QTest::keyClicks(d->leAuthPin, "12345678901"); }},
            {"pin-dialog-change-puk", [&](QPinDialog& d) { d.ExecChangePin(card.Card(), "05"); },
             [](QPinDialog* d) { QTest::keyClicks(d->leAuthPin, "0987654321"); }},
            {"pin-dialog-unblock-signature-pin", [&](QPinDialog& d) { d.ExecUnlockPin(card.Card(), "01", "05"); },
             noFill},
            {"pin-dialog-unblock-identification-pin",
             [&](QPinDialog& d) { d.ExecUnlockPin(card.Card(), "02", "05"); },
             [](QPinDialog* d) { QTest::keyClicks(d->leCurrentPin, "1234567890"); }},
        };
        for (const Shot& shot : shots) {
            // A new dialog for every picture, so that no text or status from the one before can
            // appear in it.
            QPinDialog dialog;
            bool saved = false;
            const QString failure = Drive([&] { shot.mode(dialog); }, [&](QPinDialog* d) {
                shot.fill(d);
                // Lets pending layout and paint events run first, so the picture shows the result
                // of the typing.
                QCoreApplication::processEvents();
                saved = SaveScreenshot(WithTitleBar(d), language, shot.name);
                d->bCancel->click();
            });
            QVERIFY2(failure.isEmpty(), qPrintable(QString(shot.name) + ": " + failure));
            QVERIFY2(saved, shot.name);
        }

        // A wrong PIN's message over the dialog, then the success of the next try.
        QPinDialog dialog;
        bool savedError = false, savedSuccess = false;
        QString errorIcon, successIcon; // which boxes came, in the order of the tries
        auto error = WhenModal<QMessageBox>([&](QMessageBox* box) {
            errorIcon = box->icon() == QMessageBox::Critical ? "critical" : "other";
            savedError = SaveScreenshot(WithTitleBar(box), language, "pin-dialog-wrong-pin");
            box->button(QMessageBox::Ok)->click();
        });
        // Declared outside the lambda that sets it, so the handler is not destroyed when that
        // lambda returns.
        std::unique_ptr<ModalHandler> success;
        const QString failure = Drive([&] { dialog.ExecChangePin(card.Card(), "01"); }, [&](QPinDialog* d) {
            // Well formed but not the card's "654321", so the live rules accept it and the card
            // itself has to refuse it.
            QTest::keyClicks(d->leCurrentPin, "111111");
            QTest::keyClicks(d->leAuthPin, "24681357");
            QTest::keyClicks(d->leAuthPinConf, "24681357");
            d->bOk->click();
            // Set up only after the first try. Both handlers wait for a QMessageBox, so an earlier
            // one could take the error box in place of the success box.
            success = WhenModal<QMessageBox>([&](QMessageBox* box) {
                // Any other box leaves its text here, so a failed comparison below reports what
                // the dialog said.
                successIcon = box->icon() == QMessageBox::Information ? "information" : box->text();
                savedSuccess = SaveScreenshot(WithTitleBar(box), language, "pin-dialog-pin-changed");
                box->button(QMessageBox::Ok)->click();
            });
            // Just the current value is typed again. The new PIN and its confirmation must have
            // survived the refused try, or the second one could not store "24681357".
            Type(d->leCurrentPin, "654321");
            // No Cancel follows: the successful change has to close the dialog by itself.
            d->bOk->click();
        });
        // The boxes first: a second try the card refused keeps the dialog open.
        QCOMPARE(errorIcon, QString("critical"));
        QCOMPARE(successIcon, QString("information"));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(savedError);
        QVERIFY(savedSuccess);
        // Asks the simulated card and not the dialog, so a success message without a stored value
        // would be caught.
        QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>("24681357"));
    }

private:
    // Shared by all tests, created in initTestCase and released in cleanupTestCase. Each
    // InProcessCard is built on it and must be gone before it is released.
    std::unique_ptr<GuiRig> _rig;
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots. The .moc file
// is included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(PinDialogTest)
#include "PinDialogTest.moc"
