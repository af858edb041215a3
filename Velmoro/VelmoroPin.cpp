// The card menu's PIN, PUK and lock operations: the PIN dialog for a change,
// an unblock and the card unlock on the GUI thread, the card's status
// refreshed after what the dialog did, and the lock task on the global pool.

#include "Velmoro.h"

#include <exception>

#include "CardBracket.h"
#include "PinExhaustion.h"
#include "ThreadHandOff.h"
#include "VelmoroLog.h"
#include "dialogs/QPinDialog.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

void Velmoro::RunPinDialog(const QString& startingText,
                           const std::function<void(QPinDialog&, const std::shared_ptr<Terminal::Card>&)>& mode)
{
    emit TaskStarting(startingText);
    // The card of the user's choice: the dialog works on it only while it
    // stays the current card, and the view is refreshed from it only then.
    const std::shared_ptr<Terminal::Card> card = _card;
    bool changed = false;
    try {
        QPinDialog dialog(this);
        dialog.SetCardCheck([this, card] { return !CardChangedSince(card); });
        mode(dialog, card);
        changed = dialog.result() == QPinDialog::CardChanged;
        if (dialog.result() == QDialog::Accepted && !CardChangedSince(card)) {
            CardBracket bracket(card);
            bracket.OpenBest();
            RefreshStatus(card, true);
        }
    } catch (const std::exception& e) {
        // The dialog has shown the card's errors itself.
        VelmoroLog().LogException(Severity::Error, "PIN dialog operation failed:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "PIN dialog operation failed.");
    }
    if (changed)
        emit TaskFinished(true, CardChangedText(), "");
    else
        emit TaskFinished(false, "", "");
}

void Velmoro::ChangePin(QString id)
{
    RunPinDialog(id == "05" ? tr("Changing PUK...") : tr("Changing PIN..."),
                 [&id](QPinDialog& dialog, const std::shared_ptr<Terminal::Card>& card) {
                     dialog.ExecChangePin(card, id.toStdString());
                 });
}

void Velmoro::UnlockPin(QString id, QString pukId)
{
    RunPinDialog(tr("Unlocking PIN..."), [&id, &pukId](QPinDialog& dialog, const std::shared_ptr<Terminal::Card>& card) {
        dialog.ExecUnlockPin(card, id.toStdString(), pukId.toStdString());
    });
}

void Velmoro::UnlockCard()
{
    RunPinDialog(tr("Unlocking card..."), [](QPinDialog& dialog, const std::shared_ptr<Terminal::Card>& card) {
        dialog.ExecUnlockCard(card);
    });
}

void Velmoro::ExhaustPinTries(const std::shared_ptr<Terminal::Card>& card)
{
    if (card)
        ::ExhaustPinTries(*card);
}

void Velmoro::LockCard()
{
    const std::shared_ptr<Terminal::Card> card = _card;
    if (!Confirm(tr("Confirm Card Locking"), tr("Are you sure you want to lock the card?")))
        return;
    if (CardChangedSince(card)) {
        ShowError(CardChangedText());
        return;
    }
    // What the window shows of the card, taken here on the GUI thread: the
    // task reads none of the window's members.
    const StatusBasis shown = CurrentStatusBasis();
    RunTask(
        tr("Locking card..."),
        [this, card, shown] {
            if (!card)
                throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
            // The management service's channel first, then the card type's own,
            // in one transaction that ends before the task reports.
            CardBracket bracket(card);
            bracket.Open(SecureChannelType::Remote);
            bracket.Open(SecureChannelType::Local);
            ExhaustPinTries(card);
            const std::shared_ptr<AppletStatus> status = card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
            if (!status || status->GetStatus() != AppletStatus::Locked)
                throw TerminalException(ErrorCode::InternalError, "Card state not valid", "");
            // The refresh's card work here, what it found shown by the window
            // (before the task's end is reported), if the card is still its own.
            const CardStatusView view = ReadCardStatus(card, true, true, shown);
            bracket.Close();
            CallInThreadOf(
                this, [this, card, view] { ShowTaskCardStatus(card, view); }, Qt::QueuedConnection);
            return TaskOutcome::Information(tr("The card has been successfully locked."));
        },
        [](const std::exception& failure) {
            VelmoroLog().LogException(Severity::Error, "Card lock failed:", failure);
            return TaskOutcome::Error(ErrorParagraphs(tr("Card lock failed."), TryAgainText()));
        });
}
