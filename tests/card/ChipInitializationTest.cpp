// Chip initialisation against the simulated blank chip: the command sequence,
// the "Terminal" lines and the chip's memory afterwards; every bad text is
// refused before the first command; the chip's refusals and their codes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChipTestSupport.h"
#include "Terminal/foundation/Conversions.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"

using namespace ChipTest;

namespace {

// The text that goes with code -4 when a write is answered 6984. The same status on the select
// gives "Wrong Kt or Fused card", and on the boot command the bare "6984".
const std::string kLongRefusal =
    "Number of data bytes in the APDU does not match Lc, the address is outside the allowed bounds or if the write "
    "command is sent before BOOT.";

// The nine parameters, in their order.
struct Parameters {
    // The defaults are a complete valid call: four keys, no optional values, no fuse. A test
    // changes just the members it is about.
    std::string transportKey = kTransportKey;
    std::string key1 = kKey1;
    std::string key2 = kKey2;
    std::string key3 = kKey3;
    std::string coldHistorical;
    std::string warmHistorical;
    std::string coldIo;
    std::string warmIo;
    bool fuse = false;

    void Run(const CardManager& manager) const {
        manager.InitializeChip(transportKey, key1, key2, key3, coldHistorical, warmHistorical, coldIo, warmIo, fuse);
    }
};

// One value of each kind, each of another length, so a value written at
// another value's address shows.
const std::string kColdHistorical = "0F0031B9640444ECC173940180829000";
const std::string kWarmHistorical = "0A00112233445566778899";
const std::string kColdIo = "03A1B2C3";
const std::string kWarmIo = "02D4E5";

// The first address byte travels as the class byte and the other two as P1 and P2, so C005B6 with
// a 16-byte key gives C0D605B610, the key, then 00. Empty data gets no Lc byte at all: C0031E
// becomes C0D6031E00. The size is cast to one byte, so data must stay below 256 bytes.
std::string Write(const std::string& address, const std::string& data) {
    const size_t size = data.size() / 2;
    return address.substr(0, 2) + "D6" + address.substr(2) + (size ? SimToHex({static_cast<uint8_t>(size)}) : "") +
           data + "00";
}

// Lc is written here unconditionally, 10 for the 16-byte transport key.
std::string Select(const std::string& key) {
    return "00A40400" + SimToHex({static_cast<uint8_t>(key.size() / 2)}) + key + "00";
}

struct SequenceCase {
    const char* name;
    bool values;
    bool fuse;
};

class ChipSequence : public ::testing::TestWithParam<SequenceCase> {};

// Builds the expected commands, log lines and memory side by side from one list of steps, then
// compares each of them whole, so an extra, missing or swapped step fails too.
TEST_P(ChipSequence, CommandsLogLinesAndChipMemory) {
    const SequenceCase& c = GetParam();
    ChipRig rig;
    Parameters p;
    if (c.values) {
        p.coldHistorical = kColdHistorical;
        p.warmHistorical = kWarmHistorical;
        p.coldIo = kColdIo;
        p.warmIo = kWarmIo;
    }
    p.fuse = c.fuse;
    // The log is shared by the whole process, so the count before the run marks where this run's
    // lines begin.
    const size_t before = TerminalLog::Instance().Count();
    p.Run(*rig.manager);

    // The select and the boot command 00F0000000 have to come before the keys, because the chip
    // refuses writes until it has booted.
    std::vector<std::string> commands = {Select(kTransportKey), "00F0000000", Write("C005B6", kKey1),
                                         Write("C005E6", kKey2), Write("C00616", kKey3)};
    // Some texts are logged with their own line feed and some without; TerminalLog strips just the
    // one the back-end adds, so the difference is visible here.
    std::vector<std::string> lines = {"Terminal : Initializing Chip...", "Terminal : Root applet selected",
                                      "Terminal : Boot successful", "Terminal : Card Manager keys written\n"};
    std::map<uint32_t, SimBytes> memory = {{0xC005B6, SimHex(kKey1)}, {0xC005E6, SimHex(kKey2)},
                                           {0xC00616, SimHex(kKey3)}};
    if (c.values) {
        // The order of sending, which is not the order of the parameters: both IO values go before
        // both historical ones.
        const struct {
            const std::string& value;
            const char* first;
            const char* second;
            const char* line;
        } steps[] = {{kColdIo, "C002FA", "C002FB", "Terminal : Cold IO bytes set\n"},
                     {kWarmIo, "C0031D", "C0031E", "Terminal : Warm IO bytes set\n"},
                     {kColdHistorical, "C0030A", "C0030B", "Terminal : Cold hist. bytes set\n"},
                     {kWarmHistorical, "C0032D", "C0032E", "Terminal : Warm hist. bytes set\n"}};
        for (const auto& step : steps) {
            // A value is split over two writes: its count byte at the first address, the bytes it
            // counts at the next. For 03A1B2C3, 03 goes to C002FA and A1B2C3 to C002FB.
            commands.push_back(Write(step.first, step.value.substr(0, 2)));
            commands.push_back(Write(step.second, step.value.substr(2)));
            lines.push_back(step.line);
            memory[static_cast<uint32_t>(std::stoul(step.first, nullptr, 16))] = SimHex(step.value.substr(0, 2));
            memory[static_cast<uint32_t>(std::stoul(step.second, nullptr, 16))] = SimHex(step.value.substr(2));
        }
    }
    // Protecting follows the last write, and fusing, when asked for, follows protecting.
    commands.push_back("0010000000");
    lines.push_back("Terminal : Card protected\n");
    if (c.fuse) {
        commands.push_back("0000000000");
        lines.push_back("Terminal : Card fused\n");
    }

    EXPECT_EQ(rig.Log(), commands);
    const std::vector<std::string> logged = TerminalLog::Instance().Since(before);
    EXPECT_EQ(logged, lines);
    for (const std::string& line : logged) {
        for (const std::string& key : {kTransportKey, kKey1, kKey2, kKey3}) {
            EXPECT_EQ(line.find(key), std::string::npos) << "a key in the log: " << line;
        }
    }
    const SimChipDescription after = rig.chip.Current();
    // The whole map is compared, so a write to an address outside the expected ones shows even if
    // the expected ones are right.
    EXPECT_EQ(after.memory, memory);
    EXPECT_EQ(after.state, c.fuse ? SimChipDescription::State::Fused : SimChipDescription::State::Protected);
}

INSTANTIATE_TEST_SUITE_P(ValuesAndFuse, ChipSequence,
                         ::testing::Values(SequenceCase{"FourValuesFused", true, true},
                                           SequenceCase{"FourValuesNotFused", true, false},
                                           SequenceCase{"NoValuesFused", false, true},
                                           SequenceCase{"NoValuesNotFused", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CheckCase {
    const char* name;
    Parameters parameters;
    const char* message;
};

// Changes one text of an otherwise valid set, so the refusal can come from that text alone.
Parameters With(std::string Parameters::*field, std::string value) {
    Parameters p;
    p.*field = std::move(value);
    return p;
}

const std::string k16Bytes = "000102030405060708090A0B0C0D0E0F";

// Keys 1 to 3 must be 16 bytes: 30 and 34 digits fail. The transport key is measured as an AID,
// where 3 and 17 bytes fail. An optional value must start with a byte equal to the number of bytes
// after it: 05AA promises five and brings one. A historical value counting 16 (hex 10) is refused
// even though its count is true.
const CheckCase kChecks[] = {
    {"EmptyTransportKey", With(&Parameters::transportKey, ""), "All required parameters not sent"},
    {"EmptySecondKey", With(&Parameters::key2, ""), "All required parameters not sent"},
    {"EmptyWinsOverSize", [] {
         // Two faults at once: key 3 is empty and key 1 is a single byte. The missing parameter is
         // the one reported.
         Parameters p = With(&Parameters::key3, "");
         p.key1 = "00";
         return p;
     }(), "All required parameters not sent"},
    {"Key30Digits", With(&Parameters::key1, kKey1.substr(2)), "Wrong key size"},
    {"Key34Digits", With(&Parameters::key3, kKey3 + "00"), "Wrong key size"},
    {"TransportKey3Bytes", With(&Parameters::transportKey, "010203"), "Invalid aid size."},
    {"TransportKey17Bytes", With(&Parameters::transportKey, kTransportKey + "0E"), "Invalid aid size."},
    {"TransportKeyOdd", With(&Parameters::transportKey, "0102030"), "Input size different than expected."},
    {"TransportKeyNotHex", With(&Parameters::transportKey, "01020G0405"), "Input value not supported."},
    {"KeyNotHex", With(&Parameters::key2, "G" + kKey2.substr(1)), "Input value not supported."},
    {"OneDigitValue", With(&Parameters::coldIo, "0"), "Input size different than expected."},
    {"ValueNotHex", With(&Parameters::warmHistorical, "0G"), "Input value not supported."},
    {"CountAboveBytes", With(&Parameters::coldHistorical, "05AA"), "Invalid length byte."},
    {"CountBelowBytes", With(&Parameters::warmIo, "01AABB"), "Invalid length byte."},
    {"CountWithoutBytes", With(&Parameters::coldIo, "01"), "Invalid length byte."},
    {"SixteenHistoricalBytes", With(&Parameters::warmHistorical, "10" + k16Bytes), "Invalid length byte."},
    {"LastValueChecked", [] {
         // The fault sits in the value that would be written last, with fusing requested. Checking
         // each value just before its own write would already have sent the keys by then; the test
         // demands that nothing was sent.
         Parameters p;
         p.coldHistorical = kColdHistorical;
         p.warmHistorical = "10" + k16Bytes;
         p.fuse = true;
         return p;
     }(), "Invalid length byte."},
};

class ChipChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ChipChecks, RefusedBeforeAnyCommand) {
    const CheckCase& c = GetParam();
    ChipRig rig;
    const size_t before = TerminalLog::Instance().Count();
    ExpectOutcome([&] { c.parameters.Run(*rig.manager); }, -4, c.message, "");
    EXPECT_TRUE(rig.Log().empty());
    // The opening line is logged before the checks run, so it appears even for a refused call.
    EXPECT_EQ(TerminalLog::Instance().Since(before), std::vector<std::string>{"Terminal : Initializing Chip..."});
    EXPECT_EQ(rig.chip.Current().state, SimChipDescription::State::Delivery);
    EXPECT_TRUE(rig.chip.Current().memory.empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, ChipChecks, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

// The transport key and the card-manager keys leave nothing behind: the
// commands that carry them are wiped once sent.
TEST(ChipInitialization, KeysAreWipedOnceSent) {
    // The watch has to exist before the run to see the wiping. Keys are looked up as raw bytes,
    // the form the commands carry, not as hex text.
    ChipRig rig;
    WipeWatch watch;
    Parameters().Run(*rig.manager);
    for (const std::string& key : {kTransportKey, kKey1, kKey2, kKey3}) EXPECT_TRUE(watch.Wiped(SimHex(key))) << key;
}

// Lower-case input must give the same commands as upper case.
TEST(ChipInitialization, LowerCaseTextsAndAnEmptyCountedValue) {
    ChipRig rig;
    Parameters p;
    p.transportKey = Lower(kTransportKey);
    p.key1 = Lower(kKey1);
    p.key2 = Lower(kKey2);
    p.key3 = Lower(kKey3);
    p.coldHistorical = Lower(kColdHistorical);
    // A count of zero with nothing after it is a valid value and differs from an empty text, which
    // sends nothing. Both writes still go out, the second without data.
    p.warmIo = "00";
    p.Run(*rig.manager);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{Select(kTransportKey), "00F0000000", Write("C005B6", kKey1),
                                                   Write("C005E6", kKey2), Write("C00616", kKey3),
                                                   Write("C0031D", "00"), "C0D6031E00",
                                                   Write("C0030A", "0F"), Write("C0030B", kColdHistorical.substr(2)),
                                                   "0010000000"}));
    // The address is present and holds an empty value; at() would throw if the second write had
    // been skipped.
    EXPECT_EQ(rig.chip.Current().memory.at(0xC0031E), SimBytes{});
    EXPECT_EQ(rig.chip.Current().memory.at(0xC0030B), SimHex(kColdHistorical.substr(2)));
}

// The chip's own answers, and scripted ones where the chip would not give them.
struct StatusCase {
    const char* name;
    const char* description;              // options of the chip line
    std::optional<uint8_t> scriptedIns;   // the command answered with `scripted`
    SimBytes scripted;
    std::string transportKey;
    std::string coldIo;
    int code;
    const char* message;
    // Includes the refused command: a refused first key write gives 3, for select, boot and that
    // write.
    size_t commandsSent;
    size_t linesLogged;                   // including "Initializing Chip..."
};

// The meaning of 6984 depends on the command it answers: -12 for the select, -4 for a write, -5
// with the status as text for the boot. 6A82 comes back as -5 "6A82" for both select and write.
// The 16-byte cold IO value passes the checks made before sending, and the chip itself refuses it:
// select, boot, three keys and the count byte succeed, so the seventh command fails after four log
// lines.
const StatusCase kStatusCases[] = {
    {"SelectRefusedByScript", "", 0xA4, {0x69, 0x84}, kTransportKey, "", -12, "Wrong Kt or Fused card", 1, 1},
    {"WrongTransportKey", "", std::nullopt, {}, "00" + kTransportKey.substr(2), "", -12, "Wrong Kt or Fused card", 1,
     1},
    {"FusedChip", "state=fused", std::nullopt, {}, kTransportKey, "", -12, "Wrong Kt or Fused card", 1, 1},
    {"OtherSelectRefusal", "", 0xA4, {0x6A, 0x82}, kTransportKey, "", -5, "6A82", 1, 1},
    {"WriteRefusedByScript", "", 0xD6, {0x69, 0x84}, kTransportKey, "", -4, kLongRefusal.c_str(), 3, 3},
    {"WriteOtherRefusal", "", 0xD6, {0x6A, 0x82}, kTransportKey, "", -5, "6A82", 3, 3},
    {"ValueOutOfChipBounds", "", std::nullopt, {}, kTransportKey, "10" + k16Bytes, -4, kLongRefusal.c_str(), 7, 4},
    {"BootRefused", "", 0xF0, {0x69, 0x84}, kTransportKey, "", -5, "6984", 2, 2},
};

class ChipStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ChipStatus, CodesAndWhereTheSequenceStops) {
    const StatusCase& c = GetParam();
    ChipRig rig(BlankChip(c.description));
    // The answer is tied to an instruction byte, so with D6 the select and the boot still get the
    // chip's own answers and the sequence reaches the first write.
    if (c.scriptedIns) rig.sim.ScriptAnswer(c.scripted, *c.scriptedIns);
    Parameters p;
    p.transportKey = c.transportKey;
    p.coldIo = c.coldIo;
    const size_t before = TerminalLog::Instance().Count();
    ExpectOutcome([&] { p.Run(*rig.manager); }, c.code, c.message, "");
    EXPECT_EQ(rig.Log().size(), c.commandsSent);
    EXPECT_EQ(TerminalLog::Instance().Since(before).size(), c.linesLogged);
}

INSTANTIATE_TEST_SUITE_P(Answers, ChipStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls WriteChipAddress directly, without the card manager, so the select and boot steps are sent
// by hand.
TEST(ChipWrite, AddressLengthAndTheChipsBounds) {
    ChipRig rig;
    // An address must be exactly three bytes; two and four are refused without a command being
    // sent, as the empty log below shows.
    ExpectOutcome([&] { rig.card->WriteChipAddress({0xC0, 0x05}, SimHex(kKey1)); }, -4, "Invalid address.", "");
    ExpectOutcome([&] { rig.card->WriteChipAddress({0xC0, 0x05, 0xB6, 0x00}, SimHex(kKey1)); }, -4,
                  "Invalid address.", "");
    EXPECT_TRUE(rig.Log().empty());

    // Selects the root applet but does not boot yet, which leaves the chip in the state where the
    // next write must fail.
    rig.card->Execute(MakeApduCommand(0x00, 0xA4, 0x04, 0x00, SimHex(kTransportKey)));
    // Before BOOT every write is refused.
    ExpectOutcome([&] { rig.card->WriteChipAddress({0xC0, 0x05, 0xB6}, SimHex(kKey1)); }, -4, kLongRefusal, "");
    rig.card->Execute(MakeApduCommand(0x00, 0xF0, 0x00, 0x00));
    rig.card->WriteChipAddress({0xC0, 0x05, 0xB6}, SimHex(kKey1));
    // A key of another length, an address the chip does not have.
    ExpectOutcome([&] { rig.card->WriteChipAddress({0xC0, 0x05, 0xE6}, SimHex(kKey1 + "00")); }, -4, kLongRefusal,
                  "");
    ExpectOutcome([&] { rig.card->WriteChipAddress({0xC0, 0x05, 0xB7}, SimHex(kKey1)); }, -4, kLongRefusal, "");
    // The refused write did reach the chip: the bounds are enforced there and not by
    // WriteChipAddress.
    EXPECT_EQ(rig.Log().back(), Write("C005B7", kKey1));
    // The one accepted write is all that remains; the refused ones left no trace.
    EXPECT_EQ(rig.chip.Current().memory, (std::map<uint32_t, SimBytes>{{0xC005B6, SimHex(kKey1)}}));
}

}  // namespace
