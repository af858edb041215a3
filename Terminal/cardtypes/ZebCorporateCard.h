#pragma once

#include "Terminal/cardtypes/YarvCorporateCard.h"

namespace Zor::Middleware::Terminal {

// A corporate card that behaves exactly as YarvCorporateCard, keys included; only its ATR and class name differ.
class ZebCorporateCard : public YarvCorporateCard {
public:
    ZebCorporateCard(const std::string& readerName, const std::string& atr,
                     std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                     const std::string& displayName);
    ~ZebCorporateCard() override;
};

}  // namespace Zor::Middleware::Terminal
