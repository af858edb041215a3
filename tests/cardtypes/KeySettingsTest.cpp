// Static channel keys as settings: the reader of the setting, and each card
// type's keys from the configuration file beside this test program.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/cardtypes/Gen2BaseCard.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Writes settings to a configuration file, reads them back as keys or PINs, and checks either the
// bytes or the exact error, which has to name the setting without showing its value. The first
// three tests call the readers on a file of their own in a temporary directory. The fixture's
// tests instead let the registry make a card from its ATR and ask that card for its static keys.
// Keys are compared as upper-case hex, which this helper produces from a `SecretBuffer`.
std::string Hex(const SecretBuffer& bytes) { return BytesToString(bytes.View(), Encoding::Hex); }

}  // namespace

TEST(KeySettingsTest, ReadsAKeyOfTheGivenLengthOrNamesTheSetting) {
    const std::string secret = "0011223344556677889900aabbccddex";  // not hex: must never show
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        int code;
        // The expected key in hex where the code is 0, otherwise the exact error message.
        const char* message;
    } cases[] = {
        {"upper case", "[K]\nKey = 00112233445566778899AABBCCDDEEFF\n", 0, "00112233445566778899AABBCCDDEEFF"},
        {"lower case", "[K]\nKey = 00112233445566778899aabbccddeeff\n", 0, "00112233445566778899AABBCCDDEEFF"},
        {"no file", nullptr, -11, "[K] Key is required"},
        {"no section", "[Other]\nKey = 00112233445566778899AABBCCDDEEFF\n", -11, "[K] Key is required"},
        {"empty value", "[K]\nKey =\n", -11, "[K] Key is required"},
        {"not hex", "[K]\nKey = 0011223344556677889900aabbccddex\n", -11, "[K] Key is not hexadecimal"},
        {"odd length", "[K]\nKey = 00112233445566778899AABBCCDDEEF\n", -11, "[K] Key is not hexadecimal"},
        {"too short", "[K]\nKey = 00112233445566778899AABBCCDDEE\n", -11, "[K] Key must be 16 bytes"},
        {"too long", "[K]\nKey = 00112233445566778899AABBCCDDEEFF00\n", -11, "[K] Key must be 16 bytes"},
        {"bad line", "[K]\nKey = 00112233445566778899AABBCCDDEEFF\nbroken\n", -11, "Invalid configuration at line 3"},
        {"on three lines", "[K]\nKey = 0011223344\n  5566778899\n\tAABBCCDDEEFF\n", 0,
         "00112233445566778899AABBCCDDEEFF"},
        {"a blank inside", "[K]\nKey = 0011223344 5566778899AABBCCDDEEFF\n", -11, "[K] Key is not hexadecimal"},
    };
    // A missing file, a missing section and an empty value all give the same "is required". An odd
    // number of digits counts as not hexadecimal, so 31 digits never reach the length check.
    // Indented lines are joined without a gap, 10 + 10 + 12 digits making 16 bytes, but a blank
    // within a line stays and is refused. One broken line refuses the whole file, even if the key
    // above it is good.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so that the "no file" case cannot find the file of the
        // case before it.
        TempDir dir;
        const std::string path = dir.File("program.cfg");
        if (c.file != nullptr) WriteFileText(path, c.file);
        if (c.code == 0) {
            EXPECT_EQ(Hex(ReadKeySetting(path, "K", "Key", 16)), c.message);
            continue;
        }
        try {
            ReadKeySetting(path, "K", "Key", 16);
            // Reached only if the bad setting was accepted; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_EQ(e.GetMessage(), c.message);
            // The first eight digits, 00112233, begin the key in every failing case that has one,
            // so this one search covers them all.
            EXPECT_EQ(std::string(e.what()).find(secret.substr(0, 8)), std::string::npos);
        }
    }
}

TEST(KeySettingsTest, ReadsAKeyLongerThanALineFromItsIndentedLines) {
    std::string digits;
    // Two digits a round, 0F, 1E, 2D and so on, give 256 digits for 128 bytes. The second digit is
    // made a `std::string` because adding two `char` values would add numbers.
    for (int i = 0; i < 128; ++i) digits += "0123456789ABCDEF"[i % 16] + std::string(1, "FEDCBA9876543210"[i % 16]);
    TempDir dir;
    const std::string path = dir.File("program.cfg");
    // The first 150 digits stay on the setting's line and the other 106 follow on an indented one,
    // which continues the value.
    WriteFileText(path, "[K]\nPart = " + digits.substr(0, 150) + "\n    " + digits.substr(150) + "\n");
    EXPECT_EQ(Hex(ReadKeySetting(path, "K", "Part", 128)), digits);
    // On one line the rest of it is a line of its own, which the file does not allow.
    WriteFileText(path, "[K]\nPart = " + digits + "\n");
    ExpectTerminalError([&] { ReadKeySetting(path, "K", "Part", 128); }, -11, "Invalid configuration at line 3");
}

