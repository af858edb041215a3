/*
 * Builds the second-generation identity card on Gen2BaseCard and leaves all but the opening of
 * channels to that base.
 */
#include "Terminal/cardtypes/ZorEidGen2Card.h"

namespace Zor::Middleware::Terminal {

ZorEidGen2Card::ZorEidGen2Card(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                               const std::string& className, const std::string& displayName)
    : Gen2BaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

ZorEidGen2Card::~ZorEidGen2Card() = default;

std::shared_ptr<ISecureChannel> ZorEidGen2Card::CreateSecureChannel(SecureChannelType type) {
    // Only the type is passed on; unlike the first-generation cards, no service section is chosen
    // here.
    return OpenSecureChannel(type);
}

}  // namespace Zor::Middleware::Terminal
