/*
 * Exercises the text description of a simulated card through its whole cycle: parsed, written out,
 * used to build a card, changed by commands, and captured again. Equality is mostly judged by
 * behaviour, by sending the same commands to two cards and comparing the answers. The device
 * authentication is run from the terminal's side against a card in this process and against a
 * separate card process behind PC/SC. That last test hands the description over in a file and
 * reads the final state back from another.
 */
#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "SimExchanges.h"
#include "TerminalSide.h"
#include "common/TempDir.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"

namespace {

using namespace std::chrono_literals;

// Several tests below depend on these numbers. The ATR's last byte is its check byte: 8A, 80, 01
// and the bytes 01 to 0A XOR to 00. The PIN has two of three tries left, so one wrong attempt
// answers 63C1. CD00CD01 has two bytes of content in a size of 8, so it reads back with six zero
// bytes added.
const char* const kCard = R"(
    # a small second-generation card
    atr 3B8A80010102030405060708090A00
    uid 01020304
    application A000000167455349474E
    applet-status 3 write=pin:03
    applet-version 02 0001 0003 4142
    authentication generation=2 key-size=16
    mf create=pin:03 attributes=7BFF
    objects create=never
    created-files read=pin:02 delete=never
    created-objects update=pin:03
    ef D003 content=5A0A43524F00000A0B0C0DFF
    df CD00 attributes=7BAD create=pin:03
    ef CD00CD01 content=0102 size=8 sfi=05 read=pin:02 update=never delete=never
    ef CD00CD03 content=313233 open-size
    pin 02 value=1234 tries=2/3 length=4-6 reset=pin:05
    object BFFB06 A00AA1088C0683FF2783FF2D 7B0BA40980018C8301109501C0 read=never
)";

// What two cards answer to the same commands, side by side.
void ExpectSameAnswers(SimCard& one, SimCard& other, std::initializer_list<const char*> commands) {
    for (const char* command : commands) {
        // Both cards get each command in turn, so state that a command changes, such as the
        // selected file, stays in step for the next one.
        EXPECT_EQ(SimToHex(one.Transmit(SimHex(command))), SimToHex(other.Transmit(SimHex(command)))) << command;
    }
}

TEST(SimCardDescription, TextFormStatesTheWholeCard) {
    const SimCardDescription description = SimCardDescription::Parse(kCard);
    EXPECT_EQ(SimToHex(description.atr), "3B8A80010102030405060708090A00");
    EXPECT_EQ(SimToHex(description.uid), "01020304");
    EXPECT_EQ(description.appletStatus, 3);
    EXPECT_EQ(description.appletStatusWrite, SimAccessRule::AfterPin(0x03));
    // The spaces in the description only group the digits: 02 0001 0003 4142 is one value of seven
    // bytes.
    EXPECT_EQ(SimToHex(*description.appletVersion), "02000100034142");
    EXPECT_EQ(description.authentication, (SimAuthenticationDescription{2, 16}));
    EXPECT_EQ(description.createFile, SimAccessRule::AfterPin(0x03));
    EXPECT_EQ(description.createObject, SimAccessRule::Never());
    EXPECT_EQ(description.createdFiles.read, SimAccessRule::AfterPin(0x02));
    EXPECT_EQ(description.createdFiles.remove, SimAccessRule::Never());
    EXPECT_EQ(description.createdObjects.update, SimAccessRule::AfterPin(0x03));
    // Directories count as files and the order of the text is kept: D003, CD00, CD00CD01,
    // CD00CD03. The identity file is therefore index 2.
    ASSERT_EQ(description.files.size(), 4u);
    const SimFileDescription& identity = description.files[2];
    EXPECT_EQ(identity.path, "CD00CD01");
    EXPECT_EQ(identity.size, 8);
    EXPECT_EQ(identity.sfi, 0x05);
    EXPECT_EQ(identity.read, SimAccessRule::AfterPin(0x02));
    EXPECT_EQ(identity.update, SimAccessRule::Never());
    // Set by open-size in the text: the file does not state its size when selected.
    EXPECT_FALSE(description.files[3].sizeInFcp);
    ASSERT_EQ(description.pins.size(), 1u);
    EXPECT_EQ(description.pins[0].value, "1234");
    EXPECT_EQ(description.pins[0].triesLeft, 2);
    EXPECT_EQ(description.pins[0].maxTries, 3);
    EXPECT_EQ(description.pins[0].maxLength, 6);
    ASSERT_EQ(description.objects.size(), 1u);
    EXPECT_EQ(description.objects[0].read, SimAccessRule::Never());

    // Written out and read back, it is the same card.
    const SimCardDescription again = SimCardDescription::Parse(description.ToText());
    // Comparing the two texts covers what ToText writes, but a field lost on the way out would be
    // missing from both. The two cards built next catch such a loss where it changes an answer.
    EXPECT_EQ(again.ToText(), description.ToText());
    SimCard one(description.atr, description.uid), other(again.atr, again.uid);
    SimApplet first(one, description), second(other, again);
    ExpectSameAnswers(one, other, {
        "FFCA000000", "00A4090404CD00CD0100", "00A4090402CD0000", "00A4090404CD00CD0300", "00B00000FF",
        "00CB3FFF0A4D087006BF810202A08000", "8026000000", "8081000001", "00A4040C0AA000000167455349474E00",
    });
}

