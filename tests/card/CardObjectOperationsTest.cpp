// The operations of the card objects themselves over the simulated card:
// applet state, PIN verification, the identity record and the version text.
#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "common/TestHelpers.h"

using namespace CardTest;

// GetStatus sends 80 81 with Le 01 and accepts exactly one data byte. Two bytes (0003) or none
// with 9000 give -5 as an invalid response, while 6700 is read as state 0 instead of an error. A
// refusal such as 6A82 also gives -5, with the status word as its message.
TEST(AppletStatusOperations, ReadingTheState) {
    struct Case {
        const char* answer;
        int code;  // 0: succeeds with value
        std::string message;
        uint8_t value;
    };
    const Case cases[] = {
        {"03 9000", 0, "", 3},   {"FF 9000", 0, "", 0xFF}, {"6700", 0, "", 0},
        {"0003 9000", -5, "Invalid applet status.", 0}, {"9000", -5, "Invalid applet status.", 0},
        {"6A82", -5, "6A82", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CardRig rig;
        rig.sim.ScriptAnswer(SimHex(c.answer), 0x81);
        AppletStatus status(rig.card, "");
        if (c.code == 0) {
            EXPECT_EQ(status.GetStatus(), c.value);
        } else {
            ExpectTerminalError([&] { status.GetStatus(); }, c.code, c.message);
        }
        EXPECT_EQ(rig.Log(), (std::vector<std::string>{"8081000001"}));
    }
}

// Locked travels as the single data byte 05. The value 6 is refused with -4 before a command is
// built, so the log holds one command after two calls.
TEST(AppletStatusOperations, SettingTheState) {
    CardRig rig;
    rig.sim.ScriptAnswer(SimHex("9000"), 0x80);
    AppletStatus status(rig.card, "");
    status.SetStatus(AppletStatus::Locked);
    ExpectTerminalError([&] { status.SetStatus(6); }, -4, "Invalid status code. Value:6");
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"80800000010500"}));

    // A refusal by the card is -5 with the status word as text, which keeps it apart from the -4
    // for a bad argument.
    rig.sim.ScriptAnswer(SimHex("6985"), 0x80);
    ExpectTerminalError([&] { status.SetStatus(AppletStatus::NotActivated); }, -5, "6985");

    AppletStatus orphan(std::weak_ptr<Card>(), "");
    ExpectTerminalError([&] { orphan.SetStatus(3); }, -13, "Card has been removed.");
}

