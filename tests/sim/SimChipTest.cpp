// The simulated blank chip on its own, in raw command bytes: what it refuses
// (so that a faulty host sequence shows), the answer-to-reset it builds from
// its memory, and its description in text form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulators/card/SimChip.h"

namespace {

// The 16 bytes serve twice: as the transport key in the description and as the name that SELECT
// sends after 00A4040010, whose last byte, 10 hex, is their length. A key of another length needs
// another Lc in those commands.
const char* const kKey = "4B54000102030405060708090A0B0C0D";

// The options land on the chip line itself, behind the key, so they can only be further settings
// of that line, such as state=booted.
SimCardDescription Chip(const std::string& options) {
    return SimCardDescription::Parse(std::string("chip transport-key=") + kKey + " " + options + "\n");
}

// The answer comes back as hex without blanks, so its last four characters are the status word and
// an answer without data is just "9000".
std::string Send(SimCard& card, const std::string& command) { return SimToHex(card.Transmit(SimHex(command))); }

// Lc 17 hex is 23 bytes: 1 + 10 for the package name, 1 + 8 for the security domain and three
// empty fields. The definition must stay above kRefusals, whose rows copy it while they are
// initialised, top to bottom.
const std::string kInstallForLoad = "80E6020017" "0A" "A0000000010203040506" "08A000000151000000" "000000" "00";

// Each row: commands in order, and the status word of the last one.
struct Refusal {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* options;
    std::vector<std::string> commands;
    const char* status;
};

// The load rows hang on P1, P2 and the C4 length. In LoadBlockSkipped block 00 is followed by
// block 02, hence 6A86. In ShorterThanItsLength C402 announces two bytes but one follows, hence
// 6A80; LoadAfterARefusedLastBlock sends the same block and then block 01, which gets 6985 because
// the refusal has ended the load.
const Refusal kRefusals[] = {
    {"SelectByAnotherKey", "", {"00A4040004" "4B540001" "00"}, "6984"},
    {"SelectWhenFused", "state=fused", {std::string("00A4040010") + kKey + "00"}, "6984"},
    {"BootWithoutTheRootApplet", "", {"00F0000000"}, "6985"},
    {"WriteBeforeBoot", "", {std::string("00A4040010") + kKey + "00", "C0D6030A010F00"}, "6984"},
    {"WriteOutsideTheTable", "state=booted",
     {std::string("00A4040010") + kKey + "00", "C0D6030C010F00"}, "6984"},
    {"KeyOfFifteenBytes", "state=booted",
     {std::string("00A4040010") + kKey + "00", "C0D605B60F000102030405060708090A0B0C0D0E00"}, "6984"},
    {"SixteenHistoricalBytes", "state=booted",
     {std::string("00A4040010") + kKey + "00", "C0D6030B10000102030405060708090A0B0C0D0E0F00"}, "6984"},
    {"ProtectBeforeBoot", "", {std::string("00A4040010") + kKey + "00", "0010000000"}, "6985"},
    {"CardManagerBeforeARestart", "state=booted",
     {std::string("00A4040010") + kKey + "00", "0010000000", kInstallForLoad}, "6985"},
    {"OtherSecurityDomain", "state=protected",
     {"80E6020017" "0A" "A0000000010203040506" "08A000000151000001" "000000" "00"}, "6A88"},
    {"LoadWithoutInstall", "state=protected", {"80E88000" "02C400" "00"}, "6985"},
    {"LoadBlockSkipped", "state=protected", {kInstallForLoad, "80E8000001C400", "80E8800201AA00"}, "6A86"},
    {"LoadAfterARefusedLastBlock", "state=protected", {kInstallForLoad, "80E8800003C4020100", "80E8800101AA00"}, "6985"},
    {"OtherP1", "state=protected", {kInstallForLoad, "80E8400003C4010100"}, "6A86"},
    {"ShorterThanItsLength", "state=protected", {kInstallForLoad, "80E8800003C4020100"}, "6A80"},
    {"LongerThanItsLength", "state=protected", {kInstallForLoad, "80E8800004C401010100"}, "6A80"},
    {"NotALoadFile", "state=protected", {kInstallForLoad, "80E8800003C5010100"}, "6A80"},
    {"InstallOfAnUnloadedPackage", "state=protected",
     {"80E60C0018" "0A" "A0000000010203040506" "00" "05A000000501" "010402C90000" "00"}, "6A88"},
    {"StoreDataOtherP1", "state=protected", {"80E2000007007004DF3301FF00"}, "6A86"},
    {"AppletStatusOfABlankChip", "", {"8081000001"}, "6700"},
    {"AppletStatusOfTheCardManager", "state=protected", {"8081000001"}, "6700"},
};

class SimChipRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(SimChipRefusals, LastCommandRefused) {
    const Refusal& r = GetParam();
    const SimCardDescription description = Chip(r.options);
    SimCard card(description.atr, description.uid);
    SimChip chip(card, description);
    std::string last;
    // Each answer replaces the one before, so a row is judged by its last command alone. A row
    // needs at least one command: with none, last stays empty, size() - 4 wraps around and substr
    // throws.
    for (const std::string& command : r.commands) last = Send(card, command);
    EXPECT_EQ(last.substr(last.size() - 4), r.status);
    // A refused command must leave nothing behind: neither a half-loaded package nor an applet may
    // show up in the chip's state.
    EXPECT_TRUE(chip.Current().packages.empty());
    EXPECT_TRUE(chip.Current().applets.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, SimChipRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimChip, TheWrittenAnswerToResetAfterProtectAndRestart) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written);
        // Both variants start with the blank answer-to-reset and take the same commands; the
        // setting shows only after the restart.
        const SimCardDescription description = Chip(written ? "atr=written" : "atr=blank");
        SimCard card(description.atr, description.uid);
        SimChip chip(card, description);
        EXPECT_EQ(card.Atr(), SimChipDescription::BlankAtr());
        // The order matters: select by the key, boot, write the count 0F, write the 15 historical
        // bytes, protect. The refusal rows show what happens otherwise: booting without the
        // selection gives 6985, writing before the boot 6984 and protecting before it 6985.
        for (const std::string& command :
             {std::string("00A4040010") + kKey + "00", std::string("00F0000000"), std::string("C0D6030A010F00"),
              std::string("C0D6030B0F0031B9640444ECC17394018082900000"), std::string("0010000000")}) {
            EXPECT_EQ(Send(card, command), "9000") << command;
        }
        EXPECT_EQ(card.Atr(), SimChipDescription::BlankAtr()) << "not before a restart";
        // The restart makes the written bytes count. In the expected value T0 is FF, whose low
        // half announces 15 historical bytes; they stand after 45 exactly as they were sent, and
        // the closing 12 is the XOR of everything from T0 on.
        card.Reset();
        // The answer-to-reset of a first-generation eID card, as its card type is registered.
        EXPECT_EQ(SimToHex(card.Atr()), written ? "3BFF1300008131FE450031B9640444ECC17394018082900012"
                                                : SimToHex(SimChipDescription::BlankAtr()));
        EXPECT_EQ(Send(card, std::string("00A4040010") + kKey + "00"), "9000") << "protected, not fused";
    }
}

