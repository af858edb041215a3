// Configuration and personalisation from the window: after a confirmation
// the card in the reader is configured with the selected job card's chip data
// (applet status 1 to 2) and personalised (2 to 3), on a pool thread that
// holds the window's lock throughout.

#include "Velmoro.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "CardBracket.h"
#include "TaskOutcome.h"
#include "VelmoroLog.h"
#include "dialogs/QPersoDialog.h"
#include "services/JobBinding.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;

void Velmoro::PersonalizeCard()
{
    // The card of the user's choice; the task works on it only while it is
    // still the current card.
    const std::shared_ptr<Card> card = _card;
    if (!Confirm(tr("Confirm Personalization"), tr("Are you sure you want to personalize card with the displayed data?")))
        return;
    if (CardChangedSince(card)) {
        ShowError(CardChangedText());
        return;
    }

    // The dialog belongs to the GUI thread: its selection is read here. The
    // chip data stay valid while the task runs, since only a new import
    // replaces them and the window is busy until the task ends.
    const Job_Card_ContactChipData* chip = nullptr;
    try {
        chip = _persoDialog->GetSelectedCard().ContactChipData;
    } catch (const std::exception&) {
        // No job card: only a configuration needs one, and fails for want of it.
    }
    // The window cannot change language while it is busy.
    const QString succeeded = tr("The card has been successfully personalized.");
    const QString failed = ErrorParagraphs(tr("Personalization failed."), TryAgainText());
    const QString changed = CardChangedText();

    _isLoading = true;
    RunTask(
        tr("Personalizing card..."),
        [this, card, chip, succeeded, changed]() -> TaskOutcome {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            // A card event handled before the task took the lock.
            if (CardChangedSince(card)) {
                _isLoading = false;
                return TaskOutcome::Error(changed);
            }
            PersonalizeCurrentCard(chip);
            _isLoading = false;
            return TaskOutcome::Information(succeeded);
        },
        [this, failed](const std::exception& e) {
            // The box says only that it failed; the operator finds why here.
            VelmoroLog().LogException(Severity::Error, "Personalization failed:", e);
            _isLoading = false;
            return TaskOutcome::Error(failed);
        });
}

void Velmoro::PersonalizeCurrentCard(const Job_Card_ContactChipData* chip)
{
    if (!_card)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    const std::shared_ptr<WinSCard::CardReader> reader = _cardContext.GetReader(_card->GetReaderName());
    if (!reader)
        throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    // A configuration writes nothing that could be undone: without chip data
    // the card is not touched at all.
    if (_cardStatus == AppletStatus::NotConfigured && chip == nullptr)
        throw TerminalException(ErrorCode::InternalError, "The job card holds no chip data.", "");

    // Each stretch of card work between two resets runs in one transaction
    // with one secure channel; leaving the function (also by an exception)
    // drops the channel and ends the transaction.
    std::optional<CardBracket> bracket;
    const auto begin = [&](SecureChannelType channel) {
        bracket.emplace(_card);
        bracket->Open(channel);
    };
    // The card starts again with what it was given and is taken anew from its reader.
    const auto reset = [&] {
        bracket.reset();
        _card->Reset();
        _card = reader->GetCard();
    };

    // Set once a step that changes the card's status has gone through.
    bool statusChanged = false;
    try {
        if (_cardStatus == AppletStatus::NotConfigured) {
            // In plain: the configuration itself writes the keys the card's
            // channels open with.
            begin(SecureChannelType::None);
            _card->Configure(*chip);
            statusChanged = true;
            reset();
            begin(SecureChannelType::Local);
            RefreshStatus(_card, true);
        }
        if (_cardStatus == AppletStatus::NotPersonalized) {
            if (bracket)
                bracket->Open(SecureChannelType::Local);
            else
                begin(SecureChannelType::Local);
            _card->Personalize();
            statusChanged = true;
            reset();
            begin(SecureChannelType::Local);
            RefreshStatus(_card, true);
        }
    } catch (...) {
        // What the card took before the failure stays on it: a card whose
        // channel is refused after its configuration is not personalised
        // yet, not unconfigured. The window shows the status the card
        // reports now, read in plain when no channel opens. A step that
        // failed left the status as it was.
        bracket.reset();
        if (!statusChanged)
            throw;
        try {
            CardBracket again(_card);
            try {
                again.OpenBest();
            } catch (const TerminalException& e) {
                if (e.GetCode() == int(ErrorCode::CardRemoved))
                    throw;
            }
            RefreshStatus(_card, true);
        } catch (const std::exception& e) {
            VelmoroLog().LogException(Severity::Warning, "Reading the card status after the failure failed:", e);
        }
        throw;
    }
    // Any other status: nothing to do but the bracket.
    if (!bracket)
        bracket.emplace(_card);
    bracket->Close();
}
