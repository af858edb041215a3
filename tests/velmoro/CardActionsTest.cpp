// The card actions of the card-management service, run by the real window
// on a worker thread inside a card transaction, as a card task runs them:
// simulated cards in a vpcd reader of a private pcscd, the simulated service
// over HTTPS with a CA made for this run, letters printed to PDF files.

#include "VelmoroRig.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "CardBracket.h"
#include "LetterTestSupport.h"
#include "ManagementService.h"
#include "Velmoro.h"
#include "VelmoroProbe.h"
#include "WindowProbe.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/card/SimTlv.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

namespace {

const char* const YarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";
const char* const FennAtr = "3BFF1300008131FE450031B9640401ECC17394018082900057";
const char* const Gen2Atr = "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8";
const char* const CardNumber = "112233445";
// The number in the card's own card-information file, for the refresh.
const char* const CardFileNumber = "998877665";
// The Fenn card's unlock PIN 246810, as the settings write it: its ASCII codes in hex.
const char* const UnlockPinSetting = "323436383130";

constexpr uint8_t Verify = 0x20;
constexpr uint8_t PutData = 0xDB;
constexpr uint8_t StatusWrite = 0x80;

// PIN 02 and 01 are blocked by the lock (A5/03 = 2), the PUK is not.
const char* const StandardPins = "pin 02 value=123456 tries=3/3 length=6-8 a5=010202\n"
                                 "pin 01 value=654321 tries=2/3 length=6-8 a5=010202\n"
                                 "pin 05 value=1234567890 tries=5/5 length=10-10 a5=010201\n";

// A card of that type and status; with lockOnBlock it reports status 5 once
// the lock has blocked its last PIN with A5/03 = 2.
SimCardDescription CardOf(const char* atr, int generation, int status, const std::string& pins = StandardPins,
                          bool lockOnBlock = false)
{
    SimCardDescription card = SimCardDescription::Parse(
        std::string("atr ") + atr + "\nauthentication generation=" + std::to_string(generation) + "\napplet-status "
        + std::to_string(status) + " write=always" + (lockOnBlock ? " lock-on-block=yes" : "") + "\n" + pins);
    card.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile())};
    return card;
}

int Count(const SimCardDescription& state, uint8_t instruction)
{
    int count = 0;
    for (const SimBytes& command : state.log)
        count += command.size() > 1 && command[1] == instruction ? 1 : 0;
    return count;
}

// A PIN object of a card's state: its value and the tries it has left.
struct PinState
{
    std::string value;
    int triesLeft = -1;
    bool operator==(const PinState&) const = default;
};

std::optional<PinState> PinOf(const SimCardDescription& state, uint8_t reference)
{
    for (const SimObjectDescription& object : state.objects) {
        if (object.reference != SimBytes{0xBF, 0x81, reference})
            continue;
        const auto templates = SimTlvParse(object.templates);
        if (!templates)
            return std::nullopt;
        PinState pin;
        if (const SimTlv* header = SimTlvFind(*templates, {0xA0})) {
            const auto elements = SimTlvParse(header->value);
            const SimTlv* left = elements ? SimTlvFind(*elements, {0x9B}) : nullptr;
            if (left != nullptr && left->value.size() == 1)
                pin.triesLeft = left->value[0];
        }
        if (const SimTlv* values = SimTlvFind(*templates, {0x7F, 0x41})) {
            const auto elements = SimTlvParse(values->value);
            if (const SimTlv* value = elements ? SimTlvFind(*elements, {0x82}) : nullptr)
                pin.value.assign(value->value.begin(), value->value.end());
        }
        return pin;
    }
    return std::nullopt;
}

// Neither locked nor unlocked: no PIN presented, nothing written, the PINs
// and the status as they were.
bool Unchanged(const SimCardDescription& state, const SimCardDescription& before)
{
    if (Count(state, Verify) != 0 || Count(state, PutData) != 0 || Count(state, StatusWrite) != 0)
        return false;
    if (state.appletStatus != before.appletStatus)
        return false;
    for (const SimPinDescription& pin : before.pins) {
        if (PinOf(state, pin.reference) != PinState{pin.value, pin.triesLeft})
            return false;
    }
    return true;
}

// Closes every message box the window shows (also those queued from the
// worker), keeping its icon and text.
class BoxRecorder : public QObject
{
public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString text;
    };
    QList<Box> boxes;

    // With a language, the first boxes are saved as screenshots of these names.
    explicit BoxRecorder(QString language = {}, QStringList names = {})
    {
        connect(&_timer, &QTimer::timeout, this, [this, language, names] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            boxes.append({box->icon(), box->text()});
            if (!language.isEmpty() && boxes.size() <= names.size()) {
                (void)QTest::qWaitForWindowExposed(box);
                saved += SaveScreenshot(WithTitleBar(box), language, names[boxes.size() - 1]) ? 1 : 0;
            }
            box->button(QMessageBox::Ok)->click();
        });
        _timer.start(20);
    }
    int saved = 0;

    int Count(QMessageBox::Icon icon) const
    {
        return int(std::count_if(boxes.begin(), boxes.end(), [icon](const Box& box) { return box.icon == icon; }));
    }

private:
    QTimer _timer;
};

// The card with its card-information file, as the window reads the card
// number from it when it refreshes the status.
SimCardDescription WithCardInfo(SimCardDescription card)
{
    FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber(CardFileNumber);
    card.files.push_back(SimFileDescription::Df("CD00"));
    card.files.push_back(SimFileDescription::Ef("CD00CD03", info.Content));
    return card;
}

