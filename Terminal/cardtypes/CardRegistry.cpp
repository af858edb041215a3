#include "Terminal/cardtypes/CardRegistry.h"

#include <cctype>
#include <utility>

#include "Terminal/cardtypes/FennCorporateCard.h"
#include "Terminal/cardtypes/PravennaGen2Card.h"
#include "Terminal/cardtypes/YarvCorporateCard.h"
#include "Terminal/cardtypes/ZebCorporateCard.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"
#include "Terminal/cardtypes/ZorEidCard.h"
#include "Terminal/cardtypes/ZorEidGen2Card.h"
#include "Terminal/cardtypes/ZorEidHealthCard.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

std::string ToUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The name the rest of the system knows a card type by.
template <typename T>
const char* DisplayName();
template <>
const char* DisplayName<ZorEidBaseCard>() {
    return "Card";
}
template <>
const char* DisplayName<ZorEidCard>() {
    return "ZOR eID Card";
}
template <>
const char* DisplayName<FennCorporateCard>() {
    return "Card";
}
template <>
const char* DisplayName<ZorEidHealthCard>() {
    return "Card";
}
template <>
const char* DisplayName<ZebCorporateCard>() {
    return "Pravenna Card";
}
template <>
const char* DisplayName<YarvCorporateCard>() {
    return "Pravenna Card";
}
template <>
const char* DisplayName<ZorEidGen2Card>() {
    return "ZOR eID Gen2 Card";
}
template <>
const char* DisplayName<PravennaGen2Card>() {
    return "Pravenna Gen2 Card";
}

}  // namespace

CardRegistry& CardRegistry::Instance() {
    static CardRegistry instance;
    return instance;
}

CardRegistry::CardRegistry() {
    Register<ZorEidBaseCard>("3BF91300008131FE454A434F503234325233A2");
    Register<ZorEidBaseCard>("3BFE9100FF918171FE400041380011F7B14A434F503234325211");
    Register<ZorEidBaseCard>("0E78F7B1024A434F503234325233");
    Register<ZorEidBaseCard>("0E7880B1024A434F503234325233");
    Register<ZorEidCard>("3BFF1300008131FE450031B9640444ECC17394018082900012");
    Register<FennCorporateCard>("3BFF1300008131FE450031B9640401ECC17394018082900057");
    Register<FennCorporateCard>("3B8F80010031B9640401ECC173940180829000BE");
    Register<FennCorporateCard>("1478F7B1020031B9640401ECC173940180829000");
    Register<ZorEidHealthCard>("3BFF1300008131FE450031B9640402ECC17394018082900054");
    Register<ZorEidHealthCard>("3B8F80010031B9640402ECC173940180829000BD");
    Register<ZorEidHealthCard>("1478F7B1020031B9640402ECC173940180829000");
    Register<ZebCorporateCard>("3BFF1300008131FE450031B9640403ECC17394018082900055");
    Register<YarvCorporateCard>("3BFF1300008131FE450031B9640404ECC17394018082900052");
    Register<ZorEidGen2Card>("3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8");
    Register<PravennaGen2Card>("3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8");
}

template <typename T>
void CardRegistry::Register(const std::string& atr) {
    std::string key = ToUpper(atr);
    if (factories_.count(key) != 0) throw TerminalException(ErrorCode::InternalError, "ATR already registered.", "");
    factories_.emplace(std::move(key), [](std::string readerName, std::string atrText,
                                          std::shared_ptr<ICommandHandler> handler, bool isCacheEnabled) {
        const std::string qualified = TypeName<T>();
        const std::string className = qualified.substr(qualified.rfind(':') + 1);
        return std::shared_ptr<Card>(
            std::make_shared<T>(readerName, atrText, std::move(handler), isCacheEnabled, className, DisplayName<T>()));
    });
}

CardFactory CardRegistry::ReaderCardFactory() {
    return [](std::string readerName, std::string atr, std::shared_ptr<ICommandHandler> handler, bool isCacheEnabled) {
        return Instance().CreateCard(readerName, atr, std::move(handler), isCacheEnabled);
    };
}

std::shared_ptr<Card> CardRegistry::CreateCard(const std::string& readerName, const std::string& atr,
                                               std::shared_ptr<ICommandHandler> commandHandler,
                                               bool isCacheEnabled) const {
    const std::string key = ToUpper(atr);
    const auto found = factories_.find(key);
    if (found != factories_.end()) return found->second(readerName, key, std::move(commandHandler), isCacheEnabled);
    return std::make_shared<Card>(readerName, key, std::move(commandHandler), isCacheEnabled, "", "Card");
}

}  // namespace Zor::Middleware::Terminal
