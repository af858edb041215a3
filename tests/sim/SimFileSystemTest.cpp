/*
 * Sends raw commands to a simulated applet and compares its answers byte for byte, to pin down how
 * its file system selects, reads, updates, creates and deletes files. A text description is parsed
 * into files, rules and PINs, an applet built from it is attached to a card, and the commands go
 * in through the card. The current file, the verified PIN and the selected application live on
 * between commands, so the rows of a table depend on the ones before them. After the exchanges
 * several tests look into the applet's Files() directly, to see that a refusal changed nothing or
 * that a write arrived. Reset is used to show which of that state is lost and which content stays.
 */
#include <gtest/gtest.h>

#include <string>

#include "SimExchanges.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"

namespace {

// 600 bytes: 0x00, 0x01, ... wrapping at 256, so every offset shows.
SimBytes Counting(size_t size) {
    // The cast drops the high bits: index 255 holds FF, index 256 holds 00 again, and the last
    // one, 599, holds 57 hex (599 - 512 = 87).
    SimBytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// GoogleTest builds a new fixture for each test, so files created or deleted in one test are back
// to the description in the next.
class SimFileSystemTest : public ::testing::Test {
protected:
    SimFileSystemTest() : description_(Describe()), applet_(card_, description_) {}

    // Static, because it runs while the fixture's members are still being initialised and must not
    // touch them.
    static SimCardDescription Describe() {
        // The files differ in the one property a test needs: CD02 is empty, CD03 leaves its size
        // open, CD04 has a short identifier and may be neither updated nor deleted. C000 forbids
        // creation and deletion for itself while the file inside it has no rule, so a test can
        // tell the folder's rule from the file's.
        SimCardDescription description = SimCardDescription::Parse(R"(
            ef D003 content=5A0A43524F00000A0B0C0DFF attributes=7BFFFFFFFFA600
            df CD00 attributes=7BAD
            ef CD00CD02 size=0
            ef CD00CD03 content=313233 open-size
            ef CD00CD04 content=AABB sfi=05 update=never delete=never
            df C000 create=never delete=never
            ef C000C001 content=3082
            pin 01 value=1234
        )");
        // Added in code, as 600 bytes would be unwieldy in the text. Its folder CD00 is already in
        // the list, which the file system requires of a path with a parent.
        description.files.push_back(SimFileDescription::Ef("CD00CD01", Counting(600)));
        return description;
    }

    // The declaration order is the initialisation order: the applet is built from the card and the
    // description, so it must stay last. It is also destroyed first, while the card still exists.
    SimCard card_;
    SimCardDescription description_;
    SimApplet applet_;
};

TEST_F(SimFileSystemTest, SelectsByPathFromTheMasterFileAndAnswersTheControlParameters) {
    // P2 04 asks for the control parameters and needs an Le; P2 0C asks for no data. In the first
    // long answer 0258 is 600 bytes, and the template length 11 hex is 4 + 3 + 4 + 2 + 4 = 17. A
    // folder answers with descriptor 38 and has neither a size nor an 88 field. CD04 shows its
    // short identifier as 880105, where the other files answer an empty 88.
    ExpectExchanges(card_, {
        {"00A4000C023F0000", "9000"},
        // 62 { 80 size, 82 descriptor, 83 identifier, 88 no SFI, A1 { 8C rules } }
        {"00A4090404CD00CD0100", "6211 80020258 820101 8302CD01 8800 A1028C00 9000"},
        {"00A4090402D00300", "6218 8002000C 820101 8302D003 8800 A1098C077BFFFFFFFFA600 9000"},
        {"00A4090402CD0000", "620D 820138 8302CD00 A1048C027BAD 9000"},
        {"00A4090404CD00CD0300", "620D 820101 8302CD03 8800 A1028C00 9000"},  // size left open
        {"00A4090404CD00CD0400", "6212 80020002 820101 8302CD04 880105 A1028C00 9000"},
        {"00A4090C04CD00CD0100", "9000"},
        {"00A4090C04CD00CD09", "6A82"},      // no such file
        {"00A4090C04D003D003", "6A82"},      // an EF has no children
        {"00A4090C023F00", "6A82"},          // the path leaves the master file out
        {"00A4090C03CD00CD", "6A87"},        // half an identifier
        {"00A4080C02CD00", "6A86"},          // path from the current folder: not offered
        {"00A4090002CD0000", "6A86"},        // FCI: not offered
        {"00A4090402CD00", "6700"},          // control parameters asked for without Le
        {"0CA4090C02CD00", "6882"},          // secure messaging without a session
        {"80A4090C02CD00", "6E00"},
    });
}

TEST_F(SimFileSystemTest, ReadsInChunksAndEndsTheFileWith6282) {
    // Two hex characters stand for one byte, so byte offsets double in substr: reading 255 bytes
    // from offset 00FF takes 510 characters from position 510.
    const std::string content = SimToHex(Counting(600));
    ExpectExchanges(card_, {{"00A4090C04CD00CD01", "9000"}});
    // Offsets are in P1 P2. From 01FE (510) exactly 90 bytes, 5A hex, remain of the 600, so Le 5A
    // ends with 9000, while Le FF returns the same bytes with 6282. Offset 0258 is 600, the end
    // itself, and gives 6282 without data; 0259 lies beyond it and gives 6B00.
    struct Case {
        const char* command;
        std::string answer;
    } cases[] = {
        {"00B00000FF", content.substr(0, 510) + "9000"},
        {"00B000FFFF", content.substr(510, 510) + "9000"},
        {"00B001FE5A", content.substr(1020, 180) + "9000"},  // exactly the rest
        {"00B001FEFF", content.substr(1020, 180) + "6282"},  // more than the rest
        {"00B0000000", content.substr(0, 512) + "9000"},     // Le 00 is 256
        {"00B0025810", "6282"},                              // at the end: nothing left
        {"00B0025910", "6B00"},                              // beyond the end
        {"00B00000", "6700"},                                // no Le
        {"00B0000001AA10", "6700"},                          // data where none belongs
    };
    // The file selected above stays current through the whole loop, also after the reads that are
    // refused.
    for (const auto& c : cases) EXPECT_EQ(SimToHex(card_.Transmit(SimHex(c.command))), c.answer) << c.command;

    // With an open size the three bytes of content still mark the end: the read returns 313233 and
    // 6282, just as for a file of fixed size.
    ExpectExchanges(card_, {
        {"00A4090C04CD00CD02", "9000"}, {"00B00000FF", "6282"},          // an empty file
        {"00A4090C04CD00CD03", "9000"}, {"00B00000FF", "3132336282"},    // open size
        {"00A4090C02CD00", "9000"},     {"00B0000010", "6986"},          // a folder is no EF
    });
}

// P1 is 80 hex plus the identifier, so 85 means file 5 and 86 file 6. P2 is then the whole offset:
// 00B0850102 starts at byte 1 of AABB, finds one byte and answers BB with 6282. C5 has a further
// high bit set and is refused before any file is looked up.
TEST_F(SimFileSystemTest, ShortIdentifierInP1AddressesAFileOfTheCurrentFolder) {
    ExpectExchanges(card_, {
        {"00A4090C02CD00", "9000"},
        {"00B0850002", "AABB9000"},
        {"00B0850102", "BB6282"},
        {"00B0860002", "6A82"},     // no file with SFI 6
        {"00B0C50002", "6A86"},     // 11x xxxxx is no short identifier
        {"00D68500021122", "6982"},  // that file is never updated
    });
    // Addressing a file this way also makes it the current one, although only the folder was
    // selected. The refused commands after the reads did not move it.
    EXPECT_EQ(applet_.Files().CurrentPath(), "CD00CD04");
}

TEST_F(SimFileSystemTest, UpdatesWithinTheFileOnly) {
    // The last valid offset is 0257, or 599. One byte fits there; two would end at 601 and give
    // 6A84. An offset of 0258 is refused for its position, with 6B00. The rule of CD04 is answered
    // with 6982, while a folder gives 6986 because it has no content to update.
    ExpectExchanges(card_, {
        {"00A4090404CD00CD0100", "6211 80020258 820101 8302CD01 8800 A1028C00 9000"},
        {"00D6000003A1A2A300", "9000"},
        {"00D6025701B1", "9000"},       // the last byte
        {"00D6025702B1B2", "6A84"},     // one byte too many
        {"00D6025801B1", "6B00"},       // at the end
        {"00D60000", "6700"},           // nothing to write
        {"00A4090C04CD00CD04", "9000"},
        {"00D6000001FF", "6982"},       // update=never
        {"00A4090C02CD00", "9000"},
        {"00D6000001FF", "6986"},
    });
    SimBytes expected = Counting(600);
    expected[0] = 0xA1;
    expected[1] = 0xA2;
    expected[2] = 0xA3;
    expected[599] = 0xB1;
    EXPECT_EQ(applet_.Files().Content("CD00CD01"), expected);
    // The refused update must not have touched the content.
    EXPECT_EQ(applet_.Files().Content("CD00CD04"), SimHex("AABB"));
}

TEST_F(SimFileSystemTest, CreatesFilesInTheCurrentFolder) {
    // A new file becomes current, and the next one is created in the same folder, not below it.
    // Sending the CD05 template twice gives 6A89, as the identifier is taken. The answer has an
    // order of its own: CD06 is sent with 88 ahead of 82 but answered with 88 after 83. An empty
    // A1 comes back as A1028C00.
    ExpectExchanges(card_, {
        {"00A4090402CD0000", "620D 820138 8302CD00 A1048C027BAD 9000"},
        // EF CD05 of 1000 bytes, no SFI, rules 01 02
        {"00E000001562138002 03E8 8800 820101 8302CD05 A1048C020102 00", "9000"},
        {"00E000001562138002 03E8 8800 820101 8302CD05 A1048C020102 00", "6A89"},
        {"00A4090404CD00CD0500", "6213 800203E8 820101 8302CD05 8800 A1048C020102 9000"},
        // with SFI 05, created beside the current EF, that is in CD00 again
        {"00E00000166214800200 10 880105 820101 8302CD06 A1048C020102 00", "9000"},
        {"00A4090404CD00CD0600", "6214 80020010 820101 8302CD06 880105 A1048C020102 9000"},
        // the 88 byte is kept as sent, also in the form that puts the SFI in its high bits (1E: F0)
        {"00E00000166214800200 55 8801F0 820101 8302CD07 A1048C020102 00", "9000"},
        {"00A4090404CD00CD0700", "6214 80020055 820101 8302CD07 8801F0 A1048C020102 9000"},
        // a folder DD00 in the master file, and an EF inside it
        {"00A4000C023F0000", "9000"},
        {"00E000000F620D 820138 8302DD00 A1048C020102 00", "9000"},
        {"00A4090C02DD00", "9000"},
        {"00E000001162 0F 800200 04 8800 820101 8302DD01 A100 00", "9000"},
        {"00A4090404DD00DD0100", "6211 80020004 820101 8302DD01 8800 A1028C00 9000"},
        {"00B0000004", "000000009000"},
    });
    // 03E8 is 1000, and a file starts out filled with zeros up to its announced size.
    EXPECT_EQ(applet_.Files().Content("CD00CD05"), SimBytes(1000, 0x00));
    EXPECT_TRUE(applet_.Files().Exists("DD00DD01"));
}

TEST_F(SimFileSystemTest, RefusesCreationTemplatesARealCardWouldRefuse) {
    // The master file is made current first, so that a template wrongly accepted would show up as
    // EE01, the path checked below.
    ExpectExchanges(card_, {{"00A4000C023F0000", "9000"}});
    // The well-formed base is 620D with 13 bytes: 4 for the size, 3 for the descriptor, 4 for the
    // identifier and 2 for the rules. With the tag and length that makes 15, Lc 0F. Lc 10 for the
    // same data gives 6700, a wrong command length, whereas 620E claims 14 bytes inside a correct
    // Lc and gives 6A80, a wrong template.
    ExpectExchanges(card_, {
        {"00E00000 0B 6309 820101 8302EE01 A100", "6A80", "no FCP template"},
        {"00E00000 0D 620B 800200 10 820101 A1028C00", "6A80", "no identifier"},
        {"00E00000 0B 6209 820101 8302EE01 A100", "6A80", "EF without a size"},
        {"00E00000 0F 620D 800200 10 820138 8302EE01 A100", "6A80", "DF with a size"},
        {"00E00000 0F 620D 800200 10 820102 8302EE01 A100", "6A80", "record EF"},
        {"00E00000 11 620F 800200 10 820101 8302EE01 A100 8500", "6A80", "unknown tag"},
        {"00E00000 10 620E 800200 10 820101 820101 8302EE01", "6A80", "tag twice"},
        {"00E00000 0F 620D 800200 10 820101 83023F00 A100", "6A80", "master file identifier"},
        {"00E00000 10 620D 800200 10 820101 8302EE01 A100", "6700", "Lc longer than the data"},
        {"00E00000 0F 620E 800200 10 820101 8302EE01 A100", "6A80", "length past the end"},
        {"00E00000 0F 620D 808000 10 820101 8302EE01 A100", "6A80", "bad length form"},
        {"00E00000 0F 620D 800280 00 820101 8302EE01 A100", "6A84", "32768 bytes"},
        {"00E00100 0F 620D 800200 10 820101 8302EE01 A100", "6A86", "P1 not 00"},
    });
    EXPECT_FALSE(applet_.Files().Exists("EE01"));
    // This template has the accepted form, so 6982 comes from the rule of the folder C000 and not
    // from the data.
    ExpectExchanges(card_, {
        {"00A4090C02C000", "9000"},
        {"00E00000 0F 620D 800200 10 820101 8302C002 A100", "6982"},  // create=never in C000
    });
    EXPECT_FALSE(applet_.Files().Exists("C000C002"));
}

TEST_F(SimFileSystemTest, DeletesTheSelectedFileAndItsChildren) {
    // Without data the command deletes the current file; with two bytes it deletes that child of
    // the current folder. The rule of the file named is what counts: C001 can go although C000
    // says delete=never, and CD00 goes together with its CD04, whose own deletion was refused. The
    // master file must be current before CD00 can be named by its identifier alone.
    ExpectExchanges(card_, {
        {"00A4090C04CD00CD0100", "9000"},
        {"00E4000000", "9000"},
        {"00A4090C04CD00CD0100", "6A82"},
        {"00A4090C04CD00CD0400", "9000"},
        {"00E4000000", "6982"},         // delete=never
        {"00A4090C04C000C00100", "9000"},
        {"00E4000000", "9000"},          // the folder's rule is not the file's
        {"00A4000C023F0000", "9000"},
        {"00E4000000", "6985"},          // not the master file
        {"00E4000002CD00", "9000"},      // by identifier in the current folder
        {"00A4090C04CD00CD0300", "6A82"},
        {"00E4000002CD00", "6A82"},
        {"00E4010000", "6A86"},
    });
    EXPECT_FALSE(applet_.Files().Exists("CD00"));
    EXPECT_TRUE(applet_.Files().Exists("C000"));
    EXPECT_FALSE(applet_.Files().Exists("C000C001"));
}

TEST_F(SimFileSystemTest, AccessRulesFollowTheVerifiedPinUntilAReset) {
    // Uses a card and applet of its own, because the fixture's files have no rule that depends on
    // a PIN.
    SimCardDescription description = SimCardDescription::Parse(R"(
        df CD00
        ef CD00CD01 content=0102 read=pin:01 update=pin:01
        pin 01 value=1234
    )");
    SimCard card;
    SimApplet applet(card, description);
    // The same read and update are tried before and after VERIFY, whose data 31323334 are the
    // characters 1234. Only the PIN changes in between, as the file stays selected.
    ExpectExchanges(card, {
        {"00A4090C04CD00CD0100", "9000"},
        {"00B0000002", "6982"},
        {"00D6000001FF", "6982"},
        {"002000010431323334", "9000"},
        {"00B0000002", "01029000"},
        {"00D6000001FF", "9000"},
    });
    card.Reset();
    EXPECT_EQ(applet.Files().CurrentPath(), "") << "a reset makes the master file current";
    // The first read fails with 6986, since the master file is current and has no content. Once
    // the file is selected again the answer is 6982, which shows that the PIN has to be verified
    // anew.
    ExpectExchanges(card, {
        {"00B0000002", "6986"},
        {"00A4090C04CD00CD0100", "9000"},
        {"00B0000002", "6982"},
    });
    // The byte written before the reset stays: 0102 has become FF02.
    EXPECT_EQ(applet.Files().Content("CD00CD01"), SimHex("FF02"));
}

TEST(SimFileSystem, SelectsTheApplicationByName) {
    SimCardDescription description = SimCardDescription::Parse("application A000000167455349474E\n");
    SimCard card;
    SimApplet applet(card, description);
    // The refused name differs from the right one in its last byte alone, 4F instead of 4E, so the
    // comparison has to cover the whole name.
    ExpectExchanges(card, {
        {"00A4000C023F0000", "9000"},
        {"00A4090C02D00300", "6A82"},                   // this card has no EF.SN
        {"00A4040C0AA000000167455349474F00", "6A82"},    // another name
        {"00A4040C0AA000000167455349474E00", "9000"},
    });
    EXPECT_EQ(applet.Files().SelectedApplication(), SimHex("A000000167455349474E"));
    card.Reset();
    EXPECT_TRUE(applet.Files().SelectedApplication().empty());

    // A card described without an application refuses the very name that the other card accepted.
    SimCard plain;
    SimApplet none(plain, SimCardDescription{});
    ExpectExchanges(plain, {{"00A4040C0AA000000167455349474E00", "6A82"}});
}

TEST(SimFileSystem, ResetDeselectsTheApplicationThatItsFilesNeed) {
    struct Case {
        // Appended to the application line, hence the leading blank; the empty one shows the
        // default, which behaves like reset-deselects=no.
        const char* option;
        const char* beforeSelection;  // answer to the same file command before the application is selected
        const char* afterReset;
    };
    for (const Case& c : {Case{"", "9000", "9000"}, Case{" reset-deselects=yes", "6A82", "6A82"},
                          Case{" reset-deselects=no", "9000", "9000"}}) {
        SCOPED_TRACE(c.option);
        const SimCardDescription description = SimCardDescription::Parse(
            std::string("application A000000167455349474E") + c.option +
            "\nef D003 content=5A0A43524F00000A0B0C0DFF sfi=01\ndf CD00\nef CD00CD01 content=0102\n");
        // The setting must also survive being written out and parsed again.
        EXPECT_EQ(SimCardDescription::Parse(description.ToText()).resetDeselectsApplication,
                  description.resetDeselectsApplication);
        SimCard card;
        SimApplet applet(card, description);
        // Expects one answer for everything but the master file. The read addresses D003 by its
        // short identifier 1 (P1 81), so when the files are open it returns the first two bytes,
        // 5A0A, in front of the status word.
        const auto fileCommands = [&](const char* answer) {
            ExpectExchanges(card, {
                {"00A4000C023F0000", "9000"},  // the master file is always there
                {"00A4090C02D00300", answer},
                {"00B0810002", std::string(answer) == "9000" ? "5A0A 9000" : answer},
                {"00A4000C02CD0000", answer},
            });
        };
        fileCommands(c.beforeSelection);
        ExpectExchanges(card, {{"00A4040C0AA000000167455349474E00", "9000"}});
        fileCommands("9000");
        card.Reset();
        // With reset-deselects=yes the files are hidden again, as they were before the first
        // selection; selecting the application once more brings them back.
        fileCommands(c.afterReset);
        ExpectExchanges(card, {{"00A4040C0AA000000167455349474E00", "9000"}});
        fileCommands("9000");
    }
}

TEST(SimFileSystem, RefusesADescriptionItCannotHold) {
    SimCard card;
    // In order: a folder that is not there, a folder listed twice, a size of 1 for two bytes of
    // content, and a file used as a folder.
    for (const char* text : {"ef CD00CD01 content=01\n", "df CD00\ndf CD00\n", "ef D003 content=0102 size=1\n",
                             "ef D003\nef D003D001\n"}) {
        // Parsing stands outside the check on purpose: these texts are well formed, and it is the
        // file system that must refuse them.
        const SimCardDescription description = SimCardDescription::Parse(text);
        // The extra parentheses keep the macro from taking the comma inside the braces as the end
        // of its first argument.
        EXPECT_THROW((SimFileSystem{card, description}), std::invalid_argument) << text;
    }
}

}  // namespace
