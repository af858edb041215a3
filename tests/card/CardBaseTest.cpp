// The card base's command path over the simulated card: GET RESPONSE, card
// resets, secure-channel failures, channel changes and transactions.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "CardTestSupport.h"
#include "common/TestHelpers.h"

using namespace CardTest;

namespace {

const std::vector<uint8_t> kFive = {0x01, 0x02, 0x03, 0x04, 0x05};

// Answers READ BINARY (B0) with the 300 bytes 00..2B, plain or protected.
void ServeLongRead(SimCard& sim) {
    // The answer ignores what the command asks for, so a single READ BINARY gets the whole run.
    // The values wrap after FF: byte 299 is 299 - 256 = 43, hex 2B.
    sim.RegisterInstruction(0xB0, [](SimCard&, const SimApdu&) { return SimResponse{Sequence(300), 0x9000}; });
}

struct Notice {
    std::string reader;
    SecureChannelType type;
    std::shared_ptr<ISecureChannel> channel;
};

// Collects every SecureChannelChanged notice while it lives.
struct NoticeLog {
    // The slot keeps the address of this object, so a log has to stay where it was built. Notices
    // sent before its construction are missed, which lets a test start counting at a chosen point.
    NoticeLog()
        : connection(SecureChannelChanged().connect(
              [this](std::string reader, SecureChannelType type, std::shared_ptr<ISecureChannel> channel) {
                  notices.push_back({reader, type, channel});
              })) {}
    std::vector<Notice> notices;
    // Has to stay below notices: members are destroyed in reverse order, so the slot is
    // disconnected before the vector it writes to is gone.
    boost::signals2::scoped_connection connection;
};

}  // namespace

