// The file-system commands against the simulated card's file system, in plain
// and under both secure channels: chunk sizes, the end of a file, control
// parameters, the window read near a file's end, and what is sent for each.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CardTestSupport.h"
#include "Terminal/card/CardFileSystem.h"
#include "Terminal/foundation/Conversions.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;
using Bytes = std::vector<uint8_t>;

namespace {

// Each route pairs a card generation and channel setting with the chunk length expected for it.
// FileSystemRig turns a route into a simulated card, the tests run one file command on it, and the
// simulator's command log is then compared with reads or writes computed from the chunk length.
// The parameterised tests repeat on all three routes, while the later ones use the plain route,
// where whole commands can be compared byte for byte.
struct Route {
    const char* name;
    Generation generation;
    bool channel;
    size_t chunk;
};

// The chunk applies to reads and updates alike. Secure messaging spends part of each command or
// answer on its own objects, which leaves 231 or 223 bytes for content instead of 255.
const Route kPlain{"Plain", Generation::First, false, 255};
const Route kFirstChannel{"FirstGenerationChannel", Generation::First, true, 231};
const Route kSecondChannel{"SecondGenerationChannel", Generation::Second, true, 223};

// One READ or UPDATE BINARY as the card received it. Under secure messaging the
// header stays readable and Le travels in the plain object 97.
struct Access {
    // Taken from P1 and P2 as one 16-bit number, so 01 FE is offset 510.
    size_t offset;
    size_t le;
    bool operator==(const Access&) const = default;
};

// Lets a failed comparison print as offset/Le, such as 510/90, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Access& a) { return out << a.offset << "/" << a.le; }

// Gives the raw Le byte, or 0 when a secured command carries no object 97. For a plain command
// with data the last byte is returned, which in an UPDATE BINARY is content rather than a length,
// so callers must ignore it there.
size_t LeOf(const SimBytes& command) {
    // The two class bits 0x0C mark secure messaging. Without them, a five-byte command has Le as
    // its fifth byte.
    if ((command[0] & 0x0C) == 0) return command.size() == 5 ? command[4] : command.back();
    // Data objects start after the four header bytes and Lc. The bound needs room for a tag and a
    // length, so a single trailing byte ends the walk instead of being taken for a tag.
    for (size_t i = 5; i + 1 < command.size();) {
        const uint8_t tag = command[i];
        size_t length = command[i + 1];
        size_t header = 2;
        // The long form 81 puts the length in the next byte, so the value starts three bytes after
        // the tag instead of two.
        if (length == 0x81) {
            length = command[i + 2];
            header = 3;
        }
        if (tag == 0x97) return command[i + header];
        i += header + length;
    }
    return 0;
}

// Owns the simulated card together with the applet that serves its files. The rig member must stay
// declared before the applet, because members are built in declaration order and the applet is
// constructed on the rig's simulator.
struct FileSystemRig {
    FileSystemRig(const Route& route, const SimCardDescription& description)
        : rig(route.generation), applet(rig.sim, description) {
        if (route.channel) rig.card->SetSecureChannel(SecureChannelType::Local);
        // Cleared last, so that logs and command counts begin with the file command under test and
        // leave out anything sent during set-up.
        rig.sim.ClearLog();
    }

    // Picks the logged commands with this instruction byte, in sending order; commands too short
    // to hold a header and a length byte are skipped.
    std::vector<Access> Accesses(uint8_t ins) const {
        std::vector<Access> out;
        for (const SimBytes& command : rig.sim.CommandLog())
            if (command.size() >= 5 && command[1] == ins) out.push_back({size_t(command[2]) << 8 | command[3], LeOf(command)});
        return out;
    }
    std::vector<uint8_t> Instructions() const {
        std::vector<uint8_t> out;
        for (const SimBytes& command : rig.sim.CommandLog()) out.push_back(command[1]);
        return out;
    }

    Card& card() { return *rig.card; }

