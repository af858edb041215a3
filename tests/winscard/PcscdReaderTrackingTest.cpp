// Reader tracking against the simulated card behind a real pcscd: cards that
// come and go, two readers, a restart of the daemon, and a soak.

#include <gtest/gtest.h>
#include <winscard.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApduCommands.h"
#include "ReaderTracking.h"
#include "Terminal/card/Card.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardContext.h"
#include "Terminal/winscard/RefreshTimer.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCard.h"

using Zor::Middleware::Terminal::TerminalException;
using Zor::Middleware::Terminal::WinSCard::CardContext;
using Zor::Middleware::Terminal::WinSCard::CardReader;
using Zor::Middleware::Terminal::WinSCard::PcscApi;
using namespace std::chrono_literals;

namespace {

constexpr const char* kZorEidAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";
constexpr const char* kGen2Atr = "3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8";

// The real PC/SC calls, with the answers of SCardListReaders noted.
class RecordingPcsc : public PcscApi {
public:
    LONG ListReaders(SCARDCONTEXT context, const char* groups, char* readers, DWORD* length) override {
        const LONG result = PcscApi::ListReaders(context, groups, readers, length);
        std::lock_guard<std::mutex> lock(mutex_);
        results_.insert(result);
        return result;
    }
    std::set<LONG> Results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::set<LONG> results_;
};

// The soak's cycles per reader: the environment's ZOR_SOAK_CYCLES_PER_READER
// when it holds a positive number, else the default.
int SoakCyclesPerReader(int fallback) {
    const char* text = std::getenv("ZOR_SOAK_CYCLES_PER_READER");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > 0 ? cycles : fallback;
}

std::string Added(int reader) { return std::string("+") + PcscdHarness::ReaderName(reader); }
std::string Dropped(int reader) { return std::string("-") + PcscdHarness::ReaderName(reader); }

class PcscdReaderTrackingTest : public ::testing::Test {
protected:
    void SetUp() override { pcscd = std::make_unique<PcscdHarness>(); }

    // A monitored context, as the application builds it, once it lists both readers.
    std::unique_ptr<CardContext> Monitored(std::shared_ptr<PcscApi> pcsc = PcscApi::System()) {
        auto context = std::make_unique<CardContext>(true, true, ReaderCardFactory(), std::move(pcsc));
        readers.Connect(context->ReaderInserted, context->ReaderRemoved);
        EXPECT_TRUE(WaitFor([&] { return readers.Count(Added(0)) == 1 && readers.Count(Added(1)) == 1; }, 5s));
        return context;
    }

    std::unique_ptr<PcscdHarness> pcscd;
    EventLog readers;
};

}  // namespace

TEST_F(PcscdReaderTrackingTest, CardInsertedAndRemovedOnceEach) {
    const auto context = Monitored();
    const auto reader = context->GetReader(PcscdHarness::ReaderName(1));
    ASSERT_TRUE(reader);
    EventLog cards;
    cards.Connect(reader->CardInserted, reader->CardRemoved);
    ExpectTerminalError([&] { reader->GetCard(); }, -13, "Card is not present.");

    SimCard sim(SimHex(kZorEidAtr));
    auto inserted = pcscd->InsertCard(sim, 1);
    ASSERT_TRUE(WaitFor([&] { return cards.Count(Added(1)) == 1; }, 5s));
    EXPECT_TRUE(reader->IsCardPresent());
    const auto card = reader->GetCard();
    EXPECT_EQ(card->GetClassName(), "ZorEidCard");
    EXPECT_EQ(card->GetAtr(), kZorEidAtr);
    EXPECT_EQ(reader->GetCard(), card);

    inserted->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return cards.Count(Dropped(1)) == 1; }, 5s));
    ExpectTerminalError([&] { reader->GetCard(); }, -13, "Card is not present.");
    TickCounter ticks;
    ASSERT_TRUE(ticks.WaitTicks(2));
    EXPECT_EQ(cards.Peek(), (std::vector<std::string>{Added(1), Dropped(1)}));
    EXPECT_EQ(readers.Peek().size(), 2u);  // the two readers, nothing more
}

