// The middleware card's send path against the simulated card's applet, in
// plain and under both secure channels: long PUT DATA goes out chained and the
// card joins the parts, long answers come back in pieces and are joined before
// they are unwrapped, and PIN refusals arrive as the card's status words.
#include <gtest/gtest.h>

#include <string>

#include "CardTestSupport.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;
using Bytes = std::vector<uint8_t>;

namespace {

// The PIN test depends on these values: PIN 01 starts as 1234 with three tries, and PIN 05 is the
// one that must be verified before PIN 01 can be reset.
const char* const kCard = R"(
    objects create=always
    df CD00
    ef CD00CD02 size=600
    pin 01 value=1234 tries=3/3 reset=pin:05
    pin 05 value=12345678 length=8-8
)";

// The generation selects the keys and channel class even when no channel is opened; the channel
// flag decides whether the fixture opens one.
struct Route {
    const char* name;
    Generation generation;
    bool channel;
};

class CardOnSimApplet : public ::testing::TestWithParam<Route> {
protected:
    // Opening the channel sends a plain command of its own, so the log is cleared afterwards. The
    // applet is built on rig_.sim, which is why rig_ must be declared before applet_.
    CardOnSimApplet() : rig_(GetParam().generation), applet_(rig_.sim, SimCardDescription::Parse(kCard)) {
        if (GetParam().channel) rig_.card->SetSecureChannel(SecureChannelType::Local);
        rig_.sim.ClearLog();
    }

    // Goes through Card::Execute, so chaining, wrapping and the status check all apply, and a
    // refusal throws instead of returning.
    ApduResponse Send(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data) {
        ApduCommand command = Command(cla, ins, data);
        command.P1 = p1;
        command.P2 = p2;
        return rig_.card->Execute(command);
    }
    static Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

    CardRig rig_;
    SimApplet applet_;
};

TEST_P(CardOnSimApplet, ChainedPutDataReachesTheCardAsOneTemplate) {
    Send(0x00, 0xDB, 0x3F, 0xFF, SimHex("7014BF900210A00E9E0101A1058C0311223380020100"));
    // The lengths nest around five elements of 3 + 128 bytes: 655 is 028F, plus 5 gives 0294
    // (660), plus 6 gives 029A (666). With the outer header the data is 670 bytes long.
    Bytes data = SimHex("7082029A BF9002 820294 7F48 82028F");
    for (uint8_t tag = 0x92; tag <= 0x96; ++tag) {
        data.insert(data.end(), {tag, 0x81, 0x80});
        data.insert(data.end(), 128, tag);
    }
    rig_.sim.ClearLog();
    EXPECT_EQ(Send(0x00, 0xDB, 0x3F, 0xFF, data).StatusWord, 0x9000);

    const size_t chunk = rig_.card->GetMaxDataLength() & 0xFF;  // 255 plain, the channel's limit under one
    const auto log = rig_.Log();
    // Rounds up: 670 bytes take three pieces at 255 or 231 bytes, but four at 223, the last
    // holding a single byte.
    ASSERT_EQ(log.size(), (data.size() + chunk - 1) / chunk);
    for (size_t i = 0; i < log.size(); ++i) {
        const uint8_t cla = static_cast<uint8_t>((i + 1 < log.size() ? 0x10 : 0x00) | (GetParam().channel ? 0x0C : 0));
        EXPECT_EQ(log[i].substr(0, 2), SimToHex({cla})) << i;
    }
    for (uint8_t tag = 0x92; tag <= 0x96; ++tag) {
        EXPECT_EQ(applet_.Objects().Element(SimHex("BF9002"), {0x7F, 0x48}, {tag}), Bytes(128, tag));
    }
}

// The update is 280 bytes: 265 bytes of values (0109) under headers of 5, 6 and 4 bytes. The
// answer returns it unchanged, so it cannot fit in one piece of 256.
TEST_P(CardOnSimApplet, LongAnswersAreFetchedWithGetResponse) {
    Bytes modulus(256);
    for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<uint8_t>(i);
    Bytes values = SimHex("818201 00");
    values.insert(values.end(), modulus.begin(), modulus.end());
    for (uint8_t b : SimHex("8203010001")) values.push_back(b);
    Send(0x00, 0xDB, 0x3F, 0xFF, SimHex("700FBFA0010BA00980020100A1038C0100"));
    Bytes update = SimHex("70820114 BFA00182010E 7F49820109");
    update.insert(update.end(), values.begin(), values.end());
    Send(0x00, 0xDB, 0x3F, 0xFF, update);

    rig_.sim.ClearLog();
    const ApduResponse answer = Send(0x00, 0xCB, 0x3F, 0xFF, SimHex("4D097007BFA001037F4980"));
    EXPECT_EQ(answer.StatusWord, 0x9000);
    EXPECT_EQ(answer.Data, update);
    bool fetched = false;
    // The fetch goes out with class 00 on every route, even under a channel, since the protected
    // answer is unwrapped only after its pieces are joined.
    for (const auto& command : rig_.Log()) fetched |= command.substr(0, 8) == "00C00000";
    EXPECT_TRUE(fetched) << "the card hands out more than 256 bytes only in pieces";
}

// Execute reports a wrong PIN as -5 with the raw status word; turning 63Cx into -6 is the work of
// Pin::Verify.
TEST_P(CardOnSimApplet, PinRefusalsArriveAsTheCardsStatusWords) {
    ExpectTerminalError([&] { Send(0x00, 0x20, 0x00, 0x01, Text("1111")); }, -5, "63C2");
    EXPECT_EQ(Send(0x00, 0x20, 0x00, 0x01, Text("1234")).StatusWord, 0x9000);
    // The data is the old PIN followed by the new one, so 1234 becomes 5678. The next four
    // attempts with 1234 therefore fail, counting down from the restored three tries to 6983.
    EXPECT_EQ(Send(0x00, 0x24, 0x00, 0x01, Text("12345678")).StatusWord, 0x9000);
    for (const char* sw : {"63C2", "63C1", "63C0", "6983"}) {
        ExpectTerminalError([&] { Send(0x00, 0x20, 0x00, 0x01, Text("1234")); }, -5, sw);
    }
    // The reset is refused with 6982 until PIN 05 has been verified; the same command then
    // succeeds and restores three tries.
    ExpectTerminalError([&] { Send(0x00, 0x2C, 0x02, 0x01, Text("4321")); }, -5, "6982");
    Send(0x00, 0x20, 0x00, 0x05, Text("12345678"));
    EXPECT_EQ(Send(0x00, 0x2C, 0x02, 0x01, Text("4321")).StatusWord, 0x9000);
    EXPECT_EQ(applet_.Objects().PinTriesLeft(0x01), 3);
    EXPECT_EQ(applet_.Objects().PinValue(0x01), "4321");
    EXPECT_EQ(rig_.card->GetSecureChannelType(),
              GetParam().channel ? SecureChannelType::Local : SecureChannelType::None);
}

INSTANTIATE_TEST_SUITE_P(Routes, CardOnSimApplet,
                         ::testing::Values(Route{"Plain", Generation::First, false},
                                           Route{"FirstGenerationChannel", Generation::First, true},
                                           Route{"SecondGenerationChannel", Generation::Second, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