    CardRig rig;
    SimApplet applet;
};

// Builds a folder from the first four hex digits of the path and then the file itself. The order
// matters to callers: the file is always files[1]. With sizeInFcp false the control parameters
// give no size, so a reader must find the end by reading.
SimCardDescription OneFile(const std::string& path, const Bytes& content, bool sizeInFcp = true) {
    SimCardDescription d;
    d.files.push_back(SimFileDescription::Df(path.substr(0, 4)));
    SimFileDescription ef = SimFileDescription::Ef(path, content);
    ef.sizeInFcp = sizeInFcp;
    ef.securityAttributes = {0x01, 0x02};
    ef.sfi = 0x05;
    d.files.push_back(ef);
    return d;
}

// What a file of this size must cost: full chunks, then exactly the rest.
Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// For 600 bytes in chunks of 255 this gives 0/255, 255/255 and 510/90. A size that is an exact
// multiple of the chunk gets no extra read, because the known size already ends the loop.
std::vector<Access> ExpectedReads(size_t size, size_t chunk) {
    std::vector<Access> out;
    for (size_t offset = 0; offset < size; offset += chunk) out.push_back({offset, std::min(chunk, size - offset)});
    if (out.empty()) out.push_back({0, chunk});  // an empty file is asked once and ends at once
    return out;
}

class FileSystemOnRoute : public ::testing::TestWithParam<Route> {};

TEST_P(FileSystemOnRoute, ReadsInChunksOfTheChannelsLength) {
    const Route& route = GetParam();
    // The sizes sit on and beside each route's chunk length: 222 to 224, 231 and 232, 254 to 256.
    // An off-by-one in the chunking would show as a missing, extra or wrongly sized read.
    for (size_t size : {0, 1, 222, 223, 224, 231, 232, 254, 255, 256, 600}) {
        const Bytes content = Sequence(size, 7);
        FileSystemRig t(route, OneFile("CD00CD01", content));
        const std::shared_ptr<File> file = ReadCardFile(t.card(), "CD00CD01");
        EXPECT_EQ(t.Accesses(0xB0), ExpectedReads(size, route.chunk)) << size;
        EXPECT_EQ(file->Content, content) << size;
        EXPECT_EQ(file->Size, size);
        EXPECT_EQ(file->Identifier, "CD00CD01");
        EXPECT_EQ(file->FileDescriptor, 1);
        EXPECT_EQ(file->ShortFileId, 5);
        EXPECT_EQ(file->AccessRules, (Bytes{0x01, 0x02}));
    }
}

TEST_P(FileSystemOnRoute, OpenSizeIsReadInFullChunksUntilTheCardEndsTheFile) {
    const Route& route = GetParam();
    // Twice the chunk is the telling case: both full reads succeed, and only a third one at the
    // file's end, which returns nothing, shows that it is over.
    for (size_t size : {size_t{0}, size_t{100}, 2 * route.chunk, size_t{600}}) {
        const Bytes content = Sequence(size, 3);
        FileSystemRig t(route, OneFile("CD00CD03", content, false));
        const std::shared_ptr<File> file = ReadCardFile(t.card(), "CD00CD03");
        std::vector<Access> expected;
        // The bound includes the size itself, unlike in ExpectedReads, to count that last read. Le
        // stays at the full chunk because the remainder is unknown.
        for (size_t offset = 0; offset <= size; offset += route.chunk) expected.push_back({offset, route.chunk});
        EXPECT_EQ(t.Accesses(0xB0), expected) << size;
        EXPECT_EQ(file->Content, content) << size;
        // With no size from the card, Size has to come from the number of bytes read.
        EXPECT_EQ(file->Size, size);
    }
}

TEST_P(FileSystemOnRoute, UpdateWritesTheWholeContentInChunks) {
    const Route& route = GetParam();
    for (size_t size : {0, 1, 223, 224, 231, 232, 255, 256, 600}) {
        // The file is filled with EE, a pattern that shows which bytes an update left alone.
        FileSystemRig t(route, OneFile("CD00CD02", Bytes(600, 0xEE)));
        auto file = std::make_shared<File>(t.rig.card, "CD00CD02", 1, 0, Bytes{}, 600);
        file->Content = Sequence(size, 1);
        UpdateCardFile(t.card(), file);

        std::vector<Access> offsets;
        // Le is set to zero on both sides, since LeOf has no meaningful value for a write; only
        // the offsets are compared.
        for (const Access& a : t.Accesses(0xD6)) offsets.push_back({a.offset, 0});
        std::vector<Access> expected;
        for (size_t offset = 0; offset < size; offset += route.chunk) expected.push_back({offset, 0});
        EXPECT_EQ(offsets, expected) << size;
        Bytes onCard = Sequence(size, 1);
        // An update shorter than the file changes the start and leaves the rest as it was, so one
        // byte written is followed by 599 bytes of EE.
        onCard.resize(600, 0xEE);
        EXPECT_EQ(t.applet.Files().Content("CD00CD02"), onCard) << size;
        // Two selections and the writes, nothing else.
        EXPECT_EQ(t.Instructions().size(), 2 + expected.size()) << size;
    }
}

TEST_P(FileSystemOnRoute, WindowNearTheEndOfTheContent) {
    // Content 03 82 05 10 ...: a value of 1296 bytes in a file of 1300.
    Bytes content = Sequence(1300, 0);
    // 82 announces two length bytes, and 05 10 is 1296. Four header bytes and the value make up
    // the 1300.
    content[0] = 0x03;
    content[1] = 0x82;
    content[2] = 0x05;
    content[3] = 0x10;
    FileSystemRig t(GetParam(), OneFile("C000C001", content));
    const Bytes tail = ReadCardFileTail(t.card(), "C000C001", 32);
    // The window ends at the file offset equal to the length value, without adding the header:
    // 1296 - 32 = 1264. The last four bytes of the file are therefore outside it.
    EXPECT_EQ(tail, Bytes(content.begin() + 1264, content.begin() + 1296));
    EXPECT_EQ(t.Accesses(0xB0), (std::vector<Access>{{0, 4}, {1264, 32}}));
}

// The route names become part of the test names, so they must be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Routes, FileSystemOnRoute, ::testing::Values(kPlain, kFirstChannel, kSecondChannel),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSystemCommands, ExactBytesOfTheSelectionsAndReads) {
    FileSystemRig t(kPlain, OneFile("CD00CD01", Sequence(600)));
    ReadCardFile(t.card(), "CD00CD01");
    // The master file 3F00 is selected first, without response data (0C); the path is then
    // selected relative to it with 04, which asks for the control parameters. The reads start at
    // 0, 255 and 510, and the last asks for 5A, which is 90 bytes.
    EXPECT_EQ(t.rig.Log(), (std::vector<std::string>{"00A4000C023F0000", "00A4090404CD00CD0100", "00B00000FF",
                                                     "00B000FFFF", "00B001FE5A"}));
}

