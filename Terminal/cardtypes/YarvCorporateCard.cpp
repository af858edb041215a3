/*
 * Supplies what sets the corporate card apart from its first-generation base: the settings section
 * its keys come from, the service section its channel opens with and the flag its personalisation
 * runs with.
 */
#include "Terminal/cardtypes/YarvCorporateCard.h"

namespace Zor::Middleware::Terminal {

YarvCorporateCard::YarvCorporateCard(const std::string& readerName, const std::string& atr,
                                     std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                                     const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

YarvCorporateCard::~YarvCorporateCard() = default;

// ZebCorporateCard does not replace this, so both card types read their keys from this one
// section.
std::string YarvCorporateCard::GetKeySection() const { return "YarvCorporateCard"; }

std::shared_ptr<ISecureChannel> YarvCorporateCard::CreateSecureChannel(SecureChannelType type) {
    return OpenSecureChannel(type, ServiceSection::CasService);
}

void YarvCorporateCard::Personalize() { PersonalizeCard(true); }

}  // namespace Zor::Middleware::Terminal
