#pragma once

// The second-generation card types: both are a Gen2BaseCard as it stands (the
// keys of [Gen2BaseCard], the service of [CasService]); the registry, the
// action table and the log texts know them by their class names.

#include "Terminal/cardtypes/Gen2BaseCard.h"

namespace Zor::Middleware::Terminal {

// The identity card.
class ZorEidGen2Card : public Gen2BaseCard {
public:
    using Gen2BaseCard::Gen2BaseCard;
};

// The corporate card.
class PravennaGen2Card : public Gen2BaseCard {
public:
    using Gen2BaseCard::Gen2BaseCard;
};

}  // namespace Zor::Middleware::Terminal