// Script strings are hex, so 200 characters are 100 bytes. In the overlong case 255 + 350 = 605
// bytes arrive and are cut to 600.
TEST(FileSystemCommands, OddReadAnswersStillEndTheFile) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // scripted READ BINARY answers, in order
        size_t contentSize;
        std::vector<Access> reads;
    } cases[] = {
        // Fewer bytes than asked with 9000: asked again from the new offset for the rest.
        {"short answer", {std::string(200, 'A') + "9000"}, 600, {{0, 255}, {100, 255}, {355, 245}}},
        // 9000 without data before the size is reached ends the read.
        {"empty 9000", {std::string(510, 'A') + "9000", "9000"}, 255, {{0, 255}, {255, 255}}},
        // 6282 early keeps what came.
        {"early 6282", {std::string(20, 'B') + "6282"}, 10, {{0, 255}}},
        // More than asked is cut at the size, and the read ends there.
        {"overlong answer", {std::string(510, 'C') + "9000", std::string(700, 'C') + "9000"}, 600,
         {{0, 255}, {255, 255}}},
    };
    for (const Case& c : cases) {
        FileSystemRig t(kPlain, OneFile("CD00CD01", Sequence(600)));
        // Scripted answers are tied to READ BINARY, so the selections still reach the simulated
        // card, as do reads after the script is used up.
        for (const std::string& answer : c.answers) t.rig.sim.ScriptAnswer(SimHex(answer), 0xB0);
        const std::shared_ptr<File> file = ReadCardFile(t.card(), "CD00CD01");
        EXPECT_EQ(t.Accesses(0xB0), c.reads) << c.name;
        EXPECT_EQ(file->Content.size(), c.contentSize) << c.name;
        // Size keeps the value from the control parameters even when Content ended early, so the
        // two can differ.
        EXPECT_EQ(file->Size, 600) << c.name;
    }
}

