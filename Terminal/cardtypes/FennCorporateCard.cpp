/*
 * Fits the shared first-generation card to this card type by supplying the values in which it
 * differs, such as the section of its keys and the service section for its channel.
 */
#include "Terminal/cardtypes/FennCorporateCard.h"

namespace Zor::Middleware::Terminal {

FennCorporateCard::FennCorporateCard(const std::string& readerName, const std::string& atr,
                                     std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                                     const std::string& className, const std::string& displayName)
    : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

FennCorporateCard::~FennCorporateCard() = default;

// Configure hands this name to ConfigureCard too, so a change here also changes the section given
// to the profile run.
std::string FennCorporateCard::GetKeySection() const { return "FennCorporateCard"; }

std::shared_ptr<ISecureChannel> FennCorporateCard::CreateSecureChannel(SecureChannelType type) {
    return OpenSecureChannel(type, ServiceSection::CasServiceFN);
}

void FennCorporateCard::Personalize() { PersonalizeCard(true); }

}  // namespace Zor::Middleware::Terminal
