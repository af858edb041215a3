#include "Terminal/cardtypes/ZorEidCard.h"

namespace Zor::Middleware::Terminal {

ZorEidCard::ZorEidCard(const std::string& readerName, const std::string& atr,
                       std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                       const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

ZorEidCard::~ZorEidCard() = default;

std::string ZorEidCard::GetKeySection() const { return "ZorEidCard"; }

std::shared_ptr<ISecureChannel> ZorEidCard::CreateSecureChannel(SecureChannelType type) {
    return OpenSecureChannel(type, ServiceSection::CasService);
}

void ZorEidCard::Personalize() { PersonalizeCard(true); }

}  // namespace Zor::Middleware::Terminal