TEST(FileSystemCommands, OpenFileThatNeverEndsStopsBeforeShortIdentifierAddressing) {
    FileSystemRig t(kPlain, OneFile("CD00CD01", Sequence(10), false));
    const std::string full = SimToHex(Bytes(255, 0x11)) + "9000";
    // More answers than the reader may use: it has to stop by its own limit, not because the
    // script ran out.
    for (int i = 0; i < 200; ++i) t.rig.sim.ScriptAnswer(SimHex(full), 0xB0);
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD00CD01"); }, -5, "File does not end.");
    const std::vector<Access> reads = t.Accesses(0xB0);
    ASSERT_FALSE(reads.empty());
    // READ BINARY has 15 bits for the offset; the top bit of P1 would turn the rest into a short
    // file identifier and read another file.
    for (const Access& a : reads) EXPECT_LT(a.offset, 0x7FFFu);
    // 128 * 255 = 32640 still fits below 0x7FFF, while the next step, 32895, does not.
    EXPECT_EQ(reads.back().offset, 128u * 255u);
}

// An absent short identifier reads back as 0 and absent rules as an empty list. A file described
// without its own descriptor reads back as 1.
TEST(FileSystemCommands, ControlParametersOfTheReadFile) {
    struct Case {
        const char* name;
        Bytes descriptor;
        std::optional<uint8_t> sfi;
        Bytes rules;
        int fileDescriptor;
        uint8_t shortFileId;
    } cases[] = {
        {"plain EF", {}, std::nullopt, {}, 1, 0},
        {"SFI and rules", {}, 0x1F, {0x7B, 0xAD}, 1, 0x1F},
        {"other descriptor byte", {0x41}, std::nullopt, {0x01}, 0x41, 0},
    };
    for (const Case& c : cases) {
        SimCardDescription d;
        SimFileDescription ef = SimFileDescription::Ef("D003", SimHex("5A0A"));
        ef.descriptor = c.descriptor;
        ef.sfi = c.sfi;
        ef.securityAttributes = c.rules;
        d.files.push_back(ef);
        FileSystemRig t(kPlain, d);
        const std::shared_ptr<File> file = ReadCardFile(t.card(), "D003");
        EXPECT_EQ(file->FileDescriptor, c.fileDescriptor) << c.name;
        EXPECT_EQ(file->ShortFileId, c.shortFileId) << c.name;
        EXPECT_EQ(file->AccessRules, c.rules) << c.name;
        EXPECT_EQ(file->Content, SimHex("5A0A")) << c.name;
    }

    // A two-byte descriptor fails, but only after the content has been read.
    SimCardDescription d;
    SimFileDescription ef = SimFileDescription::Ef("D003", SimHex("5A0A"));
    ef.descriptor = {0x41, 0x21};
    d.files.push_back(ef);
    FileSystemRig t(kPlain, d);
    ExpectTerminalError([&] { ReadCardFile(t.card(), "D003"); }, -4, "File type not recognized.");
    EXPECT_EQ(t.Accesses(0xB0).size(), 1u);
}

