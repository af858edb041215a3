/*
 * Sends hex-coded commands to a simulated card whose security objects come from a textual
 * description, and compares the complete answers. SimCardDescription::Parse turns the text into a
 * description, SimApplet attaches itself to a SimCard with it, and the exchanges pass through the
 * card's Transmit. Objects, PIN tries and verification states persist between commands, so the
 * order within a list of exchanges matters. What the answers withhold, such as key values, is read
 * directly from the applet's Objects(). The lock and ignore-writes rules are also sent through
 * Describe() and parsed again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimExchanges.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"

namespace {

// A new instance is built for each test, so every test starts with unblocked, unverified PINs and
// without any keys.
class SimSecurityObjectsTest : public ::testing::Test {
protected:
    // The expected answers below derive from this text. PIN 01 allows 4 to 8 digits and names PIN
    // 05 as the one that permits its reset; PIN 05 has a fixed length of 8.
    SimSecurityObjectsTest()
        : description_(SimCardDescription::Parse(R"(
              pin 01 value=1234 tries=3/3 length=4-8 attributes=7BAD reset=pin:05
              pin 05 value=12345678 tries=3/3 length=8-8 a5=010202
              applet-version 01 00 07
          )")),
          applet_(card_, description_) {}

    // The applet is constructed from the card and the description, so both have to be declared
    // before it.
    SimCard card_;
    SimCardDescription description_;
    SimApplet applet_;
};

TEST_F(SimSecurityObjectsTest, AnswersHeaderListsWithTheTemplatesAsked) {
    // A0 1F holds 31 bytes: 3 + 3 for the tries allowed (9A) and left (9B), 4 + 4 for 9C and 9D, 6
    // for A1 with the attributes 7B AD, and 11 for A5. The object around it has 33 bytes, hence
    // BF8101 21, and the outer 70 has 37, hence 25.
    const std::string header = "A01F 9A0103 9B0103 9C02FF00 9D02FF00 A1048C027BAD A509010101020102030101";
    // A request nests 4D, 70 and the object's tag around a list of wanted templates, where 80 in
    // place of a length asks for the whole template. Asking for 7F41 yields the maximum length 8
    // in 80 and the minimum 4 in 81, while the PIN itself in 82 is left out.
    ExpectExchanges(card_, {
        {"00CB3FFF0A 4D087006BF810102A080 00", "7025 BF810121" + header + "9000"},
        // the value template without the PIN's value
        {"00CB3FFF0B 4D097007BF8101037F4180 00", "700D BF810109 7F4106 800108 810104 9000"},
        {"00CB3FFF0D 4D0B7009BF810105A0807F4180 00", "702E BF81012A" + header + "7F4106800108810104 9000"},
        {"00CB3FFF0A 4D087006BF810902A080 00", "6A88"},   // no PIN 09
        {"00CB3FFF0A 4D087006BF830102A080 00", "6A88"},   // no such class
        {"00CB3FFF0A 4D087006BF810102A280 00", "6A88"},   // a template the object does not have
        {"00CB3FFE0A 4D087006BF810102A080 00", "6A86"},
        {"00CB3FFF0A 4D097006BF810102A080 00", "6A80"},   // 4D longer than its content
        {"00CB3FFF0A 4D087006BF810102A081 00", "6A80"},   // neither 80 nor a list of elements
        {"00CB3FFF0A 4C087006BF810102A080 00", "6A80"},
        {"00CB3FFF0A 4D087006BF810102A080", "6700"},      // no Le
    });
}

TEST_F(SimSecurityObjectsTest, StoresTheTemplatesOfPutDataAndKeepsSecretsToItself) {
    // The exchanges build on each other. A header template creates an object and is refused with
    // 6A89 once the object is there; a value template needs an existing object, otherwise the
    // answer is 6A88. Reading back the secret key's A2 gives the empty template A2 00, though both
    // keys were stored just before. The private key returns its element 80 01 05, because that is
    // no key part. An absent element is left out, so asking A3 for 99 gives A3 00.
    ExpectExchanges(card_, {
        // public key 03, size 256, rules 11 22 33
        {"00DB3FFF13 7011BFA0030DA00B80020100A1058C03112233 00", "9000"},
        {"00DB3FFF13 7011BFA0030DA00B80020100A1058C03112233 00", "6A89"},
        // qualified private key 02, then only its value attribute 05
        {"00DB3FFF16 7014BF900210A00E9E0101A1058C0311223380020100 00", "9000"},
        {"00DB3FFF0C 700ABF9002067F4803800105 00", "9000"},
        {"00DB3FFF0C 700ABF9003067F4803800105 00", "6A88"},  // no private key 03
        // secret key 0C, size 16, then its MAC and encryption keys
        {"00DB3FFF18 7016BF8A0C12A0109A01009B0100A1048C02010280020010 00", "9000"},
        {"00DB3FFF2C 702ABF8A0C26A224 9010" + std::string(32, '1') + " 9110" + std::string(32, '2') + " 00", "9000"},
        {"00CB3FFF0A 4D087006BF8A0C02A280 00", "7006BF8A0C02A200 9000"},
        // security environment 06 and its templates
        {"00DB3FFF17 7015BFFB0611A00FA1088C0683FF2783FF2DA503010106 00", "9000"},
        {"00DB3FFF13 7011BFFB060D7B0BA40980018C8301109501C0 00", "9000"},
        {"00CB3FFF0A 4D087006BFFB06027B80 00", "7011BFFB060D7B0BA40980018C8301109501C0 9000"},
        // Diffie-Hellman 01: one element at a time, absent ones left out
        {"00DB3FFF10 700EBFA1010AA00880020100A1028C00 00", "9000"},
        {"00DB3FFF0F 700DBFA10109A3079702AABB9801CC 00", "9000"},
        {"00CB3FFF0C 4D0A7008BFA10104A3029700 00", "700ABFA10106A3049702AABB 9000"},
        {"00CB3FFF0C 4D0A7008BFA10104A3029900 00", "7006BFA10102A300 9000"},
        {"00CB3FFF0A 4D087006BF900202A080 00", "7014BF900210A00E9E0101A1058C0311223380020100 9000"},
        {"00CB3FFF0B 4D097007BF9002037F4880 00", "700ABF9002067F4803800105 9000"},
        {"00CB3FFF0B 4D097007BFA003037F4980 00", "6A88"},  // nothing written yet
        // its modulus and exponent, which GET DATA answers: a public key is no secret
        {"00DB3FFF13 7011BFA0030D7F490A 8103C1C2C3 8203010001 00", "9000"},
        {"00CB3FFF0B 4D097007BFA003037F4980 00", "7011BFA0030D7F490A8103C1C2C38203010001 9000"},
    });
    const auto& objects = applet_.Objects();
    // The digits '1' written 32 times are 16 bytes of 11. Both keys are stored under their own
    // tags although GET DATA answered with an empty template.
    EXPECT_EQ(objects.Element(SimHex("BF8A0C"), {0xA2}, {0x90}), SimBytes(16, 0x11));
    EXPECT_EQ(objects.Element(SimHex("BF8A0C"), {0xA2}, {0x91}), SimBytes(16, 0x22));
    EXPECT_EQ(objects.Template(SimHex("BFA003"), {0xA0}), SimHex("A00B80020100A1058C03112233"));
    // The value written to the missing private key 03 was refused and did not create the key on
    // the way.
    EXPECT_FALSE(objects.Exists(SimHex("BF9003")));
    EXPECT_EQ(objects.Element(SimHex("BFA003"), {0x7F, 0x49}, {0x81}), SimHex("C1C2C3"));
    // Writing modulus and exponent into 7F49 left the header template of the same key untouched.
    EXPECT_EQ(objects.Template(SimHex("BFA003"), {0xA0}), SimHex("A00B80020100A1058C03112233"));
}

TEST_F(SimSecurityObjectsTest, RefusesTemplatesThatDoNotFitTheClass) {
    // Lengths are checked on every level: in the 7F41 case three bytes are announced, but just 82
    // 00 follow within the data, since the last 00 is Le. A command must also address a single
    // object, so two well-formed ones in a row are refused.
    ExpectExchanges(card_, {
        {"00DB3FFF0B 7009BF810905A0039E0101 00", "6A80", "9E is no PIN header element"},
        {"00DB3FFF0C 700ABF810906A0049A020303 00", "6A80", "9A has one byte"},
        {"00DB3FFF0B 7009BF830905A0039A0103 00", "6A80", "unknown class"},
        {"00DB3FFF0B 7009BF810905A1039A0103 00", "6A80", "A1 is no template of its own"},
        {"00DB3FFF0B 7009BF810105A0039A0103 00", "6A89", "PIN 01 is there"},
        {"00DB3FFF0B 7009BF8101057F4103 8200 00", "6A80", "7F41 length past its end"},
        {"00DB3FFF14 7012BF810105A0039A0103 BF810205A0039A0103 00", "6A80", "two objects"},
        {"00DB3FFF0B 7009BF8101057F4A0282 00 00", "6A80", "a template of another class"},
        {"00DB3FFE0B 7009BF810905A0039A0103 00", "6A86", "P1 P2"},
        {"00DB3FFF", "6700", "no data"},
    });
    // Several of the refused commands tried to create PIN 09; none of them left even part of it
    // behind.
    EXPECT_FALSE(applet_.Objects().Exists(SimHex("BF8109")));
}

// 70 { BF 90 02 { 7F48 { 92 P, 93 Q, 94 QInv, 95 DP, 96 DQ } } }: 670 bytes.
SimBytes CrtTemplate() {
    SimBytes parts;
    // Each part is filled with its own tag value, so parts swapped or shifted while the chain is
    // put together would be noticed. The length 80 hex needs the long form 81 80.
    for (uint8_t tag = 0x92; tag <= 0x96; ++tag) {
        parts.insert(parts.end(), {tag, 0x81, 0x80});
        parts.insert(parts.end(), 128, tag);
    }
    // The lengths follow from the parts: five times 131 is 655, or 028F; with the five bytes of
    // 7F48 and its length 660, or 0294; with six for the object's tag and length 666, or 029A.
    // Four more bytes for the outer tag and length make 670.
    SimBytes data = SimHex("7082029A BF9002 820294 7F48 82028F");
    data.insert(data.end(), parts.begin(), parts.end());
    return data;
}

// Wraps one slice of the data into a PUT DATA command. Class 10 announces a further part, class 00
// marks the last or only one. The count must not exceed 255, because it goes into a single Lc
// byte, and from + count must stay within the data.
SimBytes PutData(uint8_t cla, const SimBytes& data, size_t from, size_t count) {
    SimBytes command = {cla, 0xDB, 0x3F, 0xFF, static_cast<uint8_t>(count)};
    command.insert(command.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                   data.begin() + static_cast<std::ptrdiff_t>(from + count));
    command.push_back(0x00);
    return command;
}

TEST_F(SimSecurityObjectsTest, TakesALongTemplateAsAChainAndDropsABrokenChain) {
    // The header comes first, since a value template for a key that does not exist would be
    // refused.
    ExpectExchanges(card_, {{"00DB3FFF16 7014BF900210A00E9E0101A1058C0311223380020100 00", "9000"}});
    const SimBytes data = CrtTemplate();
    ASSERT_EQ(data.size(), 670u);
    // Pins down the 18 bytes up to the first key part: 4 for the outer tag and length, 6 for the
    // object's, 5 for 7F48 and 3 for 92.
    ASSERT_EQ(SimToHex(SimBytes(data.begin(), data.begin() + 18)), "7082029ABF90028202947F4882028F928180");

    // A chain that another command interrupts is forgotten: its last part alone is no template.
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x10, data, 0, 255))), "9000");
    // This is the interrupting command. It is answered normally with the 7014 of the key's header,
    // so the open chain costs nothing but itself.
    EXPECT_EQ(SimToHex(card_.Transmit(SimHex("00CB3FFF0A4D087006BF900202A08000"))).substr(0, 4), "7014");
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x00, data, 255, 255))), "6A80");
    // The refused last part stored nothing, not even the key part that was complete in the first
    // command.
    EXPECT_FALSE(applet_.Objects().Element(SimHex("BF9002"), {0x7F, 0x48}, {0x92}));

    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x10, data, 0, 255))), "9000");
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x10, data, 255, 255))), "9000");
    // The last part has 160 bytes, as 670 - 2 * 255 = 160; its class 00 ends the chain and has the
    // template evaluated.
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x00, data, 510, 160))), "9000");
    for (uint8_t tag = 0x92; tag <= 0x96; ++tag) {
        EXPECT_EQ(applet_.Objects().Element(SimHex("BF9002"), {0x7F, 0x48}, {tag}), SimBytes(128, tag));
    }
    // The key parts never come back.
    ExpectExchanges(card_, {{"00CB3FFF0B 4D097007BF9002037F4880 00", "7007BF9002037F4800 9000"}});
    // A chain beyond the card's buffer of 8192 bytes is refused and forgotten.
    const SimBytes filler(255, 0x41);
    // 32 parts of 255 bytes are 8160 and still fit; the 33rd would make 8415 and gets 6A84.
    for (int i = 0; i < 32; ++i) ASSERT_EQ(SimToHex(card_.Transmit(PutData(0x10, filler, 0, 255))), "9000") << i;
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x10, filler, 0, 255))), "6A84");
    // Sent unchained, these 255 bytes announce 666 in the outer length but hold 251 behind it.
    EXPECT_EQ(SimToHex(card_.Transmit(PutData(0x00, data, 0, 255))), "6A80") << "a new chain's first part alone";
    // Only PUT DATA may be chained.
    ExpectExchanges(card_, {{"10CB3FFF0A 4D087006BF810102A080 00", "6884"}});
}

TEST_F(SimSecurityObjectsTest, CountsTriesBlocksAndUnblocksWithThePuk) {
    // Reads the counter from the object store, so looking at it does not go through a VERIFY
    // command.
    auto tries = [&] { return applet_.Objects().PinTriesLeft(0x01); };
    // VERIFY without data asks for the state: 9000 when verified, otherwise 63C with the tries
    // left. A right PIN restores all three tries, which is why the wrong one after it leads to
    // 63C2 and not to 63C1.
    ExpectExchanges(card_, {
        {"00200001", "63C3"},                           // state: not verified, three tries
        {"002000010431313131", "63C2"},
        {"002000010431323334", "9000"},
        {"00200001", "9000"},
        {"002000010431313131", "63C2"},
        {"00200001", "63C2"},                           // the wrong PIN undid the verification
    });
    EXPECT_EQ(tries(), 2);
    // At zero tries even the right PIN gets 6983, both for VERIFY and for changing the PIN. RESET
    // RETRY COUNTER with P1 02 sets a new value but gets 6982 until PIN 05 has been verified;
    // afterwards the new value 5555 works at once.
    ExpectExchanges(card_, {
        {"002000010431313131", "63C1"},
        {"00200001043131313100", "63C0"},               // with Le, as a reader sends it
        {"002000010431323334", "6983"},                 // blocked: even the right PIN
        {"00240001083132333435363738", "6983"},
        {"002C02010435353535", "6982"},                 // unblocking needs the PUK
        {"00200005083132333435363738", "9000"},
        {"002C02010435353535", "9000"},
        {"002000010435353535", "9000"},
    });
    EXPECT_EQ(tries(), 3);
    EXPECT_EQ(applet_.Objects().PinValue(0x01), "5555");
    // CHANGE REFERENCE DATA carries the current and the new PIN without a separator, so the
    // current one determines where the new one starts: 0A is 4 + 6 digits, 09 is 6 + 3 and 0F is 6
    // + 9. P1 03 restores the tries without touching the value, and still relies on the earlier
    // verification of PIN 05.
    ExpectExchanges(card_, {
        {"002400010A35353535313233343536", "9000"},     // current 5555, new 123456
        {"00240001083535353531323334", "63C2"},          // 5555 is no longer it
        {"0024000109313233343536313233", "6A80"},        // new PIN of 3 below the minimum 4
        {"002400010F313233343536313233343536373839", "6A80"},  // 9 above the maximum 8
        {"002C0301", "9000"},                           // tries only, the value stays
        {"002C0001", "6A86"},
        {"002C0201", "6700"},
        {"0020010104 31323334", "6A86"},
        {"002000070431323334", "6A88"},                 // no PIN 07
    });
    EXPECT_EQ(applet_.Objects().PinValue(0x01), "123456");
    EXPECT_EQ(tries(), 3);
    EXPECT_TRUE(applet_.Objects().PinVerified(0x05));
    card_.Reset();
    // The reset takes away the verification of PIN 05, so the same command that succeeded above is
    // now refused with 6982. That refusal does not cost PIN 05 a try.
    EXPECT_FALSE(applet_.Objects().PinVerified(0x05));
    ExpectExchanges(card_, {{"002C0301", "6982"}});
    EXPECT_EQ(applet_.Objects().PinTriesLeft(0x05), 3);
}

TEST_F(SimSecurityObjectsTest, ANewValueWrittenWithPutDataGivesThePinItsTriesBack) {
    // Three wrong attempts block the PIN first, so that the write must lift a real block. It does
    // not count as a verification: the state query answers 63C3 and not 9000 until 9999 has been
    // presented.
    ExpectExchanges(card_, {
        {"002000010431313131", "63C2"},
        {"002000010431313131", "63C1"},
        {"002000010431313131", "63C0"},
        {"002000010431323334", "6983"},
        {"00DB3FFF0F 700DBF8101097F4106820439393939 00", "9000"},  // value 9999
        {"00200001", "63C3"},                                      // three tries, not verified
        {"002000010439393939", "9000"},
        {"00DB3FFF0E 700CBF8101087F41058203393939 00", "6A80"},    // 999: below the minimum 4
    });
    // The refused value 999 replaced neither the PIN nor its tries.
    EXPECT_EQ(applet_.Objects().PinValue(0x01), "9999");
    EXPECT_EQ(applet_.Objects().PinTriesLeft(0x01), 3);
}

TEST_F(SimSecurityObjectsTest, ReportsTheTriesInTheHeaderAndTheLastTryAs63C0) {
    // One wrong attempt lowers 9B to 2 while 9A keeps the maximum of 3. The text a5=010202
    // reappears as three elements: 01 with 01, 02 with 02 and 03 with 02. PIN 05 has no
    // attributes, so A1 holds an empty 8C, and the header is two bytes shorter than that of PIN
    // 01: 1D instead of 1F.
    ExpectExchanges(card_, {
        {"002000050431313131", "63C2"},
        {"00CB3FFF0A 4D087006BF810502A080 00",
         "7023 BF81051F A01D 9A0103 9B0102 9C02FF00 9D02FF00 A1028C00 A509010101020102030102 9000"},
    });
}

TEST(SimSecurityObjects, AnswersTheAppletVersionAndStatus) {
    SimCard card;
    SimApplet applet(card, SimCardDescription::Parse("applet-version 010007\napplet-status 1\n"));
    // The version and status commands use class 80, and class 00 gets 6E00. Status writes take
    // exactly one byte of at most 5, and each accepted write is visible in the next read.
    ExpectExchanges(card, {
        {"8026000000", "010007 9000"},
        {"8026010000", "6A86"},
        {"80260000", "6700"},
        {"0026000000", "6E00"},
        {"8081000001", "01 9000"},
        {"808000000102", "9000"},
        {"80800000010300", "9000"},                     // with Le, as a reader sends it
        {"8081000001", "03 9000"},
        {"808000000106", "6A80"},                       // no status above 5
        {"80800000020203", "6700"},
        {"80800000", "6700"},
    });
    // The refused writes after the status 3 changed nothing.
    EXPECT_EQ(applet.Objects().AppletStatus(), 3);

    SimCard other;
    // Without an applet-version line the version command is unknown, 6D00. With write=never the
    // status can still be read, but a write of a permitted value gets 6982.
    SimApplet locked(other, SimCardDescription::Parse("applet-status 4 write=never\n"));
    ExpectExchanges(other, {
        {"8026000000", "6D00"},                         // this applet tells no version
        {"808000000105", "6982"},
        {"8081000001", "04 9000"},
    });
}

TEST(SimSecurityObjects, HandsOutLongAnswersInPiecesOnGetResponse) {
    // public key 01 with a 256-byte modulus: the value template answer is 280 bytes
    const std::string modulus(512, 'C');
    SimCard card;
    SimApplet applet(card, SimCardDescription::Parse("object BFA001 A0088002 0100 A1028C00 7F49820109 8182 0100" +
                                                     modulus + " 8203010001\n"));
    const std::string answer = "70820114 BFA00182010E 7F49820109 81820100" + modulus + "8203010001";
    const SimBytes whole = SimHex(answer);
    ASSERT_EQ(whole.size(), 280u);
    // The first response takes 256 bytes, and the remaining 24 are announced as 6118.
    const std::string first = SimToHex(SimBytes(whole.begin(), whole.begin() + 256));
    const std::string rest = SimToHex(SimBytes(whole.begin() + 256, whole.end()));
    // GET RESPONSE for 16 bytes leaves 8, announced as 6108; the offset 32 into the text stands
    // for these 16 bytes. Once everything is fetched, or another command has come between, the
    // instruction is answered like an unknown one with 6D00.
    ExpectExchanges(card, {
        {"00CB3FFF0B 4D097007BFA001037F4980 00", first + "6118"},
        {"00C0000010", rest.substr(0, 32) + "6108"},
        {"00C0000008", rest.substr(32) + "9000"},
        {"00C0000008", "6D00"},                         // nothing left to fetch
        {"00CB3FFF0B 4D097007BFA001037F4980 00", first + "6118"},
        {"8081000001", "01 9000"},                      // another command drops the rest
        {"00C0000018", "6D00"},
    });
}

}  // namespace

// With lock-on-block the VERIFY that blocks the last PIN whose A5/03 byte is 2
// locks the applet (status 5); PINs marked otherwise, and a card without the
// rule, leave the status alone, and a status written later stands.
TEST(SimSecurityObjects, LocksTheAppletWhenTheLastPinOfTheLockIsBlocked) {
    // The third byte of a5 decides who counts for the lock: PINs 01 and 05 have 02, PIN 02 has 01.
    // One wrong attempt blocks PIN 01 or 02, two block PIN 05.
    const std::string pins = R"(
        pin 01 value=1111 tries=1/3 length=4-8 a5=010202
        pin 02 value=2222 tries=1/3 length=4-8 a5=010201
        pin 05 value=5555 tries=2/3 length=4-8 a5=010202
    )";
    struct Case {
        const char* name;
        bool rule;
        std::vector<SimExchange> exchanges;
        uint8_t status;
    };
    // All cases start at status 4. Blocking PIN 01 alone keeps it, because PIN 05 is still usable.
    // In the last case the status is set from 5 to 3, and a further VERIFY on the blocked PIN 05
    // gets 6983 without locking the applet again.
    const std::vector<Case> cases = {
        {"one of two blocked", true, {{"002000010439393939", "63C0"}}, 4},
        {"the other one with the rule off", true, {{"002000020439393939", "63C0"}}, 4},
        {"both blocked, the last by VERIFY", true,
         {{"002000010439393939", "63C0"}, {"002000050439393939", "63C1"}, {"002000050439393939", "63C0"}}, 5},
        {"a right PIN in between changes nothing", true,
         {{"002000050435353535", "9000"}, {"002000010439393939", "63C0"}}, 4},
        {"without the rule", false,
         {{"002000010439393939", "63C0"}, {"002000050439393939", "63C1"}, {"002000050439393939", "63C0"}}, 4},
        {"a later status write stands", true,
         {{"002000010439393939", "63C0"}, {"002000050439393939", "63C1"}, {"002000050439393939", "63C0"},
          {"8081000001", "05 9000"}, {"808000000103", "9000"}, {"002000050439393939", "6983"},
          {"8081000001", "03 9000"}},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimCard card;
        // The rule belongs to the applet-status line, so the line break is appended after it,
        // before the PIN lines begin. The setting write=always is what lets the last case write a
        // status.
        const SimCardDescription description = SimCardDescription::Parse(
            std::string("applet-status 4 write=always") + (c.rule ? " lock-on-block=yes\n" : "\n") + pins);
        SimApplet applet(card, description);
        for (const SimExchange& exchange : c.exchanges) {
            EXPECT_EQ(SimToHex(card.Transmit(SimHex(exchange.command))), SimToHex(SimHex(exchange.answer)))
                << exchange.command;
        }
        EXPECT_EQ(applet.Objects().AppletStatus(), c.status);
        // The rule goes with the card into its state dump.
        EXPECT_EQ(SimCardDescription::Parse(applet.Describe().ToText()).lockOnBlock, c.rule);
    }
}

// With ignore-writes a status write the rule allows is answered 9000 and
// changes nothing; one the rule refuses is still refused.
TEST(SimSecurityObjects, AnAppletThatIgnoresStatusWritesKeepsItsStatus) {
    // The same write of status 4 is answered 9000 in both runs, so only the following read tells
    // whether it took effect: 03 when ignored, 04 when taken.
    for (const bool ignores : {false, true}) {
        SCOPED_TRACE(ignores ? "ignores" : "takes");
        SimCard card;
        SimApplet applet(card, SimCardDescription::Parse(std::string("applet-status 3 write=always")
                                                         + (ignores ? " ignore-writes=yes\n" : "\n")));
        EXPECT_EQ(SimToHex(card.Transmit(SimHex("808000000104"))), "9000");
        EXPECT_EQ(SimToHex(card.Transmit(SimHex("8081000001"))), ignores ? "039000" : "049000");
        EXPECT_EQ(SimCardDescription::Parse(applet.Describe().ToText()).appletStatusIgnoresWrites, ignores);
    }
    SimCard card;
    SimApplet applet(card, SimCardDescription::Parse("applet-status 5 write=never ignore-writes=yes\n"));
    // With both rules set, write=never is applied first: the answer is 6982 and not the 9000 of an
    // ignored write.
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("808000000103"))), "6982");
}
