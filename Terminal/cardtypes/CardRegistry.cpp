/*
 * Turns a card's answer-to-reset into a card object of the matching class. A constant table pairs
 * ATR texts with factory functions and display names; the singleton's constructor loads it once
 * into a map keyed by upper-case ATR. CreateCard looks up the upper-cased ATR and falls back to a
 * plain Card when there is no entry. ReaderCardFactory wraps that lookup in a callable, so its
 * holder needs no reference to the registry.
 */
#include "Terminal/cardtypes/CardRegistry.h"

#include <cctype>
#include <utility>

#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/SecondGenerationCards.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF, which a signed char can hold.
std::string ToUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

using TypeFactory = std::shared_ptr<Card> (*)(const std::string& readerName, const std::string& atr,
                                              std::shared_ptr<ICommandHandler> handler, bool isCacheEnabled,
                                              const char* displayName);

// A card of type T; its class name is T's own, without the namespaces.
template <typename T>
std::shared_ptr<Card> Make(const std::string& readerName, const std::string& atr,
                           std::shared_ptr<ICommandHandler> handler, bool isCacheEnabled, const char* displayName) {
    const std::string qualified = TypeName<T>();
    // Keeps what follows the last colon, so "A::B::ZorEidCard" gives "ZorEidCard". Without a colon
    // rfind returns npos, npos + 1 wraps to 0, and the whole name is kept.
    const std::string className = qualified.substr(qualified.rfind(':') + 1);
    return std::make_shared<T>(readerName, atr, std::move(handler), isCacheEnabled, className, displayName);
}

// Every answer-to-reset the program knows, with its card type and the name
// the rest of the system knows that type by.
struct CardTypeRow {
    const char* atr;
    TypeFactory factory;
    const char* displayName;
};

// An ATR must match in full, with no masks or prefixes, so a card type with several ATRs needs a
// row for each. Row order does not matter.
constexpr CardTypeRow kCardTypes[] = {
    {"3BF91300008131FE454A434F503234325233A2", Make<ZorEidBaseCard>, "Card"},
    {"3BFE9100FF918171FE400041380011F7B14A434F503234325211", Make<ZorEidBaseCard>, "Card"},
    {"0E78F7B1024A434F503234325233", Make<ZorEidBaseCard>, "Card"},
    {"0E7880B1024A434F503234325233", Make<ZorEidBaseCard>, "Card"},
    {"3BFF1300008131FE450031B9640444ECC17394018082900012", Make<ZorEidCard>, "ZOR eID Card"},
    {"3BFF1300008131FE450031B9640401ECC17394018082900057", Make<FennCorporateCard>, "Card"},
    {"3B8F80010031B9640401ECC173940180829000BE", Make<FennCorporateCard>, "Card"},
    {"1478F7B1020031B9640401ECC173940180829000", Make<FennCorporateCard>, "Card"},
    {"3BFF1300008131FE450031B9640402ECC17394018082900054", Make<ZorEidHealthCard>, "Card"},
    {"3B8F80010031B9640402ECC173940180829000BD", Make<ZorEidHealthCard>, "Card"},
    {"1478F7B1020031B9640402ECC173940180829000", Make<ZorEidHealthCard>, "Card"},
    {"3BFF1300008131FE450031B9640403ECC17394018082900055", Make<ZebCorporateCard>, "Pravenna Card"},
    {"3BFF1300008131FE450031B9640404ECC17394018082900052", Make<YarvCorporateCard>, "Pravenna Card"},
    {"3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8", Make<ZorEidGen2Card>, "ZOR eID Gen2 Card"},
    {"3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8", Make<PravennaGen2Card>, "Pravenna Gen2 Card"},
};

}  // namespace

CardRegistry& CardRegistry::Instance() {
    // Built on the first call, and the language makes that initialization thread-safe. If the
    // constructor throws, the next call tries again.
    static CardRegistry instance;
    return instance;
}

CardRegistry::CardRegistry() {
    for (const CardTypeRow& row : kCardTypes) {
        std::string key = ToUpper(row.atr);
        // Compared after upper-casing, so two rows that differ only in letter case also count as
        // duplicates.
        if (factories_.count(key) != 0)
            throw TerminalException(ErrorCode::InternalError, "ATR already registered.", "");
        // Plain pointers to functions and string literals, which live as long as the program, so
        // the stored lambda can copy them and outlast this loop.
        const TypeFactory factory = row.factory;
        const char* const displayName = row.displayName;
        factories_.emplace(std::move(key), [factory, displayName](std::string readerName, std::string atr,
                                                                  std::shared_ptr<ICommandHandler> handler,
                                                                  bool isCacheEnabled) {
            return factory(readerName, atr, std::move(handler), isCacheEnabled, displayName);
        });
    }
}

CardFactory CardRegistry::ReaderCardFactory() {
    return [](std::string readerName, std::string atr, std::shared_ptr<ICommandHandler> handler, bool isCacheEnabled) {
        return Instance().CreateCard(readerName, atr, std::move(handler), isCacheEnabled);
    };
}

std::shared_ptr<Card> CardRegistry::CreateCard(const std::string& readerName, const std::string& atr,
                                               std::shared_ptr<ICommandHandler> commandHandler,
                                               bool isCacheEnabled) const {
    // The card receives this upper-case key, not the caller's spelling. Only case is normalized:
    // an ATR with spaces or separators finds no row.
    const std::string key = ToUpper(atr);
    const auto found = factories_.find(key);
    if (found != factories_.end()) return found->second(readerName, key, std::move(commandHandler), isCacheEnabled);
    // An unknown ATR is no error: the caller gets a base Card with an empty class name.
    return std::make_shared<Card>(readerName, key, std::move(commandHandler), isCacheEnabled, "", "Card");
}

}  // namespace Zor::Middleware::Terminal
