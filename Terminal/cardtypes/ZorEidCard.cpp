/*
 * Sets the identity card's key section, channel service and personalisation flag on the
 * first-generation base, and adds a request for the document security object that needs no card
 * command.
 */
#include "Terminal/cardtypes/ZorEidCard.h"

#include "Terminal/foundation/Utilities.h"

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

std::vector<uint8_t> ZorEidCard::RequestSod(const SodDataGroups& dataGroups) const {
    // The same file the base class reads the static keys from. Its path is built on each call, and
    // failures of the exchange reach the caller as TerminalException.
    return RequestSecurityObject(GetModulePath() + ".cfg", dataGroups);
}

}  // namespace Zor::Middleware::Terminal
