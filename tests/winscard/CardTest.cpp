/*
 * Drives the PC/SC card connection against a scripted fake and checks both the bytes it sends and
 * what it makes of each answer. A test queues results, acts on the card and then reads the
 * recorded calls. Card and test share the fake, so unused results and old records carry over into
 * later steps unless they are cleared or the fake is replaced. Two outcomes run through the tests:
 * a removal drops the handle, and the card then makes no PC/SC call until Reset connects again,
 * while a reset keeps the connection and is reported to the caller once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ApduCommands.h"
#include "FakePcsc.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/Card.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::TerminalException;
using Zor::Middleware::Terminal::WinSCard::Card;

namespace {

// Gives upper-case digits without separators, so pieces can be joined into an expected wire
// string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    return Zor::Middleware::Terminal::BytesToString(bytes, Zor::Middleware::Terminal::Encoding::Hex);
}

// With raw set, the data goes out right behind the four header bytes as it stands, without a
// length byte and without Le.
ApduCommand Command(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, std::vector<uint8_t> data, uint8_t le,
                    bool raw) {
    return MakeCommand(cla, ins, p1, p2, std::move(data), le, raw);
}

class CardTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();

    // The constructor connects and reads the status, so those calls are cleared and later counts
    // cover the test's own actions. Results must be queued after this call, or the constructor
    // would consume them. The other records, such as transmitted and sleeps, are not cleared here.
    std::unique_ptr<Card> Connected() {
        auto card = std::make_unique<Card>(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
        pcsc->calls.clear();
        return card;
    }
    // Drops the handle the way a removal does.
    static void Remove(Card& card) {
        // CheckError drops the handle and throws for this result. The tests that call this need
        // only the drop, so the exception ends here.
        try {
            card.CheckError(SCARD_W_REMOVED_CARD);
        } catch (const TerminalException&) {
        }
    }
};

}  // namespace

TEST_F(CardTest, WireEncoding) {
    // 255 is the most that one length byte can express; the raw case with 300 bytes shows that
    // this bound does not apply there.
    const std::vector<uint8_t> full(255, 0x5A);
    const std::vector<uint8_t> long300(300, 0x11);
    // A normal command is header, length, data, Le: 00A4020C, then 02, D003 and 00. Without data
    // the length byte is left out and Le follows the header directly.
    struct Case {
        const char* name;
        ApduCommand command;
        std::string wire;
    } cases[] = {
        {"no data, Le 00", Command(0x00, 0xB0, 0x00, 0x00, {}, 0x00, false), "00B0000000"},
        {"no data, Le 10", Command(0x80, 0x81, 0x00, 0x00, {}, 0x10, false), "8081000010"},
        {"data and Le", Command(0x00, 0xA4, 0x02, 0x0C, {0xD0, 0x03}, 0x00, false), "00A4020C02D00300"},
        {"255 data bytes", Command(0x00, 0xD6, 0x00, 0x00, full, 0x00, false), "00D60000FF" + Hex(full) + "00"},
        {"raw with data", Command(0x0C, 0xB0, 0x00, 0x00, {0x97, 0x01, 0x00}, 0x00, true), "0CB00000970100"},
        {"raw without data", Command(0x00, 0xC0, 0x00, 0x00, {}, 0x10, true), "00C00000"},
        {"raw, no short length limit", Command(0x0C, 0xD6, 0x00, 0x00, long300, 0x00, true),
         "0CD60000" + Hex(long300)},
    };
    auto card = Connected();
    for (const auto& c : cases) {
        // The record grows with each exchange, so it is emptied to make index 0 this row's
        // command.
        pcsc->transmitted.clear();
        // Nothing is queued, so the fake answers with its default 90 00.
        EXPECT_EQ(card->Execute(c.command).StatusWord, 0x9000) << c.name;
        ASSERT_EQ(pcsc->transmitted.size(), 1u) << c.name;
        EXPECT_EQ(Hex(pcsc->transmitted[0].bytes), c.wire) << c.name;
        EXPECT_EQ(pcsc->transmitted[0].pci, SCARD_PCI_T1) << c.name;
        // Room for the largest short answer: 256 data bytes and the two bytes of the status word.
        EXPECT_EQ(pcsc->receiveBufferSize, 258u) << c.name;
    }
}

// The send buffer of a command that carries a PIN is wiped once the command
// went out, also when the card refuses it or the transmission fails; the
// bytes of other commands are left alone.
TEST_F(CardTest, SendBufferOfASecretCommandIsWiped) {
    auto card = Connected();
    // The complete command as sent: header, length 04, four PIN digits in ASCII and Le. The wipe
    // is looked for over this whole buffer, not just over the digits.
    const std::vector<uint8_t> wire = {0x00, 0x20, 0x00, 0x02, 0x04, 0x31, 0x32, 0x33, 0x34, 0x00};
    struct Case {
        const char* name;
        bool secret;
        LONG transmitResult;
        std::vector<uint8_t> answer;
    } cases[] = {
        {"accepted", true, SCARD_S_SUCCESS, {0x90, 0x00}},
        {"refused", true, SCARD_S_SUCCESS, {0x63, 0xC2}},
        {"transmission failed", true, SCARD_E_NOT_TRANSACTED, {0x90, 0x00}},
        {"no secret", false, SCARD_S_SUCCESS, {0x90, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApduCommand verify = Command(0x00, 0x20, 0x00, 0x02, {0x31, 0x32, 0x33, 0x34}, 0x00, false);
        verify.CarriesSecret = c.secret;
        pcsc->transmitted.clear();
        // One result and one answer are queued per row. The fake takes both even when the
        // transmission fails, so nothing is left for the next row.
        pcsc->transmitResults.push_back(c.transmitResult);
        pcsc->responses.push_back(c.answer);
        // Created before the command runs, so that the wipe falls within its lifetime.
        WipeWatch watch;
        // A refusal such as 63C2 comes back as a normal status word. The failed transmission
        // throws, and the wipe must have happened on that path too.
        try {
            card->Execute(verify);
        } catch (const TerminalException&) {
        }
        ASSERT_EQ(pcsc->transmitted.size(), 1u);
        // The fake copied the bytes during the call, so this record survives the wipe and proves
        // that the real PIN was sent.
        EXPECT_EQ(pcsc->transmitted[0].bytes, wire);
        EXPECT_EQ(watch.Wiped(wire), c.secret);
    }
}

TEST_F(CardTest, DataLongerThanOneLengthByteIsRefusedBeforeSending) {
    auto card = Connected();
    // 256 does not fit into the length byte. The command is refused as a whole instead of going
    // out with a truncated length.
    ExpectTerminalError([&] { card->Execute(Command(0, 0xD6, 0, 0, std::vector<uint8_t>(256, 1), 0, false)); }, -4,
                        "Command data too long.");
    EXPECT_EQ(pcsc->Count("Transmit"), 0u);
}

TEST_F(CardTest, ResponseSplitting) {
    // 256 data bytes plus the status word make 258, which fills the receive buffer exactly.
    std::vector<uint8_t> largest(256, 0xA5);
    largest.push_back(0x90);
    largest.push_back(0x00);
    // The last two bytes are the status word and the rest is data: 01 02 61 10 splits into data 01
    // 02 and 0x6110. Such a 61xx answer is handed to the caller; this level does not fetch more
    // data.
    struct Case {
        std::vector<uint8_t> received;
        uint16_t statusWord;
        std::vector<uint8_t> data;
    } cases[] = {
        {{0x6A, 0x82}, 0x6A82, {}},
        {{0x01, 0x02, 0x61, 0x10}, 0x6110, {0x01, 0x02}},
        {largest, 0x9000, std::vector<uint8_t>(256, 0xA5)},
    };
    auto card = Connected();
    for (const auto& c : cases) {
        pcsc->responses.push_back(c.received);
        const auto response = card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false));
        EXPECT_EQ(response.StatusWord, c.statusWord);
        EXPECT_EQ(response.Data, c.data);
    }
}

TEST_F(CardTest, ResponseWithoutStatusWordIsAnInternalError) {
    auto card = Connected();
    // Both an empty answer and a single byte are too short to hold a status word.
    for (const std::vector<uint8_t>& received : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x90}}) {
        pcsc->responses.push_back(received);
        ExpectTerminalError([&] { card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)); }, -1,
                            "Execute - Internal error.");
    }
    // A malformed answer is no sign of a removed card, so the next command goes out over the same
    // connection.
    EXPECT_EQ(card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)).StatusWord, 0x9000) << "the handle stays";
}

TEST_F(CardTest, CheckErrorMapping) {
    // Results fall into three groups: those that mean the card is gone drop the handle, a reset
    // leads to a reconnect and its own code, and the others are passed on by number with the
    // connection left as it was.
    struct Case {
        LONG result;
        int code;
        std::string message;
        bool handleDropped;
        bool reconnects;
    } cases[] = {
        {6, -13, "Card has been removed.", true, false},
        {1112, -13, "Card has been removed.", true, false},
        {SCARD_W_UNRESPONSIVE_CARD, -13, "Card has been removed.", true, false},
        {SCARD_W_REMOVED_CARD, -13, "Card has been removed.", true, false},
        {SCARD_E_NO_SMARTCARD, -13, "Card has been removed.", true, false},
        {SCARD_E_READER_UNAVAILABLE, -13, "Card has been removed.", true, false},
        {SCARD_E_COMM_DATA_LOST, -13, "Card has been removed.", true, false},
        {SCARD_W_RESET_CARD, -10, "Card connection has been reset.", false, true},
        {SCARD_E_UNKNOWN_READER, -1, "Unable to perform action on card. Error 2148532233.", false, false},
        {SCARD_E_NOT_TRANSACTED, -1, "Unable to perform action on card. Error 2148532246.", false, false},
    };
    for (const auto& c : cases) {
        // Each row needs its own connection, because the rows that mean removal leave the card
        // without a handle.
        auto card = Connected();
        // The result enters through Transmit, so the mapping is tested on the path a command
        // takes.
        pcsc->transmitResults.push_back(c.result);
        ExpectTerminalError([&] { card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)); }, c.code, c.message);
        EXPECT_EQ(pcsc->Count("Reconnect"), c.reconnects ? 1u : 0u) << c.result;
        if (c.reconnects) {
            // The card was already reset by someone else; reconnecting with SCARD_LEAVE_CARD
            // avoids resetting it again.
            EXPECT_EQ(pcsc->reconnectInitializations.back(), static_cast<DWORD>(SCARD_LEAVE_CARD));
        }
        // Cleared so that the Transmit count below covers the second command alone.
        pcsc->calls.clear();
        if (c.handleDropped) {
            ExpectTerminalError([&] { card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)); }, -13,
                                "Card has been removed.");
            EXPECT_EQ(pcsc->Count("Transmit"), 0u) << "no exchange on a dropped handle";
            EXPECT_FALSE(card->IsCardPresent());
        } else {
            // This includes the reset row: the first command already reported the reset, so the
            // second one works on the renewed connection.
            EXPECT_EQ(card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)).StatusWord, 0x9000) << c.result;
        }
    }
    auto card = Connected();
    EXPECT_NO_THROW(card->CheckError(SCARD_S_SUCCESS));
}

// Of the failures listed, just SCARD_E_READER_UNAVAILABLE is tried again, for at most three
// attempts. The third failure in a row is then treated as a removal, while a sharing violation or
// a reset is reported at once.
TEST_F(CardTest, TransactionRetries) {
    struct Case {
        std::deque<LONG> results;
        size_t attempts;
        int code;  // 0: success
    } cases[] = {
        {{}, 1, 0},
        {{SCARD_E_READER_UNAVAILABLE}, 2, 0},
        {{SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE}, 3, 0},
        {{SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE}, 3, -13},
        {{SCARD_E_SHARING_VIOLATION}, 1, -1},
        {{SCARD_W_RESET_CARD}, 1, -10},
    };
    for (const auto& c : cases) {
        auto card = Connected();
        pcsc->beginResults = c.results;
        // The helper does not clear the sleeps, and the check below compares the complete list.
        pcsc->sleeps.clear();
        // Stays 0 when nothing is thrown, which is how the table marks success.
        int code = 0;
        try {
            card->BeginTransaction();
        } catch (const TerminalException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(pcsc->Count("BeginTransaction"), c.attempts);
        // There is a pause of 100 ms between attempts and none after the last: one attempt sleeps
        // zero times, three attempts sleep twice.
        EXPECT_EQ(pcsc->sleeps, std::vector<std::chrono::milliseconds>(std::min<size_t>(c.attempts - 1, 2),
                                                                      std::chrono::milliseconds(100)));
    }
    auto card = Connected();
    Remove(*card);
    pcsc->calls.clear();
    ExpectTerminalError([&] { card->BeginTransaction(); }, -13, "Card has been removed.");
    // Unlike the begin, ending on a dropped handle is silent, so cleanup code can call it after a
    // removal without handling an error.
    card->EndTransaction();
    EXPECT_TRUE(pcsc->calls.empty()) << "a dropped handle makes no PC/SC call";
}

TEST_F(CardTest, PresenceCheck) {
    // Presence and the handle are separate outcomes. When no readers are available the card counts
    // as absent but the handle is kept, and a timeout changes neither. An unavailable reader is
    // asked up to three times before the handle is given up.
    struct Case {
        std::deque<LONG> results;
        bool present;
        bool handleKept;
        size_t attempts;
    } cases[] = {
        {{}, true, true, 1},
        {{SCARD_W_REMOVED_CARD}, false, false, 1},
        {{6}, false, false, 1},
        {{SCARD_E_INVALID_HANDLE}, false, false, 1},
        {{SCARD_E_NO_SERVICE}, false, false, 1},
        {{SCARD_E_NO_SMARTCARD}, false, false, 1},
        {{SCARD_E_NO_READERS_AVAILABLE}, false, true, 1},
        {{SCARD_E_READER_UNAVAILABLE}, true, true, 2},
        {{SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE, SCARD_E_READER_UNAVAILABLE}, false, false, 3},
        {{SCARD_E_TIMEOUT}, true, true, 1},  // transient: the card is assumed to stay
    };
    for (const auto& c : cases) {
        auto card = Connected();
        // Queued after connecting, because the constructor asks for the status as well.
        pcsc->statusResults = c.results;
        EXPECT_EQ(card->IsCardPresent(), c.present) << c.results.front();
        EXPECT_EQ(pcsc->Count("Status"), c.attempts);
        pcsc->calls.clear();
        // A command that succeeds shows that the handle was kept. A dropped one shows in a second
        // check that answers false without asking PC/SC.
        if (c.handleKept) {
            EXPECT_EQ(card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)).StatusWord, 0x9000);
        } else {
            EXPECT_FALSE(card->IsCardPresent());
            EXPECT_TRUE(pcsc->calls.empty());
        }
    }
    auto card = Connected();
    // Here the status call itself succeeds, and the reported state alone makes the card absent.
    pcsc->state = SCARD_ABSENT;
    EXPECT_FALSE(card->IsCardPresent());
}

TEST_F(CardTest, ResetSeenByThePresenceCheckReachesTheNextOperationOnce) {
    // A command and a transaction must both deliver the pending report, so the sequence runs once
    // with each.
    for (bool viaTransaction : {false, true}) {
        auto card = Connected();
        pcsc->statusResults = {SCARD_W_RESET_CARD};
        // The check reconnects at once and answers true. The reset is remembered, because the
        // caller would otherwise not learn that the card lost its state, such as a verified PIN.
        EXPECT_TRUE(card->IsCardPresent());
        EXPECT_EQ(pcsc->Count("Reconnect"), 1u);
        if (viaTransaction) {
            ExpectTerminalError([&] { card->BeginTransaction(); }, -10, "Card connection has been reset.");
            EXPECT_EQ(pcsc->Count("BeginTransaction"), 0u);
        } else {
            ExpectTerminalError([&] { card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)); }, -10,
                                "Card connection has been reset.");
            EXPECT_EQ(pcsc->Count("Transmit"), 0u);
        }
        // The report was used up by the failure above, so from here on both kinds of operation
        // work.
        EXPECT_EQ(card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)).StatusWord, 0x9000);
        EXPECT_NO_THROW(card->BeginTransaction());
    }
    auto card = Connected();
    pcsc->statusResults = {SCARD_W_RESET_CARD};
    card->IsCardPresent();
    // A caller that resets the card itself already knows that its state is gone, so the remembered
    // report is discarded.
    card->Reset();
    EXPECT_NO_THROW(card->Execute(Command(0, 0xB0, 0, 0, {}, 0, false))) << "our own reset clears the report";
}

TEST_F(CardTest, ConnectReadsAtrNameAndProtocol) {
    pcsc->atrs = {{0x3b, 0x0a, 0xfe, 0x01}};
    Card card(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    EXPECT_EQ(card.GetAtr(), "3B0AFE01");
    EXPECT_EQ(card.GetReaderName(), "Virtual PCD 00 00");
    EXPECT_EQ(card.GetProtocol(), static_cast<DWORD>(SCARD_PROTOCOL_T1));
    EXPECT_EQ(card.GetMaxDataLength(), 0xFFFFFFFFu);
    // One entry in each list also proves that a single status call supplies name and ATR together.
    EXPECT_EQ(pcsc->statusNameBuffers, std::vector<DWORD>{200});
    EXPECT_EQ(pcsc->statusAtrBuffers, std::vector<DWORD>{MAX_ATR_SIZE});
    EXPECT_EQ(pcsc->statusAtrBuffers[0], 33u);

    // An ATR of 33 bytes fills the buffer to the end and must come back without being cut.
    const std::vector<uint8_t> longest(33, 0x3B);
    pcsc->atrs = {longest};
    Card longestAtr(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    EXPECT_EQ(longestAtr.GetAtr(), Hex(longest));
}

TEST_F(CardTest, ConnectHandlesResetAndMissingAtr) {
    // The first status call inside the constructor takes this result; the status is then read
    // again after the reconnect.
    pcsc->statusResults = {SCARD_W_RESET_CARD};
    Card afterReset(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    EXPECT_EQ(pcsc->calls, (std::vector<std::string>{"Connect Virtual PCD 00 00", "Status", "Reconnect", "Status"}));
    EXPECT_EQ(pcsc->reconnectInitializations, std::vector<DWORD>{SCARD_LEAVE_CARD});

    pcsc->calls.clear();
    pcsc->reconnectInitializations.clear();
    // The first status gives no ATR, so the card is reset through a reconnect, and the second
    // status delivers 3B02.
    pcsc->atrs = {{}, {0x3B, 0x02}};
    Card secondTry(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    EXPECT_EQ(secondTry.GetAtr(), "3B02");
    EXPECT_EQ(pcsc->reconnectInitializations, std::vector<DWORD>{SCARD_RESET_CARD});

    pcsc->reconnectInitializations.clear();
    // The fake repeats its last entry, so the ATR stays missing after the reset as well. The
    // connection is then accepted with an empty ATR instead of resetting in a loop.
    pcsc->atrs = {{}};
    Card none(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    EXPECT_EQ(none.GetAtr(), "");
    EXPECT_EQ(pcsc->reconnectInitializations.size(), 1u) << "the card is reset once only";
}

TEST_F(CardTest, FailedConnectLeavesNoConnectionBehind) {
    // The connect itself fails, so there is no handle that could be released.
    pcsc->connectResults = {SCARD_E_NO_SMARTCARD};
    ExpectTerminalError([&] { Card card(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc); }, -13, "Card has been removed.");
    EXPECT_EQ(pcsc->Count("Disconnect"), 0u);

    // Here the connect succeeds and the status fails. A destructor does not run for an object
    // whose constructor threw, so the constructor has to release the handle before the error
    // leaves it.
    pcsc->statusResults = {SCARD_E_INSUFFICIENT_BUFFER};
    ExpectTerminalError([&] { Card card(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc); }, -1,
                        "Unable to perform action on card. Error 2148532232.");
    EXPECT_EQ(pcsc->Count("Disconnect"), 1u) << "the handle made by the failed connect is released";
}

TEST_F(CardTest, AdoptedConnectionAndLifetime) {
    {
        // With a handle that already exists, the reader name is taken from the status call instead
        // of the caller.
        Card adopted(SCARDCONTEXT(1), SCARDHANDLE(0x99), pcsc);
        EXPECT_EQ(adopted.GetReaderName(), "Virtual PCD 00 00");
        EXPECT_EQ(pcsc->Count("Connect Virtual PCD 00 00"), 0u);
    }
    EXPECT_EQ(pcsc->Count("Disconnect"), 0u) << "an adopted connection stays its owner's";
    {
        Card owned(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
    }
    // Exactly one entry: the owned card disconnects in its destructor and leaves the card powered
    // as it is, while the adopted one added nothing.
    EXPECT_EQ(pcsc->disconnectDispositions, std::vector<DWORD>{SCARD_LEAVE_CARD});
}

TEST_F(CardTest, ResetDisconnectsWithResetAndConnectsAgain) {
    auto card = Connected();
    card->Reset();
    // The old connection is closed first, and the status is then read again because the reset may
    // have changed what the card reports.
    EXPECT_EQ(pcsc->calls, (std::vector<std::string>{"Disconnect", "Connect Virtual PCD 00 00", "Status"}));
    EXPECT_EQ(pcsc->disconnectDispositions.back(), static_cast<DWORD>(SCARD_RESET_CARD));

    // With the handle gone there is nothing to disconnect, so Disconnect makes no call and Reset
    // goes straight to connecting.
    Remove(*card);
    pcsc->calls.clear();
    card->Disconnect();
    EXPECT_TRUE(pcsc->calls.empty());
    card->Reset();
    EXPECT_EQ(pcsc->calls, (std::vector<std::string>{"Connect Virtual PCD 00 00", "Status"}))
        << "a card that was pulled is connected anew";
    EXPECT_TRUE(card->IsCardPresent());
}

// While another client resets the card, PC/SC Lite's SCardStatus may succeed
// and report no protocol (0) for a connection its connect made T=1 a moment
// before: the connection keeps the protocol it was given.
TEST_F(CardTest, ConnectionKeepsTheProtocolItsConnectMadeActive) {
    // The status reports protocol 0 in these rows, in two of them on both status calls that follow
    // a reset or a missing ATR. What the connect or reconnect made active has to win.
    struct Case {
        const char* name;
        DWORD active;
        std::deque<LONG> statusResults;
        std::deque<DWORD> statusProtocols;
        std::deque<std::vector<uint8_t>> atrs;
        const SCARD_IO_REQUEST* pci;
    } cases[] = {
        {"status without protocol", SCARD_PROTOCOL_T1, {}, {0}, {{0x3B, 0x02}}, SCARD_PCI_T1},
        {"T=0 made active", SCARD_PROTOCOL_T0, {}, {0}, {{0x3B, 0x02}}, SCARD_PCI_T0},
        {"reset seen by the status", SCARD_PROTOCOL_T1, {SCARD_W_RESET_CARD}, {0, 0}, {{0x3B, 0x02}}, SCARD_PCI_T1},
        {"no ATR at first", SCARD_PROTOCOL_T1, {}, {0, 0}, {{}, {0x3B, 0x02}}, SCARD_PCI_T1},
    };
    for (const Case& c : cases) {
        // A new fake per row discards protocols and ATRs that the previous row left queued, since
        // those lists keep their last entry.
        pcsc = std::make_shared<FakePcsc>();
        pcsc->protocol = c.active;
        pcsc->statusResults = c.statusResults;
        pcsc->statusProtocols = c.statusProtocols;
        pcsc->atrs = c.atrs;
        Card card(SCARDCONTEXT(1), "Virtual PCD 00 00", pcsc);
        EXPECT_EQ(card.GetProtocol(), c.active) << c.name;
        EXPECT_NO_THROW(card.Execute(Command(0, 0xB0, 0, 0, {}, 0, false))) << c.name;
        ASSERT_EQ(pcsc->Count("Transmit"), 1u) << c.name;
        // The kept protocol must also reach the exchange, where it selects the control information
        // passed to Transmit.
        EXPECT_EQ(pcsc->transmitted.back().pci, c.pci) << c.name;
    }
}

TEST_F(CardTest, ProtocolDecidesTheControlInformation) {
    pcsc->protocol = SCARD_PROTOCOL_T0;
    auto t0 = Connected();
    t0->Execute(Command(0, 0xB0, 0, 0, {}, 0, false));
    EXPECT_EQ(pcsc->transmitted.back().pci, SCARD_PCI_T0);

    // Connecting with this protocol works; it is the first command that is refused, before
    // anything is transmitted.
    pcsc->protocol = SCARD_PROTOCOL_RAW;
    auto raw = Connected();
    ExpectTerminalError([&] { raw->Execute(Command(0, 0xB0, 0, 0, {}, 0, false)); }, -1, "Protocol not supported.");
    EXPECT_EQ(pcsc->Count("Transmit"), 0u);
}
