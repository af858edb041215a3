/*
 * Runs real timers with short intervals and checks when, how often and on which thread their slots
 * are called. Slots record firings in shared counters or in a log, and the test thread polls those
 * with a bound instead of trusting fixed sleeps. The cases follow the worker through its life:
 * start, repeated start, a throwing slot, stop, restart and destruction. Logs and counters are
 * declared before their timer, so they still exist while its destructor waits for the worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Terminal/foundation/Timer.h"
#include "common/TempDir.h"

using Zor::Middleware::Terminal::Timer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Records every firing and fails when two firings ever overlap or run on different threads.
struct FiringLog {
    // Guards the three vectors; the flags and the counter are atomic so that they can be read
    // without it.
    std::mutex mutex;
    std::vector<Clock::time_point> starts;
    std::vector<Clock::time_point> ends;
    std::vector<std::thread::id> threads;
    std::atomic<bool> inSlot{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> count{0};

    void Fire(std::chrono::milliseconds work = 0ms) {
        // The exchange returns the previous value: true means that another firing had entered and
        // not yet left.
        if (inSlot.exchange(true)) overlapped = true;
        const auto start = Clock::now();
        if (work > 0ms) std::this_thread::sleep_for(work);
        {
            std::lock_guard<std::mutex> lock(mutex);
            starts.push_back(start);
            ends.push_back(Clock::now());
            threads.push_back(std::this_thread::get_id());
        }
        inSlot = false;
        // Raised last, so a test that sees a count of n knows that n firings are already in the
        // vectors.
        ++count;
    }
    int Count() const { return count.load(); }
};

}  // namespace

TEST(Timer, FixedDelayFromTheEndOfEachFiringOnOneWorker) {
    FiringLog log;
    const auto started = Clock::now();
    {
        // The inner scope ends the timer, and with it the worker, before the vectors are examined.
        Timer timer(60);
        timer.Elapsed.connect([&] { log.Fire(40ms); });
        timer.Start();
        timer.Start();  // a second start changes nothing
        EXPECT_TRUE(timer.IsRunning());
        ASSERT_TRUE(WaitFor([&] { return log.Count() >= 4; }));
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_GE(log.starts[0] - started, 60ms);  // the first firing waits one interval
    for (size_t i = 1; i < log.starts.size(); ++i) {
        // Measured from the end of the previous firing: with 40 ms of work and a 60 ms delay,
        // starts lie at least 100 ms apart. A fixed-rate timer would leave a gap of only about 20
        // ms here.
        EXPECT_GE(log.starts[i] - log.ends[i - 1], 60ms) << "firing " << i;
        EXPECT_EQ(log.threads[i], log.threads[0]);
    }
    EXPECT_FALSE(log.overlapped);
}

TEST(Timer, ThrowingSlotEndsOnlyItsFiring) {
    std::atomic<int> before{0};
    std::atomic<int> thrower{0};
    std::atomic<int> after{0};
    Timer timer(1);
    timer.Elapsed.connect([&] { ++before; });
    timer.Elapsed.connect([&] {
        ++thrower;
        // Slots run in the order they were connected, so the exception keeps the third from being
        // called, while later firings still reach the first two.
        throw std::runtime_error("slot failure");
    });
    timer.Elapsed.connect([&] { ++after; });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return before >= 5; }));
    // The fifth firing may have passed the first slot but not yet the second when the wait ends,
    // so only four throws are certain.
    EXPECT_GE(thrower, 4);
    EXPECT_EQ(after, 0);
    EXPECT_TRUE(timer.IsRunning());
}

TEST(Timer, StopFromAnotherThreadEndsTheWorker) {
    FiringLog log;
    int countAtStop = 0;
    {
        Timer timer(20);
        timer.Elapsed.connect([&] { log.Fire(); });
        timer.Start();
        ASSERT_TRUE(WaitFor([&] { return log.Count() >= 2; }));
        std::thread stopper([&] {
            timer.Stop();
            // Read after Stop has returned; a firing already under way may be counted later, hence
            // the allowance of one below.
            countAtStop = log.Count();
        });
        stopper.join();
        EXPECT_FALSE(timer.IsRunning());
        // The cycle in progress may still fire once; then the worker ends by itself.
        ASSERT_TRUE(WaitFor([&] {
            // Two equal readings 100 ms apart, five times the interval, are taken as the sign that
            // the worker has ended.
            const int now = log.Count();
            std::this_thread::sleep_for(100ms);
            return log.Count() == now;
        }));
        EXPECT_LE(log.Count(), countAtStop + 1);
    }
    EXPECT_LE(log.Count(), countAtStop + 1);
}

TEST(Timer, DestructorWaitsForTheWorkerAndNoSlotRunsAfterIt) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> calledAfterDestruction{false};
    std::atomic<int> count{0};
    {
        Timer timer(5);
        timer.Elapsed.connect([&] {
            std::this_thread::sleep_for(20ms);
            // The flag is set only after the timer's scope has closed, so a slot that sees it set
            // has outlived the destructor.
            if (destroyed) calledAfterDestruction = true;
            ++count;
        });
        timer.Start();
        ASSERT_TRUE(WaitFor([&] { return count >= 1; }));
    }
    destroyed = true;
    const int final = count;
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(count, final);
    EXPECT_FALSE(calledAfterDestruction);
}

TEST(Timer, RestartBeforeTheOldWorkerEndedKeepsOneWorker) {
    FiringLog log;
    Timer timer(10);
    timer.Elapsed.connect([&] { log.Fire(5ms); });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= 2; }));
    // The pairs follow each other without a pause, so a start can arrive while the old worker is
    // still in its 10 ms delay or its 5 ms slot. A second worker beside the first would show up as
    // overlapping firings.
    for (int i = 0; i < 20; ++i) {
        timer.Stop();
        timer.Start();
    }
    const int restartedAt = log.Count();
    ASSERT_TRUE(WaitFor([&] { return log.Count() >= restartedAt + 5; }));
    EXPECT_TRUE(timer.IsRunning());
    EXPECT_FALSE(log.overlapped);
}

TEST(Timer, RestartAfterTheWorkerEndedStartsANewOne) {
    std::atomic<int> count{0};
    Timer timer(1);
    timer.Elapsed.connect([&] { ++count; });
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return count >= 1; }));
    timer.Stop();
    // Waits until the count has stood still for 30 ms at an interval of 1 ms, so that the next
    // start meets an ended worker, unlike the test above.
    ASSERT_TRUE(WaitFor([&] {
        const int now = count;
        std::this_thread::sleep_for(30ms);
        return count == now;
    }));
    const int stoppedAt = count;
    timer.Start();
    ASSERT_TRUE(WaitFor([&] { return count >= stoppedAt + 3; }));
}

TEST(Timer, ZeroIntervalFiresWithoutSleeping) {
    std::atomic<int> count{0};
    Timer timer(0);
    timer.Elapsed.connect([&] { ++count; });
    timer.Start();
    // 2000 firings in 5 s allow 2.5 ms for each on average.
    ASSERT_TRUE(WaitFor([&] { return count >= 2000; }, 5s));
}
