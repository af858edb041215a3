/*
 * Passes construction through to YarvCorporateCard and overrides nothing else, so channel,
 * profile, personalisation and the "YarvCorporateCard" key section are shared, and a change there
 * reaches this card too.
 */
#include "Terminal/cardtypes/ZebCorporateCard.h"

namespace Zor::Middleware::Terminal {

ZebCorporateCard::ZebCorporateCard(const std::string& readerName, const std::string& atr,
                                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                                   const std::string& className, const std::string& displayName)
    : YarvCorporateCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

ZebCorporateCard::~ZebCorporateCard() = default;

}  // namespace Zor::Middleware::Terminal