// Size, short identifier and rules are optional and fall back to 0 or empty, also when their
// object is present with no value. The descriptor is required and must be exactly one byte.
TEST(FileSystemCommands, ParsedControlParametersTable) {
    struct Case {
        const char* fcp;
        int size;
        int descriptor;
        uint8_t sfi;
        const char* rules;
    } cases[] = {
        {"6211 800203E8 8201 01 8300 8800 A1048C020102", 1000, 1, 0, "0102"},
        {"6208 8201 38 8801 05 A100", 0, 0x38, 5, ""},
        {"6206 8001 2A 8201 01", 42, 1, 0, ""},        // a one-byte size is that byte
        {"6207 80028000 820101", -32768, 1, 0, ""},     // signed: not a size a read can use
        {"6203 820101", 0, 1, 0, ""},
    };
    for (const Case& c : cases) {
        const FileControlParameters p = ParseFileControlParameters(SimHex(c.fcp));
        EXPECT_EQ(p.size, c.size) << c.fcp;
        EXPECT_EQ(p.fileDescriptor, c.descriptor) << c.fcp;
        EXPECT_EQ(p.shortFileId, c.sfi) << c.fcp;
        EXPECT_EQ(SimToHex(p.accessRules), c.rules) << c.fcp;
    }
    for (const char* fcp : {"", "6200", "6204 82024121", "6202 8200"})
        ExpectTerminalError([&] { ParseFileControlParameters(SimHex(fcp)); }, -4, "File type not recognized.");
    // 85 would announce five length bytes, a form the parser rejects with its own message, before
    // the missing descriptor matters.
    ExpectTerminalError([&] { ParseFileControlParameters(SimHex("6202 8285")); }, -4, "Length tag not recognized.");
}

TEST(FileSystemCommands, RefusalsArriveAsTheCardsStatusWord) {
    SimCardDescription d = OneFile("CD00CD01", Sequence(10));
    // files[1] is the file, not its folder, so selection still works and it is the read that gets
    // refused.
    d.files[1].read = SimAccessRule::Never();
    FileSystemRig t(kPlain, d);
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD00CD01"); }, -5, "6982");
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD00CD09"); }, -5, "6A82");
    // A folder cannot be read: the card says so before its descriptor is looked at.
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD00"); }, -5, "6986");
    // Malformed paths fail with -4 instead of a card status: the first has an odd number of
    // digits, the second a character that is not hex.
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD0"); }, -4, "Input size different than expected.");
    ExpectTerminalError([&] { ReadCardFile(t.card(), "CD0G"); }, -4, "Input value not supported.");
}

TEST(FileSystemCommands, SelectionStatusCheck) {
    FileSystemRig t(kPlain, OneFile("CD00CD01", Sequence(10)));
    // The first answer serves the selection of the master file, the second that of the path, so
    // 6282 belongs to the target file.
    t.rig.sim.ScriptAnswer(SimHex("9000"), 0xA4);
    t.rig.sim.ScriptAnswer(SimHex("6282"), 0xA4);
    ExpectTerminalError([&] { SelectCardFile(t.card(), "D003", 0x0C, true); }, -5, "6282");
    t.rig.sim.ScriptAnswer(SimHex("9000"), 0xA4);
    t.rig.sim.ScriptAnswer(SimHex("6282"), 0xA4);
    // Without the check the same status is handed back to the caller instead of being thrown.
    EXPECT_EQ(SelectCardFile(t.card(), "D003", 0x0C, false).StatusWord, 0x6282);
    EXPECT_EQ(t.rig.Log().back(), "00A4090C02D00300");
}

