// An operation works only on the card the user started it on. For every
// operation that asks the user first (a PIN dialog, a question, a file,
// job-data or applet-directory dialog, the activation's dialogs), card A in
// "Virtual PCD 00 00" is pulled, or pulled and put back, while the dialog is
// open, with card B in "Virtual PCD 00 01"; the window then works with B.
// Once the dialog is answered nothing reaches either card, B and the window's
// view of it are as they were, and one box says that the card was removed or
// changed and nothing was done. Both cards are simulated in this process, so
// their command logs and state are read directly.

#include "DemoLikeCard.h"
#include "DialogUser.h"
#include "ManagementService.h"
#include "OperationFiles.h"
#include "RestServiceRig.h"
#include "SimCardInReader.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "WindowProbe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Desktop.h"
#include "Velmoro.h"
#include "dialogs/QActivationCodeDialog.h"
#include "dialogs/QActivationInfoDialog.h"
#include "dialogs/QInitDialog.h"
#include "dialogs/QPersoDialog.h"
#include "dialogs/QPinDialog.h"
#include "simulators/card/CapArchive.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "Terminal/card/CardObject.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The demo card's holder data, PINs and card number (demo-card.txt).
const char* const CardNumber = "112233445";
const char* const FennAtr = "3BFF1300008131FE450031B9640401ECC17394018082900057";
// The corporate card's unlock PIN 246810 as the settings hold it: its ASCII codes in hex.
const char* const FennUnlockPin = "323436383130";
const char* const Oib = "48151623425";
const char* const IdentificationPin = "123456";
const char* const Puk = "1234567890";
const char* const ActivationCode = "246810";

const QString ChangedText = "The card was removed or changed in the meantime. Nothing was done.";
const QString ChangedTextHr =
    QString::fromUtf8("Kartica je u međuvremenu uklonjena ili zamijenjena. Ništa nije učinjeno.");

SimCardDescription CardInStatus(int status)
{
    SimCardDescription description = DemoLikeCard();
    description.appletStatus = uint8_t(status);
    return description;
}

template <int Status>
SimCardDescription DemoCardIn()
{
    return CardInStatus(Status);
}

// A locked corporate card of the type whose unlock the management service
// hands out with a configured PIN and no letter; it reports itself locked
// again once its PINs marked for the lock are blocked.
SimCardDescription LockedFennCard()
{
    SimCardDescription card = SimCardDescription::Parse(
        std::string("atr ") + FennAtr
        + "\nauthentication generation=1\napplet-status 5 write=always lock-on-block=yes\n"
        + "pin 02 value=123456 tries=3/3 length=6-8 a5=010202\n"
          "pin 01 value=654321 tries=3/3 length=6-8 a5=010202\n"
          "pin 05 value=1234567890 tries=5/5 length=10-10 a5=010201\n"
          "applet-version 04 0003 0009 0000 000A 54657374\n");
    FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber(CardNumber);
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Iva");
    card.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                  SimFileDescription::Df("CD00"), SimFileDescription::Ef("CD00CD03", info.Content),
                  SimFileDescription::Ef("CD00CD01", identity.Content)};
    return card;
}

bool IsConfirmation(QDialog* dialog)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    return box != nullptr && box->button(QMessageBox::Yes) != nullptr;
}

template <typename T>
bool Is(QDialog* dialog)
{
    return qobject_cast<T*>(dialog) != nullptr;
}

// One operation that asks the user before it works on the card.
struct Operation
{
    const char* name;
    SimCardDescription (*card)(); // both cards
    std::function<void(Velmoro&)> start;
    // The dialog during which card A is pulled.
    std::function<bool(QDialog*)> pullAt;
    // The first field of the PIN dialog, when there is one to fill.
    QString current;
    // The window holds its lock while the dialog is open: B's own load
    // waits for the dialog to close.
    bool lockHeld = false;
    // The card-changed box is the answer (otherwise the operation was done
    // before the card went, and the window only leaves B alone).
    bool changedBox = true;
    // Online activation: the service knows the card.
    bool serviceKnowsCard = false;
    // The management service has an unlock of the card to hand out.
    bool unlockPending = false;
};

// The box of a card action that unlocked the card (the PIN dialog's own box
// has the dialog as its parent).
bool IsCardActionBox(QDialog* dialog)
{
    auto* box = qobject_cast<QMessageBox*>(dialog);
    return box != nullptr && qobject_cast<Velmoro*>(box->parentWidget()) != nullptr
           && box->text() == "The card has been successfully unlocked.";
}

