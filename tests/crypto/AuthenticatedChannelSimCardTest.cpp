// Both channels over the session that the simulated card agreed: after a
// device authentication run here step by step, and after the card's shortcut
// that opens a session with the secure-messaging test keys. The channel built
// from the card's record must read the serial-number file through the card's
// door, counter in step.
#include <gtest/gtest.h>

#include "SecureMessagingTestSupport.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "sim/TerminalSide.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimMutualAuthentication.h"

using namespace Zor::Middleware::Terminal;

namespace {

// One run of the test: which generation's keys and channel to use, the session key size in bytes,
// and how the session comes to exist.
struct ChannelCase {
    const char* name;
    Generation generation;
    size_t keySize;
    bool authenticate;  // else the card's test session
};

class AuthenticatedChannelTest : public ::testing::TestWithParam<ChannelCase> {};

// Channel is a template parameter because the two generations use different classes; each must
// offer the same constructor, Wrap, Unwrap and GetSsc.
template <typename Channel>
void ReadSerialNumber(SimCardHandler& handler, SimMutualAuthentication& auth, const Bytes& content) {
    // The host channel takes its keys and starting counter from the card's record, so a correct
    // answer shows that channel and card agree on the protection itself.
    const auto record = auth.Last();
    Channel host(record.sessionEncKey, record.sessionMacKey, record.ssc);
    ApduCommand select;
    select.INS = 0xA4;
    select.P1 = 0x09;
    select.P2 = 0x0C;
    select.Data = {0xD0, 0x03};
    EXPECT_EQ(host.Unwrap(handler.Execute(host.Wrap(select))).StatusWord, 0x9000);
    ApduCommand read;
    read.INS = 0xB0;
    // Le is one byte, so content must stay below 256 bytes: 256 would be cast to 0.
    read.Le = static_cast<uint8_t>(content.size());
    const ApduResponse answer = host.Unwrap(handler.Execute(host.Wrap(read)));
    EXPECT_EQ(answer.StatusWord, 0x9000);
    EXPECT_EQ(answer.Data, content);
    // Equal counters after two command and answer pairs show that neither side skipped or doubled
    // a step.
    EXPECT_EQ(host.GetSsc(), auth.Door().Ssc());
}

TEST_P(AuthenticatedChannelTest, ReadsTheSerialNumberUnderTheAgreedSession) {
    const ChannelCase& c = GetParam();
    SimCard card;
    const Bytes content = SimMutualAuthentication::TestSerialNumberFile();
    SimSerialNumberFile file(card, content);
    SimMutualAuthentication auth(card, SimMutualAuthentication::TestConfig(c.generation, c.keySize));
    SimCardHandler handler(card);
    if (c.authenticate) {
        // The same reference goes into TestKeys and MseSet, so the terminal signs on with the keys
        // it asks the card to select.
        const uint8_t reference = c.generation == Generation::First ? 0x0C : 0x01;
        // The terminal gets the last eight bytes of the serial-number file, so content must hold
        // at least eight.
        TerminalSide::Terminal t{c.generation, SimMutualAuthentication::TestKeys(c.generation, reference, c.keySize),
                                 Bytes(content.end() - 8, content.end())};
        // These steps use ASSERT because nothing after them makes sense without a session, and
        // Authenticate needs the challenge fetched just before it.
        ASSERT_EQ(TerminalSide::Sw(card.Transmit(t.MseSet(reference))), 0x9000);
        const Bytes rnd = TerminalSide::DataOf(card.Transmit(t.GetChallenge()));
        ASSERT_EQ(TerminalSide::Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x9000) << auth.Last().refusal;
    } else {
        auth.OpenTestSession(c.keySize);
    }
    // Both routes must leave a session key of the case's size, for example 32 bytes for
    // Gen2Aes256Opened.
    EXPECT_EQ(auth.Last().sessionEncKey.size(), c.keySize);
    if (c.generation == Generation::First) {
        ReadSerialNumber<EidSecureChannel>(handler, auth, content);
    } else {
        ReadSerialNumber<EidGen2SecureChannel>(handler, auth, content);
    }
    EXPECT_TRUE(auth.Door().IsOpen());
}

// Three key setups, each run with and without authentication. The names become part of the test
// names, so they must be unique and contain only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sessions, AuthenticatedChannelTest,
    ::testing::Values(ChannelCase{"Gen1Opened", Generation::First, 16, true},
                      ChannelCase{"Gen2Aes128Opened", Generation::Second, 16, true},
                      ChannelCase{"Gen2Aes256Opened", Generation::Second, 32, true},
                      ChannelCase{"Gen1TestSession", Generation::First, 16, false},
                      ChannelCase{"Gen2Aes128TestSession", Generation::Second, 16, false},
                      ChannelCase{"Gen2Aes256TestSession", Generation::Second, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