TEST(SimCardDescription, NamesTheLineItCannotTake) {
    // Many entries are close to a valid line. For example, "pin 01 tries=3" lacks the pair that
    // tries=2/3 gives, and "authentication generation=1 key-size=16" joins a key size to the
    // generation that does not take one.
    const char* const bad[] = {
        "ef CD0 content=01",          "ef CD00CD01 content=0G",   "ef D003 size=40000",
        "ef D003 colour=red",         "df CD00 content=01",        "pin 0102 value=1",
        "pin 01 tries=3",             "pin 01 length=4-x",         "pin 01 a5=01",
        "object BF81 A000",           "object BF8101 A005",        "applet-status 256",
        "card reader",                "ef D003 read=sometimes",    "created-files change=always",
        "created-objects create=always", "authentication generation=3", "authentication generation=1 key-size=16",
        "authentication generation=2 key-size=24", "application A000000167 reset-deselects=maybe",
        "application A000000167 colour=red", "application reset-deselects=yes",
    };
    for (const char* line : bad) {
        try {
            SimCardDescription::Parse(std::string("\n") + line + "\n");
            // Reached only when Parse did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "taken: " << line;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
    }
}

TEST(SimCardDescription, DescribeGivesTheCardAsItIsAfterTheHostWrote) {
    SimCardDescription description = SimCardDescription::Parse(R"(
        objects create=always
        df CD00
        ef CD00CD01 content=0102 size=4
        pin 01 value=1234
    )");
    SimCard card;
    SimApplet applet(card, description);
    // In order: select CD00CD01, write AABB at offset 2, try the wrong PIN 1111 (63C2, two tries
    // left), store object BF8A0C, select directory CD00, and create file CD05 with a size of 3.
    // Each step leaves something that the description must carry.
    ExpectExchanges(card, {
        {"00A4090C04CD00CD0100", "9000"},
        {"00D6000202AABB00", "9000"},
        {"002000010431313131", "63C2"},
        {"00DB3FFF18 7016BF8A0C12A0109A01009B0100A1048C02010280020010 00", "9000"},
        {"00A4090C02CD0000", "9000"},
        {"00E00000 0F 620D 800200 03 820101 8302CD05 A100 00", "9000"},
    });
    const SimCardDescription now = applet.Describe();
    // One log entry for each of the six exchanges above.
    EXPECT_EQ(now.log.size(), 6u);
    EXPECT_EQ(SimToHex(now.log[1]), "00D6000202AABB00");

    // A card built from that state answers as the card itself does now.
    SimCard copy(now.atr, now.uid);
    // Goes through ToText and Parse rather than passing the struct, so the text form itself has to
    // carry the changed state.
    SimApplet copied(copy, SimCardDescription::Parse(now.ToText()));
    // The content 0102 in a size of 4 was 01020000 before the host wrote AABB at offset 2.
    EXPECT_EQ(copied.Files().Content("CD00CD01"), SimHex("0102AABB"));
    EXPECT_EQ(copied.Files().Content("CD00CD05"), SimHex("000000"));
    // Checked before the comparison below, whose last command presents the right PIN 1234 and
    // would change the count.
    EXPECT_EQ(copied.Objects().PinTriesLeft(0x01), 2);
    EXPECT_EQ(copied.Objects().Template(SimHex("BF8A0C"), {0xA0}), SimHex("A0109A01009B0100A1048C02010280020010"));
    ExpectSameAnswers(card, copy, {
        "00A4090404CD00CD0500", "00CB3FFF0A4D087006BF810102A08000", "00CB3FFF0A4D087006BF8A0C02A08000",
        "002000010431323334",
    });
}

// Runs the device authentication as a terminal does; SN.ICC is the end of D003.
uint16_t Authenticate(const std::function<SimBytes(const SimBytes&)>& transmit, TerminalSide::Generation generation,
                      size_t keySize, const SimBytes& serialNumberFile) {
    using namespace TerminalSide;
    // Each generation has its own local key reference, and the same reference both picks the test
    // keys and is named to the card.
    const uint8_t reference = generation == Generation::First ? SimMutualAuthentication::kGen1LocalKey
                                                              : SimMutualAuthentication::kGen2LocalKey;
    // The serial number is the last eight bytes, so the file must hold at least that many. From
    // 5A0A43524F00000A0B0C0DFF it is 4F00000A0B0C0DFF.
    Terminal t{generation, SimMutualAuthentication::TestKeys(generation, reference, keySize),
               SimBytes(serialNumberFile.end() - 8, serialNumberFile.end())};
    // Zero is not a status word a card returns, so a caller can tell a failed key selection from a
    // refused authentication.
    if (Sw(transmit(t.MseSet(reference))) != 0x9000) return 0;
    // The challenge has to come from the same card right before the authentication, because the
    // terminal's answer is computed over it.
    const SimBytes challenge = DataOf(transmit(t.GetChallenge()));
    return Sw(transmit(t.Authenticate(challenge, t.snIcc)));
}

TEST(SimCardDescription, AuthenticationTakesTheSerialNumberFromTheFileSystem) {
    const SimBytes serial = SimHex("5A0A43524F00000A0B0C0DFF");
    // The third line leaves out key-size. The terminal side takes the size from the parsed
    // description, so it follows whatever default was chosen there.
    for (const char* line : {"authentication generation=1", "authentication generation=2 key-size=16",
                             "authentication generation=2"}) {
        const SimCardDescription description =
            SimCardDescription::Parse(std::string(line) + "\nef D003 content=" + SimToHex(serial) + "\n");
        SimCard card;
        SimApplet applet(card, description);
        ASSERT_NE(applet.Authentication(), nullptr);
        const auto generation = description.authentication->generation == 1 ? TerminalSide::Generation::First
                                                                            : TerminalSide::Generation::Second;
        // Wraps the card in the function type Authenticate takes, so the same helper also serves
        // the PC/SC connection further down.
        const auto transmit = [&](const SimBytes& command) { return card.Transmit(command); };
        EXPECT_EQ(Authenticate(transmit, generation, description.authentication->keySize, serial), 0x9000)
            << line << ": " << applet.Authentication()->Last().refusal;
        EXPECT_TRUE(applet.Authentication()->Door().IsOpen()) << line;
        EXPECT_EQ(applet.Describe().authentication, description.authentication) << line;
    }
    // Without an authentication line the applet has no authentication object, and GET CHALLENGE is
    // answered as an unknown instruction.
    SimCard plain;
    SimApplet none(plain, SimCardDescription{});
    EXPECT_EQ(none.Authentication(), nullptr);
    ExpectExchanges(plain, {{"0084000008", "6D00"}});
}

// A raw PC/SC exchange with a card in one of the harness's readers.
struct Connection {
    SCARDCONTEXT context = 0;
    SCARDHANDLE handle = 0;

    explicit Connection(int reader) {
        DWORD protocol = 0;
        // A constructor cannot use ASSERT, so a failure is recorded and the handle stays 0, which
        // the destructor tests.
        EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        EXPECT_EQ(SCardConnect(context, PcscdHarness::ReaderName(reader), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                               &handle, &protocol),
                  SCARD_S_SUCCESS);
    }
    ~Connection() {
        // Leaves the card powered and not reset. The handle belongs to the context, so it is
        // closed first.
        if (handle) SCardDisconnect(handle, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    }
    SimBytes Transmit(const SimBytes& bytes) {
        // The longest short answer: 256 data bytes and two status bytes.
        BYTE answer[258];
        DWORD length = sizeof answer;
        EXPECT_EQ(SCardTransmit(handle, SCARD_PCI_T1, bytes.data(), bytes.size(), nullptr, answer, &length),
                  SCARD_S_SUCCESS);
        return SimBytes(answer, answer + length);
    }
    std::string Transmit(const std::string& command) { return SimToHex(Transmit(SimHex(command))); }
};

TEST(SimCardDescription, CardProcessLoadsTheDescriptionAndLeavesItsStateBehind) {
    TempDir dir;
    const SimCardDescription description = SimCardDescription::Parse(kCard);
    description.Save(dir.File("card.txt"));
    PcscdHarness pcscd;
    const pid_t card = pcscd.InsertCardProcess(
        0, {"--card", dir.File("card.txt"), "--state-out", dir.File("state.txt")});
    {
        // Lives in its own block so that the reader connection is closed before the card process
        // is stopped.
        Connection connection(0);
        EXPECT_EQ(connection.Transmit("FFCA000000"), "010203049000");
        EXPECT_EQ(connection.Transmit("00A4090C04CD00CD0100"), "9000");
        // The file needs PIN 02 for reading, so the same command fails here and succeeds after the
        // right PIN below.
        EXPECT_EQ(connection.Transmit("00B0000008"), "6982");
        // The description starts with two of three tries, so this wrong PIN leaves one.
        EXPECT_EQ(connection.Transmit("00200002043131313100"), "63C1");
        EXPECT_EQ(connection.Transmit("00200002043132333400"), "9000");
        EXPECT_EQ(connection.Transmit("00B0000008"), "0102000000000000" "9000");
        EXPECT_EQ(connection.Transmit("00A4090C04CD00CD0300"), "9000");
        // Asking for 255 bytes of a three-byte file returns what there is, with the warning 6282
        // for the end of the file.
        EXPECT_EQ(connection.Transmit("00B00000FF"), "313233" "6282");
        const auto transmit = [&](const SimBytes& command) { return connection.Transmit(command); };
        EXPECT_EQ(Authenticate(transmit, TerminalSide::Generation::Second, 16, SimHex("5A0A43524F00000A0B0C0DFF")),
                  0x9000)
            << "the card process opens secure messaging with the test keys";
    }
    // Stopped before the state file is loaded, so the file is read only once the process is done
    // with it.
    pcscd.StopCardProcess(card);

    const SimCardDescription state = SimCardDescription::Load(dir.File("state.txt"));
    EXPECT_EQ(SimToHex(state.atr), "3B8A80010102030405060708090A00");
    SimCard copy(state.atr, state.uid);
    SimApplet applet(copy, state);
    EXPECT_EQ(applet.Objects().PinTriesLeft(0x02), 3) << "the right PIN restored the tries";
    EXPECT_EQ(applet.Files().Content("CD00CD01"), SimHex("0102000000000000"));
    bool sawWrongPin = false;
    // Looks for the command anywhere in the log instead of at a fixed place. The match includes
    // the trailing Le byte, so a log that kept only the parsed fields would not pass.
    for (const auto& command : state.log) sawWrongPin |= SimToHex(command) == "00200002043131313100";
    EXPECT_TRUE(sawWrongPin) << "the log holds the commands as received";
}

}  // namespace