// Verify derives RemainingTries from the status word: 9000 restores MaxTries (5), 63xx stores the
// low four bits (63C2 gives 2, 6300 gives 0), and 6983 or 6282 leave the old count. Only the 63xx
// answers become -6, with the count as two hex digits in the detail.
TEST(PinOperations, VerifyKeepsTheTriesUpToDate) {
    struct Case {
        const char* answer;
        int code;
        std::string message;
        std::string detail;
        uint8_t tries;
    };
    const Case cases[] = {
        {"9000", 0, "", "", 5},
        {"63C2", -6, "Wrong PIN value.", "02", 2},
        {"63C9", -6, "Wrong PIN value.", "09", 9},  // all four bits: a PUK of ten tries, one used
        {"63C0", -6, "Wrong PIN value.", "00", 0},
        {"6300", -6, "Wrong PIN value.", "00", 0},
        {"6983", -5, "6983", "", 1},
        {"6282", -5, "6282", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CardRig rig;
        rig.sim.ScriptAnswer(SimHex(c.answer), 0x20);
        // One try left out of five makes a restored count (5) differ from an untouched one (1).
        // The identifier "02" becomes P2, and the digits are sent as ASCII 31 32 33 34.
        Pin pin(rig.card, "02", {}, 5, 1, 0xFF00, 0xFF00, 1, 2, 1);
        try {
            pin.Verify("1234");
            // Reached only when Verify returns, so a case that should throw but does not fails
            // here.
            EXPECT_EQ(c.code, 0);
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << e.what();
            EXPECT_EQ(e.GetMessage(), c.message);
            EXPECT_EQ(e.GetDetail(), c.detail);
            EXPECT_EQ(e.GetStatusWord(), std::optional<uint16_t>(std::stoi(c.answer, nullptr, 16)));
        }
        EXPECT_EQ(pin.RemainingTries, c.tries);
        EXPECT_EQ(rig.Log(), (std::vector<std::string>{"00200002043132333400"}));
    }
}

TEST(PinOperations, EmptyPinAndBadReferences) {
    CardRig rig;
    rig.sim.ScriptAnswer(SimHex("63C4"), 0x20);
    Pin pin(rig.card, "01", {}, 5, 5, 0xFF00, 0xFF00, 1, 2, 2);
    uint8_t eight = 8;
    // With MaxLength 8 an empty PIN goes out as nine blanks (20), one more than the maximum. The
    // refusal 63C4 then updates the tries like a wrong PIN, from 5 to 4.
    AssignOptional(eight, pin.MaxLength);
    ExpectTerminalError([&] { pin.Verify(""); }, -6, "Wrong PIN value.");
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"0020000109202020202020202020" "00"}));
    EXPECT_EQ(pin.RemainingTries, 4);

    rig.sim.ClearLog();
    // The blanks cannot be counted while MaxLength is null, so the call stops with -4. The
    // one-digit identifier below also fails before sending, hence the empty log.
    Pin unsized(rig.card, "01", {}, 5, 5, 0xFF00, 0xFF00, 1, 2, 1);
    ExpectTerminalError([&] { unsized.Verify(""); }, -4, "PIN maximum length is not known.");
    Pin badReference(rig.card, "1", {}, 5, 5, 0xFF00, 0xFF00, 1, 2, 1);
    ExpectTerminalError([&] { badReference.Verify("1234"); }, -4, "Input size different than expected.");
    EXPECT_TRUE(rig.Log().empty());

    // A lost card passes unchanged and leaves the tries alone.
    rig.handler->executeFailures.push_back(-13);
    ExpectTerminalError([&] { pin.Verify("1234"); }, -13, "injected");
    EXPECT_EQ(pin.RemainingTries, 4);
}

// Absent fields are still written with length 0: thirteen tags of two bytes make 26, the outer
// length 1A. Adding "Ab" and "HRV" later brings it to 26 + 2 + 3 = 31, or 1F.
TEST(IdentityRecord, EncodeAllFieldsInTagOrder) {
    FileIdentity identity({}, "CD00CD01", 0, {}, 260);
    identity.Encode();
    EXPECT_EQ(SimToHex(identity.Content), "011A01000200030004000500060007000800090" "00A000B000C000D00");

    identity.LastName = "Ab";
    identity.Nationality = "HRV";
    identity.Encode();
    EXPECT_EQ(SimToHex(identity.Content),
              "011F0100020241620300040005000600070008000900" "0A000B000C000D03485256");

    identity.FirstName = std::string(130, 'x');
    identity.Encode();
    const std::string hex = SimToHex(identity.Content);
    // Outer: 3 + 130 for FirstName, 4 for LastName, 5 for Nationality, 10 x 2 for the others = 162.
    EXPECT_EQ(hex.substr(0, 12), "0181A2018182");
    EXPECT_EQ(identity.Content.size(), 3u + 162u);

    // A failed Encode must leave the previous Content whole, so the old bytes are kept for
    // comparison.
    const std::vector<uint8_t> before = identity.Content;
    identity.Additional = std::string(65536, 'a');
    ExpectTerminalError([&] { identity.Encode(); }, -4, "Tag value to large.");
    EXPECT_EQ(identity.Content, before);
}

// The blank after the parts is written even when Text is empty, and parts are signed, so -1 prints
// as it is.
TEST(VersionText, PartsJoinedByDotsThenABlankAndTheText) {
    Version version;
    version.Parts = {1, 2, 3, 4};
    EXPECT_EQ(version.ToString(), "1.2.3.4 ");
    version.Parts = {-1, 0, 10, 255};
    version.Text = "beta";
    EXPECT_EQ(version.ToString(), "-1.0.10.255 beta");
}
