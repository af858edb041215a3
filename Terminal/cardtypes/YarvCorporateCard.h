/*
 * Declares a first-generation card type that adds its own channel, configuration, personalisation
 * and key section to the shared base and leaves the serial number and static-key reading to it.
 */
#pragma once

#include "Terminal/cardtypes/ZorEidBaseCard.h"

namespace Zor::Middleware::Terminal {

// A first-generation corporate card.
class YarvCorporateCard : public ZorEidBaseCard {
public:
    YarvCorporateCard(const std::string& readerName, const std::string& atr,
                      std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                      const std::string& className, const std::string& displayName);
    ~YarvCorporateCard() override;

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override;
    // The corporate card's profile (YarvCorporateProfile.cpp), also the Zeb card's.
    void Configure(const Job_Card_ContactChipData& chipData) override;
    // A separate step from Configure, which does not call it.
    void Personalize() override;

protected:
    std::string GetKeySection() const override;
};

}  // namespace Zor::Middleware::Terminal
