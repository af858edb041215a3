// Reader tracking over the PC/SC seam: listing sequences, a lost service, a
// failing reader, and the context's life against the refresh timer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FakePcsc.h"
#include "ReaderTracking.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/winscard/CardContext.h"
#include "Terminal/winscard/RefreshTimer.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"

using Zor::Middleware::Terminal::WinSCard::CardContext;
using Zor::Middleware::Terminal::WinSCard::RefreshTimer;
using namespace std::chrono_literals;

namespace {

using Names = std::vector<std::string>;

// Insertions keep the order they fired in; removals of one poll come in the
// map's own order, so they are compared sorted.
struct Announced {
    Names inserted;
    Names removed;
    bool operator==(const Announced&) const = default;
};

// The first character tells the kind: '+' is an insertion, anything else a removal, and the rest
// is the reader's name. "+C", "+B" thus gives inserted {C, B}, unsorted, so that a wrong
// announcement order still fails the comparison.
Announced Split(const std::vector<std::string>& events) {
    Announced a;
    for (const auto& e : events) (e[0] == '+' ? a.inserted : a.removed).push_back(e.substr(1));
    std::sort(a.removed.begin(), a.removed.end());
    return a;
}

// Lets gtest print both lists when a comparison fails; it must stay in the namespace of Announced
// to be found.
std::ostream& operator<<(std::ostream& out, const Announced& a) {
    out << "inserted {";
    for (const auto& n : a.inserted) out << n << ";";
    out << "} removed {";
    for (const auto& n : a.removed) out << n << ";";
    return out << "}";
}

Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

class CardContextTest : public ::testing::Test {
protected:
    // Shared with the context under test, so a test can change the script while the context lives
    // and still read the counters after it is destroyed.
    std::shared_ptr<FakePcsc> pcsc = std::make_shared<FakePcsc>();
    EventLog events;
};

}  // namespace

// Each row is one poll: what PC/SC lists, and what that poll announces.
TEST_F(CardContextTest, ListingSequence) {
    struct Poll {
        const char* name;
        FakePcsc::Listing listing;
        Announced announced;
        // Written in sorted order, since the names the context returns are sorted before the
        // comparison.
        Names held;
    } polls[] = {
        {"no reader", {SCARD_E_NO_READERS_AVAILABLE, {}}, {}, {}},
        {"one reader", {0, {"A"}}, {{"A"}, {}}, {"A"}},
        {"same list again", {0, {"A"}}, {}, {"A"}},
        {"two more, in list order", {0, {"A", "C", "B"}}, {{"C", "B"}, {}}, {"A", "B", "C"}},
        {"two go", {0, {"B"}}, {{}, {"A", "C"}}, {"B"}},
        {"one swapped for another", {0, {"D"}}, {{"D"}, {"B"}}, {"D"}},
        {"all unplugged", {SCARD_E_NO_READERS_AVAILABLE, {}}, {{}, {"D"}}, {}},
        {"still none", {SCARD_E_NO_READERS_AVAILABLE, {}}, {}, {}},
        {"back", {0, {"A", "B"}}, {{"A", "B"}, {}}, {"A", "B"}},
        {"service stopped", {SCARD_E_SERVICE_STOPPED, {}}, {{}, {"A", "B"}}, {}},
        {"listed again after the restart", {0, {"A", "B"}}, {{"A", "B"}, {}}, {"A", "B"}},
        {"service gone", {SCARD_E_NO_SERVICE, {}}, {{}, {"A", "B"}}, {}},
        {"back again", {0, {"A"}}, {{"A"}, {}}, {"A"}},
        {"context unknown to a restarted service", {SCARD_E_INVALID_HANDLE, {}}, {{}, {"A"}}, {}},
        {"back once more", {0, {"B"}}, {{"B"}, {}}, {"B"}},
    };
    // Without this leading entry the constructor would use up the first row's listing and every
    // later row would be compared with the wrong poll. When a script runs out, its last listing
    // keeps answering, which the tests with a single listing rely on.
    std::deque<FakePcsc::Listing> script = {{SCARD_E_NO_READERS_AVAILABLE, {}}};  // the constructor's poll
    for (const auto& p : polls) script.push_back(p.listing);
    pcsc->SetListings(script);
    CardContext context(true, false, ReaderCardFactory(), pcsc);
    events.Connect(context.ReaderInserted, context.ReaderRemoved);
    size_t releases = 0;
    for (const auto& p : polls) {
        SCOPED_TRACE(p.name);
        const Names held = context.GetReaderNames();  // not monitored: polls first
        EXPECT_EQ(Split(events.Take()), p.announced);
        EXPECT_EQ(Sorted(held), p.held);
        // The name list PC/SC allocates has to be freed on each poll, including those that report
        // an error.
        EXPECT_TRUE(pcsc->allocated.empty());
        // These three results cost the context its handle, while an empty reader list does not.
        // The rows hold one of each, so releases ends at 3 and the establish count below at 4.
        const bool lost = p.listing.result == SCARD_E_SERVICE_STOPPED || p.listing.result == SCARD_E_NO_SERVICE ||
                          p.listing.result == SCARD_E_INVALID_HANDLE;
        releases += lost;
        EXPECT_EQ(pcsc->released.size(), releases);
    }
    // One context at the start and a new one after each loss.
    EXPECT_EQ(pcsc->establishCalls, 1 + releases);
}

