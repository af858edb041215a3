#pragma once

// The first-generation card types: each is a ZorEidBaseCard with its row of
// traits. The registry, the action table, the settings sections and the log
// texts know them by their class names.

#include "Terminal/cardtypes/SodSigningClient.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"

namespace Zor::Middleware::Terminal {

using ServiceSection = FirstGenerationTraits::ServiceSection;

// key settings section, service section of the remote channel, Personalize's status line
inline constexpr FirstGenerationTraits kZorEidCardTraits{"ZorEidCard", ServiceSection::CasService, true};
inline constexpr FirstGenerationTraits kFennCorporateCardTraits{"FennCorporateCard", ServiceSection::CasServiceFN,
                                                                true};
inline constexpr FirstGenerationTraits kZorEidHealthCardTraits{"ZorEidHealthCard", ServiceSection::CasService, false};
inline constexpr FirstGenerationTraits kYarvCorporateCardTraits{"YarvCorporateCard", ServiceSection::CasService,
                                                                true};

// A first-generation card type built on its row; constructed with the six
// values of every card.
template <const FirstGenerationTraits& Traits>
class FirstGenerationCardType : public ZorEidBaseCard {
public:
    FirstGenerationCardType(const std::string& readerName, const std::string& atr,
                            std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                            const std::string& className, const std::string& displayName)
        : ZorEidBaseCard(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName, Traits) {}
};

// The identity card.
class ZorEidCard : public FirstGenerationCardType<kZorEidCardTraits> {
public:
    using FirstGenerationCardType::FirstGenerationCardType;

    // The eID card's profile (ZorEidProfile.cpp).
    void Configure(const Job_Card_ContactChipData& chipData) override;
    // The document security object over the seven data groups, from the
    // signing service of the program's configuration file ([Sod]). Sends
    // nothing to the card.
    std::vector<uint8_t> RequestSod(const SodDataGroups& dataGroups) const;
};

// A corporate card whose remote channel uses the service of [CasServiceFN].
class FennCorporateCard : public FirstGenerationCardType<kFennCorporateCardTraits> {
public:
    using FirstGenerationCardType::FirstGenerationCardType;

    // The Fenn corporate card's profile (FennCorporateProfile.cpp).
    void Configure(const Job_Card_ContactChipData& chipData) override;
};

// The health card; its Personalize logs no status line.
class ZorEidHealthCard : public FirstGenerationCardType<kZorEidHealthCardTraits> {
public:
    using FirstGenerationCardType::FirstGenerationCardType;

    // The health card's profile (ZorEidHealthProfile.cpp).
    void Configure(const Job_Card_ContactChipData& chipData) override;
};

// A corporate card.
class YarvCorporateCard : public FirstGenerationCardType<kYarvCorporateCardTraits> {
public:
    using FirstGenerationCardType::FirstGenerationCardType;

    // The corporate card's profile (YarvCorporateProfile.cpp), also the Zeb card's.
    void Configure(const Job_Card_ContactChipData& chipData) override;
};

// A corporate card that behaves exactly as YarvCorporateCard, keys included;
// only its ATR and class name differ.
class ZebCorporateCard : public YarvCorporateCard {
public:
    using YarvCorporateCard::YarvCorporateCard;
};

}  // namespace Zor::Middleware::Terminal
