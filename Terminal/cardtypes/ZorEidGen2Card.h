/*
 * Declares an identity card that derives from Gen2BaseCard, not from the first-generation base, so
 * the static-key methods and traits of ZorEidBaseCard do not apply to it.
 */
#pragma once

#include "Terminal/cardtypes/Gen2BaseCard.h"

namespace Zor::Middleware::Terminal {

// The second-generation identity card.
class ZorEidGen2Card : public Gen2BaseCard {
public:
    ZorEidGen2Card(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName);
    ~ZorEidGen2Card() override;

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;
};

}  // namespace Zor::Middleware::Terminal
