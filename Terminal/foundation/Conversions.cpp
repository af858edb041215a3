/*
 * Converts between byte buffers and their ASCII or hexadecimal text, and reads fixed-width
 * hexadecimal numbers. Hexadecimal digits are read through HexValue, which takes either case and
 * throws on anything else, so a malformed text yields an exception, not a partial result. Sizes
 * are checked before digits are read.
 */
#include "Terminal/foundation/Conversions.h"

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

[[noreturn]] void Fail(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

uint8_t HexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    Fail("Input value not supported.");
}

}  // namespace

std::vector<uint8_t> StringToBytes(const std::string& text, int encoding) {
    std::vector<uint8_t> out;
    // Empty text returns before the encoding is looked at, so an unsupported encoding goes
    // unreported here.
    if (text.empty()) return out;
    if (encoding == Encoding::Ascii) {
        out.assign(text.begin(), text.end());
        return out;
    }
    if (encoding != Encoding::Hex) Fail("Encoding not supported.");
    if (text.size() % 2 != 0) Fail("Input size different than expected.");
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const uint8_t high = HexValue(text[i]);
        const uint8_t low = HexValue(text[i + 1]);
        // The first digit is the high half: "3F" gives 3 << 4 | 15, which is 0x3F.
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return out;
}

std::string BytesToString(const std::vector<uint8_t>& bytes, int encoding) {
    std::string out;
    if (bytes.empty()) return out;
    if (encoding == Encoding::Ascii) {
        out.assign(bytes.begin(), bytes.end());
        return out;
    }
    if (encoding != Encoding::Hex) Fail("Encoding not supported.");
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0F];
    }
    return out;
}

// High byte first, so 0x0A1B becomes "0A1B" in Hex and the two bytes 0A 1B in Ascii.
std::string UInt16ToString(uint16_t value, int encoding) {
    return BytesToString({static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)}, encoding);
}

uint8_t HexToByte(std::string::const_iterator first, std::string::const_iterator last) {
    if (last - first != 2) Fail("Input size different than expected.");
    const uint8_t high = HexValue(*first);
    const uint8_t low = HexValue(*(first + 1));
    return static_cast<uint8_t>(high << 4 | low);
}

uint8_t HexToByte(const std::string& text) { return HexToByte(text.begin(), text.end()); }

uint16_t HexToUInt16(const std::string& text) {
    if (text.size() != 4) Fail("Input size different than expected.");
    // The size check above keeps both pairs inside the text; "1A2B" gives 0x1A << 8 | 0x2B, which
    // is 0x1A2B.
    return static_cast<uint16_t>(HexToByte(text.begin(), text.begin() + 2) << 8 |
                                 HexToByte(text.begin() + 2, text.end()));
}

}  // namespace Zor::Middleware::Terminal
