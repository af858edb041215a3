#pragma once

#include "Terminal/cardtypes/ZorEidBaseCard.h"

namespace Zor::Middleware::Terminal {

// The first-generation identity card.
class ZorEidCard : public ZorEidBaseCard {
public:
    ZorEidCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> commandHandler,
               bool isCacheEnabled, const std::string& className, const std::string& displayName);
    ~ZorEidCard() override;

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;
    void Personalize() override;

protected:
    std::string GetKeySection() const override;
};

}  // namespace Zor::Middleware::Terminal