const std::vector<Operation>& Operations()
{
    const auto call = [](const char* slot, std::vector<QString> arguments = {}) {
        return [slot, arguments](Velmoro& window) { InvokeSlot(window, slot, arguments); };
    };
    static const std::vector<Operation> operations = {
        {"identification PIN change", DemoCardIn<4>, call("ChangePin", {"02"}), Is<QPinDialog>, IdentificationPin,
         false, true, false, false},
        {"PIN unblock", DemoCardIn<4>, call("UnlockPin", {"02", "05"}), Is<QPinDialog>, Puk, false, true, false,
         false},
        {"card unlock", DemoCardIn<5>, call("UnlockCard"), Is<QPinDialog>, "24681357", false, true, false, false},
        // Carried out before the card went: the window leaves B alone, with no box of its own.
        {"card action after a card unlock, its box", LockedFennCard, call("UnlockCard"), IsCardActionBox, "24681357",
         false, false, false, true},
        {"activation, information dialog", DemoCardIn<3>, call("StartActivationProcess"), Is<QActivationInfoDialog>,
         {}, false, true, true, false},
        {"activation, code dialog", DemoCardIn<3>, call("StartActivationProcess"), Is<QActivationCodeDialog>, {},
         false, true, true, false},
        {"offline activation, PIN dialog", DemoCardIn<3>, call("StartActivationProcess"), Is<QPinDialog>,
         IdentificationPin, false, true, false, false},
        {"lock", DemoCardIn<4>, call("LockCard"), IsConfirmation, {}, false, true, false, false},
        {"certificate removal", DemoCardIn<4>, call("DeleteCertificate", {"C000C001", "removal"}), IsConfirmation,
         {}, false, true, false, false},
        {"certificate import", DemoCardIn<4>, call("ImportCertificate", {"C000C003", "import"}), Is<QFileDialog>, {},
         false, true, false, false},
        {"personalisation", DemoCardIn<2>, call("PersonalizeCard"), IsConfirmation, {}, false, true, false, false},
        {"job data import", DemoCardIn<4>, call("ImportData"), Is<QPersoDialog>, {}, true, true, false, false},
        {"chip initialisation", DemoCardIn<4>, call("InitializeCard"), Is<QInitDialog>, {}, false, true, false,
         false},
    };
    return operations;
}

// What the window shows of its current card: the reader, the status, the
// card number, the holder's name, and each Card menu action enabled and
// visible or not.
QStringList ViewOf(Velmoro& window)
{
    QStringList view = {LabelText(window, "lReaderName"), LabelText(window, "lCardStatusIconText"),
                        LabelText(window, "lCardNumber"), window.findChild<QLineEdit*>("leFirstName")->text()};
    for (QAction* action : window.findChild<QMenu*>("menuCard")->actions()) {
        if (!action->isSeparator())
            view << action->objectName() + (action->isEnabled() ? " enabled" : " disabled")
                        + (action->isVisible() ? " shown" : " hidden");
    }
    return view;
}

// The instructions a card data load sends (SELECT, READ BINARY, GET DATA,
// the channel's MSE, GET CHALLENGE and authentication, GET RESPONSE, and the
// applet's status and version reads).
bool OnlyReads(const std::vector<std::vector<std::string>>& sessions)
{
    static const std::set<std::string> reads = {"A4", "B0", "B1", "CA", "CB", "22", "84", "82", "88", "C0", "81", "26"};
    for (const auto& session : sessions) {
        for (const std::string& command : session) {
            // Under the channel the class byte has bit 0C set; the instruction stays.
            if (command.size() < 4 || reads.count(command.substr(2, 2)) == 0)
                return false;
        }
    }
    return true;
}

// What the card holds: its files, objects, PINs and status, without the
// commands it has received.
std::string StateOf(SimCardInReader& card)
{
    SimCardDescription state = card.Applet()->Describe();
    state.log.clear();
    return state.ToText();
}

QString Headers(const std::vector<std::vector<std::string>>& sessions)
{
    QStringList headers;
    for (const auto& session : sessions) {
        for (const std::string& command : session)
            headers << QString::fromStdString(command.substr(0, 8));
    }
    return headers.join(" ");
}


} // namespace

class CardChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(_files.isValid());
        _rig = std::make_unique<GuiRig>();
        _management = std::make_unique<ManagementService>(*_rig);
        _rest = std::make_unique<RestServiceRig>(*_rig);
        _rest->Service().AddCard({CardNumber, Oib, IdentificationPin});
        _rest->Service().SetCode(ActivationCode);

        // The chip initialisation's keys and a folder with the four applet
        // packages: it would get as far as the card.
        const QString applets = _files.path() + "/applets";
        QVERIFY(QDir().mkpath(applets));
        uint8_t tag = 0x10;
        for (const char* file : {"sdosystem.cap", "filesystem.cap", "util.cap", "iasecc.cap"}) {
            WriteArchive((applets + "/" + file).toStdString(),
                         {{"qurc/javacard/Header.cap", ComponentBytes(tag, 40)},
                          {"qurc/javacard/Method.cap", ComponentBytes(uint8_t(tag + 1), 90)}},
                         false);
            tag = uint8_t(tag + 0x10);
        }
        // The management service for the remote channel and the corporate
        // card's unlock, both sections of it.
        _rig->WriteSettings(_rest->Settings() + "[CasService]\n" + _management->Section() + "[CasServiceFN]\n"
                            + _management->Section() + "[FennCorporateCard]\nUnlockPin = " + FennUnlockPin
                            + "\n[ChipInitialization]\nTransportKey = "
                            + ProfileTest::Hex(ProfileTest::RandomBytes(16)) + "\nCardManagerKey = "
                            + ProfileTest::Hex(ProfileTest::RandomBytes(16))
                            + "\nAppletDirectory = " + applets.toStdString() + "\n");

        QVERIFY(_operationFiles.Make(_files.path()));
        _desktop.jobFile = _operationFiles.jobFile;
    }

    void cleanupTestCase()
    {
        _rest.reset();
        _management.reset();
        _rig.reset();
    }

    void cleanup() { _management->Service().ClearQueuedCardActions(); }

    void operationLeavesBothCardsAlone_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("putBack");
        const std::vector<Operation>& operations = Operations();
        for (int i = 0; i < int(operations.size()); ++i) {
            if (!InGroup(i))
                continue;
            QTest::newRow((std::string(operations[size_t(i)].name) + ", A pulled").c_str()) << i << false;
            QTest::newRow((std::string(operations[size_t(i)].name) + ", A pulled and put back").c_str()) << i << true;
        }
    }

    void operationLeavesBothCardsAlone()
    {
        QFETCH(int, operation);
        QFETCH(bool, putBack);
        const Operation& row = Operations()[size_t(operation)];
        _rest->Service().SetFailure(SimRestService::Endpoint::CheckCard, row.serviceKnowsCard
                                                                            ? SimRestService::Failure::None
                                                                            : SimRestService::Failure::ResultFalse);

        ReplacedDesktop desktop(_desktop);
        auto window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        SimCardInReader a(*_rig, row.card(), 0);
        QVERIFY(Shows(*window, 0));
        if (row.unlockPending)
            _management->Service().QueueCardAction({"CHOICE-1", 1, std::nullopt});
        SimCardInReader b(*_rig, row.card(), 1);
        const QString readerB = PcscdHarness::ReaderName(1);
        QVERIFY(WaitFor([&] { return ReaderAction(*window, readerB)->isEnabled() && VelmoroProbe::IsIdle(*window); }));
        QVERIFY(VelmoroProbe::CurrentCard(*window) == VelmoroProbe::ContextCard(*window, PcscdHarness::ReaderName(0)));
        const std::string stateOfB = StateOf(b);

        QStringList viewOfB;
        bool pulled = false;
        bool switched = false;
        qsizetype boxesBefore = 0; // the boxes up to the pull and the dialog of the pull
        std::unique_ptr<DialogUser> user;
        const auto pull = [&](QDialog* dialog) {
            if (pulled || !row.pullAt(dialog))
                return;
            pulled = true;
            boxesBefore = user->boxes.size() + (qobject_cast<QMessageBox*>(dialog) != nullptr ? 1 : 0);
            if (!a.TakeOut() || (putBack && !a.PutBack()))
                return;
            // The window has let A go and works with B; unless its lock is
            // held, B's load has ended too.
            switched = WaitFor(
                [&] {
                    return VelmoroProbe::CurrentCard(*window) == VelmoroProbe::ContextCard(*window, readerB)
                           && (row.lockHeld
                               || (VelmoroProbe::LoadsRunning(*window) == 0 && !ViewOf(*window)[1].isEmpty()))
                           && (!putBack || ReaderAction(*window, PcscdHarness::ReaderName(0))->isEnabled());
                },
                20000);
            viewOfB = ViewOf(*window);
            a.Forget();
            b.Forget();
        };
        user = std::make_unique<DialogUser>(
            DialogUser::Answers{row.current, _operationFiles.p12File, _operationFiles.p12Password, ActivationCode},
            pull);
        row.start(*window);
        QVERIFY2(WaitFor(
                     [&] {
                         return pulled && QApplication::activeModalWidget() == nullptr
                                && VelmoroProbe::IsIdle(*window)
                                && (!row.changedBox || user->boxes.size() > boxesBefore);
                     },
                     30000),
                 qPrintable(QString("pulled %1, boxes: ").arg(pulled) + user->boxes.join(" | ")));
        QVERIFY2(user->failures.isEmpty(), qPrintable(user->failures.join("; ")));
        QVERIFY(switched);
        QCOMPARE(user->boxes.mid(boxesBefore), row.changedBox ? QStringList{ChangedText} : QStringList{});
        user.reset();

        QVERIFY2(a.Sessions().empty(), qPrintable("card A received " + Headers(a.Sessions())));
        if (row.lockHeld) {
            // B's own load ran once the dialog had closed: reads alone.
            QVERIFY2(OnlyReads(b.Sessions()),
                     qPrintable("card B received more than its load: " + Headers(b.Sessions())));
            const auto picture =
                VelmoroProbe::ContextCard(*window, readerB)->Get<FilePicture>("", ReadBehaviour::Cache);
            QVERIFY(!picture || picture->Image != _operationFiles.jobPicture);
        } else {
            QVERIFY2(b.Sessions().empty(), qPrintable("card B received " + Headers(b.Sessions())));
            QCOMPARE(ViewOf(*window), viewOfB);
        }
        QCOMPARE(StateOf(b), stateOfB);
        QVERIFY(window->isEnabled());
    }

    // The box in both languages, after a lock whose card was pulled.
    void boxInBothLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en" << ChangedText;
        QTest::newRow("hr") << "hr" << ChangedTextHr;
    }

    void boxInBothLanguages()
    {
        QFETCH(QString, language);
        QFETCH(QString, text);
        if (!InGroup(0))
            QSKIP("pictured by the other group");
        auto window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        SimCardInReader a(*_rig, CardInStatus(4), 0);
        QVERIFY(Shows(*window, 0));
        window->findChild<QAction*>(language == "hr" ? "actionCroatian" : "actionEnglish")->trigger();
        QVERIFY(WaitFor([&] { return VelmoroProbe::IsIdle(*window); }));

        bool asked = false;
        QString shown;
        ModalHandler question([](QDialog* dialog) { return IsConfirmation(dialog); },
                              [&](QDialog* dialog) {
                                  asked = a.TakeOut() && WaitFor([&] { return !VelmoroProbe::CurrentCard(*window); });
                                  a.Forget();
                                  qobject_cast<QMessageBox*>(dialog)->button(QMessageBox::Yes)->click();
                              },
                              10000);
        ModalHandler box([](QDialog* dialog) { return Is<QMessageBox>(dialog) && !IsConfirmation(dialog); },
                         [&](QDialog* dialog) {
                             auto* message = qobject_cast<QMessageBox*>(dialog);
                             shown = message->text();
                             QVERIFY(QTest::qWaitForWindowExposed(message));
                             QVERIFY(SaveScreenshot(WithTitleBar(message), language, "card-changed-box"));
                             message->button(QMessageBox::Ok)->click();
                         },
                         10000);
        QMetaObject::invokeMethod(window.get(), "LockCard");
        QVERIFY(WaitFor([&] { return box.Handled(); }));
        QVERIFY2(question.Handled() && question.Failure().isEmpty(), qPrintable(question.Failure()));
        QVERIFY(asked);
        QCOMPARE(shown, text);
        QVERIFY2(a.Sessions().empty(), qPrintable("card A received " + Headers(a.Sessions())));
        QVERIFY(WaitFor([&] { return window->isEnabled(); }));
    }

private:
    static bool InGroup(int operation)
    {
        // Two halves that run side by side: the PIN dialog and activation
        // (group 1), the questions and the other dialogs (group 2).
        const bool pinOrActivation = operation < 7;
        return ZOR_TEST_GROUP == 1 ? pinOrActivation : !pinOrActivation;
    }

    // The window has loaded the card in the reader and is idle.
    static bool Shows(Velmoro& window, int reader)
    {
        return WaitFor(
            [&] {
                const auto card = VelmoroProbe::ContextCard(window, PcscdHarness::ReaderName(reader));
                return card && VelmoroProbe::CurrentCard(window) == card && VelmoroProbe::IsIdle(window)
                       && !LabelText(window, "lCardStatusIconText").isEmpty();
            },
            30000);
    }

    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<ManagementService> _management;
    std::unique_ptr<RestServiceRig> _rest;
    QTemporaryDir _files;
    OperationFiles _operationFiles;
    JobDesktop _desktop;
};

QTEST_MAIN(CardChoiceTest)
#include "CardChoiceTest.moc"
