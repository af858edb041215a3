#pragma once

#include "Terminal/cardtypes/SodSigningClient.h"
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

    // The document security object over the seven data groups, from the
    // signing service of the program's configuration file ([Sod]). Sends
    // nothing to the card.
    std::vector<uint8_t> RequestSod(const SodDataGroups& dataGroups) const;

protected:
    std::string GetKeySection() const override;
};

}  // namespace Zor::Middleware::Terminal