// Each card taken out leaves no handle open in pcscd: with a daemon that lets
// one program hold four card handles at once, a tenth card in a row is still
// connected and read, and so is a card after one pulled in mid-command.
TEST_F(PcscdReaderTrackingTest, CardsTakenOutHoldNoHandles) {
    pcscd.reset();
    pcscd = std::make_unique<PcscdHarness>(4);
    const auto context = Monitored();
    const auto reader = context->GetReader(PcscdHarness::ReaderName(0));
    ASSERT_TRUE(reader);
    SimCard sim(SimHex(kZorEidAtr));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("card " + std::to_string(i + 1));
        auto inserted = pcscd->InsertCard(sim, 0);
        ASSERT_TRUE(WaitFor([&] { return reader->IsCardPresent(); }, 5s));
        std::shared_ptr<Zor::Middleware::Terminal::Card> card;
        ASSERT_NO_THROW(card = reader->GetCard());
        EXPECT_EQ(card->GetClassName(), "ZorEidCard");
        inserted.reset();
        if (i % 2 == 1) {
            // Seen gone by a command rather than by the presence poll.
            ASSERT_TRUE(pcscd->WaitForCard(0, false, 5s));
            EXPECT_THROW(card->Execute(MakeCommand(0x00, 0xB0, 0x00, 0x00, {}, 0x00, false)), TerminalException);
        }
        ASSERT_TRUE(WaitFor([&] { return !reader->IsCardPresent(); }, 5s));
    }
}

TEST_F(PcscdReaderTrackingTest, TwoReadersAtOnce) {
    const auto context = Monitored();
    SimCard first(SimHex(kZorEidAtr));
    SimCard second(SimHex(kGen2Atr));
    second.RegisterInstruction(0xA4, [](SimCard&, const SimApdu&) { return SimResponse::Status(0x9000); });
    auto inFirst = pcscd->InsertCard(first, 0);
    auto inSecond = pcscd->InsertCard(second, 1);
    const auto reader0 = context->GetReader(PcscdHarness::ReaderName(0));
    const auto reader1 = context->GetReader(PcscdHarness::ReaderName(1));
    ASSERT_TRUE(WaitFor([&] { return reader0->IsCardPresent() && reader1->IsCardPresent(); }, 5s));
    const auto card0 = reader0->GetCard();
    const auto card1 = reader1->GetCard();
    EXPECT_EQ(card0->GetClassName(), "ZorEidCard");
    EXPECT_EQ(card1->GetClassName(), "ZorEidGen2Card");
    EXPECT_EQ(card1->GetGeneration(), 2);
    EXPECT_EQ(card0->GetReaderName(), PcscdHarness::ReaderName(0));
    EXPECT_EQ(card1->GetReaderName(), PcscdHarness::ReaderName(1));
    inFirst->Disconnect();
    ASSERT_TRUE(WaitFor([&] { return !reader0->IsCardPresent(); }, 5s));
    EXPECT_TRUE(reader1->IsCardPresent());
    EXPECT_EQ(reader1->GetCard(), card1);
}

// The window lists the readers it is shown in this order and selects the
// first: the same readers must always come in the same order, PC/SC's.
TEST_F(PcscdReaderTrackingTest, ReadersComeInPcscsOrder) {
    const auto context = Monitored();
    const std::vector<std::string> listed = PcscdHarness::ListReaders();
    ASSERT_EQ(listed, (std::vector<std::string>{PcscdHarness::ReaderName(0), PcscdHarness::ReaderName(1)}));
    EXPECT_EQ(readers.Peek(), (std::vector<std::string>{Added(0), Added(1)}));
    EXPECT_EQ(context->GetReaderNames(), listed);
    std::vector<std::string> names;
    for (const auto& reader : context->GetReaders()) names.push_back(reader->GetName());
    EXPECT_EQ(names, listed);
}