TEST(KeySettingsTest, ReadsAPinOfAsciiDigitsOrNamesTheSetting) {
    struct Case {
        const char* name;
        const char* value;  // nullptr: not in the file
        const char* result;  // the PIN, or the message of the -11
    } cases[] = {
        {"six digits", "303132333839", "012389"},
        {"lower-case hex", "3a3132333435", "[P] Pin must be ASCII digits"},
        {"five bytes", "3132333435", "[P] Pin must be 6 bytes"},
        {"seven bytes", "31323334353637", "[P] Pin must be 6 bytes"},
        {"a letter", "313233343541", "[P] Pin must be ASCII digits"},
        {"a byte below '0'", "2F3132333435", "[P] Pin must be ASCII digits"},
        {"digits, not their codes", "123456", "[P] Pin must be 6 bytes"},
        {"not hex", "31323334353G", "[P] Pin is not hexadecimal"},
        {"missing", nullptr, "[P] Pin is required"},
    };
    // The codes next to the digits on either side, 2F and 3A, are both refused. "123456" is three
    // bytes, 12 34 56, that are not all digits either, yet the message is about the length: that
    // check comes before the one for digits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("program.cfg");
        // The missing case still writes the section, so it is the setting alone that is absent.
        WriteFileText(path, c.value ? std::string("[P]\nPin = ") + c.value + "\n" : std::string("[P]\n"));
        try {
            const SecretBuffer pin = ReadPinSetting(path, "P", "Pin", 6);
            // Needs no separate failure for a missing error: a PIN that was wrongly accepted is
            // compared with the error message and cannot equal it.
            EXPECT_EQ(std::string(pin.View().begin(), pin.View().end()), c.result);
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -11);
            EXPECT_EQ(e.GetMessage(), c.result);
            // Searching for a null pointer is undefined, so the case without a value is left out.
            if (c.value) {
                EXPECT_EQ(std::string(e.what()).find(c.value), std::string::npos);
            }
        }
    }
}

// The program's configuration file holds test keys for some card types only.
class CardTypeKeysTest : public ::testing::Test {
protected:
    // Has to stay declared before `handler`, whose initialiser uses it; members are initialised in
    // the order of their declaration.
    SimCard sim;
    std::shared_ptr<SimCardHandler> handler = std::make_shared<SimCardHandler>(sim);

    std::shared_ptr<Card> Create(const std::string& atr) {
        // Answers each SELECT (A4) with 9000, whatever it asks for, so the ATR alone decides which
        // card type comes out.
        sim.RegisterInstruction(0xA4, [](SimCard&, const SimApdu&) { return SimResponse::Status(0x9000); });
        return CardRegistry::Instance().CreateCard("Virtual PCD 00 00", atr, handler, true);
    }
};

TEST_F(CardTypeKeysTest, FirstGenerationKeysComeFromTheCardTypesSection) {
    struct Case {
        const char* atr;
        const char* encKey;  // nullptr: not configured
        const char* macKey;
        const char* missing;
    } cases[] = {
        {"3BFF1300008131FE450031B9640444ECC17394018082900012", "404142434445464748494A4B4C4D4E4F",
         "505152535455565758595A5B5C5D5E5F", nullptr},
        {"3BFF1300008131FE450031B9640404ECC17394018082900052", "606162636465666768696A6B6C6D6E6F",
         "707172737475767778797A7B7C7D7E7F", nullptr},
        // ZebCorporateCard uses the keys of YarvCorporateCard.
        {"3BFF1300008131FE450031B9640403ECC17394018082900055", "606162636465666768696A6B6C6D6E6F",
         "707172737475767778797A7B7C7D7E7F", nullptr},
        {"3BFF1300008131FE450031B9640401ECC17394018082900057", nullptr, nullptr, "[FennCorporateCard] ScEncKey"},
        {"3BFF1300008131FE450031B9640402ECC17394018082900054", nullptr, nullptr, "[ZorEidHealthCard] ScEncKey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atr);
        // The cast gives null if the registry chose a type of another family; the assertion then
        // ends the test before the pointer is used.
        const auto card = std::dynamic_pointer_cast<ZorEidBaseCard>(Create(c.atr));
        ASSERT_TRUE(card);
        if (c.encKey != nullptr) {
            EXPECT_EQ(Hex(card->GetStaticEncKey()), c.encKey);
            EXPECT_EQ(Hex(card->GetStaticMacKey()), c.macKey);
        } else {
            // The encryption key is the one asked for, so the message names `ScEncKey`, for
            // example "[FennCorporateCard] ScEncKey is required".
            ExpectTerminalError([&] { card->GetStaticEncKey(); }, -11, std::string(c.missing) + " is required");
        }
    }
    // The health card's MAC key is there, its encryption key is not.
    const auto health =
        std::dynamic_pointer_cast<ZorEidBaseCard>(Create("3BFF1300008131FE450031B9640402ECC17394018082900054"));
    // The two keys are read independently: a missing encryption key does not keep the MAC key from
    // being returned.
    EXPECT_EQ(Hex(health->GetStaticMacKey()), "808182838485868788898A8B8C8D8E8F");
    const auto base = std::dynamic_pointer_cast<ZorEidBaseCard>(Create("3BF91300008131FE454A434F503234325233A2"));
    // The base type has no section of its own to name, so its message differs from that of a
    // missing setting.
    ExpectTerminalError([&] { base->GetStaticEncKey(); }, -11, "No static channel keys for ZorEidBaseCard");
}

TEST_F(CardTypeKeysTest, SecondGenerationKeysAreFreshCopies) {
    for (const char* atr :
         {"3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8", "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8"}) {
        SCOPED_TRACE(atr);
        const auto card = std::dynamic_pointer_cast<Gen2BaseCard>(Create(atr));
        ASSERT_TRUE(card);
        auto key1 = card->GetStaticChannelKey1();
        EXPECT_EQ(Hex(key1), "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
        // Turns the first byte from 00 into FF. If the card handed out its own buffer, the next
        // call would return FF instead of 00.
        key1[0] ^= 0xFF;
        EXPECT_EQ(card->GetStaticChannelKey1()[0], 0x00);
        // Key 1 runs from 00 to 1F and key 2 from 20 to 3F, so mixing up the two would show.
        EXPECT_EQ(Hex(card->GetStaticChannelKey2()),
                  "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F");
    }
}
