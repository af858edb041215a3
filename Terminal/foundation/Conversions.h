#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// Text forms of byte buffers. Passed around as plain integers; any other value
// is refused by the conversions.
struct Encoding {
    static constexpr int Ascii = 0;  // one character per byte, copied unchanged
    static constexpr int Hex = 1;    // two hexadecimal digits per byte, upper case on output
};

std::vector<uint8_t> StringToBytes(const std::string& text, int encoding);
std::string BytesToString(const std::vector<uint8_t>& bytes, int encoding);
std::string UInt16ToString(uint16_t value, int encoding);

// Exactly two hexadecimal digits, either case.
uint8_t HexToByte(std::string::const_iterator first, std::string::const_iterator last);
uint8_t HexToByte(const std::string& text);

// Exactly four hexadecimal digits, the first pair the high byte.
uint16_t HexToUInt16(const std::string& text);

}  // namespace Zor::Middleware::Terminal