TEST_F(PcscdReaderTrackingTest, RestartedServiceIsFoundAgain) {
    const auto pcsc = std::make_shared<RecordingPcsc>();
    const auto context = Monitored(pcsc);
    readers.Take();
    // What PC/SC Lite answers on a context of the stopped daemon once a new one runs.
    SCARDCONTEXT old = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &old), SCARD_S_SUCCESS);
    pcscd->StopDaemon();
    ASSERT_TRUE(WaitFor([&] { return readers.Peek().size() == 2; }, 5s));
    EXPECT_EQ(readers.Count(Dropped(0)), 1u);
    EXPECT_EQ(readers.Count(Dropped(1)), 1u);
    EXPECT_TRUE(context->GetReaderNames().empty());
    pcscd->StartDaemon();
    ASSERT_TRUE(WaitFor([&] { return readers.Peek().size() == 4; }, 10s));
    EXPECT_EQ(readers.Count(Added(0)), 1u);
    EXPECT_EQ(readers.Count(Added(1)), 1u);
    EXPECT_EQ(context->GetReaderNames().size(), 2u);
    DWORD length = 0;
    const LONG stale = SCardListReaders(old, nullptr, nullptr, &length);
    SCardReleaseContext(old);

    // The readers work again: a card is seen in the new daemon.
    SimCard sim(SimHex(kZorEidAtr));
    auto inserted = pcscd->InsertCard(sim, 1);
    const auto reader = context->GetReader(PcscdHarness::ReaderName(1));
    ASSERT_TRUE(reader);
    ASSERT_TRUE(WaitFor([&] { return reader->IsCardPresent(); }, 5s));
    EXPECT_EQ(reader->GetCard()->GetClassName(), "ZorEidCard");

    std::cout << "SCardListReaders answers seen:";
    for (const LONG result : pcsc->Results()) std::cout << " 0x" << std::hex << result << std::dec;
    std::cout << "; on a context of the stopped daemon: 0x" << std::hex << stale << std::dec << std::endl;
}

// Insert and remove cards 200 times, in both readers at once (pcscd looks
// for cards every 400 ms, so one reader alone would take twice as long),
// while another thread keeps asking both readers for their card. Polls are
// made on demand (an unmonitored context), so every cycle is seen. The
// thread checker's slower build runs fewer cycles (ZOR_SOAK_CYCLES_PER_READER).
TEST_F(PcscdReaderTrackingTest, Soak) {
    const int cyclesPerReader = SoakCyclesPerReader(100);
    CardContext context(true, false, ReaderCardFactory());
    std::shared_ptr<CardReader> readers[2];
    EventLog cards[2];
    for (int r = 0; r < 2; ++r) {
        readers[r] = context.GetReader(PcscdHarness::ReaderName(r));
        ASSERT_TRUE(readers[r]);
        cards[r].Connect(readers[r]->CardInserted, readers[r]->CardRemoved);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> built{0}, refused{0};
    std::mutex failuresMutex;
    std::set<std::string> failures;
    std::thread other([&] {
        for (int turn = 0; !stop; ++turn) {
            try {
                if (readers[turn % 2]->GetCard()->GetClassName() == "ZorEidCard") ++built;
            } catch (const TerminalException& e) {
                ++refused;
                std::lock_guard<std::mutex> lock(failuresMutex);
                failures.insert(e.what());
                std::this_thread::yield();
            }
        }
    });
    std::atomic<bool> cycling{true};
    auto cycle = [&](int r) {
        SimCard sim(SimHex(kZorEidAtr));
        for (int i = 0; i < cyclesPerReader && cycling; ++i) {
            auto inserted = pcscd->InsertCard(sim, r);
            readers[r]->IsCardPresent();
            inserted.reset();
            if (!pcscd->WaitForCard(r, false, 5s)) cycling = false;
            readers[r]->IsCardPresent();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread second(cycle, 1);
    cycle(0);
    second.join();
    stop = true;
    other.join();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << 2 * cyclesPerReader << " cycles in " << seconds << " s; the other thread got the card " << built
              << " times, " << refused << " refusals:";
    for (const auto& f : failures) std::cout << " [" << f << "]";
    std::cout << std::endl;

    ASSERT_TRUE(cycling) << "a card did not leave its reader";
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(PcscdHarness::ReaderName(r));
        const auto events = cards[r].Peek();
        ASSERT_EQ(events.size(), 2u * static_cast<size_t>(cyclesPerReader));
        for (size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i], i % 2 == 0 ? Added(r) : Dropped(r)) << i;
    }
    EXPECT_GT(built, 0);
    // Refusals are those of a card that is not (or no longer) there.
    for (const auto& f : failures) {
        EXPECT_TRUE(f.find("[-13]") != std::string::npos || f.find("[-10]") != std::string::npos ||
                    f.find("[-1]") != std::string::npos)
            << f;
    }
}
