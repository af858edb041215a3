// The online activation from the Card menu, end to end: the real window
// with a not-activated card over pcscd and vpcd, the local REST service over
// HTTPS, both activation dialogs and the PIN dialog driven as a holder
// drives them. What the service received, what the card holds afterwards,
// every way the flow ends early (each with its message, or offline with the
// PIN dialog alone), and the card-state report. Pictures of the boxes that
// close a successful activation, in English and Croatian.

#include "CardViewSupport.h"
#include "PinTestSupport.h"
#include "RestServiceRig.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>
#include <string>

#include "Desktop.h"
#include "Velmoro.h"
#include "dialogs/QActivationCodeDialog.h"
#include "dialogs/QActivationInfoDialog.h"
#include "dialogs/QPinDialog.h"
#include "simulators/demo/DemoCard.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Utilities.h"

using namespace CardView;
using Endpoint = SimRestService::Endpoint;
using Failure = SimRestService::Failure;

namespace {

const char* const Oib = "48151623425";
const char* const InitialPin = "314159";
const char* const Code = "246810";
const char* const NewIdentPin = "24681357";
const char* const NewSignPin = "13572468";
const char* const NewPuk = "9876543210";
const char* const ZerakoUrl = "https://zerako.example.invalid/start?a=1&b='2'";

const QString TryAgain = "Please try again.\nIf the error persist please contact your System Administrator.";
const QString Fallback =
    "Fallback to offline activation.\nIf the error persist please contact your System Administrator.";

// The window with the card-management service's actions left out: the
// status refresh after the PIN dialog stays with the card.
class ActivationWindow : public Velmoro
{
public:
    bool ExecuteCardActions(QString, QString) override { return false; }
};

// A card of the type in status 3 with the holder's identity file, the
// initial identification PIN and the other two PINs.
SimCardDescription NotActivatedCard(const std::string& className, int status = 3)
{
    SimCardDescription description =
        Describe(Type(className), status,
                 std::string("pin 02 value=") + InitialPin + " tries=3/3 length=6-8 a5=010201\n"
                     + "pin 01 value=000000 tries=3/3 length=6-8 a5=010201\n"
                     + "pin 05 value=0000000000 tries=3/3 length=10-10 a5=010201\n");
    Zor::Middleware::Terminal::FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Ana");
    identity.SetOib(Oib);
    identity.SetNationality("HRV");
    description.files.push_back(SimFileDescription::Ef("CD00CD01", identity.Content));
    return description;
}

std::string ReadFile(const char* path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// The card in reader 00 00, served from this process, as the window's
// current card once the window has seen it and is idle again.
class WindowCard : public InProcessCard
{
public:
    WindowCard(GuiRig& rig, Velmoro& window, const SimCardDescription& description)
        : InProcessCard(rig, description)
        , _window(window)
    {
        const QString reader = PcscdHarness::ReaderName(0);
        std::shared_ptr<Zor::Middleware::Terminal::Card> shown;
        if (!WaitFor([&] { return (shown = VelmoroProbe::ContextCard(window, reader)) != nullptr; }))
            return;
        QTest::qWait(100);
        if (!WaitFor([&] { return VelmoroProbe::IsIdle(window); }, 30000))
            return;
        VelmoroProbe::SetCard(window, shown);
        _shown = true;
        Sim().ClearLog();
    }
    ~WindowCard()
    {
        WaitFor([&] { return VelmoroProbe::IsIdle(_window); }, 20000);
        VelmoroProbe::SetCard(_window, nullptr);
    }
    bool Shown() const { return _shown; }

private:
    Velmoro& _window;
    bool _shown = false;
};

// The box that closes an activation of an eID card goes through the desktop:
// recorded, pictured, answered with Open or Cancel; the addresses opened.
struct AnsweringDesktop : Desktop
{
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    QString picture;
    QString language;
    int boxes = 0;
    QString title;
    QString text;
    int buttons = 0;
    QList<QUrl> opened;

    int Exec(QDialog& dialog) override
    {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (box == nullptr)
            return Desktop::Exec(dialog);
        ++boxes;
        box->setProperty("answeredByDesktop", true);
        title = box->windowTitle();
        text = box->text();
        buttons = int(box->standardButtons());
        QTimer::singleShot(0, box, [this, box] {
            if (!picture.isEmpty())
                SaveScreenshot(WithTitleBar(box), language, picture);
            box->button(answer)->click();
        });
        return box->exec();
    }
    bool OpenUrl(const QUrl& url) override
    {
        opened << url;
        return true;
    }
};

// Every TaskFinished of the window, in order.
struct Finished
{
    bool error;
    QString message;
    QString information;
};

// One message box the window showed (not the desktop's).
struct Box
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
};

} // namespace

class ActivationFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        _rig = std::make_unique<GuiRig>();
        _rest = std::make_unique<RestServiceRig>(*_rig);
        QSettings().setValue("zerakoServiceUrl", ZerakoUrl);
        QApplication::setQuitOnLastWindowClosed(false);
        OpenWindow(_rest->Service());
    }

    void cleanupTestCase()
    {
        _window.reset();
        _rest.reset();
        _rig.reset();
        QSettings().remove("zerakoServiceUrl");
    }

    void init()
    {
        if (_windowBaseUrl != _rest->Service().BaseUrl())
            OpenWindow(_rest->Service());
        for (Endpoint endpoint : {Endpoint::CheckCard, Endpoint::StartCard, Endpoint::ExecCard, Endpoint::FinishCard})
            _rest->Service().SetFailure(endpoint, Failure::None);
        _rest->Service().SetEncryptedValue(std::nullopt);
        _rest->Service().SetCode(Code);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, "en")));
        _finished.clear();
    }

    // A holder activates the card online: the service identifies the card,
    // the code it sent is typed, its answer fills the initial PIN into the
    // PIN dialog (not editable) and the holder's PINs go onto the card.
    // Exactly one finish_card with the transaction follows, the session is
    // emptied, and the box for the card type closes the flow. The demo's
    // not-activated card goes the same way.
    void onlineActivation_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("open"); // the eID box answered with Open
        QTest::addColumn<bool>("demo"); // the demo's second card instead of the one described here
        QTest::newRow("eID, Open") << "ZorEidCard" << "en" << true << false;
        QTest::newRow("eID, Cancel, Croatian") << "ZorEidCard" << "hr" << false << false;
        QTest::newRow("corporate card") << "YarvCorporateCard" << "en" << false << false;
        QTest::newRow("corporate card, Croatian") << "YarvCorporateCard" << "hr" << false << false;
        QTest::newRow("the demo's card") << "ZorEidCard" << "en" << false << true;
    }

    void onlineActivation()
    {
        QFETCH(QString, className);
        QFETCH(QString, language);
        QFETCH(bool, open);
        QFETCH(bool, demo);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        // The demo's card as demo-card-new.txt describes it (its number, OIB and initial PIN).
        const std::string cardNumber = demo ? "556677889" : TestCardNumber;
        const std::string oib = demo ? "69435151530" : Oib;
        const QString initialPin = demo ? "314159" : InitialPin;
        WindowCard card(*_rig, *_window,
                        demo ? DemoCard::Expand(ReadFile(ZOR_DEMO_NEW_CARD)) : NotActivatedCard(className.toStdString()));
        QVERIFY(card.Shown());
        PrepareWindow(3);
        _rest->Service().AddCard({cardNumber, oib, initialPin.toStdString(), "sms", "+385 91 *** **67"});
        const size_t callsBefore = _rest->Service().Calls().size();

        QString infoText, receiverText, sentTo;
        auto info = WhenModal<QActivationInfoDialog>([&](QActivationInfoDialog* d) {
            infoText = d->lInfoText->text();
            receiverText = d->lInfoReceiverText->text();
            d->bSendCode->click();
        });
        auto code = WhenModal<QActivationCodeDialog>([&](QActivationCodeDialog* d) {
            sentTo = d->lSentTo->text();
            QTest::keyClicks(d->leCode, Code);
            d->bContinue->click();
        });
        bool initialShown = false;
        auto pin = WhenModal<QPinDialog>(
            [&](QPinDialog* d) {
                initialShown = !d->leCurrentPin->isEnabled() && d->leCurrentPin->text() == initialPin;
                QTest::keyClicks(d->leAuthPin, NewIdentPin);
                QTest::keyClicks(d->leAuthPinConf, NewIdentPin);
                QTest::keyClicks(d->leSignPin, NewSignPin);
                QTest::keyClicks(d->leSignPinConf, NewSignPin);
                QTest::keyClicks(d->lePuk, NewPuk);
                QTest::keyClicks(d->lePukConf, NewPuk);
                d->bOk->click();
            },
            30000);
        const bool eid = className == "ZorEidCard";
        const QString picture = eid ? "activation-success-eid" : "activation-success";
        AnsweringDesktop desktop;
        desktop.answer = open ? QMessageBox::Open : QMessageBox::Cancel;
        desktop.picture = demo ? "" : picture;
        desktop.language = language;
        ReplacedDesktop replaced(desktop);
        std::vector<Box> boxes;
        auto box = AnswerBoxes(boxes, language, demo ? "" : picture, 40000);

        StartActivation();
        QVERIFY(WaitForEnd(1));

        QVERIFY2(info->Handled(), qPrintable(info->Failure()));
        QVERIFY2(code->Handled(), qPrintable(code->Failure()));
        QVERIFY2(pin->Handled(), qPrintable(pin->Failure()));
        const QString croatian = language == "hr" ? "hr" : "";
        if (croatian.isEmpty()) {
            QCOMPARE(infoText, QString("Your card has been configured for SMS activation"));
            QCOMPARE(receiverText, QString("Activation code will be sent to +385 91 *** **67"));
            QCOMPARE(sentTo, QString("Activation code sent to: +385 91 *** **67"));
        }
        QVERIFY(initialShown);

        // What the service received, in order, all well-formed.
        // (A report of the card's state, which a load may send, is left out.)
        std::vector<SimRestService::Call> calls;
        for (const auto& call : Since(callsBefore)) {
            if (!call.members.count("card_status"))
                calls.push_back(call);
        }
        QStringList endpoints;
        for (const auto& call : calls) {
            endpoints << QString::fromStdString(call.endpoint);
            QCOMPARE(call.problem, std::string());
        }
        QCOMPARE(endpoints, (QStringList{"check_card", "start_card", "exec_card2", "finish_card"}));
        const auto& check = calls[0].members;
        QCOMPARE(check.at("card_type"), className.toStdString());
        QCOMPARE(check.at("card_serial"), cardNumber);
        QCOMPARE(check.at("pin"), oib);
        QCOMPARE(check.at("pin_country"), std::string("HRV"));
        const std::string transaction = calls[1].members.at("act_trans");
        QVERIFY(!transaction.empty());
        QCOMPARE(calls[1].members.at("lang"), language.toStdString());
        QCOMPARE(calls[2].members.at("act_trans"), transaction);
        // SHA-512 of the code, as OpenSSL computes it, in lower-case hex.
        QCOMPARE(calls[2].members.at("value"), SimRestService::CodeDigest(Code));
        QCOMPARE(calls[2].members.at("value").size(), size_t(128));
        QCOMPARE(calls[3].members, (std::map<std::string, std::string>{{"act_trans", transaction}}));

        const ActivationSession& session = VelmoroProbe::Activation(*_window);
        QVERIFY(session.act_trans.isEmpty() && session.act_method_type.isEmpty()
                && session.act_method_details.isEmpty() && session.code.isEmpty());
        QCOMPARE(VelmoroProbe::CardStatus(*_window).load(), 4);
        QCOMPARE(_finished.size(), size_t(1));
        QVERIFY(!_finished[0].error && _finished[0].message.isEmpty() && _finished[0].information.isEmpty());

        if (eid) {
            QCOMPARE(desktop.boxes, 1);
            QVERIFY(boxes.empty());
            QCOMPARE(desktop.buttons, int(QMessageBox::Open | QMessageBox::Cancel));
            if (croatian.isEmpty()) {
                QCOMPARE(desktop.title, QString("Information"));
                // The address from the user settings, HTML-escaped in the text and in the link.
                QCOMPARE(desktop.text,
                         QString("<p>The card has been successfully activated!</p><p>Please activate <b>Zerako</b> "
                                 "service. In case of issues with activation please try reinserting the card into "
                                 "reader.</p><a href='%1'>%1</a>")
                             .arg("https://zerako.example.invalid/start?a=1&amp;b=&#39;2&#39;"));
            }
            QCOMPARE(desktop.opened, open ? QList<QUrl>{QUrl(ZerakoUrl)} : QList<QUrl>{});
        } else {
            QCOMPARE(desktop.boxes, 0);
            QCOMPARE(boxes.size(), size_t(1));
            QCOMPARE(boxes[0].icon, QMessageBox::Information);
            if (croatian.isEmpty()) {
                QCOMPARE(boxes[0].title, QString("Information"));
                QCOMPARE(boxes[0].text,
                         QString("<p>The card has been successfully activated! Please reinsert the card into "
                                 "reader.</p>"));
            }
        }

        QCOMPARE(card.Objects().AppletStatus(), uint8_t(4));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>(NewIdentPin));
        QCOMPARE(card.Objects().PinValue(0x01), std::optional<std::string>(NewSignPin));
        QCOMPARE(card.Objects().PinValue(0x05), std::optional<std::string>(NewPuk));
        QVERIFY(card.IsFree());
        QVERIFY(_rig->ReadLog().find(Code) == std::string::npos);
        QVERIFY(_rig->ReadLog().find(initialPin.toStdString()) == std::string::npos);
    }

    // The PIN dialog's commands all go through, yet the card keeps status 3
    // (its applet acknowledges the status write and ignores it): the
    // activation's failure box, no finish_card with the transaction, and an
    // empty session.
    void anActivationTheCardDoesNotTakeFails_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en"
                            << "<p>Card activation failed.</p><p>The card has not taken the activated state.\n"
                               "Please try the action again.\nIf the error persist please contact your System "
                               "Administrator.</p>";
        QTest::newRow("hr") << "hr"
                            << QString::fromUtf8("<p>Aktivacija kartice nije uspjela.</p><p>Kartica nije prešla u "
                                                 "aktivirano stanje.\nMolim pokušajte ponovno.\nAko se greška "
                                                 "ponovi, obratite se administratoru sustava.</p>");
    }

    void anActivationTheCardDoesNotTakeFails()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SetLanguage", Q_ARG(QString, language)));
        SimCardDescription description = NotActivatedCard("YarvCorporateCard");
        description.appletStatusIgnoresWrites = true;
        WindowCard card(*_rig, *_window, description);
        QVERIFY(card.Shown());
        PrepareWindow(3);
        _rest->Service().AddCard({TestCardNumber, Oib, InitialPin, "sms", "+385 91 *** **67"});
        const size_t callsBefore = _rest->Service().Calls().size();
        auto info = WhenModal<QActivationInfoDialog>([](QActivationInfoDialog* d) { d->bSendCode->click(); });
        auto code = WhenModal<QActivationCodeDialog>([](QActivationCodeDialog* d) {
            QTest::keyClicks(d->leCode, Code);
            d->bContinue->click();
        });
        auto pin = WhenModal<QPinDialog>(
            [](QPinDialog* d) {
                for (const auto& [field, value] : {std::pair{d->leAuthPin, NewIdentPin}, {d->leAuthPinConf, NewIdentPin},
                                                   {d->leSignPin, NewSignPin}, {d->leSignPinConf, NewSignPin},
                                                   {d->lePuk, NewPuk}, {d->lePukConf, NewPuk}})
                    QTest::keyClicks(field, value);
                d->bOk->click();
            },
            30000);
        std::vector<Box> boxes;
        auto box = AnswerBoxes(boxes, language, "activation-not-taken", 40000);

        StartActivation();
        QVERIFY(WaitForEnd(1));
        QVERIFY2(pin->Handled(), qPrintable(pin->Failure()));

        QCOMPARE(boxes.size(), size_t(1));
        QCOMPARE(boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes[0].text, text);
        QCOMPARE(_finished.size(), size_t(1));
        QVERIFY(_finished[0].error);
        QCOMPARE(_finished[0].message, text);
        // The service heard the transaction up to the code, and no end of it.
        std::string transaction;
        for (const auto& call : Since(callsBefore)) {
            if (call.endpoint == "exec_card2")
                transaction = call.members.at("act_trans");
        }
        QVERIFY(!transaction.empty());
        for (const auto& call : Since(callsBefore)) {
            const auto member = call.members.find("act_trans");
            QVERIFY2(call.endpoint != "finish_card" || member == call.members.end() || member->second != transaction,
                     "finish_card with the activation's transaction");
        }
        QVERIFY(VelmoroProbe::Activation(*_window).act_trans.isEmpty());
        QCOMPARE(VelmoroProbe::CardStatus(*_window).load(), 3);
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(3));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>(NewIdentPin));
        QVERIFY(card.IsFree());
    }

    // Every way the flow stops before the PIN dialog has the card: the
    // message (first paragraph; the second is the "try again" text, or for a
    // failed card check the offline fallback), then, for the card check,
    // the offline PIN dialog without an initial PIN. A declined card, or an
    // answer that cannot be read, goes offline without a message.
    void endsEarly_data()
    {
        QTest::addColumn<int>("endpoint");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("server"); // trusted, unknown, http
        QTest::addColumn<QString>("typed");  // the code typed
        QTest::addColumn<QString>("encrypted"); // exec_card2's encryptedValue; empty: the PIN's
        QTest::addColumn<QString>("message");   // first text of the error; empty: none
        QTest::addColumn<bool>("offline");

        const int check = int(Endpoint::CheckCard), start = int(Endpoint::StartCard), exec = int(Endpoint::ExecCard);
        auto row = [](const char* name) { return &QTest::newRow(name); };
        *row("check_card not JSON") << check << int(Failure::NotJson) << "trusted" << Code << "" << "" << true;
        *row("check_card without its key") << check << int(Failure::MissingKey) << "trusted" << Code << "" << ""
                                           << true;
        *row("check_card result false") << check << int(Failure::ResultFalse) << "trusted" << Code << "" << ""
                                        << true;
        *row("check_card result as text") << check << int(Failure::ResultAsText) << "trusted" << Code << "" << ""
                                          << true;
        *row("check_card HTTP 500") << check << int(Failure::Http500) << "trusted" << Code << ""
                                    << "Card check request failed." << true;
        *row("check_card silent") << check << int(Failure::Silent) << "trusted" << Code << ""
                                  << "Card check request failed." << true;
        *row("http base address") << check << int(Failure::None) << "http" << Code << ""
                                  << "Card check request failed." << true;
        *row("unknown authority") << check << int(Failure::None) << "unknown" << Code << ""
                                  << "Card check request failed." << true;
        *row("start_card HTTP 500") << start << int(Failure::Http500) << "trusted" << Code << ""
                                    << "Card activation start request failed." << false;
        *row("start_card result false") << start << int(Failure::ResultFalse) << "trusted" << Code << ""
                                        << "Unable to send activation code." << false;
        *row("start_card not JSON") << start << int(Failure::NotJson) << "trusted" << Code << ""
                                    << "Unable to send activation code." << false;
        *row("exec_card2 HTTP 500") << exec << int(Failure::Http500) << "trusted" << Code << ""
                                    << "Card validation request failed." << false;
        *row("exec_card2 silent") << exec << int(Failure::Silent) << "trusted" << Code << ""
                                  << "Card validation request failed." << false;
        *row("wrong code") << exec << int(Failure::None) << "trusted" << "135790" << ""
                           << "Invalid activation code." << false;
        *row("encryptedValue not whole blocks") << exec << int(Failure::None) << "trusted" << Code << "QUJD"
                                                << "Unable to validate card." << false;
        *row("encryptedValue empty") << exec << int(Failure::None) << "trusted" << Code << "===="
                                     << "Unable to validate card." << false;
    }

    void endsEarly()
    {
        QFETCH(int, endpoint);
        QFETCH(int, failure);
        QFETCH(QString, server);
        QFETCH(QString, typed);
        QFETCH(QString, encrypted);
        QFETCH(QString, message);
        QFETCH(bool, offline);

        SimRestService& service = server == "trusted" ? _rest->Service()
                                  : server == "unknown" ? _rest->UnknownService()
                                                        : _rest->PlainService();
        if (&service != &_rest->Service())
            OpenWindow(service);
        service.SetFailure(Endpoint(endpoint), Failure(failure));
        if (!encrypted.isEmpty())
            service.SetEncryptedValue(encrypted.toStdString());
        service.SetCode(Code);
        service.AddCard({TestCardNumber, Oib, InitialPin});
        WindowCard card(*_rig, *_window, NotActivatedCard("ZorEidCard"));
        QVERIFY(card.Shown());
        PrepareWindow(3);
        const size_t callsBefore = service.Calls().size();
        const size_t connectionsBefore = service.Server().Connections();
        const size_t logBefore = _rig->ReadLog().size();

        auto info = WhenModal<QActivationInfoDialog>([](QActivationInfoDialog* d) { d->bSendCode->click(); }, 30000);
        auto code = WhenModal<QActivationCodeDialog>(
            [&](QActivationCodeDialog* d) {
                QTest::keyClicks(d->leCode, typed);
                d->bContinue->click();
            },
            30000);
        bool offlineDialog = false;
        auto pin = WhenModal<QPinDialog>(
            [&](QPinDialog* d) {
                offlineDialog = d->leCurrentPin->isEnabled() && d->leCurrentPin->text().isEmpty();
                d->bCancel->click();
            },
            20000);
        std::vector<Box> boxes;
        auto box = AnswerBoxes(boxes, "en", "", 20000);

        StartActivation();
        QVERIFY(WaitForEnd(offline && !message.isEmpty() ? 2 : 1));

        // The message first, then (offline) the PIN dialog.
        if (message.isEmpty()) {
            QVERIFY(boxes.empty());
        } else {
            QCOMPARE(boxes.size(), size_t(1));
            QCOMPARE(boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes[0].text, "<p>" + message + "</p><p>" + (offline ? Fallback : TryAgain) + "</p>");
            QVERIFY(_finished[0].error);
            QCOMPARE(_finished[0].message, boxes[0].text);
        }
        QCOMPARE(pin->Handled(), offline);
        QCOMPARE(offlineDialog, offline);
        // Offline, the PIN dialog's own quiet end closes the flow.
        if (offline)
            QVERIFY(!_finished.back().error && _finished.back().message.isEmpty());
        QCOMPARE(_finished.size(), size_t(offline && !message.isEmpty() ? 2 : 1));
        const ActivationSession& session = VelmoroProbe::Activation(*_window);
        QVERIFY(session.act_trans.isEmpty() && session.code.isEmpty());

        if (server == "http") {
            QCOMPARE(service.Server().Connections(), connectionsBefore);
            QVERIFY(_rig->ReadLog().substr(logBefore).find(
                        "restBaseUrl is not an https address: the request check_card is not sent.")
                    != std::string::npos);
        } else if (server == "unknown") {
            QVERIFY(service.Server().Connections() > connectionsBefore);
            QCOMPARE(service.Calls().size(), callsBefore);
        }
        // No finish_card without an activation; the card keeps its initial PIN.
        for (const auto& call : Since(callsBefore, service))
            QVERIFY(call.endpoint != "finish_card");
        QCOMPARE(card.Objects().AppletStatus(), uint8_t(3));
        QCOMPARE(card.Objects().PinValue(0x02), std::optional<std::string>(InitialPin));
        QVERIFY(card.IsFree());
    }

    // Closing either dialog ends the flow quietly with an empty session and
    // sends nothing further.
    void rejectingADialogEndsQuietly_data()
    {
        QTest::addColumn<bool>("atCode");
        QTest::newRow("information dialog") << false;
        QTest::newRow("code dialog") << true;
    }

    void rejectingADialogEndsQuietly()
    {
        QFETCH(bool, atCode);
        _rest->Service().AddCard({TestCardNumber, Oib, InitialPin});
        WindowCard card(*_rig, *_window, NotActivatedCard("ZorEidCard"));
        QVERIFY(card.Shown());
        PrepareWindow(3);
        const size_t callsBefore = _rest->Service().Calls().size();
        auto info = WhenModal<QActivationInfoDialog>([&](QActivationInfoDialog* d) {
            if (atCode)
                d->bSendCode->click();
            else
                d->close();
        });
        auto code = WhenModal<QActivationCodeDialog>([](QActivationCodeDialog* d) {
            QTest::keyClicks(d->leCode, "12345");
            d->close();
        });
        auto pin = WhenModal<QPinDialog>([](QPinDialog* d) { d->bCancel->click(); }, 5000);
        std::vector<Box> boxes;
        auto box = AnswerBoxes(boxes, "en", "", 5000);

        StartActivation();
        QVERIFY(WaitForEnd(1));
        QCOMPARE(code->Handled(), atCode);
        QVERIFY(!pin->Handled());
        QVERIFY(boxes.empty());
        QCOMPARE(_finished.size(), size_t(1));
        QVERIFY(!_finished[0].error && _finished[0].message.isEmpty() && _finished[0].information.isEmpty());
        const ActivationSession& session = VelmoroProbe::Activation(*_window);
        QVERIFY(session.act_trans.isEmpty() && session.act_method_type.isEmpty()
                && session.act_method_details.isEmpty() && session.code.isEmpty());
        QStringList endpoints;
        for (const auto& call : Since(callsBefore))
            endpoints << QString::fromStdString(call.endpoint);
        QCOMPARE(endpoints, atCode ? (QStringList{"check_card", "start_card"}) : (QStringList{"check_card"}));
    }

    // The report of the card's state (after a load): the card's data read
    // without a channel and the window's status as the service's word.
    void statusReport_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("word");
        QTest::newRow("3") << 3 << "notActivated";
        QTest::newRow("4") << 4 << "activated";
        QTest::newRow("5") << 5 << "locked";
    }

    void statusReport()
    {
        QFETCH(int, status);
        QFETCH(QString, word);
        WindowCard card(*_rig, *_window, NotActivatedCard("YarvCorporateCard", status));
        QVERIFY(card.Shown());
        PrepareWindow(status);
        const size_t before = _rest->Service().Calls(Endpoint::FinishCard).size();
        // Invoked by name and queued, as the card data load does it.
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SendFinishCardRequest", Qt::QueuedConnection));
        QVERIFY(WaitFor([&] { return _rest->Service().Calls(Endpoint::FinishCard).size() > before; }));
        QVERIFY(WaitFor([&] { return _window->findChildren<QNetworkAccessManager*>().isEmpty(); }));
        const SimRestService::Call call = _rest->Service().Calls(Endpoint::FinishCard).back();
        QCOMPARE(call.problem, std::string());
        const std::map<std::string, std::string> expected = {
            {"card_type", "YarvCorporateCard"},
            {"card_status", word.toStdString()},
            {"card_serial", TestCardNumber},
            {"pin", Oib},
            {"pin_country", "HRV"},
            {"platform", "linux"},
            {"version", "3.9.10"},
            {"machine_id", QSettings().value("mid").toString().toStdString()},
        };
        QCOMPARE(call.members, expected);
        QVERIFY(!expected.at("machine_id").empty());
        QVERIFY(card.IsFree());
    }

    // Without card data to report (no card), nothing is sent.
    void noStatusReportWithoutCard()
    {
        VelmoroProbe::SetCard(*_window, nullptr);
        const size_t before = _rest->Service().Calls(Endpoint::FinishCard).size();
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "SendFinishCardRequest", Qt::QueuedConnection));
        QTest::qWait(500);
        QCOMPARE(_rest->Service().Calls(Endpoint::FinishCard).size(), before);
        QVERIFY(_window->findChildren<QNetworkAccessManager*>().isEmpty());
    }