TEST(FileSystemCommands, UpdateRefusesContentBeyondTheAddressableOffsetsBeforeSending) {
    FileSystemRig t(kPlain, OneFile("CD00CD02", Sequence(10)));
    auto file = std::make_shared<File>(t.rig.card, "CD00CD02", 1, 0, Bytes{}, 0);
    // One byte more than 0x8000: the last byte would lie at offset 0x8000, past the highest 15-bit
    // offset 0x7FFF.
    file->Content.assign(0x8001, 0x55);
    ExpectTerminalError([&] { UpdateCardFile(t.card(), file); }, -4, "File content too large.");
    EXPECT_TRUE(t.rig.Log().empty());

    // An update stopped by the card keeps the chunks before the refusal.
    file->Content = Sequence(300, 0x40);
    // 300 bytes need two writes, of 255 and 45. The first is accepted and the second refused, and
    // the count of two below shows that the refused chunk is not repeated.
    t.rig.sim.ScriptAnswer(SimHex("9000"), 0xD6);
    t.rig.sim.ScriptAnswer(SimHex("6581"), 0xD6);
    ExpectTerminalError([&] { UpdateCardFile(t.card(), file); }, -5, "6581");
    EXPECT_EQ(t.Accesses(0xD6).size(), 2u);

    // Writing past the end of the file is the card's refusal.
    ExpectTerminalError([&] { UpdateCardFile(t.card(), file); }, -5, "6A84");
}

// The folder holding the new file is selected first, and only the last identifier of the path goes
// into object 83. A path of one level needs just the master file. Size (80) and short identifier
// (88) are sent for files but not for the folder, descriptor 38, and a short identifier of 0 is
// sent as an empty 88.
TEST(FileSystemCommands, CreateSendsTheControlParametersInTheParentFolder) {
    struct Case {
        const char* path;
        int descriptor;
        uint8_t sfi;
        uint16_t size;
        std::vector<std::string> log;
    } cases[] = {
        {"CD00CD01", 1, 0, 1000,
         {"00A4000C023F0000", "00A4090402CD0000", "00E000001562138002 03E8880082010183 02CD01A1048C02010200"}},
        {"CD00CD01", 1, 5, 1000,
         {"00A4000C023F0000", "00A4090402CD0000", "00E00000166214800203E888010582010183 02CD01A1048C02010200"}},
        {"CD07", 0x38, 0, 0, {"00A4000C023F0000", "00E000000F620D820138 8302CD07A1048C02010200"}},
        {"D004", 1, 0, 8, {"00A4000C023F0000", "00E0000015621380020008880082010183 02D004A1048C02010200"}},
    };
    for (const Case& c : cases) {
        SimCardDescription d;
        d.files.push_back(SimFileDescription::Df("CD00"));
        FileSystemRig t(kPlain, d);
        auto file = std::make_shared<File>(t.rig.card, c.path, c.descriptor, c.sfi, Bytes{0x01, 0x02}, c.size);
        CreateCardFile(t.card(), file);
        std::vector<std::string> expected;
        // Decoding and encoding again removes the spaces from the table's strings, so they match
        // the log's format.
        for (const std::string& line : c.log) expected.push_back(SimToHex(SimHex(line)));
        EXPECT_EQ(t.rig.Log(), expected) << c.path;
        EXPECT_TRUE(t.applet.Files().Exists(c.path)) << c.path;
        // A folder has no content to compare; a new file must have its full size and be filled
        // with zeros.
        if (c.descriptor == 1) {
            EXPECT_EQ(t.applet.Files().Content(c.path), Bytes(c.size, 0x00)) << c.path;
        }
    }
}

TEST(FileSystemCommands, CreateRefusesPathsThatAreNotWholeLevels) {
    FileSystemRig t(kPlain, SimCardDescription{});
    // A level is four hex digits. D0 and CD00CD0100 are whole bytes but still stop halfway through
    // an identifier.
    for (const char* path : {"", "D0", "D00", "CD00CD0", "CD00CD0100"}) {
        auto file = std::make_shared<File>(t.rig.card, path, 1, 0, Bytes{}, 8);
        ExpectTerminalError([&] { CreateCardFile(t.card(), file); }, -4, "Input size different than expected.");
    }
    EXPECT_TRUE(t.rig.Log().empty());
}

