// The card cache on its own, with a clock the tests move.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Terminal/card/CardCache.h"
#include "Terminal/card/CardObject.h"

using namespace Zor::Middleware::Terminal;
using std::chrono::seconds;

namespace {

struct CacheFixture : ::testing::Test {
    // The lambda reads now at every call, so moving the time with At takes effect at once and no
    // test has to wait.
    CacheFixture() {
        cache.GetStrategy().SetClock([this] { return now; });
    }
    std::shared_ptr<CardObject> Object(const std::string& id) { return std::make_shared<CardObject>(id); }
    // Counts from start and not from the current time: At(200) followed by At(400) means 400
    // seconds, not 600.
    void At(seconds s) { now = start + s; }

    // Has to stay above now, which is initialised from it in declaration order.
    const CacheClock::time_point start = CacheClock::time_point{} + std::chrono::hours(1);
    CacheClock::time_point now = start;
    CardCache<std::string, CardObject> cache;
};

}  // namespace

// The limit is inclusive: age 300 is still good, 301 is not. The late read also removes the item
// and its stamp.
TEST_F(CacheFixture, EntryIsGoodForExactly300SecondsAfterItWasStored) {
    const auto object = Object("01");
    cache.Put("K", object);
    At(seconds(300));
    EXPECT_EQ(cache.Get("K"), object);  // reading does not renew the age
    At(seconds(301));
    EXPECT_EQ(cache.Get("K"), nullptr);
    EXPECT_FALSE(cache.HoldsItem("K"));
    EXPECT_FALSE(cache.HoldsStamp("K"));
}

// At 400 the first object would be 400 seconds old and expired; the second is 400 - 200 = 200
// seconds old.
TEST_F(CacheFixture, PutAgainReplacesTheObjectAndRenewsItsAge) {
    cache.Put("K", Object("first"));
    At(seconds(200));
    const auto second = Object("second");
    cache.Put("K", second);
    At(seconds(400));
    EXPECT_EQ(cache.Get("K"), second);
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(CacheFixture, SweepAfterPutStopsAtTheFirstValidKey) {
    // K1 expired and first in key order goes; K2 valid stops the sweep.
    cache.Put("K1", Object("1"));
    At(seconds(200));
    cache.Put("K2", Object("2"));
    // K1 is now 350 seconds old and K2 150, so the sweep run by the next Put removes K1 and stops
    // at K2.
    At(seconds(350));
    cache.Put("K3", Object("3"));
    EXPECT_FALSE(cache.HoldsItem("K1"));
    EXPECT_FALSE(cache.HoldsStamp("K1"));
    EXPECT_TRUE(cache.HoldsItem("K2"));
    EXPECT_TRUE(cache.HoldsItem("K3"));
}

// The order of storing is reversed here. At 350, K1 is 150 seconds old and first in key order, so
// the sweep stops there and does not reach K2, aged 350. Reading K2 removes it.
TEST_F(CacheFixture, ExpiredKeyBehindAValidOneStaysUntilRead) {
    At(seconds(0));
    cache.Put("K2", Object("2"));
    At(seconds(200));
    cache.Put("K1", Object("1"));
    At(seconds(350));
    cache.Put("K3", Object("3"));
    EXPECT_TRUE(cache.HoldsItem("K2"));
    EXPECT_EQ(cache.Get("K2"), nullptr);
    EXPECT_FALSE(cache.HoldsItem("K2"));
    EXPECT_FALSE(cache.HoldsStamp("K2"));
}

TEST_F(CacheFixture, EmptyCacheClearAndRemoval) {
    EXPECT_EQ(cache.Get("K"), nullptr);
    EXPECT_FALSE(cache.HoldsStamp("K"));
    cache.Clear();
    cache.Put("A", Object("a"));
    cache.Put("B", Object("b"));
    cache.RemoveKey("A");
    // Removing a key that is not stored has no effect.
    cache.RemoveKey("missing");
    EXPECT_FALSE(cache.HoldsStamp("A"));
    EXPECT_TRUE(cache.HoldsItem("B"));
    cache.Clear();
    EXPECT_EQ(cache.Get("B"), nullptr);
    EXPECT_FALSE(cache.HoldsStamp("B"));
}

// Both objects have the path D003, so the type name in the key is what keeps one from replacing
// the other.
TEST_F(CacheFixture, KeysOfDifferentTypesAreSeparateEntries) {
    const auto file = std::make_shared<File>(std::weak_ptr<Card>(), "D003", 1, 0, std::vector<uint8_t>{}, 8);
    const auto serial =
        std::make_shared<FileSerialNumber>(std::weak_ptr<Card>(), "D003", 1, 0, std::vector<uint8_t>{}, 8);
    cache.Put("Zor::Middleware::Terminal::File D003", file);
    cache.Put("Zor::Middleware::Terminal::FileSerialNumber D003", serial);
    EXPECT_EQ(cache.Get("Zor::Middleware::Terminal::File D003"), file);
    EXPECT_EQ(cache.Get("Zor::Middleware::Terminal::FileSerialNumber D003"), serial);
}

// No clock is set here, so the cache has to work with its own.
TEST(CardCacheClock, DefaultClockIsTheMonotonicOne) {
    CardCache<std::string, CardObject> cache;
    const auto object = std::make_shared<CardObject>("01");
    cache.Put("K", object);
    EXPECT_EQ(cache.Get("K"), object);
}