TEST_F(CardContextTest, MissingContextIsOnlyEstablishedOnAPoll) {
    // The two failures go to the constructor's own attempt and to its poll; the third attempt
    // succeeds. A poll that has to establish the context first does not list in the same pass, so
    // "A" only shows up one call later.
    pcsc->establishResults = {SCARD_E_NO_SERVICE, SCARD_E_NO_SERVICE};
    pcsc->SetListings({{0, {"A"}}});
    CardContext context(true, false, ReaderCardFactory(), pcsc);  // fails, then the constructor's poll fails too
    EXPECT_EQ(pcsc->listCalls, 0u);
    EXPECT_TRUE(context.GetReaderNames().empty());  // establishes, lists nothing yet
    EXPECT_EQ(pcsc->listCalls, 0u);
    EXPECT_EQ(context.GetReaderNames(), Names{"A"});
    EXPECT_EQ(pcsc->establishCalls, 3u);
}

TEST_F(CardContextTest, ListingFailures) {
    pcsc->SetListings({{0, {"A"}}, {SCARD_E_INVALID_PARAMETER, {}}, {0, {"A"}}});
    CardContext context(true, false, ReaderCardFactory(), pcsc);
    // The message carries the PC/SC code as an unsigned decimal: SCARD_E_INVALID_PARAMETER is
    // 0x80100004, which is 2148532228.
    ExpectTerminalError([&] { context.GetReaders(); }, -1, "Failed to get readers. Error 2148532228.");
    EXPECT_TRUE(pcsc->released.empty());  // the context stays
    EXPECT_EQ(context.GetReaderNames(), Names{"A"});

    // From a listing this code means a lost context, but from freeing the list it is reported as
    // an error of its own.
    pcsc->freeResults = {SCARD_E_INVALID_HANDLE};
    ExpectTerminalError([&] { context.GetReaderNames(); }, -1,
                        "Get readers internal error. Failed to free memory. Error 2148532227.");
    EXPECT_TRUE(pcsc->allocated.empty());
}

TEST_F(CardContextTest, FailingReaderIsSkippedAndTheOthersArePolled) {
    pcsc->SetListings({{0, {"A", "B", "C"}}});
    CardContext context(true, false, ReaderCardFactory(), pcsc);
    for (const char* name : {"A", "B", "C"}) {
        const auto reader = context.GetReader(name);
        ASSERT_TRUE(reader) << name;
        events.Connect(reader->CardInserted, reader->CardRemoved);
    }
    // The states change only after the card signals are connected, so the next poll's insertions
    // reach the log. B fails between two working readers in name order, yet stays among the held
    // names.
    pcsc->SetReaderStates("B", {{SCARD_E_UNKNOWN_READER, 0}});
    pcsc->SetReaderStates("A", {{0, SCARD_STATE_PRESENT}});
    pcsc->SetReaderStates("C", {{0, SCARD_STATE_PRESENT}});
    EXPECT_EQ(Sorted(context.GetReaderNames()), (Names{"A", "B", "C"}));
    EXPECT_EQ(Sorted(events.Take()), (Names{"+A", "+C"}));  // the readers are polled in map order
    EXPECT_TRUE(pcsc->allocated.empty());

    // A reader that cannot be polled when it first appears is not announced
    // until a poll of it works.
    pcsc->SetReaderStates("D", {{SCARD_E_UNKNOWN_READER, 0}});
    pcsc->SetListings({{0, {"A", "B", "C", "D"}}});
    // A separate log, because events already collects the card signals of A, B and C.
    EventLog readers;
    readers.Connect(context.ReaderInserted, context.ReaderRemoved);
    EXPECT_FALSE(context.GetReader("D"));
    pcsc->SetReaderStates("D", {{0, SCARD_STATE_EMPTY}});
    EXPECT_TRUE(context.GetReader("D"));
    EXPECT_EQ(readers.Take(), Names{"+D"});
}

