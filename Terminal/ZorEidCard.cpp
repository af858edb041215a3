/*
 * Names the configuration section "ZorEidCard", so that the inherited GetStaticEncKey and
 * GetStaticMacKey read ScEncKey and ScMacKey from it instead of throwing as they do for an empty
 * section.
 */
#include "Terminal/ZorEidCard.h"

namespace Zor::Middleware::Terminal {

ZorEidCard::ZorEidCard(const std::string& readerName, const std::string& atr,
                       std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                       const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

ZorEidCard::~ZorEidCard() = default;

std::string ZorEidCard::GetKeySection() const { return "ZorEidCard"; }

}  // namespace Zor::Middleware::Terminal
