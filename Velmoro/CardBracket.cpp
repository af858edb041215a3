/*
 * Holds a card transaction for as long as a CardBracket is open and sets secure channels within
 * it. The constructor begins the transaction, Open or OpenBest may then set a channel, and Close,
 * called directly or by the destructor, drops the channel and ends the transaction. With an empty
 * card pointer these calls do nothing. OpenBestSecureChannel also works without a bracket and can
 * use CardStaysPresent to tell a removed card from one that refuses.
 */
#include "CardBracket.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "VelmoroLog.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

CardBracket::CardBracket(std::shared_ptr<Zor::Middleware::Terminal::Card> card)
    : _card(std::move(card))
{
    if (!_card)
        return;
    _card->BeginTransaction();
    // Set only once the transaction has begun: if BeginTransaction throws, there is nothing to
    // end.
    _open = true;
}

CardBracket::~CardBracket()
{
    Close();
}

void CardBracket::Open(SecureChannelType type)
{
    if (_card)
        _card->SetSecureChannel(type);
}

void CardBracket::OpenBest()
{
    if (_card)
        OpenBestSecureChannel(*_card, RemovalNotice::NotAwaited);
}

void CardBracket::Close() noexcept
{
    if (!_open)
        return;
    // Cleared first, so the destructor's call after an explicit Close does nothing.
    _open = false;
    // The transaction is ended also when dropping the channel failed: another
    // program must not find the card held.
    try {
        _card->SetSecureChannel(SecureChannelType::None);
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Closing the secure channel failed:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "Closing the secure channel failed.");
    }
    try {
        _card->EndTransaction();
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Error, "Ending the card transaction failed:", e);
    } catch (...) {
        VelmoroLog().Log(Severity::Error, "Ending the card transaction failed.");
    }
}

namespace {

constexpr auto RemovalNoticeBound = std::chrono::milliseconds(1000);
constexpr auto RemovalNoticeStep = std::chrono::milliseconds(50);

} // namespace

bool CardStaysPresent(Zor::Middleware::Terminal::Card& card)
{
    // With steps of 50 ms, a card that stays is asked about 20 times within the 1000 ms bound. The
    // clock is read after the question, so at least one is asked.
    const auto deadline = std::chrono::steady_clock::now() + RemovalNoticeBound;
    for (;;) {
        try {
            if (!card.IsCardPresent())
                return false;
        } catch (const std::exception&) {
            return true; // nothing known: the failure stands as it is
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
        std::this_thread::sleep_for(RemovalNoticeStep);
    }
}

void OpenBestSecureChannel(Zor::Middleware::Terminal::Card& card, RemovalNotice notice)
{
    // Tried in this order until one succeeds; a refusal moves on to the next type, while
    // CardRemoved ends the loop at once.
    for (const auto type : {SecureChannelType::Local, static_cast<SecureChannelType>(3),
                            static_cast<SecureChannelType>(2)}) {
        try {
            card.SetSecureChannel(type);
            return;
        } catch (const TerminalException& e) {
            if (e.GetCode() == static_cast<int>(ErrorCode::CardRemoved))
                throw;
        } catch (const std::exception&) {
        }
    }
    // The card type may have kept a channel although the last attempt failed.
    if (card.GetSecureChannelType() != SecureChannelType::None)
        return;
    // A card pulled out during the opening: the caller hears -13, not a card
    // that refused every channel.
    if (notice == RemovalNotice::Awaited && !CardStaysPresent(card))
        throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    throw TerminalException(ErrorCode::InternalError,
                            QCoreApplication::translate("Velmoro", "Unable to open secure channel.").toStdString(),
                            "");
}
