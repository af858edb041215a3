// Both channels against the simulated card with its secure-messaging door, the
// card reached through its in-process command handler as a reader would.
#include <gtest/gtest.h>

#include <memory>

#include "SecureMessagingTestSupport.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

using namespace Zor::Middleware::Terminal;

namespace {

// A card with a tiny file: UPDATE BINARY (D6) writes at the offset P2, READ
// BINARY (B0) reads Le bytes from P2, and anything past the end is 6B00.
class ProtectedCard {
public:
    explicit ProtectedCard(Generation generation) : door(card), handler(card) {
        card.RegisterInstruction(0xD6, [this](SimCard&, const SimApdu& c) {
            if (c.p2 + c.data.size() > file.size()) return SimResponse::Status(0x6B00);
            std::copy(c.data.begin(), c.data.end(), file.begin() + c.p2);
            return SimResponse::Status(0x9000);
        });
        card.RegisterInstruction(0xB0, [this](SimCard&, const SimApdu& c) {
            const size_t count = c.le.value_or(0);
            if (c.p2 + count > file.size()) return SimResponse::Status(0x6B00);
            return SimResponse{SimBytes(file.begin() + c.p2, file.begin() + c.p2 + count), 0x9000};
        });
        door.Open(SimSecureMessaging::WithTestKeys(generation));
    }

    SimCard card;
    SimSecureMessagingDoor door;
    SimCardHandler handler;
    Bytes file = Bytes(300, 0x00);
};

template <typename Channel>
Channel HostChannel(Generation generation) {
    return Channel(SimSecureMessaging::TestEncKey(generation), SimSecureMessaging::TestMacKey(generation),
                   SimSecureMessaging::TestSsc(generation));
}

template <typename Channel>
ApduResponse Send(Channel& host, ProtectedCard& card, const ApduCommand& command) {
    return host.Unwrap(card.handler.Execute(host.Wrap(command)));
}

template <typename Channel>
void WriteAndReadBack(Generation generation) {
    ProtectedCard card(generation);
    Channel host = HostChannel<Channel>(generation);
    const Bytes content = Sequence(host.GetMaxDataLength(), 0x31);

    ApduCommand write = MakeCommand(0xD6, content, 0x00);
    write.P1 = 0;
    write.P2 = 0;
    const ApduResponse written = Send(host, card, write);
    EXPECT_EQ(written.StatusWord, 0x9000);
    EXPECT_TRUE(written.Data.empty());
    EXPECT_EQ(Bytes(card.file.begin(), card.file.begin() + static_cast<std::ptrdiff_t>(content.size())), content);

    ApduCommand read = MakeCommand(0xB0, {}, 100);
    read.P1 = 0;
    read.P2 = 0;
    const ApduResponse first = Send(host, card, read);
    EXPECT_EQ(first.StatusWord, 0x9000);
    EXPECT_EQ(first.Data, Bytes(content.begin(), content.begin() + 100));

    // An error status comes back protected too, with the card's own status word.
    read.P2 = 250;
    const ApduResponse past = Send(host, card, read);
    EXPECT_EQ(past.StatusWord, 0x6B00);
    EXPECT_TRUE(past.Data.empty());
    EXPECT_EQ(host.GetSsc(), card.door.Ssc());
}

}  // namespace

TEST(SecureChannelOnSimCard, FirstGenerationWritesAndReadsBack) { WriteAndReadBack<EidSecureChannel>(Generation::First); }

TEST(SecureChannelOnSimCard, SecondGenerationWritesAndReadsBack) {
    WriteAndReadBack<EidGen2SecureChannel>(Generation::Second);
}

TEST(SecureChannelOnSimCard, ACommandWithABadMacEndsTheSession) {
    for (Generation generation : {Generation::First, Generation::Second}) {
        ProtectedCard card(generation);
        ApduResponse answer;
        if (generation == Generation::First) {
            EidSecureChannel host = HostChannel<EidSecureChannel>(generation);
            ApduCommand wrapped = host.Wrap(MakeCommand(0xD6, Sequence(16)));
            wrapped.Data.back() ^= 0x01;  // last MAC byte
            answer = card.handler.Execute(wrapped);
            // The card answers in plain; the first generation refuses that.
            ExpectTerminalError([&] { host.Unwrap(answer); }, -8, "Response data is empty!");
        } else {
            EidGen2SecureChannel host = HostChannel<EidGen2SecureChannel>(generation);
            ApduCommand wrapped = host.Wrap(MakeCommand(0xD6, Sequence(16)));
            wrapped.Data[wrapped.Data.size() - 2] ^= 0x01;  // last MAC byte, before the trailing Le
            answer = card.handler.Execute(wrapped);
            // The second generation passes the card's plain error status on.
            EXPECT_EQ(host.Unwrap(answer).StatusWord, 0x6988);
        }
        EXPECT_EQ(answer.StatusWord, 0x6988);
        EXPECT_TRUE(answer.Data.empty());
        EXPECT_EQ(card.file, Bytes(300, 0x00));  // nothing was written
        EXPECT_FALSE(card.door.IsOpen());
        EXPECT_EQ(card.door.LastRefusal(), "wrong command MAC");
    }
}

TEST(SecureChannelOnSimCard, AResetEndsTheSession) {
    ProtectedCard card(Generation::Second);
    EXPECT_TRUE(card.door.IsOpen());
    card.card.Reset();
    EXPECT_FALSE(card.door.IsOpen());
    EXPECT_TRUE(card.door.Ssc().empty());
}
