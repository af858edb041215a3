#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/Card.h"

namespace Zor::Middleware::Terminal {

// The first-generation card: generation 1 and the first-generation action set.
// Built by the card registry for the ATRs that carry only the chip platform's
// name, and the base of every first-generation card type.
class ZorEidBaseCard : public Card {
public:
    ZorEidBaseCard(const std::string& readerName, const std::string& atr,
                   std::shared_ptr<ICommandHandler> commandHandler, bool isCacheEnabled, const std::string& className,
                   const std::string& displayName);
    ~ZorEidBaseCard() override;

    // The serial-number file D003 (cache first) as upper-case hex; "" on any failure.
    std::string GetSerialNumber() override;

    // The 16-byte static keys of the card type's local secure channel, which
    // provisioning also writes into the card's security object 0C: the settings
    // ScEncKey and ScMacKey of the card type's section. -11 naming the setting
    // when it is missing or malformed, also for a type that has no such keys.
    std::vector<uint8_t> GetStaticEncKey() const;
    std::vector<uint8_t> GetStaticMacKey() const;

    static constexpr size_t kStaticKeyLength = 16;

protected:
    // The configuration section of this card type's static keys; empty when the
    // type opens no local channel.
    virtual std::string GetKeySection() const;
};

}  // namespace Zor::Middleware::Terminal
