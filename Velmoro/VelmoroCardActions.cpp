// The card actions of the card-management service: when a corporate or
// second-generation card's status is refreshed, the window asks the service
// for the card's pending actions, carries out each unlock on the card
// (printing the holder's PIN-reset letter where the service made the new
// PIN) and confirms each result. Runs on the thread of the refresh, inside
// the caller's card transaction; the channel it opens is the caller's to close.

#include "Velmoro.h"

#include <QPrinter>
#include <QThread>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>

#include "TaskOutcome.h"
#include "ThreadHandOff.h"
#include "VelmoroLog.h"
#include "services/CasConfiguration.h"
#include "services/SecureChannelWS.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/SecureChannelType.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;
using Zor::Middleware::Cas::CasConfiguration;
using Zor::Middleware::Cas::SecureChannelWS;

namespace {

// A service that hands an action out again (its confirmation is one-way and
// may be lost) must not have the card unlocked, and a letter printed, over
// and over: a run carries out this many actions at most, and stops at an
// action it has already seen.
constexpr int MaxActionsPerRun = 10;

constexpr unsigned char NoAction = 0;
constexpr unsigned char UnlockAction = 1;

// Results of ConfirmCardAction.
constexpr int Carried = 0;
constexpr int Failed = 1;
constexpr int Refused = 3;

const char* const FennCard = "FennCorporateCard";
const char* const IdentificationPin = "02";
const char* const UnlockPinSection = "FennCorporateCard";
const char* const UnlockPinName = "UnlockPin";
constexpr size_t UnlockPinLength = 6;

struct Service
{
    bool fenn;
    const char* progressText;
};

std::optional<Service> ServiceOf(const QString& cardName)
{
    if (cardName == FennCard)
        return Service{true, QT_TRANSLATE_NOOP("Velmoro", "Synchronizing Data with CMS...")};
    if (cardName == "ZebCorporateCard" || cardName == "YarvCorporateCard" || cardName == "PravennaGen2Card")
        return Service{false, QT_TRANSLATE_NOOP("Velmoro", "Synchronizing Data with RA...")};
    return std::nullopt;
}

uint8_t ReadAppletStatus(Card& card)
{
    const std::shared_ptr<AppletStatus> status = card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
    if (!status)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid applet status.", "");
    return status->GetStatus();
}

// The Fenn card's new identification PIN: six ASCII digits, written in the
// settings as the hex of their codes like the profiles' PINs; -11 naming the
// setting when it is missing or of another form.
SecretBuffer ReadUnlockPin()
{
    return ReadPinSetting(UnlockPinSection, UnlockPinName, UnlockPinLength);
}

// A PIN the holder can type and the card takes: ASCII letters and digits
// (the PIN dialog's rule), within the PIN object's lengths.
bool FitsPin(const SecretBuffer& value, const Pin& pin)
{
    const auto typeable = [](uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    return !value.empty() && (!pin.MinLength || value.size() >= *pin.MinLength)
           && (!pin.MaxLength || value.size() <= *pin.MaxLength)
           && std::all_of(value.View().begin(), value.View().end(), typeable);
}

// The service's new PIN for the PIN object, checked before the card is
// changed: one that does not fit is a failed GenerateRandom.
SecretBuffer GenerateNewPin(SecureChannelWS& service, const Pin& pin)
{
    if (!pin.MaxLength)
        throw TerminalException(ErrorCode::InternalError, "Card unlock failed. PIN length not known.", "");
    SecretBuffer value(service.GenerateRandom(*pin.MaxLength));
    if (!FitsPin(value, pin)) {
        throw TerminalException(ErrorCode::InternalError,
                                "Error calling GenerateRandom. The answer is not a PIN of letters and digits "
                                "within the PIN's lengths.",
                                "");
    }
    return value;
}

// Writes the value as the PIN object's new value. The object's copy of it
// is wiped also when the write fails.
void WritePinValue(Card& card, const std::shared_ptr<Pin>& pin, const SecretBuffer& value)
{
    struct WipeValue
    {
        Pin& pin;
        ~WipeValue()
        {
            if (pin.Value) {
                WipeBytes(*pin.Value);
                pin.Value.reset();
            }
        }
    } wipe{*pin};
    pin->Value = std::make_unique<std::vector<uint8_t>>(value.View());
    card.CallAction<ActionType::Update, Pin>(pin);
}

} // namespace

bool Velmoro::ExecuteCardActions(QString cardName, QString cardNumber)
{
    bool carriedOut = false;
    try {
        const std::optional<Service> service = ServiceOf(cardName);
        if (!service)
            return false;
        const CasConfiguration& configuration =
            service->fenn ? CasConfiguration::InstanceFN() : CasConfiguration::Instance();
        HandOver(GuiQueue());
        emit TaskStarting(tr(service->progressText));

        SecureChannelWS client(configuration);
        // The refreshed card, which need not be the current one any more.
        const std::shared_ptr<Terminal::Card> card = _refreshedCard ? _refreshedCard->card : _card;
        const int cardStatus = _refreshedCard ? _refreshedCard->status : _cardStatus.load();
        if (!card)
            throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
        const std::string number = cardNumber.toStdString();
        std::set<std::string> seen;
        for (int handled = 0;; ++handled) {
            if (handled == MaxActionsPerRun) {
                VelmoroLog().Log(Severity::Warning, "Card actions stopped after " + std::to_string(MaxActionsPerRun)
                                                        + " actions; the rest waits for the next run.");
                break;
            }
            const uint8_t status = ReadAppletStatus(*card);
            const EIDWebService::cardAction action = client.GetCardAction(number, status);
            if (action.type == NoAction)
                break;
            if (!seen.insert(action.id).second) {
                throw TerminalException(ErrorCode::InternalError,
                                        "Card action Id: " + action.id + " handed out again in the same run.", "");
            }
            VelmoroLog().Log(Severity::Info, "Executing card action Id: " + action.id
                                                 + " Type:" + std::to_string(int(action.type)));
            if (action.type != UnlockAction) {
                client.ConfirmCardAction(action.id, Refused);
                throw TerminalException(ErrorCode::InvalidArgument, "Action not supported.", "");
            }
            UnlockByCardAction(card, cardStatus, client, action, carriedOut);
            carriedOut = true;
            // On the GUI thread the action's box has run the event loop: a
            // card taken out or changed meanwhile gets nothing more.
            if (QThread::currentThread() == thread() && CardChangedSince(card))
                break;
        }
    } catch (const std::exception& e) {
        VelmoroLog().Log(Severity::Error, std::string("Execute card actions failed. ") + e.what());
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "Execute card actions failed.");
    }
    return carriedOut;
}