TEST(FileSystemCommands, DeleteSelectsThenDeletesAndNeverDeletesWhatItCouldNotSelect) {
    FileSystemRig t(kPlain, OneFile("CD00CD01", Sequence(10)));
    DeleteCardFile(t.card(), "CD00CD01");
    EXPECT_FALSE(t.applet.Files().Exists("CD00CD01"));
    EXPECT_TRUE(t.applet.Files().Exists("CD00"));
    // DELETE FILE carries no path here and acts on the current selection, which is why the
    // selection has to come first.
    EXPECT_EQ(t.rig.Log(), (std::vector<std::string>{"00A4000C023F0000", "00A4090404CD00CD0100", "00E4000000"}));

    t.rig.sim.ClearLog();
    ExpectTerminalError([&] { DeleteCardFile(t.card(), "CD00CD01"); }, -5, "6A82");
    // Two selections and no E4: sending it after the failed second one would delete whatever was
    // still selected.
    EXPECT_EQ(t.Instructions(), (std::vector<uint8_t>{0xA4, 0xA4}));
    EXPECT_TRUE(t.applet.Files().Exists("CD00"));
}

TEST(FileSystemCommands, WindowIsEmptyForFilesThatDoNotQualify) {
    struct Case {
        const char* name;
        Bytes content;
        bool sizeInFcp;
        size_t reads;  // READ BINARY commands sent
    } cases[] = {
        {"no size in the control parameters", Join(SimHex("03820510"), Bytes(1296, 1)), false, 1},
        {"file of four bytes", SimHex("03020102"), true, 1},
        {"content length of four or less", Join(SimHex("0004"), Bytes(100, 1)), true, 1},
        {"window before the file's start", Join(SimHex("030A"), Bytes(10, 1)), true, 1},
        {"file shorter than the head read", SimHex("03"), true, 1},
        {"length field cut by the file's end", SimHex("0382"), true, 1},
    };
    for (const Case& c : cases) {
        FileSystemRig t(kPlain, OneFile("C000C002", c.content, c.sizeInFcp));
        EXPECT_TRUE(ReadCardFileTail(t.card(), "C000C002", 32).empty()) << c.name;
        EXPECT_EQ(t.Accesses(0xB0).size(), c.reads) << c.name;
    }

    FileSystemRig damaged(kPlain, OneFile("C000C002", Join(SimHex("FFFF"), Bytes(100, 0xFF))));
    // An unreadable length form is an error and not an empty result, so callers can tell a damaged
    // file from one that merely has no window.
    ExpectTerminalError([&] { ReadCardFileTail(damaged.card(), "C000C002", 32); }, -4, "Length tag not recognized.");
    ExpectTerminalError([&] { ReadCardFileTail(damaged.card(), "C000C003", 32); }, -5, "6A82");

    // A window that fits: the short form, count 32 from length 40.
    Bytes content = Join(SimHex("0328"), Sequence(40, 0x80));
    FileSystemRig fits(kPlain, OneFile("C000C002", content));
    // 28 is 40, so the window runs from offset 8 up to 40 in a file of 42 bytes.
    EXPECT_EQ(ReadCardFileTail(fits.card(), "C000C002", 32), Bytes(content.begin() + 8, content.begin() + 40));
    // A smaller count moves the start and keeps the end: the single byte is the one at offset 39.
    EXPECT_EQ(ReadCardFileTail(fits.card(), "C000C002", 1), Bytes(content.begin() + 39, content.begin() + 40));
    fits.rig.sim.ClearLog();
    EXPECT_TRUE(ReadCardFileTail(fits.card(), "C000C002", 0).empty());
    // A count of zero is answered without any command, not even a selection.
    EXPECT_TRUE(fits.rig.Log().empty());
}

}  // namespace