const char* const VersionLine = "applet-version 04 0003 0009 0000 000A 54657374\n";

// The card with the holder's identity besides, as the load reads it.
SimCardDescription WithHolder(SimCardDescription card)
{
    card = WithCardInfo(std::move(card));
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Ana");
    identity.SetLastName("Kovacic");
    identity.SetOib("48151623425");
    card.files.push_back(SimFileDescription::Ef("CD00CD01", identity.Content));
    return card;
}

// What the operator is told when a card action leaves the card other than unlocked.
const QString LockFailed =
    "<p>The card could not be unlocked.</p><p>Locking the card before its unlock did not bring it to the locked "
    "state, and its PINs may now be blocked. The card-management service has been told that the unlock failed.</p>";
const QString LockFailedHr = QString::fromUtf8(
    "<p>Karticu nije moguće otključati.</p><p>Zaključavanje kartice prije otključavanja nije je dovelo u "
    "zaključano stanje, a njezini PIN-ovi sada mogu biti blokirani. Sustavu za upravljanje karticama javljeno je da "
    "otključavanje nije uspjelo.</p>");
const QString PinNotWritten =
    "<p>The card could not be unlocked.</p><p>The card is now not activated and keeps its old identification PIN: "
    "the new PIN could not be written to it. The unlock stays pending at the card-management service and is carried "
    "out again when the card is read again.</p>";
const QString PinNotWrittenHr = QString::fromUtf8(
    "<p>Karticu nije moguće otključati.</p><p>Kartica sada nije aktivirana i zadržava stari PIN za identifikaciju: "
    "novi PIN nije bilo moguće zapisati na nju. Otključavanje ostaje na čekanju u sustavu za upravljanje karticama i "
    "ponovno se izvodi kad se kartica ponovno pročita.</p>");
const QString NoPrinter =
    "<p>No printer is available for the PIN-reset letter.</p><p>The card has not been changed. Its unlock stays "
    "pending at the card-management service and is carried out when the card is read again with a printer "
    "available.</p>";
const QString NoPrinterHr = QString::fromUtf8(
    "<p>Nije dostupan pisač za dopis s novim PIN-om.</p><p>Kartica nije promijenjena. Njezino otključavanje ostaje "
    "na čekanju u sustavu za upravljanje karticama i izvodi se kad se kartica ponovno pročita uz dostupan pisač.</p>");

// The standard PINs, the identification PIN's value refused by the card
// (PUT DATA answers 6982).
const std::string RefusingPins = "pin 02 value=123456 tries=3/3 length=6-8 a5=010202 update=never\n"
                                 "pin 01 value=654321 tries=2/3 length=6-8 a5=010202\n"
                                 "pin 05 value=1234567890 tries=5/5 length=10-10 a5=010201\n";

// The card as it was taken out, with its PIN objects' values writable again.
SimCardDescription TakingPinWrites(SimCardDescription card)
{
    for (SimObjectDescription& object : card.objects) {
        if (object.reference.size() == 3 && object.reference[0] == 0xBF && object.reference[1] == 0x81)
            object.update = SimAccessRule::Always();
    }
    return card;
}

SimCasService::CardAction Unlock(const std::string& id)
{
    return {id, 1, SimCasService::ActionRequest{"REQ-" + id, "PU Zagreb", "01 2345 678", "Officer", CardNumber,
                                                "Ana Kovacic", "48151623425"}};
}

} // namespace

class CardActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_files.isValid());
        _rig = std::make_unique<GuiRig>();
        _management = std::make_unique<ManagementService>(*_rig);
        _service = &_management->Service();
        // No Fenn service yet: the first test shows that the Fenn card is
        // then not synchronised.
        WriteSettings(false, UnlockPinSetting);
        // The window whose card the tests set; it follows no reader, so that
        // no load of its own runs the card's actions meanwhile.
        QApplication::setQuitOnLastWindowClosed(false);
        _window = _rig->OpenWindow<Untracked<Velmoro>>();
    }

    void cleanupTestCase()
    {
        _window.reset();
        _management.reset();
        _rig.reset();
    }

    void init()
    {
        _calls = _service->Calls().size();
        _confirmations = _service->Confirmations().size();
        _service->ClearQueuedCardActions();
        _service->SetKeepsActionsUntilConfirmed(false);
        _service->SetRandomKind(SimCasService::RandomKind::LettersAndDigits);
        _service->SetOverride(nullptr);
        _desktop.pdfFile = _files.filePath(QString("letter-%1.pdf").arg(++_letters));
        _desktop.printersMade = 0;
        Desktop::Replace(&_desktop);
    }

    void cleanup()
    {
        Desktop::Replace(nullptr);
        UseCard(nullptr, 0);
        QMetaObject::invokeMethod(_window.get(), "SetBusy", Qt::DirectConnection, Q_ARG(bool, false),
                                  Q_ARG(QString, ""));
    }

    // ---------------------------------------------------------- service choice

    void aFennCardWithoutItsServiceIsNotSynchronised()
    {
        _service->QueueCardAction(Unlock("F1"));
        QVERIFY(!VelmoroProbe::ExecuteCardActions(*_window, "FennCorporateCard", CardNumber));
        QCOMPARE(NewCalls().size(), size_t(0));
        QVERIFY(NewLog().find("Task starting") == std::string::npos);
        QVERIFY(_window->isEnabled());
    }

    void cardTypesOutsideTheServiceTableAskNothing_data()
    {
        QTest::addColumn<QString>("cardName");
        QTest::newRow("eID") << "ZorEidCard";
        QTest::newRow("health") << "ZorEidHealthCard";
        QTest::newRow("eID gen2") << "ZorEidGen2Card";
        QTest::newRow("unknown") << "";
    }

    void cardTypesOutsideTheServiceTableAskNothing()
    {
        QFETCH(QString, cardName);
        _service->QueueCardAction(Unlock("E1"));
        QVERIFY(!VelmoroProbe::ExecuteCardActions(*_window, cardName, CardNumber));
        QCOMPARE(NewCalls().size(), size_t(0));
    }

    // ---------------------------------------------------------- the queue

    void anEmptyQueueChangesNothing()
    {
        WriteSettings(true, UnlockPinSetting);
        const SimCardDescription card = CardOf(Gen2Atr, 2, 4);
        const auto inserted = Insert(card, 4);
        QVERIFY(!Run("PravennaGen2Card"));
        const SimCardDescription state = Remove(inserted);
        QVERIFY(Unchanged(state, card));
        const auto calls = NewCalls();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].operation, std::string("GetCardAction"));
        QCOMPARE(calls[0].fields.at("cardNumber"), std::string(CardNumber));
        QCOMPARE(calls[0].fields.at("cardStatus"), std::string("4"));
        QVERIFY(NewLog().find("Velmoro : Task starting: Synchronizing Data with RA...") != std::string::npos);
    }

    void twoUnlocksAreCarriedOutAndConfirmedInTurn()
    {
        _service->QueueCardAction(Unlock("U1"));
        _service->QueueCardAction(Unlock("U2"));
        const auto inserted = Insert(CardOf(Gen2Atr, 2, 5), 5);
        BoxRecorder boxes;
        QVERIFY(Run("PravennaGen2Card", &boxes));
        const SimCardDescription state = Remove(inserted);

        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"U1", 0}, {"U2", 0}}));
        QCOMPARE(Operations(), (std::vector<std::string>{"GetCardAction", "MutualAuthenticate",
                                                         "VerifyMutualAuthenticate", "GenerateRandom",
                                                         "ConfirmCardAction", "GetCardAction",
                                                         "MutualAuthenticate", "VerifyMutualAuthenticate",
                                                         "GenerateRandom", "ConfirmCardAction", "GetCardAction"}));
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(Count(state, PutData), 2);
        QCOMPARE(boxes.Count(QMessageBox::Information), 2);
        // The last letter carries the PIN the card holds now.
        QVERIFY(PinOf(state, 0x02));
        const std::string pin = PinOf(state, 0x02)->value;
        QCOMPARE(pin.size(), size_t(8));
        QVERIFY(PdfText(_desktop.pdfFile).contains(QString::fromStdString(pin)));
        QVERIFY(NewLog().find(pin) == std::string::npos);
    }

    void anActionHandedOutAgainStopsTheRun()
    {
        _service->QueueCardAction(Unlock("R1"));
        _service->QueueCardAction(Unlock("R1"));
        const auto inserted = Insert(CardOf(Gen2Atr, 2, 5), 5);
        QVERIFY(Run("PravennaGen2Card"));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(Count(state, PutData), 1);
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"R1", 0}}));
        const std::string log = NewLog();
        QVERIFY2(log.find("Velmoro : Execute card actions failed. Card action Id: R1 handed out again") != std::string::npos,
                 log.c_str());
    }

    void aRunCarriesOutTenActionsAtMost()
    {
        for (int i = 1; i <= 11; ++i)
            _service->QueueCardAction(Unlock("N" + std::to_string(i)));
        const auto inserted = Insert(CardOf(Gen2Atr, 2, 5), 5);
        QVERIFY(Run("PravennaGen2Card"));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(Count(state, PutData), 10);
        const auto confirmations = NewConfirmations();
        QCOMPARE(confirmations.size(), size_t(10));
        QCOMPARE(confirmations.back(), (SimCasService::Confirmation{"N10", 0}));
        QCOMPARE(_service->QueuedCardActions(), size_t(1));
    }

    // ---------------------------------------------------------- first generation

    // Shown as activated: locked first (each PIN with A5/03 = 2 presented
    // empty one time more than its tries), then unlocked with the service's
    // PIN, which the letter carries.
    void aFirstGenerationCardNotShownLockedIsLockedFirst()
    {
        _service->QueueCardAction(Unlock("K1"));
        const auto inserted = Insert(CardOf(YarvAtr, 1, 4, StandardPins, true), 4);
        BoxRecorder boxes;
        QVERIFY(Run("YarvCorporateCard", &boxes));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(Count(state, Verify), (3 + 1) + (2 + 1)); // PIN 02 had 3 tries, PIN 01 had 2
        QCOMPARE(state.appletStatus, uint8_t(3));
        const std::optional<PinState> pin = PinOf(state, 0x02);
        QVERIFY(pin && pin->triesLeft == 3 && pin->value.size() == 8);
        QCOMPARE(PinOf(state, 0x01), (std::optional<PinState>{{"654321", 0}})); // stays blocked
        QCOMPARE(PinOf(state, 0x05), (std::optional<PinState>{{"1234567890", 5}}));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"K1", 0}}));
        QVERIFY(PdfText(_desktop.pdfFile).contains(QString::fromStdString(pin->value)));
        QCOMPARE(boxes.Count(QMessageBox::Information), 1);
        QVERIFY(NewLog().find(pin->value) == std::string::npos);
    }

    void aFirstGenerationCardShownLockedIsNotLockedAgain()
    {
        _service->QueueCardAction(Unlock("K2"));
        const std::string blocked = "pin 02 value=123456 tries=0/3 length=6-8 a5=010202\n";
        const auto inserted = Insert(CardOf(YarvAtr, 1, 5, blocked, true), 5);
        QVERIFY(Run("YarvCorporateCard"));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(Count(state, Verify), 0);
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"K2", 0}}));
    }

    // A card whose lock leaves it in its status (no PIN object the lock
    // blocks) is reported as failed and not unlocked; the operator is told
    // that its PINs may be blocked now.
    void aLockThatDoesNotReachTheLockedStateFailsTheAction_data() { Languages(); }

    void aLockThatDoesNotReachTheLockedStateFailsTheAction()
    {
        QFETCH(QString, language);
        const Language speaking(*_window, language);
        _service->QueueCardAction(Unlock("L1"));
        const auto inserted = Insert(CardOf(YarvAtr, 1, 4), 4);
        BoxRecorder boxes(language, {"card-action-lock-failed"});
        QVERIFY(Run("YarvCorporateCard", &boxes));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"L1", 1}}));
        QCOMPARE(state.appletStatus, uint8_t(4));
        QCOMPARE(PinOf(state, 0x02), (std::optional<PinState>{{"123456", 0}}));
        QCOMPARE(Count(state, PutData), 0);
        QVERIFY(NewLog().find("Card unlock failed. Invalid status detected. Error code [-1]") != std::string::npos);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].text, language == "hr" ? LockFailedHr : LockFailed);
        QCOMPARE(boxes.saved, 1);
    }

    // ---------------------------------------------------------- Fenn

    void aFennCardGetsTheConfiguredPinAndNoLetter()
    {
        WriteSettings(true, UnlockPinSetting);
        _service->QueueCardAction({"F2", 1, std::nullopt});
        const std::string blocked = "pin 02 value=111111 tries=0/3 length=6-8 a5=010202\n";
        const auto inserted = Insert(CardOf(FennAtr, 1, 5, blocked), 5);
        BoxRecorder boxes;
        QVERIFY(Run("FennCorporateCard", &boxes));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(PinOf(state, 0x02), (std::optional<PinState>{{"246810", 3}})); // tries given back
        QCOMPARE(Count(state, Verify), 0); // shown as locked: no lock step
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"F2", 0}}));
        QCOMPARE(_desktop.printersMade.load(), 0);
        QCOMPARE(boxes.Count(QMessageBox::Information), 1);
        const std::string log = NewLog();
        QVERIFY(log.find("Task starting: Synchronizing Data with CMS...") != std::string::npos);
        QVERIFY(log.find("246810") == std::string::npos && log.find(UnlockPinSetting) == std::string::npos);
    }

    // ---------------------------------------------------------- refused and failed before the card is changed

    // Each action is refused or fails before the card is changed: the card
    // is neither locked nor unlocked, the run answers false, and only a
    // refusal is confirmed (3); what failed is in the log, no PIN is.
    void actionsThatLeaveTheCardAsItWas()
    {
        const auto randomAnswer = [this](const std::string& hex) {
            return [this, hex] {
                _service->SetOverride([hex](const SimCasService::Call& call) -> std::optional<SimHttpReply> {
                    if (call.operation != "GenerateRandom")
                        return std::nullopt;
                    return SimCasService::Xml(200, "<GenerateRandomResponse><random>" + hex
                                                       + "</random></GenerateRandomResponse>");
                });
            };
        };
        const auto unlockPin = [this](const std::string& pin) { return [this, pin] { WriteSettings(true, pin); }; };
        const std::string unlockPinSetting = "[FennCorporateCard] UnlockPin ";
        const std::string badRandom = "Error calling GenerateRandom.";
        const struct
        {
            const char* name;
            const char* cardName;
            const char* atr;
            int generation;
            int status;
            std::vector<SimCasService::CardAction> queue;
            std::function<void()> prepare;
            std::vector<SimCasService::Confirmation> confirmations;
            std::string logged;
        } cases[] = {
            {"an unsupported type ends the run", "PravennaGen2Card", Gen2Atr, 2, 5,
             {{"T2", 2, std::nullopt}, Unlock("U3")}, [] {}, {{"T2", 3}}, "Action not supported."},
            {"an unlock without request data", "PravennaGen2Card", Gen2Atr, 2, 5, {{"Q1", 1, std::nullopt}}, [] {},
             {{"Q1", 3}}, "Card unlock failed. Request data not present."},
            {"no default printer", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("P1")},
             [this] { _desktop.pdfFile.clear(); }, {}, "Card unlock failed. No printer for the PIN-reset letter."},
            {"the service's raw bytes", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G1")},
             [this] { _service->SetRandomKind(SimCasService::RandomKind::RawBytes); }, {}, badRandom},
            {"a PIN longer than 8", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G2")},
             randomAnswer(QByteArray("Ab3Cd4Ef5").toHex().toStdString()), {}, badRandom},
            {"a PIN shorter than 6", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G3")},
             randomAnswer(QByteArray("Ab3Cd").toHex().toStdString()), {}, badRandom},
            {"a PIN with a blank", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G4")},
             randomAnswer(QByteArray("Ab3 d4Ef").toHex().toStdString()), {}, badRandom},
            {"a PIN not in ASCII", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G5")}, randomAnswer("41623343C48D3445"),
             {}, badRandom},
            {"no PIN at all", "YarvCorporateCard", YarvAtr, 1, 4, {Unlock("G6")}, randomAnswer(""), {}, badRandom},
            {"no unlock PIN set", "FennCorporateCard", FennAtr, 1, 4, {{"F3", 1, std::nullopt}}, unlockPin(""), {},
             unlockPinSetting + "is required Error code [-11]"},
            {"an unlock PIN of five digits", "FennCorporateCard", FennAtr, 1, 4, {{"F4", 1, std::nullopt}},
             unlockPin("3132333435"), {}, unlockPinSetting + "must be 6 bytes Error code [-11]"},
            {"an unlock PIN with a letter", "FennCorporateCard", FennAtr, 1, 4, {{"F5", 1, std::nullopt}},
             unlockPin("313233343541"), {}, unlockPinSetting + "must be ASCII digits Error code [-11]"},
            {"the digits written as they are", "FennCorporateCard", FennAtr, 1, 4, {{"F6", 1, std::nullopt}},
             unlockPin("123456"), {}, unlockPinSetting + "must be 6 bytes Error code [-11]"},
            {"an unlock PIN that is not hex", "FennCorporateCard", FennAtr, 1, 4, {{"F7", 1, std::nullopt}},
             unlockPin("12a45"), {}, unlockPinSetting + "is not hexadecimal Error code [-11]"},
            {"five digits as they are", "FennCorporateCard", FennAtr, 1, 4, {{"F8", 1, std::nullopt}},
             unlockPin("12345"), {}, unlockPinSetting + "is not hexadecimal Error code [-11]"},
            {"digits and a letter as they are", "FennCorporateCard", FennAtr, 1, 4, {{"F9", 1, std::nullopt}},
             unlockPin("12a456"), {}, unlockPinSetting + "must be 6 bytes Error code [-11]"},
        };
        for (const auto& c : cases) {
            init();
            c.prepare();
            for (const auto& action : c.queue)
                _service->QueueCardAction(action);
            const SimCardDescription card = CardOf(c.atr, c.generation, c.status);
            const auto inserted = Insert(card, c.status);
            const bool result = Run(c.cardName);
            const SimCardDescription state = Remove(inserted);
            const std::string log = NewLog();
            cleanup();
            WriteSettings(true, UnlockPinSetting);
            QVERIFY2(!result, c.name);
            QVERIFY2(Unchanged(state, card), c.name);
            QVERIFY2(NewConfirmations() == c.confirmations, c.name);
            QVERIFY2(log.find("Velmoro : Execute card actions failed. ") != std::string::npos
                         && log.find(c.logged) != std::string::npos,
                     (std::string(c.name) + ": " + log).c_str());
            for (const char* secret : {"3132333435", "313233343541", "12a45", "12345", "12a456", "Ab3Cd"})
                QVERIFY2(log.find(secret) == std::string::npos, c.name);
        }
    }

    // ---------------------------------------------------------- the letter

    // The PIN is on the card, the letter did not go out: the operator is
    // told, and the service hears of a failed unlock.
    void aLetterThatDoesNotGoOutIsAFailedUnlock_data() { Languages(); }

    void aLetterThatDoesNotGoOutIsAFailedUnlock()
    {
        QFETCH(QString, language);
        const Language speaking(*_window, language);
        _desktop.pdfFile = _files.filePath("no-such-folder/letter.pdf");
        _service->QueueCardAction(Unlock("W1"));
        const auto inserted = Insert(CardOf(Gen2Atr, 2, 5), 5);
        BoxRecorder boxes(language, {"card-action-letter-failed"});
        QVERIFY(Run("PravennaGen2Card", &boxes));
        const SimCardDescription state = Remove(inserted);
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{"W1", 1}}));
        QCOMPARE(boxes.Count(QMessageBox::Information), 0);
        QCOMPARE(boxes.Count(QMessageBox::Critical), 1);
        QCOMPARE(boxes.saved, 1);
        QVERIFY(boxes.boxes.first().text.contains(language == "hr" ? "Dopis s novim PIN-om nije ispisan."
                                                                   : "The PIN-reset letter could not be printed."));
    }

    // ---------------------------------------------------------- end to end

    // A Yarv card in status 4 whose status a card task refreshes before the
    // card view has loaded, while the service holds one unlock action for
    // it: the refresh runs the action with the card's own number, the card
    // is locked and then unlocked with the service's new PIN, which the
    // printed letter carries; the service hears of the success, and the
    // window shows the card as not activated and the information box.
    void aRefreshUnlocksTheCardAndPrintsItsLetter_data() { Languages(); }

    void aRefreshUnlocksTheCardAndPrintsItsLetter()
    {
        QFETCH(QString, language);
        const Language speaking(*_window, language);
        const std::string id = "UA-" + language.toStdString();
        SimCasService::CardAction action = Unlock(id);
        action.request->cardId = CardFileNumber;
        _service->QueueCardAction(action);
        const auto inserted = Insert(WithCardInfo(CardOf(YarvAtr, 1, 4, StandardPins, true)), 4);
        VelmoroProbe::IsDataLoaded(*_window) = false;
        BoxRecorder boxes(language, {"card-action-unlocked"});
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(OnWorker(
            [this](const std::shared_ptr<Terminal::Card>& card) {
                QMetaObject::invokeMethod(_window.get(), "RefreshStatus", Qt::DirectConnection,
                                          Q_ARG(std::shared_ptr<Terminal::Card>, card), Q_ARG(bool, true));
                return true;
            },
            &boxes));
        const QDateTime after = QDateTime::currentDateTime();
        QCOMPARE(VelmoroProbe::Form(*_window).lCardStatusIconText->text(),
                 language == "hr" ? QString::fromUtf8("Nije aktivirana") : QString("Not Activated"));
        QCOMPARE(VelmoroProbe::CardStatus(*_window).load(), 3);
        const SimCardDescription state = Remove(inserted);

        QCOMPARE(state.appletStatus, uint8_t(3));
        const std::optional<PinState> pin = PinOf(state, 0x02);
        QVERIFY(pin && pin->triesLeft == 3 && pin->value.size() == 8);
        const auto calls = NewCalls();
        QVERIFY(!calls.empty() && calls[0].operation == "GetCardAction");
        QCOMPARE(calls[0].fields.at("cardNumber"), std::string(CardFileNumber));
        QCOMPARE(calls[0].fields.at("cardStatus"), std::string("4"));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{id, 0}}));
        QCOMPARE(boxes.Count(QMessageBox::Information), 1);
        QCOMPARE(boxes.saved, 1);
        QVERIFY(boxes.boxes.first().text.contains(language == "hr" ? QString::fromUtf8("Kartica je uspješno otključana.")
                                                                   : QString("The card has been successfully unlocked.")));

        const QString text = PdfText(_desktop.pdfFile);
        QVERIFY2(text.contains(QString::fromStdString(pin->value)), qPrintable(text));
        QVERIFY2(text.contains(QString::fromStdString(id)), qPrintable(text));
        bool dated = false;
        for (const QDateTime& at : {before, after})
            dated = dated || text.contains(at.toString("dd.MM.yyyy, HH:mm, ") + QString::fromStdString("REQ-" + id));
        QVERIFY2(dated, qPrintable(text));
        QVERIFY2(text.contains(QString("PU Zagreb, 01 2345 678")), qPrintable(text));
        QVERIFY2(text.contains(QString(CardFileNumber) + ", Ana Kovacic, 48151623425"), qPrintable(text));
        const QString png = _files.filePath("letter-" + language);
        QVERIFY(PdfPageImage(_desktop.pdfFile, png, 100));
        QVERIFY(SaveScreenshot(QPixmap(png + ".png"), language, "card-action-letter"));
        QVERIFY(NewLog().find(pin->value) == std::string::npos);
    }

    // The program's path: a Yarv card in status 4 put into a reader of a
    // window that follows the readers, while the service holds one unlock
    // action for it. The load's refresh runs it: the card ends unlocked with
    // the service's PIN, which the letter carries, the service hears of the
    // success, and the window shows the card as not activated.
    void theLoadOfAnInsertedCardRunsItsUnlock_data() { Languages(); }

    void theLoadOfAnInsertedCardRunsItsUnlock()
    {
        QFETCH(QString, language);
        std::unique_ptr<Velmoro> window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        // Its catalogue goes with it.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        const std::string id = "UL-" + language.toStdString();
        _service->QueueCardAction(Unlock(id));
        TaskWatch tasks(*window);
        BoxRecorder boxes;
        const auto inserted = _rig->InsertCard(
            0, WithHolder(CardOf(YarvAtr, 1, 4, std::string(StandardPins) + VersionLine, true)));
        QVERIFY(tasks.WaitForFinished(1, 120000));
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(LabelText(*window, "lCardStatusIconText"),
                 language == "hr" ? QString::fromUtf8("Nije aktivirana") : QString("Not Activated"));
        QCOMPARE(LabelText(*window, "lCardNumber"), QString(CardFileNumber));
        QVERIFY(tasks.started.contains(language == "hr" ? QString::fromUtf8("Sinkronizacija podataka s RA-om...")
                                                        : QString("Synchronizing Data with RA...")));
        QCOMPARE(boxes.Count(QMessageBox::Information), 1);
        QVERIFY(SaveScreenshot(window.get(), language, "card-action-loaded"));
        window.reset();
        const SimCardDescription state = _rig->RemoveCard(inserted);

        QCOMPARE(state.appletStatus, uint8_t(3));
        const std::optional<PinState> pin = PinOf(state, 0x02);
        QVERIFY(pin && pin->triesLeft == 3 && pin->value.size() == 8);
        const auto calls = NewCalls();
        QVERIFY(!calls.empty() && calls[0].operation == "GetCardAction");
        QCOMPARE(calls[0].fields.at("cardNumber"), std::string(CardFileNumber));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{id, 0}}));
        const QString text = PdfText(_desktop.pdfFile);
        QVERIFY2(text.contains(QString::fromStdString(pin->value)) && text.contains(QString::fromStdString(id)),
                 qPrintable(text));
        QVERIFY(_rig->ReadLog().find(pin->value) == std::string::npos);
    }

    // ---------------------------------------------------------- what the operator is told

    // The card refuses its new identification PIN once the unlock has set
    // status 3: the operator is told what the card was left with, the
    // service hears nothing and keeps the action, and the window shows the
    // card not activated, as the card is. The next arrival of the card,
    // which now takes the write, runs the kept action again. A second-
    // generation card is then unlocked by it (the letter, the confirmation).
    // A first-generation card, no longer shown locked, is locked first
    // again, which cannot reach the locked state with its PINs blocked
    // already: the action is reported failed, and the operator told.
    void aRefusedPinWriteLeavesTheActionPending_data()
    {
        QTest::addColumn<QString>("cardName");
        QTest::addColumn<QString>("language");
        QTest::newRow("second generation") << "PravennaGen2Card" << "en";
        QTest::newRow("second generation, Croatian") << "PravennaGen2Card" << "hr";
        QTest::newRow("first generation") << "YarvCorporateCard" << "en";
    }

    void aRefusedPinWriteLeavesTheActionPending()
    {
        QFETCH(QString, cardName);
        QFETCH(QString, language);
        const bool gen2 = cardName == "PravennaGen2Card";
        std::unique_ptr<Velmoro> window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        const QString notActivated = language == "hr" ? QString::fromUtf8("Nije aktivirana") : QString("Not Activated");
        _service->SetKeepsActionsUntilConfirmed(true);
        const std::string id = "PW-" + QString(QTest::currentDataTag()).toStdString();
        _service->QueueCardAction(Unlock(id));
        const SimCardDescription described =
            WithHolder(gen2 ? CardOf(Gen2Atr, 2, 5, RefusingPins + VersionLine)
                            : CardOf(YarvAtr, 1, 4, RefusingPins + VersionLine, true));

        SimCardDescription state;
        {
            TaskWatch tasks(*window);
            BoxRecorder boxes(gen2 ? language : QString(), {"card-action-pin-not-written"});
            const auto inserted = _rig->InsertCard(0, described);
            QVERIFY(tasks.WaitForFinished(1, 120000));
            QCOMPARE(tasks.errors, QStringList());
            QCOMPARE(LabelText(*window, "lCardStatusIconText"), notActivated);
            state = _rig->RemoveCard(inserted);
            QCOMPARE(boxes.boxes.size(), 1);
            QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
            QCOMPARE(boxes.boxes[0].text, language == "hr" ? PinNotWrittenHr : PinNotWritten);
        }
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(PinOf(state, 0x02), (std::optional<PinState>{{"123456", gen2 ? 3 : 0}}));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{}));
        QCOMPARE(_service->QueuedCardActions(), size_t(1));
        QVERIFY(WaitFor([&] { return !VelmoroProbe::CurrentCard(*window); }));

        // The next arrival.
        TaskWatch tasks(*window);
        BoxRecorder boxes;
        const auto inserted = _rig->InsertCard(0, TakingPinWrites(state));
        QVERIFY(tasks.WaitForFinished(1, 120000));
        QCOMPARE(tasks.errors, QStringList());
        QCOMPARE(LabelText(*window, "lCardStatusIconText"), notActivated);
        window.reset();
        state = _rig->RemoveCard(inserted);
        QCOMPARE(state.appletStatus, uint8_t(3));
        QCOMPARE(_service->QueuedCardActions(), size_t(0));
        QCOMPARE(boxes.boxes.size(), 1);
        if (gen2) {
            QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{id, 0}}));
            QCOMPARE(boxes.boxes[0].icon, QMessageBox::Information);
            const std::optional<PinState> pin = PinOf(state, 0x02);
            QVERIFY(pin && pin->triesLeft == 3 && pin->value.size() == 8);
            QVERIFY(PdfText(_desktop.pdfFile).contains(QString::fromStdString(pin->value)));
        } else {
            QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{{id, 1}}));
            QCOMPARE(boxes.boxes[0].text, LockFailed);
            QCOMPARE(PinOf(state, 0x02), (std::optional<PinState>{{"123456", 0}}));
        }
    }

    // No printer for the letter: the card is left as it is, the action
    // pending, and the operator told so once while the card stays in the
    // reader (a reload and a language switch run the action again and show
    // nothing new), and again when the card comes back.
    void aMissingPrinterIsToldOncePerArrival_data() { Languages(); }

    void aMissingPrinterIsToldOncePerArrival()
    {
        QFETCH(QString, language);
        std::unique_ptr<Velmoro> window = _rig->OpenWindow();
        QVERIFY(GuiRig::ListsEveryReader(*window));
        QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, language)));
        const QString other = language == "hr" ? "en" : "hr";
        _service->SetKeepsActionsUntilConfirmed(true);
        _desktop.pdfFile.clear();
        _service->QueueCardAction(Unlock("NP-" + language.toStdString()));
        const SimCardDescription described =
            WithHolder(CardOf(YarvAtr, 1, 4, std::string(StandardPins) + VersionLine, true));
        BoxRecorder boxes(language, {"card-action-no-printer"});
        GuiRig::InsertedCard inserted;
        {
            TaskWatch tasks(*window);
            inserted = _rig->InsertCard(0, described);
            QVERIFY(tasks.WaitForFinished(1, 120000));
        }
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(boxes.boxes[0].text, language == "hr" ? NoPrinterHr : NoPrinter);
        for (const QString& switched : {other, language}) {
            TaskWatch tasks(*window);
            QVERIFY(QMetaObject::invokeMethod(window.get(), "SetLanguage", Q_ARG(QString, switched)));
            QVERIFY(tasks.WaitForFinished(1, 120000));
        }
        {
            TaskWatch tasks(*window);
            QVERIFY(QMetaObject::invokeMethod(window.get(), "LoadData", Q_ARG(QString, QString(PcscdHarness::ReaderName(0)))));
            QVERIFY(tasks.WaitForFinished(1, 120000));
        }
        QCOMPARE(boxes.boxes.size(), 1);
        SimCardDescription state = _rig->RemoveCard(inserted);
        QVERIFY(Unchanged(state, described));
        QVERIFY(WaitFor([&] { return !VelmoroProbe::CurrentCard(*window); }));
        {
            TaskWatch tasks(*window);
            inserted = _rig->InsertCard(0, state);
            QVERIFY(tasks.WaitForFinished(1, 120000));
        }
        QCOMPARE(boxes.boxes.size(), 2);
        QCOMPARE(boxes.boxes[1].text, boxes.boxes[0].text);
        window.reset();
        state = _rig->RemoveCard(inserted);
        QVERIFY(Unchanged(state, described));
        QCOMPARE(NewConfirmations(), (std::vector<SimCasService::Confirmation>{}));
        QCOMPARE(_service->QueuedCardActions(), size_t(1));
    }

