/*
 * Declares a second-generation card type that inherits application selection, serial number and
 * static keys from Gen2BaseCard and overrides only the method that opens a secure channel.
 */
#pragma once

#include "Terminal/cardtypes/Gen2BaseCard.h"

namespace Zor::Middleware::Terminal {

// The second-generation corporate card.
class PravennaGen2Card : public Gen2BaseCard {
public:
    PravennaGen2Card(const std::string& readerName, const std::string& atr,
                     std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                     const std::string& displayName);
    ~PravennaGen2Card() override;

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;
};

}  // namespace Zor::Middleware::Terminal
