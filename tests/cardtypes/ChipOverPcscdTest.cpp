// A blank chip through the whole PC/SC stack: the simulated chip as a card
// process behind a private pcscd and vpcd, recognised by its reader as a blank
// chip, initialised, reset, given four packages from CAP files and the
// applet, reset again; then the chip's state as the process leaves it.
#include <gtest/gtest.h>
#include <winscard.h>

#include <string>
#include <vector>

#include "card/ChipTestSupport.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCardDescription.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/winscard/CardReader.h"

using namespace ChipTest;

namespace {

// The first byte, 0F, is the count of the 15 bytes after it. The chip stores count and bytes
// separately, which is why the memory check below uses substr(2) for the second part.
const std::string kHistoricalBytes = "0F0031B9640444ECC173940180829000";
const std::string kInstallAid = "A0000005016961736563632E617070";

struct Package {
    const char* file;
    const char* aid;
    size_t size;  // component bytes
    bool deflate;
};

// Stored and deflated archives alternate, so both ways of reading a CAP file are used. The sizes
// need two, three, six and twelve LOAD blocks; 256 is the smallest that takes a two-byte length
// field.
const Package kPackages[] = {{"sdosystem.cap", "7175726373646F73797374656D", 700, false},
                             {"filesystem.cap", "7175726366696C6573797374656D", 1500, true},
                             {"util.cap", "717572637574696C", 256, false},
                             {"iasecc.cap", "717572696173656363", 3000, true}};

// Header, Method and a descriptor the card never sees, under a package path.
Bytes Components(const Package& package, std::vector<ArchiveEntry>& entries) {
    // The fill value is taken from the size to tell the packages apart: 700 is 0x2BC, so its
    // Method gets BC and its Header BD.
    const uint8_t tag = static_cast<uint8_t>(package.size & 0xFF);
    entries = {{"pkg/javacard/Method.cap", ComponentBytes(tag, package.size - 100)},
               {"pkg/javacard/Descriptor.cap", ComponentBytes(0xDD, 40)},
               {"pkg/javacard/Header.cap", ComponentBytes(static_cast<uint8_t>(tag + 1), 100)}};
    // The archive lists Method before Header, but the chip must receive Header first and no
    // Descriptor. The 100 and size - 100 bytes add up to the package's size.
    return Concat({entries[2].bytes, entries[0].bytes});
}

// The parameter says whether the chip description has its answer to reset as written (true) or
// blank (false).
class ChipOverPcscd : public ::testing::TestWithParam<bool> {};

TEST_P(ChipOverPcscd, InitialisedLoadedInstalledAndInTheStateDump) {
    const bool writtenAtr = GetParam();
    TempDir dir;
    WriteFileText(dir.File("chip.txt"), "chip transport-key=" + kTransportKey + " state=delivery atr=" +
                                            (writtenAtr ? "written" : "blank") + "\n");
    // Kept until the end, to be compared with what the chip's state dump holds.
    std::vector<Bytes> components;
    for (const Package& package : kPackages) {
        std::vector<ArchiveEntry> entries;
        components.push_back(Components(package, entries));
        WriteBytes(dir.File(package.file), MakeArchive(entries, package.deflate));
    }

    PcscdHarness pcscd;
    const pid_t process = pcscd.InsertCardProcess(
        0, {"--card", dir.File("chip.txt"), "--state-out", dir.File("state.txt")});
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    {
        // Reader and card live in a block of their own, so they are gone before a second reader is
        // opened on the same slot and before the context is released.
        WinSCard::CardReader reader(context, PcscdHarness::ReaderName(0), true, false,
                                     CardRegistry::ReaderCardFactory());
        const std::shared_ptr<Card> card = reader.GetCard();
        EXPECT_EQ(card->GetClassName(), "ZorEidBaseCard");
        // A chip without applet, as the window shows it before initialisation.
        EXPECT_EQ(card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), AppletStatus::NotInstalled);
        const auto manager = card->Get<CardManager>("", ReadBehaviour::CacheAndCard);
        ASSERT_TRUE(manager);
        manager->InitializeChip(kTransportKey, kKey1, kKey1, kKey1, kHistoricalBytes, kHistoricalBytes, "", "", false);
        card->Reset();
        for (const Package& package : kPackages) card->LoadPackage(dir.File(package.file), package.aid);
        // The same identifier serves twice, so it appears twice in the dump's applet entry, after
        // the package's own.
        manager->InstallApplet(kPackages[3].aid, kInstallAid, kInstallAid);
        // A STORE DATA command sent as a raw APDU; its seven data bytes must turn up unchanged in
        // storedData.
        card->Execute(MakeApduCommand(0x80, 0xE2, 0x80, 0x00, SimHex("007004DF3301FF")));
        card->Reset();
    }
    {
        // The card as the reader sees it now: the applet answers, not configured yet.
        WinSCard::CardReader reader(context, PcscdHarness::ReaderName(0), true, false,
                                     CardRegistry::ReaderCardFactory());
        const std::shared_ptr<Card> card = reader.GetCard();
        // The class follows the answer to reset, so with a blank one the card stays a
        // ZorEidBaseCard even though the applet is installed. The applet status is the same in
        // both cases.
        EXPECT_EQ(card->GetClassName(), writtenAtr ? "ZorEidCard" : "ZorEidBaseCard");
        EXPECT_EQ(card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), AppletStatus::NotConfigured);
    }
    SCardReleaseContext(context);
    // The process leaves its state file when it ends, so it has to be stopped before the file is
    // loaded.
    pcscd.StopCardProcess(process);

    const SimCardDescription state = SimCardDescription::Load(dir.File("state.txt"));
    ASSERT_TRUE(state.chip);
    const SimChipDescription& chip = *state.chip;
    EXPECT_EQ(chip.state, SimChipDescription::State::Protected);
    // The one key passed three times fills three places, and the historical bytes are written to
    // two, each as the count 0F followed by the 15 bytes.
    EXPECT_EQ(chip.memory, (std::map<uint32_t, SimBytes>{{0xC005B6, SimHex(kKey1)},
                                                         {0xC005E6, SimHex(kKey1)},
                                                         {0xC00616, SimHex(kKey1)},
                                                         {0xC0030A, {0x0F}},
                                                         {0xC0030B, SimHex(kHistoricalBytes.substr(2))},
                                                         {0xC0032D, {0x0F}},
                                                         {0xC0032E, SimHex(kHistoricalBytes.substr(2))}}));
    // The loop below indexes the packages, so a wrong count has to end the test here.
    ASSERT_EQ(chip.packages.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(SimToHex(chip.packages[i].aid), kPackages[i].aid);
        EXPECT_EQ(chip.packages[i].components, components[i]) << kPackages[i].file;
    }
    EXPECT_EQ(chip.applets, (std::vector<SimChipDescription::Applet>{
                                {SimHex(kPackages[3].aid), SimHex(kInstallAid), SimHex(kInstallAid), {0x04}, {0xC9, 0x00}}}));
    EXPECT_EQ(chip.storedData, std::vector<SimBytes>{SimHex("007004DF3301FF")});
    EXPECT_EQ(SimToHex(state.atr), writtenAtr ? "3BFF1300008131FE450031B9640444ECC17394018082900012"
                                              : SimToHex(SimChipDescription::BlankAtr()));
    // The freshly installed applet: its serial-number and directory files.
    ASSERT_EQ(state.files.size(), 2u);
    EXPECT_EQ(state.files[0].path, "D003");
    EXPECT_EQ(state.files[1].path, "2F00");
    EXPECT_EQ(state.appletStatus, 1);
    // Every LOAD block but the last of a package is full: 255 bytes.
    size_t loads = 0;
    for (const SimBytes& command : state.log) {
        // Instruction E8 is LOAD. P1 00 means that more blocks follow, and for those the length
        // byte at index 4 must be FF; the last block has another P1 and may be shorter.
        if (command.size() > 4 && command[1] == 0xE8) {
            ++loads;
            if (command[2] == 0x00) {
                EXPECT_EQ(command[4], 0xFF);
            }
        }
    }
    size_t expectedLoads = 0;
    // Four bytes of tag and length precede the components, and adding 254 rounds the division up.
    // For 700 bytes that is (700 + 4 + 254) / 255 = 3 blocks, and the four packages come to 23.
    for (const Bytes& c : components) expectedLoads += (c.size() + 4 + 254) / 255;
    EXPECT_EQ(loads, expectedLoads);
}

INSTANTIATE_TEST_SUITE_P(AnswerToReset, ChipOverPcscd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Written" : "Blank"); });

}  // namespace
