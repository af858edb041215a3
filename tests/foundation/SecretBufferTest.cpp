// The secret buffer: which of its operations wipe which bytes, seen through
// its test hook while the memory is still the buffer's.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"
#include "common/WipeWatch.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kSecret = {0x11, 0x22, 0x33, 0x44};

}  // namespace

// Each case begins with a buffer holding the four secret bytes, runs one operation on it, then
// compares the wiped runs the hook reported and the contents left. "shrunk" expects only 22 33 44,
// since the first byte stays in use.
TEST(SecretBufferTest, EveryWayOfDroppingBytesWipesThem) {
    struct Case {
        const char* name;
        std::function<void(std::optional<SecretBuffer>&)> run;
        std::vector<Bytes> wiped;  // what the watch must have seen wiped to zeros
        Bytes left;                // what the buffer holds afterwards (empty when destroyed)
    };
    const std::vector<Case> cases = {
        {"destroyed", [](std::optional<SecretBuffer>& b) { b.reset(); }, {kSecret}, {}},
        {"cleared", [](std::optional<SecretBuffer>& b) { b->Clear(); }, {kSecret}, {}},
        {"copy assigned over", [](std::optional<SecretBuffer>& b) { *b = SecretBuffer(Bytes{0x55}); }, {kSecret},
         {0x55}},
        {"vector moved in over it", [](std::optional<SecretBuffer>& b) { *b = Bytes{0x66, 0x77}; }, {kSecret},
         {0x66, 0x77}},
        {"shrunk", [](std::optional<SecretBuffer>& b) { b->Resize(1); }, {{0x22, 0x33, 0x44}}, {0x11}},
        {"grown past its memory",
         [](std::optional<SecretBuffer>& b) {
             // Asks for capacity to be cut to the four bytes held, so that the 64 appended ones
             // force new memory and the old block has to be wiped.
             b->Edit().shrink_to_fit();
             b->Append(Bytes(64, 0x99));
         },
         {kSecret}, [] {
             Bytes grown = kSecret;
             grown.insert(grown.end(), 64, 0x99);
             return grown;
         }()},
        {"moved from",
         [](std::optional<SecretBuffer>& b) {
             // The bytes pass to a local that dies at the end of the lambda, still under the
             // watch; the source must already be empty by then.
             SecretBuffer taken(std::move(*b));
             EXPECT_TRUE(b->empty());
         },
         {kSecret}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SecretBuffer> buffer(std::in_place, kSecret);
        // Made after the buffer is filled, so that only wipes caused by the operation itself are
        // seen.
        WipeWatch watch;
        c.run(buffer);
        for (const Bytes& bytes : c.wiped) EXPECT_TRUE(watch.Wiped(bytes));
        // After the "destroyed" case the optional is empty and there are no contents to compare.
        if (buffer) {
            EXPECT_EQ(buffer->View(), c.left);
        }
    }
}

TEST(SecretBufferTest, CopiesAreIndependentAndEachIsWiped) {
    WipeWatch watch;
    {
        SecretBuffer original(kSecret);
        SecretBuffer copy(original);
        // A shared block would show this change in the original too; it also marks the copy's
        // bytes, so that their wipe can be told from one of the secret.
        copy[0] = 0xAA;
        EXPECT_EQ(original.View(), kSecret);
        copy = original;
        EXPECT_EQ(copy.View(), kSecret);
        EXPECT_TRUE(watch.Wiped({0xAA, 0x22, 0x33, 0x44}));  // the copy's old bytes, before taking the new
        // Clears the record, so that the count of 2 below stands for the two destructors alone.
        watch.Forget();
    }
    EXPECT_EQ(watch.Count(), 2u);
    EXPECT_TRUE(watch.Wiped(kSecret));
}

TEST(SecretBufferTest, AppendsItsOwnBytesAndBuildsFromText) {
    SecretBuffer buffer(kSecret);
    buffer.Edit().shrink_to_fit();
    // The source points into the buffer's own block. Growing from 4 to 6 bytes may replace that
    // block, so the two bytes must be read before the old memory is wiped or released.
    buffer.Append(buffer.data() + 2, 2);  // moves to new memory on the way
    EXPECT_EQ(buffer.View(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x33, 0x44}));
    EXPECT_EQ(SecretBuffer::FromText("1234").View(), (Bytes{0x31, 0x32, 0x33, 0x34}));
    EXPECT_EQ(SecretBuffer(3, 0x07).View(), (Bytes{0x07, 0x07, 0x07}));
    // Growing from 6 to 8 bytes fills the new ones with zeros.
    buffer.Resize(8);
    EXPECT_EQ(buffer.View(), (Bytes{0x11, 0x22, 0x33, 0x44, 0x33, 0x44, 0x00, 0x00}));
}

TEST(SecretBufferTest, NothingIsWipedForNoBytes) {
    WipeWatch watch;
    // A null pointer with a length and a real pointer with length zero must both do nothing,
    // without a report to the hook.
    WipeBytes(nullptr, 4);
    uint8_t byte = 0x12;
    WipeBytes(&byte, 0);
    { SecretBuffer empty; }
    EXPECT_EQ(watch.Count(), 0u);
    EXPECT_EQ(byte, 0x12);
    std::string text = "PIN";
    // Wiping a string overwrites its characters but keeps its length of three.
    WipeBytes(text);
    EXPECT_EQ(text, std::string(3, '\0'));
}

TEST(SecretBufferTest, AnOptionalSecretFieldGoesBackToAbsent) {
    std::unique_ptr<Bytes> field = std::make_unique<Bytes>(kSecret);
    WipeWatch watch;
    // The value is wiped before the pointer is reset; the second call finds null and adds no wipe,
    // so the count stays 1.
    WipeOptional(field);
    EXPECT_FALSE(field);
    EXPECT_TRUE(watch.Wiped(kSecret));
    WipeOptional(field);  // absent stays absent
    EXPECT_EQ(watch.Count(), 1u);
}
