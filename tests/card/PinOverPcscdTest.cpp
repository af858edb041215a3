// A PIN's whole life on the simulated card's applet behind a private pcscd and
// vpcd, under an open secure channel of either generation, inside one PC/SC
// transaction: verify, change, block, unblock with the PUK.
#include <gtest/gtest.h>
#include <winscard.h>

#include <memory>
#include <string>

#include "CardTestSupport.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/winscard/Card.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;

namespace {

const char* const kCard = R"(
    pin 02 value=1234 tries=3/3 length=4-8 reset=pin:05
    pin 05 value=12345678 tries=10/10 length=8-8
)";

class PinOverPcscd : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override {
        pcscd_ = std::make_unique<PcscdHarness>();
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_), SCARD_S_SUCCESS);
        inserted_ = pcscd_->InsertCard(sim_, 0);
        auto reader = std::make_shared<WinSCard::Card>(context_, PcscdHarness::ReaderName(0));
        card_ = std::make_shared<ChannelTestCard>(PcscdHarness::ReaderName(0), reader, GetParam());
        RegisterPinActions(*card_);
    }
    void TearDown() override {
        card_.reset();
        inserted_.reset();
        if (context_) SCardReleaseContext(context_);
    }

    SimCard sim_;
    SimChannelSide channelSide_{sim_, GetParam()};
    SimApplet applet_{sim_, SimCardDescription::Parse(kCard)};
    std::unique_ptr<PcscdHarness> pcscd_;
    std::unique_ptr<SimVpcdClient> inserted_;
    SCARDCONTEXT context_ = 0;
    std::shared_ptr<ChannelTestCard> card_;
};

TEST_P(PinOverPcscd, VerifyChangeBlockUnblock) {
    card_->BeginTransaction();
    card_->SetSecureChannel(SecureChannelType::Local);
    const auto pin = card_->Get<Pin>("02", ReadBehaviour::CacheAndCard);
    const auto puk = card_->Get<Pin>("05", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(pin->RemainingTries, 3);
    EXPECT_EQ(*pin->MaxLength, 8);

    pin->Verify("1234");
    pin->Change("1234", "24680");
    for (const char* detail : {"02", "01", "00"}) {
        SCOPED_TRACE(detail);
        try {
            pin->Verify("9999");
            ADD_FAILURE() << "a wrong PIN was taken";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -6);
            EXPECT_EQ(e.GetDetail(), detail);
            ExpectStatusWordCarried(e);
        }
    }
    EXPECT_EQ(pin->RemainingTries, 0);
    ExpectTerminalError([&] { pin->Verify("24680"); }, -5, "6983");
    puk->Verify("12345678");
    pin->ResetRetryCounter("13579");
    EXPECT_EQ(pin->RemainingTries, 3);
    pin->Verify("13579");
    card_->SetSecureChannel(SecureChannelType::None);
    card_->EndTransaction();

    EXPECT_EQ(applet_.Objects().PinValue(0x02), "13579");
    EXPECT_EQ(applet_.Objects().PinTriesLeft(0x02), 3);
    EXPECT_EQ(channelSide_.openings, 1);
    // Every PIN command went out under secure messaging.
    for (const SimBytes& command : sim_.CommandLog()) {
        if (command.size() > 1 && (command[1] == 0x20 || command[1] == 0x24 || command[1] == 0x2C)) {
            EXPECT_EQ(command[0] & 0x0C, 0x0C) << SimToHex(command);
        }
    }
}

// Through the real PC/SC stack the PIN bytes are wiped twice once sent: the
// command's own data and the reader's send buffer, in plain and under a
// channel (whose send buffer carries them enciphered).
TEST_P(PinOverPcscd, PinBytesAreWipedOnceSent) {
    card_->BeginTransaction();
    {
        WipeWatch watch;
        card_->VerifyPin("1234", 0x02);
        EXPECT_TRUE(watch.Wiped({0x31, 0x32, 0x33, 0x34}));
        EXPECT_TRUE(watch.Wiped({0x00, 0x20, 0x00, 0x02, 0x04, 0x31, 0x32, 0x33, 0x34, 0x00}));
    }
    card_->SetSecureChannel(SecureChannelType::Local);
    {
        WipeWatch watch;
        sim_.ClearLog();
        card_->VerifyPin("1234", 0x02);
        EXPECT_TRUE(watch.Wiped({0x31, 0x32, 0x33, 0x34}));
        // The card saw the protected command as it left the reader's buffer.
        ASSERT_FALSE(sim_.CommandLog().empty());
        EXPECT_TRUE(watch.Wiped(sim_.CommandLog().back()));
    }
    card_->SetSecureChannel(SecureChannelType::None);
    card_->EndTransaction();
}

INSTANTIATE_TEST_SUITE_P(Generations, PinOverPcscd, ::testing::Values(Generation::First, Generation::Second),
                         [](const ::testing::TestParamInfo<Generation>& info) {
                             return std::string(info.param == Generation::First ? "First" : "Second");
                         });

}  // namespace
