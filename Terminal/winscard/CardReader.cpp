/*
 * Polls one PC/SC reader and turns the answers into a presence flag, two signals and a card object
 * built on demand. Refresh takes a state from the card object or from PC/SC and hands it to
 * SetState, which alone changes the flag and fires the signals. Once GetCard has built the object,
 * Refresh asks it until SetState drops it. The mutex is recursive because these three methods lock
 * it inside one another.
 */
#include "Terminal/winscard/CardReader.h"

#include "Terminal/card/Card.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/Card.h"

namespace Zor::Middleware::Terminal::WinSCard {

CardReader::CardReader(SCARDCONTEXT context, const std::string& name, bool isCacheEnabled, bool isStatusMonitored,
                       CardFactory createCard, std::shared_ptr<PcscApi> pcsc)
    : isCacheEnabled_(isCacheEnabled),
      isStatusMonitored_(isStatusMonitored),
      name_(name),
      context_(context),
      createCard_(std::move(createCard)),
      pcsc_(std::move(pcsc)),
      logger_(LogManager::Instance().GetLogger("WinSCard")) {
    if (!createCard_) throw TerminalException(ErrorCode::InvalidArgument, "Card factory is empty.", "");
    // Runs before the timer is connected, so a first poll that throws leaves no tick bound to this
    // object. No slot can be connected yet either: a card already inserted shows through
    // IsCardPresent, not through CardInserted.
    Refresh();
    if (isStatusMonitored_) timerConnection_.Connect([this] { Refresh(); });
    logger_->Log(Severity::Debug,
                 "Connected to '" + name_ + "'. _isStatusMonitored: " + (isStatusMonitored_ ? "True" : "False"));
}

CardReader::~CardReader() {
    CardInserted.disconnect_all_slots();
    CardRemoved.disconnect_all_slots();
    // Waits for a refresh of this reader that the timer thread runs right now.
    timerConnection_.Close();
    // Locked only after Close has returned: a running refresh needs this mutex, so holding it
    // while Close waits would deadlock.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    card_.reset();
}

uint32_t CardReader::GetState() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return state_;
}

void CardReader::SetState(uint32_t state) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (state == state_) return;
    // Stored even when presence stays the same: going from 0x20 (present) to 0x120 (also in use)
    // updates GetState but fires nothing.
    state_ = state;
    const bool present = (state & SCARD_STATE_PRESENT) != 0;
    if (present == cardPresent_) return;
    if (present && (state & SCARD_STATE_MUTE) == 0) {
        cardPresent_ = true;
        CardInserted(name_);
    } else {
        // Dropped before the signal, so a slot calling back on this thread cannot get the old
        // card.
        card_.reset();
        cardPresent_ = false;
        CardRemoved(name_);
    }
}

void CardReader::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (card_) {
        SetState(card_->IsCardPresent() ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
        return;
    }
    SCARD_READERSTATE reader{};
    reader.szReader = name_.c_str();
    reader.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG result = pcsc_->GetStatusChange(context_, 0, &reader, 1);
    switch (result) {
        case SCARD_S_SUCCESS:
            SetState(static_cast<uint32_t>(reader.dwEventState));
            return;
        case SCARD_W_REMOVED_CARD:
            SetState(SCARD_STATE_EMPTY);
            return;
        // The reader or the whole service is gone (a context left behind by a
        // stopped service answers with an invalid handle): the context's own
        // poll deals with it.
        case SCARD_E_READER_UNAVAILABLE:
        case SCARD_E_NO_SERVICE:
        case SCARD_E_SERVICE_STOPPED:
        case SCARD_E_INVALID_HANDLE:
        case SCARD_E_NO_READERS_AVAILABLE:
            return;
        default:
            throw TerminalException(ErrorCode::InternalError,
                                    "Unable to refresh card status. Error " + std::to_string(result) + ".", "");
    }
}

bool CardReader::IsCardPresent() {
    if (!isStatusMonitored_) Refresh();
    return cardPresent_;
}

std::shared_ptr<Zor::Middleware::Terminal::Card> CardReader::GetCard() {
    logger_->Log(Severity::Debug, "Retrieving card.");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isStatusMonitored_) Refresh();
    if (!cardPresent_) throw TerminalException(ErrorCode::CardRemoved, "Card is not present.", "");
    if (!card_) {
        auto handler = std::make_shared<WinSCard::Card>(context_, name_, pcsc_);
        // Read in its own statement, before the handler is moved away below. If a step here
        // throws, card_ stays empty and the next call builds again.
        const std::string atr = handler->GetAtr();
        card_ = createCard_(name_, atr, std::move(handler), isCacheEnabled_);
    }
    return card_;
}

}  // namespace Zor::Middleware::Terminal::WinSCard