// 61 10 announces 0x10 = 16 more bytes, and GET RESPONSE asks for exactly that count in its last
// byte. The 5 bytes already received come first, so 5 + 16 = 21 bytes are returned with the status
// of the last piece. Naming CardBase in the call bypasses virtual dispatch, so the base's own
// Execute runs.
TEST(CardBaseGetResponse, DataAnnouncedWith61xxIsFetchedAndJoined) {
    CardRig rig;
    rig.sim.ScriptAnswer(SimHex("0102030405 6110"), 0xB0);
    rig.sim.ScriptAnswer(SimHex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 9000"), 0xC0);

    const ApduResponse response = rig.card->CardBase::Execute(Command(0x00, 0xB0));

    EXPECT_EQ(response.StatusWord, 0x9000);
    EXPECT_EQ(SimToHex(response.Data), "0102030405A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"00B0000000", "00C0000010"}));
}

// With no data beside it, 6110 does not start the fetch: the status goes to the caller and no GET
// RESPONSE follows.
TEST(CardBaseGetResponse, Status61xxWithoutDataIsReturnedUnchanged) {
    CardRig rig;
    rig.sim.ScriptAnswer(SimHex("6110"), 0xB0);
    const ApduResponse response = rig.card->CardBase::Execute(Command(0x00, 0xB0));
    EXPECT_EQ(response.StatusWord, 0x6110);
    EXPECT_TRUE(response.Data.empty());
    EXPECT_EQ(rig.Log().size(), 1u);
}

// The first answer brings 1 byte, and each GET RESPONSE brings 255 more while announcing another
// piece. Without a limit on the joined size the loop would not end.
TEST(CardBaseGetResponse, EndlessAnnouncementsStopAt64KiB) {
    CardRig rig;
    rig.sim.RegisterInstruction(0xC0, [](SimCard&, const SimApdu&) { return SimResponse{Sequence(255), 0x61FF}; });
    rig.sim.ScriptAnswer(SimHex("01 61FF"), 0xB0);
    ExpectTerminalError([&] { rig.card->CardBase::Execute(Command(0x00, 0xB0)); }, -5, "Response data too long.");
    // 65536 / 255 is 257 in integer division, and 1 + 257 * 255 = 65536 bytes fill the limit
    // exactly. One more piece goes over it, which allows 1 READ BINARY and 258 GET RESPONSE
    // commands.
    EXPECT_LE(rig.Log().size(), 1u + 65536 / 255 + 1);
}

TEST(CardBaseGetResponse, UnderAChannelPiecesArePlainAndJoinedDataUnwrappedOnce) {
    for (Generation generation : {Generation::First, Generation::Second}) {
        SCOPED_TRACE(generation == Generation::First ? "first" : "second");
        CardRig rig(generation);
        ServeLongRead(rig.sim);
        rig.card->SetSecureChannel(SecureChannelType::Local);
        // 300 data bytes in pieces of 100 need the first answer and at least 2 fetched ones, hence
        // the lower bound on getResponses below.
        rig.channelSide.splitAt = 100;

        const ApduResponse response = rig.card->Execute(Command(0x00, 0xB0));

        EXPECT_EQ(response.StatusWord, 0x9000);
        EXPECT_EQ(response.Data, Sequence(300));
        EXPECT_GE(rig.channelSide.getResponses, 2);
        for (const std::string& command : rig.Log()) {
            if (command.substr(2, 2) == "C0") {
                // The log is hex text, so characters 2 and 3 are the instruction and the first two
                // the class byte. Class 00 shows that the fetch went out without secure messaging.
                EXPECT_EQ(command.substr(0, 8), "00C00000");
            }
        }
        // A failed unwrap drops the channel, so a type that is still Local shows that no piece was
        // unwrapped on its own.
        EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::Local);
    }
}

TEST(CardBaseReset, CommandIsRepeatedAfterResetsUpToThreeAttempts) {
    // (resets before the command gets through, channel open, expected result code or 0)
    const std::tuple<int, bool, int> cases[] = {
        {1, false, 0}, {2, false, 0}, {3, false, -10}, {1, true, 0}, {2, true, 0}, {3, true, -10},
    };
    // The reset code -10 leads to a retry until the third attempt has failed; that failure then
    // reaches the caller. Two resets therefore still give data, while three give -10.
    for (const auto& [resets, channel, expected] : cases) {
        SCOPED_TRACE("resets " + std::to_string(resets) + (channel ? " with channel" : " plain"));
        CardRig rig;
        ServeLongRead(rig.sim);
        if (channel) rig.card->SetSecureChannel(SecureChannelType::Local);
        // Taken after the first opening, so the difference further down counts reopenings alone.
        const int openingsBefore = rig.channelSide.openings;
        // Only READ BINARY fails: the openings (INS 86) must get through.
        rig.handler->failOnIns = 0xB0;
        // Each queued entry fails one READ BINARY, so the number of entries is the number of
        // resets the command meets before it gets through.
        for (int i = 0; i < resets; ++i) rig.handler->executeFailures.push_back(-10);

        if (expected != 0) {
            ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xB0)); }, expected, "injected");
        } else {
            EXPECT_EQ(rig.card->Execute(Command(0x00, 0xB0)).Data, Sequence(300));
        }
        // The channel is opened again after each reset that is retried, never without a stored type.
        const int reopened = channel ? std::min(resets, 2) : 0;
        // With 3 resets the channel is reopened after the first and the second. The third ends the
        // command, so nothing is opened after it and min(3, 2) = 2.
        EXPECT_EQ(rig.channelSide.openings - openingsBefore, reopened);
        EXPECT_EQ(rig.card->creations, channel ? 1 + reopened : 0);
        EXPECT_EQ(rig.sim.ResetCount(), static_cast<size_t>(resets));
    }
}

TEST(CardBaseChannelFailure, UnwrapFailureDropsTheChannelAndTheNextCommandGoesPlain) {
    CardRig rig;
    ServeLongRead(rig.sim);
    rig.card->SetSecureChannel(SecureChannelType::Local);
    // Built after the opening, so the one notice expected below is the one about the drop.
    NoticeLog log;
    rig.sim.ScriptAnswer(SimHex("9000"), 0xB0);  // no secure-messaging objects at all

    try {
        rig.card->Execute(Command(0x00, 0xB0));
        ADD_FAILURE() << "accepted an unprotected answer";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.GetCode(), -8);
        // rfind with position 0 can match at the start alone, which makes this a test for the
        // prefix.
        EXPECT_EQ(e.GetMessage().rfind("Secure channel unwrap response failed. ", 0), 0u) << e.GetMessage();
        EXPECT_NE(e.GetMessage().find("Error code [-8]"), std::string::npos) << e.GetMessage();
    }
    EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::None);
    // Without a channel the limit goes back to the largest 32-bit value. A limit left over from
    // the closed channel would restrict plain commands.
    EXPECT_EQ(rig.card->GetMaxDataLength(), 0xFFFFFFFFu);
    ASSERT_EQ(log.notices.size(), 1u);
    EXPECT_EQ(log.notices[0].type, SecureChannelType::None);
    EXPECT_EQ(log.notices[0].channel, nullptr);

    rig.sim.ClearLog();
    // The scripted 9000 was used up by the failed command, so the registered handler answers
    // again, and the log shows the command in its plain form.
    EXPECT_EQ(rig.card->Execute(Command(0x00, 0xB0)).Data, Sequence(300));
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"00B0000000"}));
}

