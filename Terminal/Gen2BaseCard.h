#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/Card.h"

namespace Zor::Middleware::Terminal {

// The second-generation card: generation 2, the card application selected
// before any action runs, and the second-generation action set.
class Gen2BaseCard : public Card {
public:
    // Selects D003 and, when that fails in any way, the card application by its
    // AID; a refusal of that too fails the construction (-5).
    Gen2BaseCard(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> commandHandler,
                 bool isCacheEnabled, const std::string& className, const std::string& displayName);
    ~Gen2BaseCard() override;

    // The serial-number file D003 (cache first) as upper-case hex; "" on any failure.
    std::string GetSerialNumber() override;

    // SELECT by name (00 A4 04 0C); -4 "Invalid AID length." for fewer than
    // 5 bytes before anything is sent, -5 for any answer but 9000.
    void SelectApplication(const std::vector<uint8_t>& aid);

    // The two 32-byte static keys of the local secure channel: the settings
    // StaticKey1 and StaticKey2 of the section [Gen2BaseCard], shared by both
    // second-generation types. Each call returns a fresh copy; -11 naming the
    // setting when it is missing or malformed.
    virtual std::vector<uint8_t> GetStaticChannelKey1();
    virtual std::vector<uint8_t> GetStaticChannelKey2();

    static constexpr size_t kStaticKeyLength = 32;
    static constexpr const char* kApplicationId = "A000000167455349474E";
};

}  // namespace Zor::Middleware::Terminal