private:
    // A window of its own for the service: the window reads restBaseUrl
    // when it is built. Its update check has been answered when this returns.
    void OpenWindow(SimRestService& service)
    {
        _window.reset();
        RestServiceRig::UseBaseUrl(QString::fromStdString(service.BaseUrl()));
        _windowBaseUrl = service.BaseUrl();
        _window = _rig->OpenWindow<Untracked<ActivationWindow>>();
        QVERIFY(WaitFor([&] { return _window->findChildren<QNetworkAccessManager*>().isEmpty(); }, 20000));
        connect(_window.get(), &Velmoro::TaskFinished, this,
                [this](bool error, QString message, QString information) {
                    _finished.push_back({error, message, information});
                });
    }

    // The window's view of the card as a load leaves it.
    void PrepareWindow(int status)
    {
        VelmoroProbe::CardStatus(*_window) = status;
        VelmoroProbe::HasIdentPin(*_window) = true;
        VelmoroProbe::HasSignPin(*_window) = true;
        VelmoroProbe::HasPuk(*_window) = true;
        _finished.clear();
    }

    // What the Card menu's "Activate Card" runs, from the event loop.
    void StartActivation()
    {
        QVERIFY(QMetaObject::invokeMethod(_window.get(), "StartActivationProcess", Qt::QueuedConnection));
    }

    // Waits (bounded) until the flow has ended: count TaskFinished seen, the
    // window idle, no dialog open and every manager released.
    bool WaitForEnd(size_t count)
    {
        const bool ended = WaitFor(
            [&] {
                return _finished.size() >= count && VelmoroProbe::IsIdle(*_window)
                       && QApplication::activeModalWidget() == nullptr
                       && _window->findChildren<QNetworkAccessManager*>().isEmpty();
            },
            60000);
        if (!ended) {
            QWidget* modal = QApplication::activeModalWidget();
            qWarning("not ended: %d TaskFinished, idle %d, modal %s, %d managers", int(_finished.size()),
                     int(VelmoroProbe::IsIdle(*_window)), modal ? modal->metaObject()->className() : "none",
                     int(_window->findChildren<QNetworkAccessManager*>().size()));
        }
        return ended;
    }

    std::vector<SimRestService::Call> Since(size_t before) { return Since(before, _rest->Service()); }
    static std::vector<SimRestService::Call> Since(size_t before, SimRestService& service)
    {
        const std::vector<SimRestService::Call> calls = service.Calls();
        return {calls.begin() + qsizetype(std::min(before, calls.size())), calls.end()};
    }

    // Answers the window's next message box (not one the desktop runs) with
    // OK, recording it, and pictures it when a name is given.
    static std::unique_ptr<ModalHandler> AnswerBoxes(std::vector<Box>& boxes, const QString& language,
                                                     const QString& picture, int boundMs)
    {
        return std::make_unique<ModalHandler>(
            [](QDialog* dialog) {
                return qobject_cast<QMessageBox*>(dialog) != nullptr && !dialog->property("answeredByDesktop").toBool();
            },
            [&boxes, language, picture](QDialog* dialog) {
                auto* shown = qobject_cast<QMessageBox*>(dialog);
                boxes.push_back({shown->icon(), shown->windowTitle(), shown->text()});
                if (!picture.isEmpty())
                    SaveScreenshot(WithTitleBar(shown), language, picture);
                shown->button(QMessageBox::Ok)->click();
            },
            boundMs);
    }

    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<RestServiceRig> _rest;
    std::unique_ptr<ActivationWindow> _window;
    std::string _windowBaseUrl;
    std::vector<Finished> _finished;
};

QTEST_MAIN(ActivationFlowTest)
#include "ActivationFlowTest.moc"
