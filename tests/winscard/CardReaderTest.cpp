// The reader over the PC/SC seam: the state-word rules and the card it builds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakePcsc.h"
#include "ReaderTracking.h"
#include "Terminal/card/Card.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardReader.h"
#include "common/TestHelpers.h"

using Zor::Middleware::Terminal::TerminalException;
using Zor::Middleware::Terminal::WinSCard::CardReader;

namespace {

// The fake keys its state scripts by this name and writes it into its "Connect" records, so the
// literals counted in the tests below must match it.
constexpr const char* kReader = "Virtual PCD 00 00";
// These words carry SCARD_STATE_CHANGED as well, the bit PC/SC sets when the state differs from
// what the caller passed in. A repeated identical word must still count as no change.
constexpr DWORD kPresent = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED;
constexpr DWORD kEmpty = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
constexpr DWORD kMute = SCARD_STATE_PRESENT | SCARD_STATE_MUTE | SCARD_STATE_CHANGED;
// PC/SC Lite counts card events in the upper half of the state word.
constexpr DWORD Counted(DWORD state, DWORD events) { return state | events << 16; }

std::vector<uint8_t> Bytes(const std::string& hex) {
    return Zor::Middleware::Terminal::StringToBytes(hex, Zor::Middleware::Terminal::Encoding::Hex);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    return Zor::Middleware::Terminal::BytesToString(bytes, Zor::Middleware::Terminal::Encoding::Hex);
}

// The test and the reader share one fake, so a script can be replaced after construction and takes
// effect at the next poll.
class CardReaderTest : public ::testing::Test {
protected:
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();
    EventLog events;

    // The script has to be in place before construction, because the constructor already polls
    // once and takes the first entry. The event log is connected afterwards, so a card found by
    // that first poll is not logged.
    std::unique_ptr<CardReader> Reader(std::deque<FakePcsc::ReaderState> states) {
        pcsc->SetReaderStates(kReader, std::move(states));
        auto reader =
            std::make_unique<CardReader>(SCARDCONTEXT(0x100), kReader, true, false, ReaderCardFactory(), pcsc);
        events.Connect(reader->CardInserted, reader->CardRemoved);
        return reader;
    }
};

}  // namespace

