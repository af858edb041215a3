/*
 * Checks the conversions between bytes, 16-bit values and text in hex or ASCII, with fixed
 * examples and round trips over the byte values. Refused input must raise error -4 with one of
 * three messages, so the tests also fix which check wins when input is wrong in two ways. Hex is
 * read in either case and written in upper case.
 */
#include <gtest/gtest.h>

#include "Terminal/foundation/Conversions.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {
const char* kSize = "Input size different than expected.";
const char* kValue = "Input value not supported.";
const char* kEncoding = "Encoding not supported.";
}  // namespace

TEST(Conversions, StringToBytesTable) {
    struct Case {
        std::string text;
        int encoding;
        Bytes bytes;
        const char* error;  // nullptr: success
    };
    // The ASCII row passes its length explicitly, since a string built from the bare literal would
    // end at the zero byte.
    const Case cases[] = {
        {"", 7, {}, nullptr},                       // empty input: encoding not even looked at
        {"1", 7, {}, kEncoding},                    // encoding is checked before the length
        {"a1B2", Encoding::Hex, {0xA1, 0xB2}, nullptr},
        {"00ffFF7f", Encoding::Hex, {0x00, 0xFF, 0xFF, 0x7F}, nullptr},
        {"ABC", Encoding::Hex, {}, kSize},
        {"0G", Encoding::Hex, {}, kValue},
        {" 0A1", Encoding::Hex, {}, kValue},
        {"0x12", Encoding::Hex, {}, kValue},
        {"G", Encoding::Hex, {}, kSize},            // odd length wins over the bad digit
        {std::string("A\0\xFF", 3), Encoding::Ascii, {0x41, 0x00, 0xFF}, nullptr},
        {"", Encoding::Hex, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.error) {
            ExpectTerminalError([&] { StringToBytes(c.text, c.encoding); }, -4, c.error);
        } else {
            EXPECT_EQ(StringToBytes(c.text, c.encoding), c.bytes);
        }
    }
}

TEST(Conversions, BytesToStringTable) {
    // Encoding 9 is not supported, yet empty input returns before that matters; one byte with
    // encoding 2 is refused below.
    EXPECT_EQ(BytesToString({}, 9), "");
    EXPECT_EQ(BytesToString({0x0A, 0xFF}, Encoding::Hex), "0AFF");
    EXPECT_EQ(BytesToString({0x00, 0x01, 0xAB, 0xCD, 0xEF}, Encoding::Hex), "0001ABCDEF");
    EXPECT_EQ(BytesToString({0x41, 0x00, 0x42}, Encoding::Ascii), std::string("A\0B", 3));
    ExpectTerminalError([] { BytesToString({0x01}, 2); }, -4, kEncoding);
    // Every byte value survives the trip through hex text and back.
    Bytes all;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ(StringToBytes(BytesToString(all, Encoding::Hex), Encoding::Hex), all);
    EXPECT_EQ(StringToBytes(BytesToString(all, Encoding::Ascii), Encoding::Ascii), all);
}

TEST(Conversions, UInt16AndHexDigits) {
    EXPECT_EQ(UInt16ToString(0x6A82, Encoding::Hex), "6A82");
    EXPECT_EQ(UInt16ToString(0x9000, Encoding::Hex), "9000");
    // Leading zeros are kept, so the hex text has four digits. In ASCII the high byte comes first.
    EXPECT_EQ(UInt16ToString(5, Encoding::Hex), "0005");
    EXPECT_EQ(UInt16ToString(0x4142, Encoding::Ascii), "AB");
    ExpectTerminalError([] { UInt16ToString(0x6A82, 2); }, -4, kEncoding);

    EXPECT_EQ(HexToByte(std::string("7f")), 0x7F);
    EXPECT_EQ(HexToByte(std::string("A0")), 0xA0);
    ExpectTerminalError([] { HexToByte(std::string("7")); }, -4, kSize);
    ExpectTerminalError([] { HexToByte(std::string("7FF")); }, -4, kSize);
    ExpectTerminalError([] { HexToByte(std::string("g0")); }, -4, kValue);
    const std::string text = "xx63C2";
    // The iterator form reads a pair in place: from offset 4 only "C2" is left.
    EXPECT_EQ(HexToByte(text.begin() + 4, text.end()), 0xC2);

    EXPECT_EQ(HexToUInt16("6a82"), 0x6A82);
    EXPECT_EQ(HexToUInt16("0005"), 5);
    // Short input is not padded and long input is not cut; both fail on size.
    ExpectTerminalError([] { HexToUInt16("6A8"); }, -4, kSize);
    ExpectTerminalError([] { HexToUInt16("6A820"); }, -4, kSize);
    ExpectTerminalError([] { HexToUInt16("6A8Z"); }, -4, kValue);
}
