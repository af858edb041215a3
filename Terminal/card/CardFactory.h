#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Terminal/card/ICommandHandler.h"

namespace Zor::Middleware::Terminal {

class Card;

// Builds the card object of a card type: (reader name, ATR text, command
// handler, caching flag).
using CardFactory =
    std::function<std::shared_ptr<Card>(std::string, std::string, std::shared_ptr<ICommandHandler>, bool)>;

}  // namespace Zor::Middleware::Terminal
