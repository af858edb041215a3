// The two dialogs of the online activation, run modally as the window runs
// them and driven from a timer: the texts they show, the code rule that
// releases "Continue", and their pictures in English and Croatian.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "ActivationSession.h"
#include "VelmoroApplication.h"
#include "TextBytes.h"
#include "common/WipeWatch.h"
#include "VelmoroRig.h"
#include "VelmoroTestSupport.h"
#include "dialogs/QActivationCodeDialog.h"
#include "dialogs/QActivationInfoDialog.h"
#include "resources/VelmoroResources.h"

namespace {

// Typing steps on the code field and what each leaves.
struct Keystroke
{
    // Type and Backspace go through key events, while Paste inserts the whole text in one change.
    enum Kind { Type, Paste, Backspace } kind;
    QString text;
    // The state expected after the step. In the rows below, a disabled button goes with an empty
    // code, so a text that breaks the rule leaves no earlier code behind.
    bool continueEnabled;
    QString code;
};

} // namespace

// addColumn and QFETCH pass the list through Qt's meta-type system, which has to know the type.
// The macro must stand outside any namespace.
Q_DECLARE_METATYPE(QList<Keystroke>)

class ActivationDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Has to run before a dialog is built: the forms take their icon from these resources, and
        // the pictures depend on the style set next.
        RegisterVelmoroResources();
        UseFusionLightStyle(*qApp);
    }

    void informationNamesTheMethodAndTheReceiver_data()
    {
        QTest::addColumn<QString>("methodType");
        QTest::addColumn<QString>("infoText");
        QTest::newRow("sms") << "sms" << "Your card has been configured for SMS activation";
        QTest::newRow("email") << "email" << "Your card has been configured for E-Mail activation";
        // Case matters: "SMS" and any other text keep the form's text.
        QTest::newRow("SMS") << "SMS" << "Your card has been configured for SMS activation";
        QTest::newRow("other") << "post" << "Your card has been configured for SMS activation";
    }

    void informationNamesTheMethodAndTheReceiver()
    {
        QFETCH(QString, methodType);
        QFETCH(QString, infoText);
        QActivationInfoDialog dialog;
        QString shownInfo, shownReceiver;
        // The handler is prepared first because ExecMethodInfo blocks until the dialog closes. The
        // handler reads the labels while the dialog is on screen and then ends it with the button.
        auto handler = WhenModal<QActivationInfoDialog>([&](QActivationInfoDialog* shown) {
            shownInfo = shown->lInfoText->text();
            shownReceiver = shown->lInfoReceiverText->text();
            shown->bSendCode->click();
        });
        dialog.ExecMethodInfo(methodType, "ana@example.invalid");
        // Checked before the texts, so that a dialog that never appeared is reported with the
        // handler's own reason and not as a difference from an empty string.
        QVERIFY2(handler->Handled(), qPrintable(handler->Failure()));
        QCOMPARE(shownInfo, infoText);
        QCOMPARE(shownReceiver, QString("Activation code will be sent to ana@example.invalid"));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void closingTheInformationRejects()
    {
        QActivationInfoDialog dialog;
        auto handler = WhenModal<QActivationInfoDialog>([](QActivationInfoDialog* shown) { shown->close(); });
        dialog.ExecMethodInfo("sms", "+385 91 *** **67");
        // A QDialog that was never run also has the result Rejected, so the check below means
        // something only once the handler has really closed the dialog.
        QVERIFY(handler->Handled());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void codeRuleReleasesContinue_data()
    {
        QTest::addColumn<QList<Keystroke>>("steps");
        // The seventh digit must be taken into the field and turn the button off again. The text
        // is not cut to its first six digits, and the code 123456 is dropped.
        QTest::newRow("five digits, the sixth, a seventh")
            << QList<Keystroke>{{Keystroke::Type, "12345", false, ""},
                                {Keystroke::Type, "6", true, "123456"},
                                {Keystroke::Type, "7", false, ""}};
        QTest::newRow("a letter among six") << QList<Keystroke>{{Keystroke::Type, "12a456", false, ""}};
        // Backspace leaves 65432, which is too short, so the code empties. The 0 then makes
        // 654320.
        QTest::newRow("deleting after a good code")
            << QList<Keystroke>{{Keystroke::Type, "654321", true, "654321"},
                                {Keystroke::Backspace, "", false, ""},
                                {Keystroke::Type, "0", true, "654320"}};
        // The blank and five digits are six characters, so a rule that looked at the length alone
        // would accept them.
        QTest::newRow("blanks around digits") << QList<Keystroke>{{Keystroke::Type, " 12345", false, ""}};
        // Six Arabic-Indic digits, which Unicode classes as decimal digits. The rule accepts 0 to
        // 9 alone, so a test such as QChar::isDigit would be too wide.
        QTest::newRow("digits of another script")
            << QList<Keystroke>{{Keystroke::Paste, QString::fromUtf8("١٢٣٤٥٦"), false, ""}};
        QTest::newRow("a pasted code") << QList<Keystroke>{{Keystroke::Paste, "246810", true, "246810"}};
    }

    void codeRuleReleasesContinue()
    {
        QFETCH(QList<Keystroke>, steps);
        QActivationCodeDialog dialog;
        QString failure;
        auto handler = WhenModal<QActivationCodeDialog>([&](QActivationCodeDialog* shown) {
            if (shown->bContinue->isEnabled())
                failure = "Continue enabled before any input";
            for (const Keystroke& step : steps) {
                if (step.kind == Keystroke::Type)
                    QTest::keyClicks(shown->leCode, step.text);
                else if (step.kind == Keystroke::Paste)
                    shown->leCode->insert(step.text);
                else
                    QTest::keyClick(shown->leCode, Qt::Key_Backspace);
                // Differences are collected and checked after the dialog has gone. A failing
                // QCOMPARE here would return from the lambda alone, before the dialog is ended
                // below, and the modal loop would go on.
                if (shown->bContinue->isEnabled() != step.continueEnabled || shown->code != step.code)
                    failure += QString("after \"%1\": Continue %2, code \"%3\"; ")
                                   .arg(shown->leCode->text(), shown->bContinue->isEnabled() ? "on" : "off", shown->code);
            }
            // The dialog must be ended on both paths or ExecCodeEntry does not return. The
            // button's last state picks the path, and the expected result below is derived from
            // the last step in the same way.
            if (shown->bContinue->isEnabled())
                shown->bContinue->click();
            else
                shown->reject();
        });
        dialog.ExecCodeEntry("+385 91 *** **67", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        QVERIFY2(handler->Handled(), qPrintable(handler->Failure()));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(dialog.result(), int(steps.last().continueEnabled ? QDialog::Accepted : QDialog::Rejected));
        QCOMPARE(dialog.code, steps.last().code);
    }

    // The code the holder typed is wiped in the dialog when another text
    // replaces it and when the dialog goes, and in the session when it is
    // reset and when it goes.
    void everyCopyOfTheCodeIsWiped()
    {
        // Created before any code is stored and kept to the end, so that it covers both objects'
        // whole lives. The codes all differ, so a wipe found can be tied to its own step.
        WipeWatch watch;
        {
            // The inner scope makes the dialog's destructor run before the check that follows it.
            QActivationCodeDialog dialog;
            dialog.leCode->setText("135791");
            // The slot is called directly, so the test does not depend on which signal of the
            // field is connected to it.
            dialog.OnCodeChanged(dialog.leCode);
            QCOMPARE(dialog.code, QString("135791"));
            // Four digits break the rule, so the stored code empties. Its old characters must be
            // overwritten at that moment, not just released.
            dialog.leCode->setText("1357");
            dialog.OnCodeChanged(dialog.leCode);
            // QString holds UTF-16, so the six digits are looked for in that form, two bytes each.
            QVERIFY2(watch.Wiped(Utf16("135791")), "the replaced code");
            dialog.leCode->setText("246802");
            dialog.OnCodeChanged(dialog.leCode);
            // Drops what was recorded so far. A wipe of 246802 found after the scope therefore
            // comes from the dialog's end and not from an earlier change.
            watch.Forget();
        }
        QVERIFY2(watch.Wiped(Utf16("246802")), "the dialog's code when it went");

        ActivationSession session;
        session.code = QString("864209").repeated(1);
        session.Reset();
        QVERIFY2(watch.Wiped(Utf16("864209")), "the session's code at its reset");
        QVERIFY(session.code.isEmpty());
        {
            // Reset is not called on this session, so the wipe has to come from its destructor.
            ActivationSession ending;
            ending.code = QString("975310").repeated(1);
        }
        QVERIFY2(watch.Wiped(Utf16("975310")), "the session's code when it went");
    }

    void codeDialogSaysWhereAndUntilWhen_data()
    {
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<QString>("expiryText");
        // Day, month, hour, minute and second all differ, so a swapped pair in the format would
        // show: 4 March is written 04.03.
        QTest::newRow("valid") << QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7))
                               << "Activation code expires at: 04.03.2026 05:06:07";
        // An invalid time leaves the label with its introduction and nothing after it.
        QTest::newRow("invalid") << QDateTime() << "Activation code expires at: ";
    }

    void codeDialogSaysWhereAndUntilWhen()
    {
        QFETCH(QDateTime, expiresAt);
        QFETCH(QString, expiryText);
        QActivationCodeDialog dialog;
        QString sentTo, expiry;
        auto handler = WhenModal<QActivationCodeDialog>([&](QActivationCodeDialog* shown) {
            sentTo = shown->lSentTo->text();
            expiry = shown->lExpiresAt->text();
            shown->close();
        });
        dialog.ExecCodeEntry("ana@example.invalid", expiresAt);
        QVERIFY(handler->Handled());
        QCOMPARE(sentTo, QString("Activation code sent to: ana@example.invalid"));
        QCOMPARE(expiry, expiryText);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(dialog.code.isEmpty());
    }

    void formsAsDesigned()
    {
        QActivationInfoDialog info;
        QCOMPARE(info.objectName(), QString("ActivationInfoDialog"));
        QCOMPARE(info.size(), QSize(652, 212));
        QCOMPARE(info.windowTitle(), QString("Activation info"));
        // qt_metacast finds a base class by name, so this holds when the dialog inherits the
        // generated form itself. That inheritance is what lets the tests reach widgets such as
        // lInfoText directly on the dialog.
        QVERIFY(info.qt_metacast("Ui::ActivationInfoDialog") != nullptr);
        QActivationCodeDialog code;
        QCOMPARE(code.objectName(), QString("ActivationCodeDialog"));
        QCOMPARE(code.size(), QSize(694, 295));
        QCOMPARE(code.windowTitle(), QString("Validate activation code"));
        QVERIFY(code.qt_metacast("Ui::ActivationCodeDialog") != nullptr);
        QVERIFY(!code.bContinue->isEnabled());
        QCOMPARE(code.leCode->geometry(), QRect(10, 50, 211, 51));
        // Compares the drawn icon with the resource image, because a wrong resource path would
        // give an empty icon without any error.
        QVERIFY(SameImage(info.windowIcon().pixmap(32, 32), ":/Velmoro/Images/pravenna32.png"));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    void pictures()
    {
        QFETCH(QString, language);
        // Installed before the dialogs are built, so that their texts are already translated when
        // the forms set them.
        const TestLanguage installed(language);
        QVERIFY(installed.IsInstalled(language));
        const bool croatian = language == "hr";

        struct Method
        {
            const char* type;
            const char* details;
            const char* picture;
        };
        for (const Method& method : {Method{"sms", "+385 91 *** **67", "activation-info-sms"},
                                     Method{"email", "a***@example.invalid", "activation-info-email"}}) {
            QActivationInfoDialog info;
            QString text;
            auto handler = WhenModal<QActivationInfoDialog>([&](QActivationInfoDialog* shown) {
                // The picture has to be taken before the click, which closes the dialog.
                QVERIFY(SaveScreenshot(WithTitleBar(shown), language, method.picture));
                text = shown->lInfoText->text();
                shown->bSendCode->click();
            });
            info.ExecMethodInfo(method.type, method.details);
            QVERIFY(handler->Handled());
            // The English text must begin this way and the Croatian one must not. A missing
            // translation falls back to English and is caught without fixing the Croatian wording
            // here.
            QCOMPARE(text.startsWith("Your card"), !croatian);
        }

        QActivationCodeDialog code;
        QString enter;
        auto handler = WhenModal<QActivationCodeDialog>([&](QActivationCodeDialog* shown) {
            QVERIFY(SaveScreenshot(WithTitleBar(shown), language, "activation-code-empty"));
            // Six valid digits enable the button, which the second picture shows and the click
            // below needs: a disabled button ignores clicks, and the dialog would stay open.
            QTest::keyClicks(shown->leCode, "246810");
            QVERIFY(SaveScreenshot(WithTitleBar(shown), language, "activation-code-entered"));
            enter = shown->lEnterCode->text();
            shown->bContinue->click();
        });
        code.ExecCodeEntry("+385 91 *** **67", QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        QVERIFY(handler->Handled());
        QCOMPARE(enter == "Enter received 6 digit code", !croatian);
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(ActivationDialogsTest)
#include "ActivationDialogsTest.moc"