TEST(SimChip, DescriptionRoundTripWithItsInstalledApplet) {
    const SimCardDescription description = SimCardDescription::Parse(std::string(R"(
        chip transport-key=)") + kKey + R"( state=protected atr=written
        chip-memory C005B6 404142434445464748494A4B4C4D4E4F
        chip-memory C0030A 01
        chip-memory C0030B
        package aid=0102030405 components=C0FFEE
        installed package=0102030405 module= applet=A000000501 privileges=04 parameters=C900
        store-data 007004DF3301FF
        ef D003 content=0102
    )");
    ASSERT_TRUE(description.chip);
    EXPECT_EQ(description.atr, SimChipDescription::BlankAtr());
    // A chip-memory line without bytes still makes an entry, an empty one; at() would throw if the
    // address had been dropped.
    EXPECT_EQ(description.chip->memory.at(0xC0030B), SimBytes{});
    const SimCardDescription again = SimCardDescription::Parse(description.ToText());
    // Comparing the parsed chips finds a value lost in the text, and comparing the two texts shows
    // that writing is stable.
    EXPECT_EQ(again.chip, description.chip);
    EXPECT_EQ(again.ToText(), description.ToText());

    // A listed applet answers from the start; the chip's state comes back whole.
    SimCard card(description.atr, description.uid);
    SimChip chip(card, description);
    ASSERT_NE(chip.InstalledApplet(), nullptr);
    EXPECT_EQ(Send(card, "00A4090C02D003"), "9000");
    EXPECT_EQ(Send(card, "00B0000002"), "01029000");
    const SimCardDescription state = chip.Describe();
    EXPECT_EQ(state.chip, description.chip);
    ASSERT_EQ(state.files.size(), 1u);
    // The log holds the two commands sent above, the SELECT and the READ BINARY.
    EXPECT_EQ(state.log.size(), 2u);

    // The first text has chip memory without a chip line before it and the second a chip line
    // without its key; the others give a state and an atr word that do not exist.
    for (const char* bad : {"chip-memory C005B6 00", "chip state=delivery", "chip transport-key=01 state=sleeping",
                            "chip transport-key=01 atr=maybe"}) {
        EXPECT_THROW(SimCardDescription::Parse(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