void Velmoro::TellActionTrouble(const std::shared_ptr<Terminal::Card>& card, const std::string& actionId,
                                const QString& text)
{
    {
        std::lock_guard<std::mutex> lock(_toldActionsMutex);
        // A card that arrives again is a card object of its own: its troubles are news.
        std::erase_if(_toldActions, [](const ToldActions& told) { return told.card.expired(); });
        auto told = std::find_if(_toldActions.begin(), _toldActions.end(),
                                 [&card](const ToldActions& told) { return told.card.lock() == card; });
        if (told == _toldActions.end())
            told = _toldActions.insert(_toldActions.end(), ToldActions{card, {}});
        if (!told->actions.insert(actionId).second)
            return;
    }
    InvokeByName(this, "ShowError", Qt::AutoConnection, Q_ARG(QString, text));
}

void Velmoro::UnlockByCardAction(const std::shared_ptr<Terminal::Card>& current, int cardStatus,
                                 SecureChannelWS& service, const EIDWebService::cardAction& action,
                                 bool& cardChanged)
{
    Terminal::Card& card = *current;
    const bool fenn = card.GetClassName() == FennCard;

    // Everything the unlock needs is at hand before the card is changed: a
    // failure here leaves the card as it was and the action pending.
    SecretBuffer newPin;
    std::unique_ptr<QPrinter> printer;
    if (fenn) {
        newPin = ReadUnlockPin();
    } else {
        if (action.request == nullptr) {
            service.ConfirmCardAction(action.id, Refused);
            throw TerminalException(ErrorCode::InternalError, "Card unlock failed. Request data not present.", "");
        }
        printer = LetterPrinter();
        if (!printer) {
            TellActionTrouble(current, action.id,
                              ErrorParagraphs(tr("No printer is available for the PIN-reset letter."),
                                              tr("The card has not been changed. Its unlock stays pending at the "
                                                 "card-management service and is carried out when the card is read "
                                                 "again with a printer available.")));
            throw TerminalException(ErrorCode::InternalError, "Card unlock failed. No printer for the PIN-reset letter.",
                                    "");
        }
    }
    const QString unlockFailed = tr("The card could not be unlocked.");
    card.SetSecureChannel(SecureChannelType::Remote);
    std::shared_ptr<Pin> pin = card.Get<Pin>(IdentificationPin, ReadBehaviour::CacheAndCard);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidResponse, "Card unlock failed. PIN 02 not found.", "");
    if (!fenn)
        newPin = GenerateNewPin(service, *pin);

    // A first-generation card that is not shown as locked is locked first.
    if (card.GetGeneration() == 1 && cardStatus != AppletStatus::Locked) {
        card.SetSecureChannel(SecureChannelType::Local);
        cardChanged = true;
        ExhaustPinTries(current);
        if (ReadAppletStatus(card) != AppletStatus::Locked) {
            service.ConfirmCardAction(action.id, Failed);
            TellActionTrouble(current, action.id,
                              ErrorParagraphs(unlockFailed, tr("Locking the card before its unlock did not bring it "
                                                               "to the locked state, and its PINs may now be "
                                                               "blocked. The card-management service has been told "
                                                               "that the unlock failed.")));
            throw TerminalException(ErrorCode::InternalError, "Card unlock failed. Invalid status detected.", "");
        }
    }
    if (card.GetSecureChannelType() != SecureChannelType::Remote)
        card.SetSecureChannel(SecureChannelType::Remote);
    pin = card.Get<Pin>(IdentificationPin, ReadBehaviour::CacheAndCard);
    if (!pin)
        throw TerminalException(ErrorCode::InvalidResponse, "Card unlock failed. PIN 02 not found.", "");

    const std::shared_ptr<AppletStatus> status = card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
    if (!status)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid applet status.", "");
    const auto unlocked = [&] {
        if (ReadAppletStatus(card) == AppletStatus::NotActivated)
            return;
        service.ConfirmCardAction(action.id, Failed);
        throw TerminalException(ErrorCode::InvalidState, "Card unlock failed. Invalid status detected.", "");
    };
    const QString unlockedText = tr("The card has been successfully unlocked.");
    // The status goes to 3 before the new PIN is written (as for a
    // certificate's write): a refused write leaves the card not activated
    // with the PIN it had, and the action pending without a confirmation.
    const auto writeNewPin = [&] {
        try {
            WritePinValue(card, pin, newPin);
        } catch (...) {
            TellActionTrouble(current, action.id,
                              ErrorParagraphs(unlockFailed,
                                              tr("The card is now not activated and keeps its old identification "
                                                 "PIN: the new PIN could not be written to it. The unlock stays "
                                                 "pending at the card-management service and is carried out again "
                                                 "when the card is read again.")));
            throw;
        }
    };

    if (fenn) {
        cardChanged = true;
        status->SetStatus(AppletStatus::NotActivated);
        writeNewPin();
        unlocked();
        service.ConfirmCardAction(action.id, Carried);
        InvokeByName(this, "ShowInformation", Qt::AutoConnection, Q_ARG(QString, unlockedText));
        return;
    }

    cardChanged = true;
    if (status->GetStatus() != AppletStatus::NotActivated)
        status->SetStatus(AppletStatus::NotActivated);
    writeNewPin();
    unlocked();
    // The new PIN exists only on the card and on the letter: a letter that
    // did not go out is an unlock that failed.
    if (!PrintResetPinLetter(*printer, *action.request, action.id, newPin)) {
        newPin.Clear();
        InvokeByName(
            this, "ShowError", Qt::AutoConnection,
            Q_ARG(QString, ErrorParagraphs(tr("The PIN-reset letter could not be printed."),
                                           tr("The card has been unlocked with a new PIN, but the letter that "
                                              "carries the PIN did not go out to the printer. The card-management "
                                              "service has been told that the unlock failed."))));
        service.ConfirmCardAction(action.id, Failed);
        throw TerminalException(ErrorCode::InternalError, "Card unlock failed. The PIN-reset letter was not printed.",
                                "");
    }
    newPin.Clear();
    InvokeByName(this, "ShowInformation", Qt::AutoConnection, Q_ARG(QString, unlockedText));
    service.ConfirmCardAction(action.id, Carried);
}
