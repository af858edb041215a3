#pragma once

#include <winscard.h>

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Terminal/card/CardFactory.h"
#include "Terminal/foundation/Logger.h"
#include "Terminal/winscard/PcscApi.h"
#include "Terminal/winscard/RefreshTimer.h"

namespace Zor::Middleware::Terminal::WinSCard {

// One PC/SC reader: tracks whether a usable card is in it, announces cards
// that arrive and go, and builds the middleware card of the inserted card on
// request, through the card factory it was handed. The card's events fire
// with the reader's lock held (on the refresh thread when monitored):
// subscribers hand work to another thread.
class CardReader {
public:
    // Polls once; a failure of that poll fails the construction. When monitored
    // the RefreshTimer polls from then on, otherwise every IsCardPresent and
    // GetCard does. The context stays the caller's. createCard builds the
    // middleware card of an inserted card (-4 "Card factory is empty." when
    // it is empty).
    CardReader(SCARDCONTEXT context, const std::string& name, bool isCacheEnabled, bool isStatusMonitored,
               CardFactory createCard, std::shared_ptr<PcscApi> pcsc = PcscApi::System());
    // Not to be destroyed from inside its own signals.
    ~CardReader();

    CardReader(const CardReader&) = delete;
    CardReader& operator=(const CardReader&) = delete;

    // One status poll: asks the middleware card when one exists, the reader
    // otherwise. -1 "Unable to refresh card status. Error <n>." for an
    // unexpected PC/SC answer; -10 when the card was reset.
    void Refresh();
    // Stores the reader state word; fires CardInserted or CardRemoved when the
    // card's presence changes (a mute card counts as absent).
    void SetState(uint32_t state);
    uint32_t GetState() const;

    bool IsCardPresent();
    // The middleware card of the present card, built on first request and kept
    // until the card goes; -13 "Card is not present." without a card.
    std::shared_ptr<Zor::Middleware::Terminal::Card> GetCard();

    const std::string& GetName() const { return name_; }

    boost::signals2::signal<void(std::string)> CardInserted;
    boost::signals2::signal<void(std::string)> CardRemoved;

private:
    const bool isCacheEnabled_;
    const bool isStatusMonitored_;
    const std::string name_;
    const SCARDCONTEXT context_;
    const CardFactory createCard_;
    std::shared_ptr<Zor::Middleware::Terminal::Card> card_;
    uint32_t state_ = SCARD_STATE_UNAVAILABLE;
    std::atomic<bool> cardPresent_{false};
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<PcscApi> pcsc_;
    std::shared_ptr<Logger> logger_;
    RefreshConnection timerConnection_;
};

}  // namespace Zor::Middleware::Terminal::WinSCard
