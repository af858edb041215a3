/*
 * Sets a card up for first-generation actions and supplies its two static channel keys. Each key
 * getter asks the virtual GetKeySection where to look, and ReadStaticKey then reads the named
 * setting there, so a derived type gets its keys by overriding that one method.
 */
#include "Terminal/ZorEidBaseCard.h"

#include "Terminal/CardActions.h"
#include "Terminal/CardFileSystem.h"
#include "Terminal/KeySettings.h"
#include "Terminal/TerminalException.h"

namespace Zor::Middleware::Terminal {

ZorEidBaseCard::ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                               std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled,
                               const std::string& className, const std::string& displayName)
    : Card(readerName, atr, std::move(commandHandler), isCacheEnabled, className, displayName) {
    // While this constructor runs, virtual calls still resolve to this class; a derived type's
    // GetKeySection takes effect only afterwards.
    SetGeneration(1);
    RegisterFirstGenerationActions(*this);
}

ZorEidBaseCard::~ZorEidBaseCard() = default;

std::string ZorEidBaseCard::GetSerialNumber() { return ReadSerialNumberText(*this); }

std::string ZorEidBaseCard::GetKeySection() const { return ""; }

namespace {

std::vector<uint8_t> ReadStaticKey(const std::string& section, const std::string& className, const char* name) {
    // Tested before any setting is read, so a type without keys gets an error naming its class, or
    // "this card" when the class name is empty.
    if (section.empty()) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "No static channel keys for " + (className.empty() ? "this card" : className), "");
    }
    return ReadKeySetting(section, name, ZorEidBaseCard::kStaticKeyLength);
}

}  // namespace

std::vector<uint8_t> ZorEidBaseCard::GetStaticEncKey() const {
    return ReadStaticKey(GetKeySection(), GetClassName(), "ScEncKey");
}

std::vector<uint8_t> ZorEidBaseCard::GetStaticMacKey() const {
    return ReadStaticKey(GetKeySection(), GetClassName(), "ScMacKey");
}

}  // namespace Zor::Middleware::Terminal
