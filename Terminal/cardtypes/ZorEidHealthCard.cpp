/*
 * Sets the health card's key section, channel service and personalisation flag on the
 * first-generation base; its configuration profile is kept apart from these.
 */
#include "Terminal/cardtypes/ZorEidHealthCard.h"

namespace Zor::Middleware::Terminal {

ZorEidHealthCard::ZorEidHealthCard(const std::string& readerName, const std::string& atr,
                                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                                   const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

ZorEidHealthCard::~ZorEidHealthCard() = default;

std::string ZorEidHealthCard::GetKeySection() const { return "ZorEidHealthCard"; }

std::shared_ptr<ISecureChannel> ZorEidHealthCard::CreateSecureChannel(SecureChannelType type) {
    return OpenSecureChannel(type, ServiceSection::CasService);
}

// Passes false where the identity and corporate cards pass true, so this override cannot be merged
// with theirs.
void ZorEidHealthCard::Personalize() { PersonalizeCard(false); }

}  // namespace Zor::Middleware::Terminal