// Under a channel an exchange failure is reported as -8 and closes the channel, whatever the
// reader's own code was; here that code is -13. The second half repeats the failure on the same
// card once the channel is gone.
TEST(CardBaseChannelFailure, ExchangeFailureUnderAChannelIsMinus8AndClosesIt) {
    CardRig rig;
    rig.card->SetSecureChannel(SecureChannelType::Local);
    rig.handler->executeFailures.push_back(-13);
    ExpectTerminalError([&] { rig.card->CardBase::Execute(Command(0x00, 0xB0)); }, -8, "");
    EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::None);
    // Without a channel the same failure passes unchanged.
    rig.handler->executeFailures.push_back(-13);
    ExpectTerminalError([&] { rig.card->CardBase::Execute(Command(0x00, 0xB0)); }, -13, "injected");
}

TEST(CardBaseSecureChannel, OpeningClosingAndFailuresOfTheCardType) {
    struct Case {
        const char* name;
        SecureChannelType type;
        std::deque<int> failures;
        bool noChannel;
        int creations;
        SecureChannelType stored;
        bool channel;
        int code;  // 0: succeeds
        std::string message;
    };
    // Only its what() text is used: when both attempts to create the channel fail with -7, the -8
    // that follows has to carry the text of that inner failure.
    const TerminalException notSupported(-7, "Secure channel type not supported.", "");
    const Case cases[] = {
        {"close without channel", SecureChannelType::None, {}, false, 0, SecureChannelType::None, false, 0, ""},
        {"open", SecureChannelType::Local, {}, false, 1, SecureChannelType::Local, true, 0, ""},
        {"card type makes none", SecureChannelType::Local, {}, true, 1, SecureChannelType::Local, false, 0, ""},
        {"fails once", SecureChannelType::Remote, {-7}, false, 2, SecureChannelType::Remote, true, 0, ""},
        {"fails twice", SecureChannelType{3}, {-7, -7}, false, 2, SecureChannelType::None, false, -8,
         notSupported.what()},
        {"card removed", SecureChannelType::Local, {-13}, false, 1, SecureChannelType::None, false, -13,
         "Secure channel type not supported."},
    };
    // A creation that fails with -7 is tried once more, so one failure ends in success with 2
    // creations and two end in -8. A removed card (-13) is not tried again. When the card type
    // makes no channel, the requested type is stored all the same, but commands and the data limit
    // stay those of a plain card.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig;
        rig.card->createFailures = c.failures;
        rig.card->noChannel = c.noChannel;
        NoticeLog log;
        if (c.code == 0) {
            rig.card->SetSecureChannel(c.type);
        } else {
            ExpectTerminalError([&] { rig.card->SetSecureChannel(c.type); }, c.code, c.message);
        }
        EXPECT_EQ(rig.card->creations, c.creations);
        EXPECT_EQ(rig.card->GetSecureChannelType(), c.stored);
        // The limit follows the channel object and not the stored type: with type Local and no
        // channel it is still 0xFFFFFFFF.
        const uint32_t expectedMax = c.channel ? EidSecureChannel::MaxDataLength : 0xFFFFFFFFu;
        EXPECT_EQ(rig.card->GetMaxDataLength(), expectedMax);
        if (c.code == 0) {
            ASSERT_EQ(log.notices.size(), 1u);
            EXPECT_EQ(log.notices[0].reader, "Sim Reader 0");
            EXPECT_EQ(log.notices[0].type, c.stored);
            EXPECT_EQ(log.notices[0].channel != nullptr, c.channel);
        } else {
            // A failed opening on a card without a channel changes nothing that listeners could
            // see, so no notice is sent.
            EXPECT_TRUE(log.notices.empty());
        }
        // Without a channel commands go plain.
        if (!c.channel) {
            // Drops whatever the opening sent, so the log holds just the one command under test.
            rig.sim.ClearLog();
            rig.card->CardBase::Execute(Command(0x00, 0xB0));
            EXPECT_EQ(rig.Log(), (std::vector<std::string>{"00B0000000"}));
        }
    }
}

