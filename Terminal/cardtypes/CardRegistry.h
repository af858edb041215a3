#pragma once

#include <map>
#include <memory>
#include <string>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFactory.h"
#include "Terminal/card/ICommandHandler.h"

namespace Zor::Middleware::Terminal {

// The one place where a card type is chosen: by the card's answer-to-reset,
// looked up as upper-case hex text in a fixed table. A card whose ATR is not
// in the table becomes a plain Card without class name and without actions.
class CardRegistry {
public:
    // The process-wide registry, built on first use.
    static CardRegistry& Instance();
    // What the program hands its card readers: CreateCard of the process-wide
    // registry.
    static CardFactory ReaderCardFactory();

    // The card object for the ATR (any case; the card stores it upper-case).
    // Never empty: failures of the card type's constructor are thrown.
    std::shared_ptr<Card> CreateCard(const std::string& readerName, const std::string& atr,
                                     std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled) const;

    CardRegistry(const CardRegistry&) = delete;
    CardRegistry& operator=(const CardRegistry&) = delete;

private:
    // Registers the table of card types; -1 "ATR already registered." when an
    // answer-to-reset comes twice.
    CardRegistry();

    std::map<std::string, CardFactory> factories_;
};

}  // namespace Zor::Middleware::Terminal
