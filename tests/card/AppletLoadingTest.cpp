// CAP files read through libzip, packages loaded into the simulated chip's
// card manager in LOAD blocks of 255 bytes (a card without a secure channel),
// and the applet installed. The block size of another card runs in a process
// of its own (AppletLoadBlockTest.cpp): it is taken once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ChipTestSupport.h"
#include "Terminal/card/CapFile.h"
#include "common/TestHelpers.h"

using namespace ChipTest;

namespace {

// One entry per component name, each of its own size, in the archive order given.
std::vector<ArchiveEntry> Components(const std::vector<std::string>& names, const std::string& directory = "") {
    std::vector<ArchiveEntry> entries;
    for (const std::string& name : names) {
        // The tag is the name's place in the table counted from 1, and it sets the size too: the
        // first name gets 20 + 13 = 33 bytes, the tenth 150. Different sizes make a swapped or
        // lost component show in the comparison. A name outside the table gets EE and 3,114 bytes.
        const auto at = std::find(kCapComponentNames.begin(), kCapComponentNames.end(), name);
        const uint8_t tag = static_cast<uint8_t>(at == kCapComponentNames.end() ? 0xEE : 1 + (at - kCapComponentNames.begin()));
        entries.push_back({directory + name, ComponentBytes(tag, 20 + 13 * tag)});
    }
    return entries;
}

Bytes Of(const std::vector<ArchiveEntry>& entries, const std::string& name) {
    for (const ArchiveEntry& entry : entries) {
        if (entry.name == name) return entry.bytes;
    }
    // An empty result would let a wrong name pass as an empty component, so a missing entry
    // throws.
    throw std::runtime_error("no entry " + name);
}

const std::vector<std::string> kAll(kCapComponentNames.begin(), kCapComponentNames.end());

// The components of all ten names as the card takes them.
Bytes InLoadOrder(const std::vector<ArchiveEntry>& entries, const std::string& directory = "") {
    Bytes out;
    for (const char* name : kCapComponentNames) {
        const Bytes part = Of(entries, directory + name);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// One archive with the outcome of reading it. The functions are called inside the test, so the
// archive can be built once stored and once deflated; code and message count only when expected is
// empty.
struct ReaderCase {
    const char* name;
    std::function<Bytes(bool deflate)> archive;
    std::function<Bytes()> expected;  // empty: fails with `code` and `message`
    int code;
    const char* message;
};

const std::string kPackagePath = "org/example/wallet/javacard/";

const std::vector<ArchiveEntry>& Plain() {
    static const std::vector<ArchiveEntry> entries = Components(kAll);
    return entries;
}
const std::vector<ArchiveEntry>& UnderPackage() {
    static const std::vector<ArchiveEntry> entries = Components(kAll, kPackagePath);
    return entries;
}
std::vector<ArchiveEntry> Shuffled() {
    std::vector<ArchiveEntry> entries = Plain();
    std::reverse(entries.begin(), entries.end());
    // Reversed, the tags run from 10 down to 1; the swap then gives 10, 9, 3, 7, 6, 5, 4, 8, 2, 1.
    // A reader that merely kept or reversed the archive order would fail.
    std::swap(entries[2], entries[7]);
    return entries;
}

// Rows with nullptr as expected must fail: with -4 when the content is too large, with -1 when it
// cannot be read as a CAP file or has no Header.cap.
const ReaderCase kReaderCases[] = {
    {"AllTen", [](bool d) { return MakeArchive(Plain(), d); }, [] { return InLoadOrder(Plain()); }, 0, ""},
    {"UnderAPackagePath", [](bool d) { return MakeArchive(UnderPackage(), d); },
     [] { return InLoadOrder(UnderPackage(), kPackagePath); }, 0, ""},
    {"ShuffledArchiveInTableOrder", [](bool d) { return MakeArchive(Shuffled(), d); },
     [] { return InLoadOrder(Plain()); }, 0, ""},
    {"MissingComponentsAndOthersLeftOut",
     [](bool d) {
         // Method.cap stands before Header.cap here, yet the header must come out first. Names
         // that merely contain or extend a component name, and the one ending in a slash, must not
         // match; Descriptor.cap and Debug.cap are left out of the load as well.
         return MakeArchive(Components({"Descriptor.cap", "Method.cap", "Debug.cap", "Header.cap", "Header.cap.bak",
                                        "MyHeader.cap", "Class.cap/"}),
                            d);
     },
     [] {
         const auto entries = Components({"Header.cap", "Method.cap"});
         return Concat({entries[0].bytes, entries[1].bytes});
     },
     0, ""},
    {"TwoOfOneNameInArchiveOrder",
     [](bool d) {
         // Both Method.cap entries are taken, a/ before b/, although Header.cap lies between them:
         // order goes by name first and by place in the archive second.
         return MakeArchive({{"a/Method.cap", ComponentBytes(0x61, 40)},
                             {"Header.cap", ComponentBytes(0x01, 30)},
                             {"b/Method.cap", ComponentBytes(0x62, 50)}},
                            d);
     },
     [] { return Concat({ComponentBytes(0x01, 30), ComponentBytes(0x61, 40), ComponentBytes(0x62, 50)}); }, 0, ""},
    {"EmptyComponents",
     [](bool d) { return MakeArchive({{"Header.cap", {}}, {"Import.cap", ComponentBytes(3, 5)}}, d); },
     [] { return ComponentBytes(3, 5); }, 0, ""},
    {"LargestLoadFile",
     [](bool d) {
         // 40,000 + 25,535 = 65,535 bytes, the most the reader lets through; the next row has one
         // more.
         return MakeArchive({{"Header.cap", ComponentBytes(1, 40000)}, {"Method.cap", ComponentBytes(6, 25535)}}, d);
     },
     [] { return Concat({ComponentBytes(1, 40000), ComponentBytes(6, 25535)}); }, 0, ""},
    {"OneByteTooMany",
     [](bool d) {
         return MakeArchive({{"Header.cap", ComponentBytes(1, 40000)}, {"Method.cap", ComponentBytes(6, 25536)}}, d);
     },
     nullptr, -4, "Load file too large."},
    {"InflatesFarBeyondTheLimit",
     [](bool d) { return MakeArchive({{"Header.cap", Bytes(8 << 20, 0x00)}}, d); }, nullptr, -4,
     "Load file too large."},
    {"NoHeader", [](bool d) { return MakeArchive(Components({"Directory.cap", "Method.cap"}), d); }, nullptr, -1,
     "Loaded file is not a CAP file."},
    {"NoEntries",
     [](bool) {
         // An archive of nothing but its end record (libzip writes no file for it).
         Bytes bytes = {'P', 'K', 0x05, 0x06};
         // An end record without a comment is 22 bytes long; zeros after the signature mean no
         // entries.
         bytes.resize(22, 0x00);
         return bytes;
     },
     nullptr, -1, "Loaded file is not a CAP file."},
    {"NotStartingWithPK",
     [](bool d) {
         Bytes bytes = MakeArchive(Plain(), d);
         bytes[1] = 'X';
         return bytes;
     },
     nullptr, -1, "Loaded file is not a CAP file."},
    {"PKAndNothingElse", [](bool) { return Bytes{'P', 'K'}; }, nullptr, -1, "Loaded file is not a CAP file."},
    {"CutArchive",
     [](bool d) {
         Bytes bytes = MakeArchive(Plain(), d);
         // A ZIP file keeps its directory at the end, so losing the last third takes away the list
         // of entries.
         bytes.resize(bytes.size() * 2 / 3);
         return bytes;
     },
     nullptr, -1, "Loaded file is not a CAP file."},
    {"DamagedEntryData",
     [](bool d) {
         const Bytes header = ComponentBytes(1, 400);
         Bytes bytes = MakeArchive({{"Header.cap", header}}, d);
         // The entry's data follows the local header, its name and its extra field.
         const size_t data = 30 + (bytes[26] | bytes[27] << 8) + (bytes[28] | bytes[29] << 8);
         // With a 10-byte name and no extra field the data would start at 30 + 10 = 40, and byte
         // 60 would be altered. The headers stay intact, so the damage shows only when the data is
         // inflated or its checksum compared.
         bytes[data + 20] ^= 0x5A;
         return bytes;
     },
     nullptr, -1, "Loaded file is not a CAP file."},
};

class CapReader : public ::testing::TestWithParam<std::tuple<ReaderCase, bool>> {};

TEST_P(CapReader, StoredAndDeflatedAlike) {
    const auto& [c, deflate] = GetParam();
    const Bytes archive = c.archive(deflate);
    TempDir dir;
    const std::string path = dir.File("package.cap");
    WriteBytes(path, archive);
    // The file form and the memory form must give the same bytes or the same error, so both run
    // against one archive.
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form == 0 ? "file" : "memory");
        const auto read = [&] { return form == 0 ? LoadCapFile(path) : ReadCapComponents(archive); };
        if (c.expected) {
            EXPECT_EQ(read(), c.expected());
        } else {
            ExpectOutcome([&] { read(); }, c.code, c.message, "");
        }
    }
}

// Combine runs each row twice, stored and deflated. googletest needs unique test names, hence the
// suffix: AllTenStored, AllTenDeflated.
INSTANTIATE_TEST_SUITE_P(Archives, CapReader,
                         ::testing::Combine(::testing::ValuesIn(kReaderCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Deflated" : "Stored");
                         });

// The two forms differ for empty input: an empty file is reported as impossible to load, an empty
// buffer in memory as not being a CAP file.
TEST(CapFile, FilesThatCannotBeRead) {
    TempDir dir;
    WriteFileText(dir.File("empty.cap"), "");
    std::filesystem::create_directory(dir.File("folder.cap"));
    for (const std::string name : {"missing.cap", "empty.cap", "folder.cap"}) {
        SCOPED_TRACE(name);
        ExpectOutcome([&] { LoadCapFile(dir.File(name)); }, -1, "Unable to load CAP file to memory.", "");
    }
    ExpectOutcome([&] { ReadCapComponents({}); }, -1, "Loaded file is not a CAP file.", "");
}

// A stored archive of exactly `size` bytes: a small header and a debug
// component, which the card never sees, that fills the rest.
Bytes ArchiveOfSize(size_t size) {
    const Bytes header = ComponentBytes(1, 40);
    const auto make = [&](size_t padding) {
        return MakeArchive({{"Header.cap", header}, {"Debug.cap", ComponentBytes(0xDD, padding)}}, false);
    };
    // With storing, one byte of padding adds one byte to the archive, so the size without padding
    // is the fixed part: if that were 300, a request for 1,000 would pad with 700. size must not
    // be below it, or the subtraction wraps.
    const size_t overhead = make(0).size();
    Bytes archive = make(size - overhead);
    if (archive.size() != size) throw std::runtime_error("the archive is not of the size asked for");
    return archive;
}

TEST(CapFile, FilesOverOneMebibyteAreRefusedBeforeTheyAreRead) {
    TempDir dir;
    // The limit itself is still accepted and one byte more is not. Only the 40 header bytes come
    // back, because the padding is in a component that is left out of the load.
    const Bytes largest = ArchiveOfSize(kMaxCapFileSize);
    const Bytes over = ArchiveOfSize(kMaxCapFileSize + 1);
    WriteBytes(dir.File("largest.cap"), largest);
    WriteBytes(dir.File("over.cap"), over);
    EXPECT_EQ(LoadCapFile(dir.File("largest.cap")), ComponentBytes(1, 40));
    EXPECT_EQ(ReadCapComponents(largest), ComponentBytes(1, 40));
    ExpectOutcome([&] { LoadCapFile(dir.File("over.cap")); }, -4, "Load file too large.", "");
    ExpectOutcome([&] { ReadCapComponents(over); }, -4, "Load file too large.", "");

    // A file of 8 GB on disk (sparse, so it costs nothing) is refused at once,
    // and nothing of it is held: a read would take the test's whole memory.
    const std::string huge = dir.File("huge.cap");
    // The file starts with a well-formed archive that is already over the limit. 8 << 30 is 2 to
    // the 33rd, whose low 32 bits are zero: a size cut to 32 bits would look like an empty file.
    WriteBytes(huge, over);
    std::filesystem::resize_file(huge, uintmax_t{8} << 30);
    ExpectOutcome([&] { LoadCapFile(huge); }, -4, "Load file too large.", "");
}

// A card manager ready for packages: protected and restarted.
SimCardDescription ReadyChip() { return BlankChip("state=protected"); }

const std::string kPackageAid = "7175726373646F73797374656D";
const std::string kAid16Bytes = "A0000005016961736563632E61707031";
const std::string kAid17Bytes = kAid16Bytes + "32";

// The expected INSTALL for load, each field after its length byte: the package AID, a fixed AID of
// 8 bytes, then three empty fields. For kPackageAid, 13 bytes, the data is 1 + 13 + 9 + 3 = 26
// bytes, so the length byte is 1A.
std::string InstallForLoad(const std::string& aid) {
    const std::string data = SimToHex({static_cast<uint8_t>(aid.size() / 2)}) + aid + "08A000000151000000" + "000000";
    return "80E60200" + SimToHex({static_cast<uint8_t>(data.size() / 2)}) + data + "00";
}

struct LoadCase {
    const char* name;
    size_t componentSize;
    std::string loadFileHeader;
    std::vector<size_t> blocks;  // sizes of the LOAD blocks
};

// The length takes one byte up to 127, 81 and a byte up to 255, and 82 with two bytes above that.
// So 253 bytes get a 3-byte header, 256 in all, which leaves one byte for a second block; 506
// bytes get a 4-byte header and fill two blocks exactly.
const LoadCase kLoadCases[] = {
    {"OneLengthByte", 127, "C47F", {129}},
    {"LengthForm81", 128, "C48180", {131}},
    {"LengthForm82", 300, "C482012C", {255, 49}},
    {"ExactlyOneBlock", 252, "C481FC", {255}},
    {"OneByteOver", 253, "C481FD", {255, 1}},
    {"TwoWholeBlocks", 506, "C48201FA", {255, 255}},
    {"NoComponents", 0, "C400", {2}},
};

// The parameterised suite runs as Sizes/PackageLoad, so the plain TEST cases below can use the
// same name without a clash.
class PackageLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PackageLoad, LoadFileFramingAndBlocks) {
    const LoadCase& c = GetParam();
    ChipRig rig(ReadyChip());
    const Bytes components = ComponentBytes(0x01, c.componentSize);
    rig.card->LoadPackage(components, kPackageAid);