private:
    static void Languages()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("hr") << "hr";
    }

    // The window speaks the language for the lifetime of the object, then English.
    class Language
    {
    public:
        Language(Velmoro& window, const QString& language)
            : _window(window)
        {
            QMetaObject::invokeMethod(&_window, "SetLanguage", Q_ARG(QString, language));
        }
        ~Language() { QMetaObject::invokeMethod(&_window, "SetLanguage", Q_ARG(QString, QString("en"))); }
        Language(const Language&) = delete;
        Language& operator=(const Language&) = delete;

    private:
        Velmoro& _window;
    };

    // The settings file: the rig's, the service section, the Fenn service
    // section (with an empty host name when fennService is false) and the
    // Fenn card's unlock PIN (none when empty).
    void WriteSettings(bool fennService, const std::string& unlockPin)
    {
        std::string text = _rig->StandardSettings() + "[CasService]\n" + _management->Section() + "[CasServiceFN]\n";
        text += fennService ? _management->Section() : "HostName =\nPort = 443\n";
        if (!unlockPin.empty())
            text += "[FennCorporateCard]\nUnlockPin = " + unlockPin + "\n";
        _rig->WriteSettings(text);
        _logSize = _rig->ReadLog().size();
    }

    // The card in reader 0, as the window's context sees it, made the
    // window's card with that status shown.
    GuiRig::InsertedCard Insert(const SimCardDescription& card, int shownStatus)
    {
        const GuiRig::InsertedCard inserted = _rig->InsertCard(0, card);
        std::shared_ptr<Terminal::Card> seen;
        WaitFor([&] { return (seen = VelmoroProbe::ContextCard(*_window, PcscdHarness::ReaderName(0))) != nullptr; });
        UseCard(seen, shownStatus);
        _logSize = _rig->ReadLog().size();
        return inserted;
    }

    void UseCard(std::shared_ptr<Terminal::Card> card, int shownStatus)
    {
        VelmoroProbe::SetCard(*_window, std::move(card));
        VelmoroProbe::CardStatus(*_window) = shownStatus;
    }

    SimCardDescription Remove(const GuiRig::InsertedCard& inserted)
    {
        UseCard(nullptr, 0);
        return _rig->RemoveCard(inserted);
    }

    // The run on a worker thread inside a transaction on the window's card,
    // as the card tasks run it; boxes it shows are closed and recorded.
    bool Run(const QString& cardName, BoxRecorder* boxes = nullptr)
    {
        return OnWorker(
            [this, cardName](const std::shared_ptr<Terminal::Card>&) {
                return VelmoroProbe::ExecuteCardActions(*_window, cardName, CardNumber);
            },
            boxes);
    }

    // Work on the window's card on a worker thread inside a transaction on
    // it, as the card tasks do; boxes it shows are closed and recorded.
    bool OnWorker(const std::function<bool(const std::shared_ptr<Terminal::Card>&)>& work,
                  BoxRecorder* boxes = nullptr)
    {
        std::optional<BoxRecorder> own;
        if (boxes == nullptr)
            boxes = &own.emplace();
        std::atomic<bool> done{false};
        bool result = false;
        const std::shared_ptr<Terminal::Card> card = VelmoroProbe::CurrentCard(*_window);
        std::thread worker([&] {
            try {
                CardBracket bracket(card);
                result = work(card);
            } catch (const std::exception& e) {
                qWarning("the transaction failed: %s", e.what());
            }
            done = true;
        });
        const bool finished = WaitFor([&] { return done.load(); }, 120000);
        worker.join();
        // What the worker queued (boxes, the busy state) runs now.
        QTest::qWait(100);
        if (!finished)
            qWarning("the run did not end in time");
        return result;
    }

    std::vector<SimCasService::Call> NewCalls() const
    {
        const auto calls = _service->Calls();
        return {calls.begin() + std::ptrdiff_t(std::min(_calls, calls.size())), calls.end()};
    }
    std::vector<std::string> Operations() const
    {
        std::vector<std::string> names;
        for (const auto& call : NewCalls())
            names.push_back(call.operation);
        return names;
    }
    std::vector<SimCasService::Confirmation> NewConfirmations() const
    {
        const auto all = _service->Confirmations();
        return {all.begin() + std::ptrdiff_t(std::min(_confirmations, all.size())), all.end()};
    }
    // The texts of the log lines written since the card went in, without
    // their prefixes (process and thread numbers, time), one a line.
    std::string NewLog() const
    {
        const std::string log = _rig->ReadLog();
        std::string texts;
        for (size_t at = std::min(_logSize, log.size()); at < log.size();) {
            const size_t end = std::min(log.find('\n', at), log.size());
            const size_t text = log.find("]: ", at);
            texts += log.substr(text < end ? text + 3 : at, end - (text < end ? text + 3 : at)) + "\n";
            at = end + 1;
        }
        return texts;
    }

    QTemporaryDir _files;
    std::unique_ptr<GuiRig> _rig;
    std::unique_ptr<ManagementService> _management;
    SimCasService* _service = nullptr;
    std::unique_ptr<Untracked<Velmoro>> _window;
    PdfDesktop _desktop;
    size_t _calls = 0;
    size_t _confirmations = 0;
    size_t _logSize = 0;
    int _letters = 0;
};

QTEST_MAIN(CardActionsTest)
#include "CardActionsTest.moc"
