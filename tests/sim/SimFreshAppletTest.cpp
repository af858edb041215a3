// The simulated card as a freshly installed first-generation applet (the
// applet a simulated chip holds after INSTALL): its two files and open rules, the device authentication that takes its keys from
// the secret-key objects at each opening, and PUT DATA refusing a PIN value
// outside the PIN's lengths. The terminal's side of the opening is the
// independent one of TerminalSide.h.
#include <gtest/gtest.h>

#include <string>

#include "SimExchanges.h"
#include "TerminalSide.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimTlv.h"

namespace {

using namespace TerminalSide;

// The tag is given in hex, so tags of several bytes, such as 7F41 or BF8102, need no special case.
SimBytes Tlv(const char* tag, const SimBytes& value) { return SimTlvEncode(SimHex(tag), value); }

// PUT DATA 00 DB 3F FF of a template 70 around the object's templates.
SimBytes PutData(const char* reference, const SimBytes& templates) {
    // For two keys of 16 bytes the nesting adds up like this: 2 × 18 = 36 bytes of key elements,
    // 38 with A2, 42 with the three-byte reference and its length, 44 with the 70. Lc is then 2C.
    // It is a single byte, so the data must stay within 255 bytes.
    const SimBytes data = Tlv("70", Tlv(reference, templates));
    return Cat({SimHex("00 DB 3F FF"), {static_cast<uint8_t>(data.size())}, data});
}

SimBytes SecretKeyObject(const char* reference) {
    // Writes the object's header only and no key. The object then exists, but an opening with it
    // is still answered 6A88 until SecretKeys has filled it.
    return PutData(reference, Tlv("A0", Cat({Tlv("9A", {0}), Tlv("9B", {0}), Tlv("A1", Tlv("8C", {})), Tlv("80", {0x00, 0x10})})));
}

SimBytes SecretKeys(const char* reference, const SimMutualAuthentication::KeySet& keys) {
    // The MAC key goes under 90 and the encryption key under 91; the card takes them from there
    // when a session is opened.
    return PutData(reference, Tlv("A2", Cat({Tlv("90", keys.macKey), Tlv("91", keys.encKey)})));
}

struct FreshCard {
    FreshCard()
        : description(SimChip::FreshApplet(SimChip::FirstGenerationAppletAid())),
          card(description.atr, description.uid),
          applet(card, description) {}

    // One local opening against the key reference with these keys: the card's
    // status word for MSE SET, else for MUTUAL AUTHENTICATE.
    uint16_t Open(uint8_t reference, const SimMutualAuthentication::KeySet& keys) {
        // A new terminal for each opening, so nothing is carried over from an earlier session. Its
        // serial number is cut from the same test file that the applet holds as D003.
        Terminal t{Generation::First, keys, Part(SimMutualAuthentication::TestSerialNumberFile(), 4, 8)};
        const uint16_t mse = Sw(card.Transmit(t.MseSet(reference)));
        // Stopping here lets a caller tell a missing key, refused when it is chosen, from a wrong
        // key, which is refused with 6300 only at the authentication.
        if (mse != 0x9000) return mse;
        // The terminal's message is computed over this challenge, so the two commands must follow
        // each other with the same value.
        const SimBytes rndIcc = DataOf(card.Transmit(t.GetChallenge()));
        const SimBytes answer = card.Transmit(t.Authenticate(rndIcc, t.snIcc));
        // Only a successful answer carries the card's part of the exchange for the terminal to
        // check.
        if (Sw(answer) == 0x9000) Accept(t, rndIcc, DataOf(answer));
        return Sw(answer);
    }