    const Bytes loadFile = Concat({SimHex(c.loadFileHeader), components});
    std::vector<std::string> expected = {InstallForLoad(kPackageAid)};
    size_t offset = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        const Bytes block(loadFile.begin() + offset, loadFile.begin() + offset + c.blocks[i]);
        offset += c.blocks[i];
        // The first parameter is 80 on the last block and 00 before it; the second counts blocks
        // from 0. A single block is first and last at once, so it carries 80 and 00.
        const bool last = i + 1 == c.blocks.size();
        expected.push_back("80E8" + std::string(last ? "80" : "00") + SimToHex({static_cast<uint8_t>(i)}) +
                           SimToHex({static_cast<uint8_t>(block.size())}) + SimToHex(block) + "00");
    }
    // Checks the table row itself: its blocks must use up the whole load file.
    EXPECT_EQ(offset, loadFile.size());
    EXPECT_EQ(rig.Log(), expected);
    const SimChipDescription chip = rig.chip.Current();
    ASSERT_EQ(chip.packages.size(), 1u);
    EXPECT_EQ(SimToHex(chip.packages[0].aid), kPackageAid);
    EXPECT_EQ(chip.packages[0].components, components);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PackageLoad, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageLoad, TheLargestLoadFileFillsBlockFF) {
    ChipRig rig(ReadyChip());
    // 256 blocks of 255 bytes: 65,280 bytes of load file, 4 of them its header.
    const Bytes components = ComponentBytes(0x07, 256 * 255 - 4);
    rig.card->LoadPackage(components, kPackageAid);
    const std::vector<std::string> log = rig.Log();
    ASSERT_EQ(log.size(), 1u + 256u);
    // log[0] is the INSTALL, so log[255] holds block FE and log[256] block FF, the last one with
    // 80. Ten hex digits are the five header bytes. The block number is a single byte, so no
    // further block could be numbered.
    EXPECT_EQ(log[255].substr(0, 10), "80E800FEFF");
    EXPECT_EQ(log[256].substr(0, 10), "80E880FFFF");
    EXPECT_EQ(rig.chip.Current().packages.at(0).components, components);
}