// Each row: what PC/SC answers on successive polls, and what the polls announce.
TEST_F(CardReaderTest, StateWords) {
    using S = FakePcsc::ReaderState;
    // The log writes "+" and the reader name for an insertion, "-" and the name for a removal.
    const std::string in = std::string("+") + kReader, out = std::string("-") + kReader;
    // A card event counter alone is no new insertion: Counted(kPresent, 1) is 0x10022 and
    // Counted(kPresent, 2) is 0x20022, yet one "+" is expected. For a mute card it does matter:
    // the same word twice gives one "-", and the moved counter gives a second.
    struct Case {
        const char* name;
        std::vector<S> polls;  // after the constructor's own poll of an empty reader
        std::vector<std::string> events;
        bool presentAtEnd;
    } cases[] = {
        {"empty, polled again", {{0, kEmpty}, {0, kEmpty}}, {}, false},
        {"card arrives once", {{0, kPresent}, {0, kPresent}, {0, kPresent}}, {in}, true},
        {"event counter moves, card stays", {{0, Counted(kPresent, 1)}, {0, Counted(kPresent, 2)}}, {in}, true},
        {"card arrives and goes", {{0, kPresent}, {0, kEmpty}, {0, kEmpty}}, {in, out}, false},
        {"mute card never inserted", {{0, kMute}, {0, kMute}}, {out}, false},
        {"mute card, each new word removes again",
         {{0, Counted(kMute, 1)}, {0, Counted(kMute, 1)}, {0, Counted(kMute, 2)}},
         {out, out},
         false},
        {"removed-card answer empties the reader", {{0, kPresent}, {SCARD_W_REMOVED_CARD, 0}}, {in, out}, false},
        {"reader unavailable changes nothing", {{0, kPresent}, {SCARD_E_READER_UNAVAILABLE, 0}}, {in}, true},
        {"service gone changes nothing",
         {{0, kPresent}, {SCARD_E_NO_SERVICE, 0}, {SCARD_E_SERVICE_STOPPED, 0}, {SCARD_E_INVALID_HANDLE, 0}},
         {in},
         true},
        {"no readers changes nothing", {{0, kPresent}, {SCARD_E_NO_READERS_AVAILABLE, 0}}, {in}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake starts the poll counter at zero for the sum checked at the end of the row.
        pcsc = std::make_shared<FakePcsc>();
        // Empties the log, so that nothing from the previous row counts here.
        events.Take();
        // The constructor uses up this entry, which leaves exactly the row's own polls for the
        // loop below.
        std::deque<S> script = {{0, kEmpty}};
        script.insert(script.end(), c.polls.begin(), c.polls.end());
        auto reader = Reader(script);
        for (size_t i = 0; i < c.polls.size(); ++i) reader->IsCardPresent();
        EXPECT_EQ(events.Take(), c.events);
        // This is one more poll. The fake repeats its last entry, so the answer reflects the state
        // the row ended in.
        EXPECT_EQ(reader->IsCardPresent(), c.presentAtEnd);
        // The two extra calls are the constructor's poll and the presence check just above: the
        // row with three polls makes five.
        EXPECT_EQ(pcsc->statusChangeCalls, c.polls.size() + 2);
    }
}

TEST_F(CardReaderTest, UnexpectedAnswerIsAnErrorWithItsNumber) {
    // Construction takes the empty state, so the failing answer meets the explicit call. The
    // result is printed as an unsigned number: 0x80100009 becomes 2148532233.
    auto reader = Reader({{0, kEmpty}, {SCARD_E_UNKNOWN_READER, 0}});
    ExpectTerminalError([&] { reader->IsCardPresent(); }, -1, "Unable to refresh card status. Error 2148532233.");
    // The first poll is part of the construction.
    pcsc->SetReaderStates(kReader, {{SCARD_E_UNKNOWN_READER, 0}});
    ExpectTerminalError(
        [&] { CardReader failing(SCARDCONTEXT(0x100), kReader, true, false, ReaderCardFactory(), pcsc); }, -1,
        "Unable to refresh card status. Error 2148532233.");
}

TEST_F(CardReaderTest, CardOfThePresentCardIsBuiltOnceAndDroppedWithIt) {
    auto reader = Reader({{0, kEmpty}});
    // Without a card the request fails before any connection is tried, which the connect count of
    // zero confirms.
    ExpectTerminalError([&] { reader->GetCard(); }, -13, "Card is not present.");
    EXPECT_EQ(pcsc->Count("Connect Virtual PCD 00 00"), 0u);

    pcsc->atrs = {Bytes("3bff1300008131fe450031b9640444ecc17394018082900012")};
    // No presence check is made in between: GetCard has to poll for itself to notice that the card
    // has arrived.
    pcsc->SetReaderStates(kReader, {{0, kPresent}});
    const auto card = reader->GetCard();
    EXPECT_EQ(card->GetClassName(), "ZorEidCard");
    EXPECT_EQ(card->GetAtr(), "3BFF1300008131FE450031B9640444ECC17394018082900012");
    // The same object comes back, so callers share one card and one connection for as long as the
    // card stays.
    EXPECT_EQ(reader->GetCard(), card);
    EXPECT_EQ(pcsc->Count("Connect Virtual PCD 00 00"), 1u);
    // From now on presence is asked of the card's own connection, not the reader.
    const size_t readerPolls = pcsc->statusChangeCalls;
    EXPECT_TRUE(reader->IsCardPresent());
    EXPECT_EQ(pcsc->statusChangeCalls, readerPolls);

    // The card's connection reports the removal. The reader's script has to turn empty too,
    // because without a card GetCard polls the reader again and would otherwise build a new one.
    pcsc->statusResults = {SCARD_W_REMOVED_CARD};
    pcsc->SetReaderStates(kReader, {{0, kEmpty}});
    EXPECT_FALSE(reader->IsCardPresent());
    EXPECT_EQ(events.Take(), (std::vector<std::string>{std::string("+") + kReader, std::string("-") + kReader}));
    ExpectTerminalError([&] { reader->GetCard(); }, -13, "Card is not present.");
}

TEST_F(CardReaderTest, FailedConnectionKeepsNoCardAndIsTriedAgain) {
    // The single entry is used by the constructor and stays, so the reader sees a card throughout.
    auto reader = Reader({{0, kPresent}});
    pcsc->connectResults = {SCARD_E_SHARING_VIOLATION};
    ExpectTerminalError([&] { reader->GetCard(); }, -1, "Unable to perform action on card. Error 2148532235.");
    // A card the reader could not build leaves the reader polling PC/SC.
    const size_t polls = pcsc->statusChangeCalls;
    reader->IsCardPresent();
    EXPECT_EQ(pcsc->statusChangeCalls, polls + 1);
    // The connect queue is empty again and means success. The fake's default ATR leads to a card
    // with an empty class name.
    EXPECT_EQ(reader->GetCard()->GetClassName(), "");
    EXPECT_EQ(pcsc->Count("Connect Virtual PCD 00 00"), 2u);
}

// A card type that refuses to be built leaves the reader without a card.
TEST_F(CardReaderTest, RefusedSecondGenerationCardKeepsNoCard) {
    auto reader = Reader({{0, kPresent}});
    // This ATR selects a card type that exchanges commands while it is being built, so its answers
    // must be queued before GetCard.
    pcsc->atrs = {Bytes("3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8")};
    // Card identifier, SELECT MF, SELECT D003, SELECT by AID.
    pcsc->responses = {{0x01, 0x02, 0x90, 0x00}, {0x90, 0x00}, {0x6A, 0x82}, {0x6A, 0x82}};
    // The first 6A82, for D003, only leads to the attempt by AID. The second one ends construction
    // and reaches the caller as code -5.
    ExpectTerminalError([&] { reader->GetCard(); }, -5, "6A82");
    ASSERT_EQ(pcsc->transmitted.size(), 4u);
    // After the header come the length 0A, the ten bytes of the AID and Le 00.
    EXPECT_EQ(Hex(pcsc->transmitted[3].bytes), "00A4040C0AA000000167455349474E00");
    EXPECT_EQ(pcsc->Count("Disconnect"), 1u);  // the reader-level card went with it
    // The refusal says nothing about presence: the reader is back to polling its own state, which
    // still shows a card.
    EXPECT_TRUE(reader->IsCardPresent());
    // The next request builds anew; this time the card answers D003.
    pcsc->responses = {{0x90, 0x00}, {0x90, 0x00}, {0x90, 0x00}};
    // Three answers are enough now, because a successful SELECT D003 makes the attempt by AID
    // unnecessary.
    EXPECT_EQ(reader->GetCard()->GetClassName(), "ZorEidGen2Card");
    EXPECT_EQ(pcsc->Count("Connect Virtual PCD 00 00"), 2u);
}

// The reader knows no card types: it builds the card with the factory it was
// handed, passing its name, the ATR as PC/SC read it and its caching flag.
TEST_F(CardReaderTest, CardIsBuiltByTheFactoryItWasHanded) {
    using Zor::Middleware::Terminal::Card;
    using Zor::Middleware::Terminal::ICommandHandler;
    pcsc->SetReaderStates(kReader, {{0, kPresent}});
    pcsc->atrs = {Bytes("3bff1300008131fe450031b9640444ecc17394018082900012")};
    std::vector<std::string> calls;
    // Recording the arguments shows both what is passed and, by the number of entries, how often
    // the factory runs.
    auto factory = [&calls](std::string reader, std::string atr, std::shared_ptr<ICommandHandler> handler,
                            bool isCacheEnabled) {
        calls.push_back(reader + "|" + atr + "|" + (isCacheEnabled ? "cached" : "uncached"));
        return std::make_shared<Card>(reader, atr, std::move(handler), isCacheEnabled, "Built", "Built here");
    };
    // Built directly instead of through the fixture's helper, which passes the standard factory
    // and another flag.
    CardReader reader(SCARDCONTEXT(0x100), kReader, false, false, factory, pcsc);
    const auto card = reader.GetCard();
    EXPECT_EQ(card->GetClassName(), "Built");
    EXPECT_EQ(reader.GetCard(), card);
    // One entry after two GetCard calls proves that the second was served from the kept card. The
    // ATR arrives as upper-case hex.
    EXPECT_EQ(calls, (std::vector<std::string>{std::string(kReader) +
                                               "|3BFF1300008131FE450031B9640444ECC17394018082900012|uncached"}));

    // A null factory is refused at construction, not at the first card request.
    ExpectTerminalError([&] { CardReader unwired(SCARDCONTEXT(0x100), kReader, true, false, nullptr, pcsc); }, -4,
                        "Card factory is empty.");
}
