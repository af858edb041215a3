// The reader-level card against the simulated card behind a real pcscd.

#include <gtest/gtest.h>
#include <winscard.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ApduCommands.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/Card.h"
#include "common/TestHelpers.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCard.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::TerminalException;
using Zor::Middleware::Terminal::WinSCard::Card;
using namespace std::chrono_literals;

namespace {

// Every command starts with CLA 00 and P1 P2 01 02, so the expected wire bytes can be written out
// by hand: INS B0 gives 00B00102. With raw set, data follows that header as it stands, with no Lc
// or Le added.
ApduCommand Command(uint8_t ins, std::vector<uint8_t> data, uint8_t le, bool raw = false) {
    return MakeCommand(0x00, ins, 0x01, 0x02, std::move(data), le, raw);
}

// Each test gets its own daemon, simulated card and PC/SC context. The card sits in reader 1,
// while reader 0 stays empty for the check of a missing card.
class PcscdCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        pcscd = std::make_unique<PcscdHarness>();
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
        // Answers with as many bytes as Le asks for, counting up, after the data it got.
        sim.RegisterInstruction(0xB0, [](SimCard&, const SimApdu& command) {
            SimResponse response{command.data, 0x9000};
            // A command without Le gets only its own data back. The cap counts the echoed bytes
            // too: two data bytes with Le 00 return 2 + 254 = 256, the most a short response can
            // carry.
            for (unsigned i = 0; i < command.le.value_or(0) && response.data.size() < 256; ++i) {
                response.data.push_back(static_cast<uint8_t>(i));
            }
            return response;
        });
        inserted = pcscd->InsertCard(sim, 1);
    }
    void TearDown() override {
        inserted.reset();
        // TearDown also runs after a failed assertion in SetUp, when the context may still be 0.
        if (context) SCardReleaseContext(context);
    }

    // A second PC/SC client resets the card under our connection.
    void ResetFromAnotherClient() {
        SCARDCONTEXT other = 0;
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
        // Shared mode is needed because the Card under test already holds a connection to this
        // reader.
        ASSERT_EQ(SCardConnect(other, PcscdHarness::ReaderName(1), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle,
                               &protocol),
                  SCARD_S_SUCCESS);
        // The disposition does the reset. Leaving the card as it is would disturb nobody.
        ASSERT_EQ(SCardDisconnect(handle, SCARD_RESET_CARD), SCARD_S_SUCCESS);
        SCardReleaseContext(other);
    }

    // Members are destroyed in reverse order, so the inserted card goes before the SimCard it was
    // made from, and the daemon goes last.
    std::unique_ptr<PcscdHarness> pcscd;
    SimCard sim;
    std::unique_ptr<SimVpcdClient> inserted;
    SCARDCONTEXT context = 0;
};

}  // namespace

TEST_F(PcscdCardTest, ConnectsWithT1AndReadsTheAtr) {
    Card card(context, PcscdHarness::ReaderName(1));
    EXPECT_EQ(card.GetAtr(), SimToHex(SimCard::DefaultAtr()));
    EXPECT_EQ(card.GetReaderName(), PcscdHarness::ReaderName(1));
    EXPECT_EQ(card.GetProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_TRUE(card.IsCardPresent());
    ExpectTerminalError([&] { Card none(context, PcscdHarness::ReaderName(0)); }, -13, "Card has been removed.");
}

TEST_F(PcscdCardTest, CommandsAndResponsesByteForByte) {
    // 255 bytes is the most a one-byte Lc can announce.
    const std::vector<uint8_t> full(255, 0xC3);
    struct Case {
        ApduCommand command;
        std::string wire;
        // Echoed data plus counted bytes: the full case returns 255 + 1 = 256, the raw one with Lc
        // only its 2 data bytes.
        size_t dataBack;
    } cases[] = {
        {Command(0xB0, {}, 0x00), "00B0010200", 256},
        {Command(0xB0, {}, 0x03), "00B0010203", 3},
        {Command(0xB0, {0xAA, 0xBB}, 0x00), "00B0010202AABB00", 256},
        {Command(0xB0, full, 0x00), "00B00102FF" + SimToHex(full) + "00", 256},
        {Command(0xB0, {}, 0x00, true), "00B00102", 0},
        {Command(0xB0, {0x02, 0xAA, 0xBB}, 0x00, true), "00B0010202AABB", 2},
    };
    Card card(context, PcscdHarness::ReaderName(1));
    for (const auto& c : cases) {
        const auto response = card.Execute(c.command);
        EXPECT_EQ(SimToHex(sim.CommandLog().back()), c.wire);
        EXPECT_EQ(response.StatusWord, 0x9000);
        ASSERT_EQ(response.Data.size(), c.dataBack) << c.wire;
    }
    sim.ScriptAnswer(SimHex("6A82"));
    const auto notFound = card.Execute(Command(0xA4, {0xD0, 0x03}, 0x00));
    EXPECT_EQ(notFound.StatusWord, 0x6A82) << "the reader level hands every status word back";
    EXPECT_TRUE(notFound.Data.empty());
}

TEST_F(PcscdCardTest, CardPulledWhileCommandsFlow) {
    Card card(context, PcscdHarness::ReaderName(1));
    sim.SetCommandObserver([&](const SimBytes&) {
        // Pulling the card from inside the observer, with 20 commands logged, makes it vanish in
        // the middle of an exchange and not between two.
        if (sim.CommandLog().size() == 20) inserted->Disconnect();
    });
    // The exchange in flight when the card goes, and those sent before pcscd's
    // presence poll has noticed, fail on their own (-1); then removal is seen.
    auto flow = std::async(std::launch::async, [&]() -> int {
        // This limit is shorter than the 15 s wait below, so a removal that goes unnoticed ends as
        // a wrong code, and only a blocked Execute ends as a timeout.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                card.Execute(Command(0xB0, {}, 0x10));
            } catch (const TerminalException& e) {
                if (e.GetCode() != -1) return e.GetCode();
            }
        }
        // 0 means the time ran out with nothing but successes and -1 errors, which fails the check
        // for -13.
        return 0;
    });
    ASSERT_EQ(flow.wait_for(15s), std::future_status::ready);
    EXPECT_EQ(flow.get(), -13);
    EXPECT_FALSE(card.IsCardPresent());
    ExpectTerminalError([&] { card.Execute(Command(0xB0, {}, 0x10)); }, -13, "Card has been removed.");
}