TEST(PackageLoad, RefusedBeforeTheCardIsTouched) {
    TempDir dir;
    // Begins with PK, so a look at the first two bytes alone would let it through.
    WriteFileText(dir.File("notes.cap"), "PK but not an archive");
    WriteBytes(dir.File("noheader.cap"), MakeArchive(Components({"Method.cap"}), false));
    WriteBytes(dir.File("good.cap"), MakeArchive(Plain(), true));
    // The first two rows cross different limits: 65,536 bytes no longer fit a two-byte length,
    // while 65,277 bytes with their 4-byte header make 65,281, one more than 256 blocks carry. The
    // rows that pair a bad AID with a missing file pin the order: the AID's error must win over
    // the file's.
    const struct {
        const char* name;
        std::function<void(Card&)> load;
        int code;
        const char* message;
    } cases[] = {
        {"ComponentsOf65536Bytes", [](Card& c) { c.LoadPackage(Bytes(65536, 0x11), kPackageAid); }, -4,
         "Load file too large."},
        {"MoreThan256Blocks", [](Card& c) { c.LoadPackage(Bytes(256 * 255 - 3, 0x11), kPackageAid); }, -4,
         "Load file too large."},
        {"NotACapFile", [&](Card& c) { c.LoadPackage(dir.File("notes.cap"), kPackageAid); }, -1,
         "Loaded file is not a CAP file."},
        {"NoHeader", [&](Card& c) { c.LoadPackage(dir.File("noheader.cap"), kPackageAid); }, -1,
         "Loaded file is not a CAP file."},
        {"MissingFile", [&](Card& c) { c.LoadPackage(dir.File("missing.cap"), kPackageAid); }, -1,
         "Unable to load CAP file to memory."},
        {"OddAid", [&](Card& c) { c.LoadPackage(dir.File("good.cap"), "7175726"); }, -4,
         "Input size different than expected."},
        {"AidNotHex", [&](Card& c) { c.LoadPackage(dir.File("good.cap"), "71757X"); }, -4,
         "Input value not supported."},
        {"BadAidBeforeBadFile", [&](Card& c) { c.LoadPackage(dir.File("missing.cap"), "7"); }, -4,
         "Input size different than expected."},
        {"AidOf17Bytes", [](Card& c) { c.LoadPackage(Bytes(10, 0x11), kAid17Bytes); }, -4, "Invalid aid size."},
        {"AidOf17BytesBeforeTheFile", [&](Card& c) { c.LoadPackage(dir.File("missing.cap"), kAid17Bytes); }, -4,
         "Invalid aid size."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipRig rig(ReadyChip());
        ExpectOutcome([&] { c.load(*rig.card); }, c.code, c.message, "");
        EXPECT_TRUE(rig.Log().empty());
    }
}

TEST(PackageLoad, FromACapFileAndTheCardsRefusal) {
    TempDir dir;
    const std::string path = dir.File("sdosystem.cap");
    WriteBytes(path, MakeArchive(UnderPackage(), true));
    ChipRig rig(ReadyChip());
    rig.card->LoadPackage(path, kPackageAid);
    EXPECT_EQ(rig.chip.Current().packages.at(0).components, InLoadOrder(UnderPackage(), kPackagePath));
    // The same package again: the card manager refuses, the send operation reports it.
    ExpectOutcome([&] { rig.card->LoadPackage(path, kPackageAid); }, -5, "6985", "");
    // The INSTALL is the last command, so no block was sent after its refusal.
    EXPECT_EQ(rig.Log().back().substr(0, 8), "80E60200");

    // A chip still in the session that protected it has no card manager yet.
    ChipRig unrestarted;
    unrestarted.card->Execute(MakeApduCommand(0x00, 0xA4, 0x04, 0x00, SimHex(kTransportKey)));
    unrestarted.card->Execute(MakeApduCommand(0x00, 0xF0, 0x00, 0x00));
    unrestarted.card->Execute(MakeApduCommand(0x00, 0x10, 0x00, 0x00));
    ExpectOutcome([&] { unrestarted.card->LoadPackage(path, kPackageAid); }, -5, "6985", "");
    // The reset ends that session, and the same load then succeeds; the single package shows that
    // the refused attempt left none behind.
    unrestarted.card->Reset();
    unrestarted.card->LoadPackage(path, kPackageAid);
    EXPECT_EQ(unrestarted.chip.Current().packages.size(), 1u);
}

const std::string kInstallAid = "A0000005016961736563632E617070";
const std::string kIasPackage = "717572696173656363";

TEST(AppletInstall, ExactDataAndTheInstalledApplet) {
    ChipRig rig(ReadyChip());
    rig.card->LoadPackage(ComponentBytes(0x01, 10), kIasPackage);
    rig.sim.ClearLog();
    rig.manager->InstallApplet(kIasPackage, "", kInstallAid);
    // An empty module goes out as the length 00 alone. The data is 10 + 1 + 16 + 6 = 33 bytes,
    // hence 21 in hex. Adjacent literals join before the + is applied, so each piece lands where
    // it is written.
    EXPECT_EQ(rig.Log(), std::vector<std::string>{"80E60C00" "21" "09" + kIasPackage + "00" "0F" + kInstallAid +
                                                  "010402C90000" "00"});
    // Lower-case hex goes in and upper case comes out. With a module of 15 bytes and an applet AID
    // of 5, the data is 10 + 16 + 6 + 6 = 38 bytes, which is 26 in hex.
    rig.manager->InstallApplet(Lower(kIasPackage), kInstallAid, "A000000501");
    EXPECT_EQ(rig.Log().back(), "80E60C00" "26" "09" + kIasPackage + "0F" + kInstallAid + "05A000000501" +
                                    "010402C90000" "00");
    const SimChipDescription chip = rig.chip.Current();
    ASSERT_EQ(chip.applets.size(), 2u);
    // Of the closing bytes 01 04 02 C9 00 00, the chip keeps the one-byte field 04 and the
    // two-byte field C9 00; the last 00 is an empty field.
    EXPECT_EQ(chip.applets[0], (SimChipDescription::Applet{SimHex(kIasPackage), {}, SimHex(kInstallAid), {0x04},
                                                     {0xC9, 0x00}}));
    EXPECT_EQ(chip.applets[1].module, SimHex(kInstallAid));

    // After a restart the installed applet answers: freshly installed, not configured.
    EXPECT_EQ(rig.chip.InstalledApplet(), nullptr);
    rig.card->Reset();
    ASSERT_NE(rig.chip.InstalledApplet(), nullptr);
    const auto status = rig.card->Execute(MakeApduCommand(0x80, 0x81, 0x00, 0x00, {}, 0x01));
    EXPECT_EQ(status.Data, Bytes{0x01});
}

// An AID has at most 16 bytes: a longer one of a package, module or applet is
// refused before anything is sent; 16 bytes go whole.
TEST(AppletInstall, AidsOverSixteenBytesAreRefusedBeforeSending) {
    ChipRig rig(ReadyChip());
    // One AID at a time is too long. std::string() instead of "" keeps the three tuples one type,
    // which the braced list needs.
    for (const auto& [package, module, applet] : {std::tuple{kAid17Bytes, std::string(), kInstallAid},
                                                  std::tuple{kIasPackage, kAid17Bytes, kInstallAid},
                                                  std::tuple{kIasPackage, std::string(), kAid17Bytes}}) {
        ExpectOutcome([&] { rig.manager->InstallApplet(package, module, applet); }, -4, "Invalid aid size.", "");
    }
    EXPECT_TRUE(rig.Log().empty());

    rig.card->LoadPackage(ComponentBytes(0x01, 10), kAid16Bytes);
    EXPECT_EQ(rig.Log().front(), InstallForLoad(kAid16Bytes));
    rig.sim.ClearLog();
    // Three AIDs of 16 bytes, each with its length byte, and the 6 closing bytes: 51 + 6 = 57, or
    // 39 in hex.
    rig.manager->InstallApplet(kAid16Bytes, kAid16Bytes, kAid16Bytes);
    EXPECT_EQ(rig.Log(), std::vector<std::string>{"80E60C00" "39" "10" + kAid16Bytes + "10" + kAid16Bytes + "10" +
                                                  kAid16Bytes + "010402C90000" "00"});
}

TEST(AppletInstall, BadTextsSendNothingAndAnUnloadedPackageIsRefused) {
    ChipRig rig(ReadyChip());
    // An odd number of digits gives the size error, an even number with a character that is not
    // hex the value error. Each row spoils one of the three AIDs.
    const struct {
        std::string package, module, applet;
        const char* message;
    } cases[] = {
        {"71757", "", kInstallAid, "Input size different than expected."},
        {kIasPackage, "A0G0", kInstallAid, "Input value not supported."},
        {kIasPackage, "", kInstallAid + "0", "Input size different than expected."},
        {kIasPackage, "", "ZZ", "Input value not supported."},
    };
    for (const auto& c : cases) {
        ExpectOutcome([&] { rig.manager->InstallApplet(c.package, c.module, c.applet); }, -4, c.message, "");
    }
    EXPECT_TRUE(rig.Log().empty());
    // Well-formed texts do reach the card, which answers 6A88 because this package was not loaded
    // on it.
    ExpectOutcome([&] { rig.manager->InstallApplet(kIasPackage, "", kInstallAid); }, -5, "6A88", "");
}

}  // namespace