// SecureChannelChanged is shared by the cards, and notices are told apart by reader name. If a
// card acted on notices of another reader, closing the first card's channel would also end the
// second's.
TEST(CardBaseSecureChannel, ANoticeOfOneCardLeavesAnotherCardsChannelAlone) {
    CardRig first(Generation::First, "Sim Reader 0");
    CardRig second(Generation::Second, "Sim Reader 1");
    ServeLongRead(first.sim);
    ServeLongRead(second.sim);
    second.card->SetSecureChannel(SecureChannelType::Local);
    NoticeLog log;

    first.card->SetSecureChannel(SecureChannelType::Remote);
    first.card->SetSecureChannel(SecureChannelType::None);

    ASSERT_EQ(log.notices.size(), 2u);
    EXPECT_EQ(log.notices[0].reader, "Sim Reader 0");
    EXPECT_EQ(second.card->GetSecureChannelType(), SecureChannelType::Local);
    EXPECT_EQ(second.card->GetMaxDataLength(), EidGen2SecureChannel::MaxDataLength);
    // A real read is needed here: the stored type alone would not show that the second card and
    // its simulated side still agree on the channel.
    EXPECT_EQ(second.card->Execute(Command(0x00, 0xB0)).Data, Sequence(300));
    EXPECT_EQ(first.card->GetSecureChannelType(), SecureChannelType::None);
}

TEST(CardBaseTransaction, StartIsRetriedAfterResetsAndReopensTheStoredChannel) {
    // (resets reported by the start, channel open before, expected code or 0)
    const std::tuple<int, bool, int> cases[] = {
        {0, true, 0}, {1, false, 0}, {2, true, 0}, {3, true, -10}, {3, false, -10},
    };
    // Starts follow the same limit of three attempts as commands: 2 resets give 3 starts and
    // success, 3 resets give 3 starts and -10. With a channel, each retried reset adds one
    // creation to the first, so both 2 and 3 resets end at 1 + 2 = 3.
    for (const auto& [resets, channel, expected] : cases) {
        SCOPED_TRACE("resets " + std::to_string(resets) + (channel ? " with channel" : " plain"));
        CardRig rig;
        if (channel) rig.card->SetSecureChannel(SecureChannelType::Local);
        for (int i = 0; i < resets; ++i) rig.handler->beginFailures.push_back(-10);
        if (expected != 0) {
            ExpectTerminalError([&] { rig.card->BeginTransaction(); }, expected, "injected");
        } else {
            rig.card->BeginTransaction();
            // Depth 1 after several attempts shows that the failed starts did not count as open
            // transactions.
            EXPECT_EQ(rig.handler->Door().TransactionDepth(), 1);
        }
        EXPECT_EQ(rig.handler->begins, std::min(resets + 1, 3));
        EXPECT_EQ(rig.card->creations, channel ? 1 + std::min(resets, 2) : 0);
    }
}

// Codes other than the reset code are not retried, so -13 reaches the caller after a single start.
TEST(CardBaseTransaction, OtherStartFailuresAndEndAfterReset) {
    CardRig rig;
    rig.card->SetSecureChannel(SecureChannelType::Local);
    rig.handler->beginFailures.push_back(-13);
    ExpectTerminalError([&] { rig.card->BeginTransaction(); }, -13, "injected");
    EXPECT_EQ(rig.handler->begins, 1);

    // A reset reported by the end is not passed on as an error, but the channel does not outlive
    // it: the stored type becomes None. Another code, such as the -1 below, is thrown.
    rig.handler->endFailures.push_back(-10);
    rig.card->EndTransaction();
    EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::None);

    rig.handler->endFailures.push_back(-1);
    ExpectTerminalError([&] { rig.card->EndTransaction(); }, -1, "injected");
}
