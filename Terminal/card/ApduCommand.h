#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// One command APDU. Filled member by member by whoever builds it; on the wire it
// is CLA INS P1 P2, then Lc and the data when there is data, then Le. A raw
// command carries its header and its data bytes exactly as they stand.
//
// A command whose data holds a PIN or key bytes is marked CarriesSecret by the
// code that builds it: its data is wiped when the command is destroyed or
// assigned over, and so is every copy made of it on the way to the card
// (chained parts, the reader's send buffer).
class ApduCommand {
public:
    ApduCommand() = default;
    // A declared destructor would otherwise silently turn every move into a copy.
    ApduCommand(const ApduCommand&) = default;
    ApduCommand(ApduCommand&&) noexcept = default;
    ApduCommand& operator=(const ApduCommand& other) {
        if (this != &other) *this = ApduCommand(other);
        return *this;
    }
    ApduCommand& operator=(ApduCommand&& other) noexcept {
        if (this != &other) {
            WipeSecret();
            CLA = other.CLA;
            INS = other.INS;
            P1 = other.P1;
            P2 = other.P2;
            Data = std::move(other.Data);
            Le = other.Le;
            Raw = other.Raw;
            CarriesSecret = other.CarriesSecret;
        }
        return *this;
    }
    virtual ~ApduCommand() { WipeSecret(); }

    uint8_t CLA = 0;
    uint8_t INS = 0;
    uint8_t P1 = 0;
    uint8_t P2 = 0;
    std::vector<uint8_t> Data;
    uint8_t Le = 0;
    bool Raw = false;
    bool CarriesSecret = false;

private:
    void WipeSecret() noexcept {
        if (CarriesSecret) WipeBytes(Data);
    }
};

// A command filled in one expression; every card command is built this way.
inline ApduCommand MakeApduCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                   std::vector<uint8_t> data = {}, uint8_t le = 0x00) {
    ApduCommand command;
    command.CLA = cla;
    command.INS = ins;
    command.P1 = p1;
    command.P2 = p2;
    command.Data = std::move(data);
    command.Le = le;
    return command;
}

// The same for a command whose data holds a PIN or key bytes.
inline ApduCommand MakeSecretApduCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                         std::vector<uint8_t> data, uint8_t le = 0x00) {
    ApduCommand command = MakeApduCommand(cla, ins, p1, p2, std::move(data), le);
    command.CarriesSecret = true;
    return command;
}

// The card's answer: the status word (SW1 high, SW2 low) and the data before it.
struct ApduResponse {
    uint16_t StatusWord = 0;
    std::vector<uint8_t> Data;
};

}  // namespace Zor::Middleware::Terminal