    // The members are initialised in this order, and each needs the ones above it: the card takes
    // its answer-to-reset and UID from the description, the applet takes both.
    SimCardDescription description;
    SimCard card;
    SimApplet applet;
};

TEST(SimFreshApplet, HoldsItsTwoFilesUnconfiguredAndOpenToTheHost) {
    FreshCard fresh;
    // The status starts at 1; the last two exchanges of the table set it to 2 and read that back.
    EXPECT_EQ(fresh.applet.Objects().AppletStatus(), 1);
    EXPECT_EQ(fresh.applet.Files().Content("D003"), SimMutualAuthentication::TestSerialNumberFile());
    EXPECT_EQ(fresh.applet.Files().Content("2F00"), Tlv("61", Tlv("4F", SimChip::FirstGenerationAppletAid())));
    // Neither a PIN nor a session comes before these commands, which is what the open rules mean
    // for a host: it can create, write and delete a file and create an object straight away.
    ExpectExchanges(fresh.card, {
        {"00A4040C0F A0000005016961736563632E617070", "9000", "the applet by its name"},
        {"00A4000C02 3F00", "9000"},
        {"00E00000 13 6211 80020004 8800 820101 8302D004 A1028C00", "9000", "a file in the master file"},
        {"00A4090C02 D004", "9000"},
        {"00D60000 04 01020304", "9000"},
        {"00E40000", "9000"},
        {"00DB3FFF 12 7010BF810C0CA00A9A01039B0103A1028C00", "9000", "an object"},
        {"80800000 01 02", "9000"},
        {"80810000 01", "02 9000"},
    });
    // The applet starts without its secret-key objects, so the host has to create them before any
    // opening can succeed.
    EXPECT_FALSE(fresh.applet.Objects().Exists(SimHex("BF8A0C")));
    EXPECT_FALSE(fresh.applet.Objects().Exists(SimHex("BF8A0A")));
}

TEST(SimFreshApplet, OpensWithTheKeysOfItsSecretKeyObjectsAtEachOpening) {
    FreshCard fresh;
    // The two sets share no key, so an opening with the wrong set cannot succeed by accident.
    const auto first = SimMutualAuthentication::KeySet{SimHex("000102030405060708090A0B0C0D0E0F"),
                                                       SimHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF")};
    const auto second = SimMutualAuthentication::KeySet{SimHex("1112131415161718191A1B1C1D1E1F10"),
                                                        SimHex("2122232425262728292A2B2C2D2E2F20")};
    // The key reference is the last byte of the object's tag: 0C stands for BF8A0C and 0A for
    // BF8A0A.
    EXPECT_EQ(fresh.Open(0x0C, first), 0x6A88) << "no key object yet";
    EXPECT_EQ(Sw(fresh.card.Transmit(SecretKeyObject("BF8A0C"))), 0x9000);
    EXPECT_EQ(fresh.Open(0x0C, first), 0x6A88) << "an object without its keys";
    EXPECT_EQ(Sw(fresh.card.Transmit(SecretKeys("BF8A0C", first))), 0x9000);
    EXPECT_EQ(fresh.Open(0x0C, first), 0x9000) << fresh.applet.Authentication()->Last().refusal;
    EXPECT_EQ(fresh.Open(0x0C, second), 0x6300) << "other keys";
    EXPECT_EQ(fresh.Open(0x0A, first), 0x6A88) << "the other key set is not there";
    // Keys written again count from the next opening.
    fresh.card.Reset();
    EXPECT_EQ(Sw(fresh.card.Transmit(SecretKeys("BF8A0C", second))), 0x9000);
    // This set was refused with 6300 before it was written. That it now works shows that the card
    // reads the object at each opening and keeps no copy of the first keys.
    EXPECT_EQ(fresh.Open(0x0C, second), 0x9000);
    EXPECT_EQ(Sw(fresh.card.Transmit(SecretKeyObject("BF8A0A"))), 0x9000);
    EXPECT_EQ(Sw(fresh.card.Transmit(SecretKeys("BF8A0A", first))), 0x9000);
    EXPECT_EQ(fresh.Open(0x0A, first), 0x9000);
    // The three are the openings answered 9000: first and second under 0C, then first under 0A.
    // Refused attempts do not count, and the reset in between did not clear the number.
    EXPECT_EQ(fresh.applet.Authentication()->Last().sessions, 3u);
    EXPECT_EQ(fresh.applet.Authentication()->Last().keyReference, 0x0A);
}

TEST(SimFreshApplet, KeysFromObjectsInTheDescriptionText) {
    const SimCardDescription parsed = SimCardDescription::Parse("authentication generation=1 keys=objects\n");
    // Must be an assertion that ends the test, because the next line dereferences the optional
    // value.
    ASSERT_TRUE(parsed.authentication);
    EXPECT_TRUE(parsed.authentication->keysFromObjects);
    EXPECT_EQ(SimCardDescription::Parse(parsed.ToText()).authentication, parsed.authentication);
    const SimCardDescription fresh = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    EXPECT_EQ(SimCardDescription::Parse(fresh.ToText()).authentication, fresh.authentication);
    // Keys from objects are accepted for generation 1 only, and test is not a word that keys=
    // knows.
    EXPECT_THROW(SimCardDescription::Parse("authentication generation=2 key-size=16 keys=objects\n"),
                 std::invalid_argument);
    EXPECT_THROW(SimCardDescription::Parse("authentication generation=1 keys=test\n"), std::invalid_argument);
}

TEST(SimFreshApplet, PutDataRefusesAPinValueOutsideTheLengthsItWouldHave) {
    // Creates the PIN object without lengths or a value, so each case below decides alone what the
    // object holds.
    const SimBytes header = Tlv("A0", Cat({Tlv("9A", {3}), Tlv("9B", {3}), Tlv("A1", Tlv("8C", {}))}));
    // In the 7F41 elements 80 is the maximum, here 8, 81 the minimum, here 6, and 82 the value.
    // Five and nine digits are refused, six and eight are just accepted. Without lengths there is
    // nothing to compare with, so a single digit passes.
    const struct {
        const char* why;
        SimBytes values;  // the 7F41 elements
        uint16_t sw;
    } cases[] = {
        {"shorter than the minimum", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", SimHex("3132333435"))}), 0x6A80},
        {"longer than the maximum", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", SimHex("313233343536373839"))}), 0x6A80},
        {"empty", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", {})}), 0x6A80},
        {"the minimum", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", SimHex("313233343536"))}), 0x9000},
        {"the maximum", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", SimHex("3132333435363738"))}), 0x9000},
        {"no lengths yet", Tlv("82", SimHex("31")), 0x9000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // A new card for each case, as lengths left by an earlier one would otherwise apply to the
        // case without any.
        FreshCard fresh;
        EXPECT_EQ(Sw(fresh.card.Transmit(PutData("BF8102", header))), 0x9000);
        EXPECT_EQ(Sw(fresh.card.Transmit(PutData("BF8102", Tlv("7F41", c.values)))), c.sw);
        // A refused write must not leave the value behind. PIN 02 is the object BF8102.
        EXPECT_EQ(fresh.applet.Objects().PinValue(0x02).has_value(), c.sw == 0x9000);
    }
    // Lengths held from an earlier write count for a value written alone.
    FreshCard fresh;
    fresh.card.Transmit(PutData("BF8102", header));
    EXPECT_EQ(Sw(fresh.card.Transmit(PutData("BF8102", Tlv("7F41", Cat({Tlv("80", {8}), Tlv("81", {6})}))))), 0x9000);
    // Two digits fall below the stored minimum of 6, although this command brings no lengths of
    // its own.
    EXPECT_EQ(Sw(fresh.card.Transmit(PutData("BF8102", Tlv("7F41", Tlv("82", SimHex("3132")))))), 0x6A80);
    EXPECT_FALSE(fresh.applet.Objects().PinValue(0x02).has_value());
}

}  // namespace
