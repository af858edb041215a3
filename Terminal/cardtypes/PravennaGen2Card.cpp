/*
 * Builds this card type on the second-generation base, whose constructor has already selected the
 * card application when this one finishes, and passes a channel request on to OpenSecureChannel
 * with its type unchanged.
 */
#include "Terminal/cardtypes/PravennaGen2Card.h"

namespace Zor::Middleware::Terminal {

PravennaGen2Card::PravennaGen2Card(const std::string& readerName, const std::string& atr,
                                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                                   const std::string& className, const std::string& displayName)
    : Gen2BaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {}

PravennaGen2Card::~PravennaGen2Card() = default;

std::shared_ptr<ISecureChannel> PravennaGen2Card::CreateSecureChannel(SecureChannelType type) {
    return OpenSecureChannel(type);
}

}  // namespace Zor::Middleware::Terminal