TEST_F(CardContextTest, UnknownReaderNameInsertsNothing) {
    pcsc->SetListings({{0, {"A"}}});
    CardContext context(true, false, ReaderCardFactory(), pcsc);
    events.Connect(context.ReaderInserted, context.ReaderRemoved);
    // A name that is not listed gives an empty result and must leave no entry behind, or B's real
    // arrival below would go unannounced.
    EXPECT_FALSE(context.GetReader("B"));
    EXPECT_EQ(context.GetReaderNames(), Names{"A"});
    EXPECT_EQ(context.GetReaders().size(), 1u);
    // B listed later is a new reader and is announced.
    pcsc->SetListings({{0, {"A", "B"}}});
    EXPECT_TRUE(context.GetReader("B"));
    EXPECT_EQ(events.Take(), Names{"+B"});
}

TEST_F(CardContextTest, SubscriberMayAskTheContextFromInsideItsSignal) {
    // The constructor takes the first listing and finds A; the second succeeds with no names,
    // which removes it.
    pcsc->SetListings({{0, {"A"}}, {0, {}}});
    CardContext context(true, false, ReaderCardFactory(), pcsc);
    std::vector<size_t> seen;
    // GetReaders polls again while the outer poll is still announcing. The single 0 in seen shows
    // that A had left the held readers before the signal fired and that the nested poll did not
    // announce it twice.
    context.ReaderRemoved.connect([&](std::string) { seen.push_back(context.GetReaders().size()); });
    context.GetReaderNames();
    EXPECT_EQ(seen, std::vector<size_t>{0});
}

TEST_F(CardContextTest, MonitoredContextIsPolledByTheTimerAndAnswersFromTheLastTick) {
    pcsc->SetListings({{0, {"A", "B"}}});
    auto context = std::make_unique<CardContext>(true, true, ReaderCardFactory(), pcsc);
    EXPECT_EQ(pcsc->listCalls, 0u);  // the first tick reads the list
    events.Connect(context->ReaderInserted, context->ReaderRemoved);
    ASSERT_TRUE(WaitFor([&] { return events.Peek().size() == 2; }, 5s));
    EXPECT_EQ(Split(events.Take()), (Announced{{"A", "B"}, {}}));
    // The timer thread may be polling at this moment, so the counter is read under the fake's
    // lock.
    const size_t calls = [&] {
        std::lock_guard<std::recursive_mutex> lock(pcsc->lock);
        return pcsc->listCalls;
    }();
    EXPECT_EQ(Sorted(context->GetReaderNames()), (Names{"A", "B"}));
    EXPECT_LE(calls, pcsc->listCalls);
    context.reset();
    TickCounter ticks;
    // Counts listings and status queries together, so that any poll by the destroyed context would
    // show. Two more timer ticks must then leave the sum unchanged.
    const size_t after = [&] {
        std::lock_guard<std::recursive_mutex> lock(pcsc->lock);
        return pcsc->listCalls + pcsc->statusChangeCalls;
    }();
    ASSERT_TRUE(ticks.WaitTicks(2));
    std::lock_guard<std::recursive_mutex> lock(pcsc->lock);
    EXPECT_EQ(pcsc->listCalls + pcsc->statusChangeCalls, after);
}

// The destructor waits for a poll that the timer thread has already begun.
TEST_F(CardContextTest, DestructionWaitsForAPollInProgress) {
    std::mutex gate;
    std::condition_variable changed;
    bool inside = false, release = false;
    pcsc->SetListings({{0, {"A"}}});
    // Holds the timer thread inside its listing until release is set. Since release stays true,
    // later polls pass straight through.
    pcsc->onListReaders = [&] {
        std::unique_lock<std::mutex> lock(gate);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    // Has to be monitored: an unmonitored context polls in its constructor and would block this
    // thread at the gate.
    auto context = std::make_unique<CardContext>(true, true, ReaderCardFactory(), pcsc);
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inside; }));
    }
    // Runs on another thread because the destructor is expected to block, and this thread has to
    // open the gate. The timeout below is the expected outcome: the destructor has not returned
    // while the poll is held.
    auto destroyed = std::async(std::launch::async, [&] { context.reset(); });
    EXPECT_EQ(destroyed.wait_for(100ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(destroyed.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(pcsc->allocated.empty());
}

TEST_F(CardContextTest, EmptyCardFactoryIsRefused) {
    pcsc->SetListings({{0, {"A"}}});
    // The constructor itself throws, with -4 rather than the -1 of the listing failures, so a
    // missing factory shows before any reader is used.
    ExpectTerminalError([&] { CardContext unwired(true, false, nullptr, pcsc); }, -4, "Card factory is empty.");
}