TEST_F(PcscdCardTest, ResetByAnotherClientIsReportedOnTheNextCommand) {
    Card card(context, PcscdHarness::ReaderName(1));
    ASSERT_EQ(card.Execute(Command(0xB0, {}, 0x01)).StatusWord, 0x9000);
    // Compared with a count taken here, since the card may already have been reset while being
    // connected.
    const size_t resets = sim.ResetCount();
    ResetFromAnotherClient();
    EXPECT_GT(sim.ResetCount(), resets) << "the card itself was reset";
    // The command fails instead of being quietly repeated, so the caller learns that the card lost
    // its state. The report comes once, and the next command works.
    ExpectTerminalError([&] { card.Execute(Command(0xB0, {}, 0x01)); }, -10, "Card connection has been reset.");
    EXPECT_EQ(card.Execute(Command(0xB0, {}, 0x01)).StatusWord, 0x9000) << "reconnected";
}

TEST_F(PcscdCardTest, ResetSeenByThePresencePollIsNotLost) {
    Card card(context, PcscdHarness::ReaderName(1));
    ResetFromAnotherClient();
    // This poll comes between the reset and the next operation, so it may be the first to meet the
    // reset. It must still answer true and leave the report for BeginTransaction.
    EXPECT_TRUE(card.IsCardPresent());
    ExpectTerminalError([&] { card.BeginTransaction(); }, -10, "Card connection has been reset.");
    // The first attempt threw and opened no transaction, so the single EndTransaction below
    // matches this call.
    card.BeginTransaction();
    EXPECT_EQ(card.Execute(Command(0xB0, {}, 0x01)).StatusWord, 0x9000);
    card.EndTransaction();
}

TEST_F(PcscdCardTest, OwnResetRestartsTheCard) {
    Card card(context, PcscdHarness::ReaderName(1));
    const size_t resets = sim.ResetCount();
    card.Reset();
    EXPECT_GT(sim.ResetCount(), resets);
    EXPECT_EQ(card.GetAtr(), SimToHex(SimCard::DefaultAtr()));
    // A reset through the Card itself is no surprise to its caller, so no -10 comes first.
    EXPECT_EQ(card.Execute(Command(0xB0, {}, 0x01)).StatusWord, 0x9000);
}

TEST_F(PcscdCardTest, AnswerWithoutStatusWordIsAnError) {
    Card card(context, PcscdHarness::ReaderName(1));
    // One byte is too short for the two-byte status word. The scripted answer serves one command
    // only, so the next reaches the B0 handler and shows that the connection outlived the error.
    sim.ScriptAnswer(SimHex("90"));
    ExpectTerminalError([&] { card.Execute(Command(0xB0, {}, 0x01)); }, -1, "Execute - Internal error.");
    EXPECT_EQ(card.Execute(Command(0xB0, {}, 0x01)).StatusWord, 0x9000);
}
