/*
 * Checks the SHA1 and SHA256 classes against published digests and pins down how their state
 * behaves. Update collects input, GetDigest can be called at any time without ending the message,
 * and ClearInput goes back to the empty message. SetDigest puts a given value in front of the
 * computed one until the next Update. Calls with a wrong size or a null pointer must throw and
 * leave that state as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "CryptoTestSupport.h"
#include "Terminal/crypto/Hash.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

// 56 bytes leave no room in a 64-byte block for the padding byte and the eight-byte length, so the
// hash has to add a second block.
const std::string kLong = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-4 example digests.
struct Vector {
    // Later tests refer to entries by index: 0 must stay "abc" and 1 the empty message.
    std::string message;
    const char* sha1;
    const char* sha256;
} const kVectors[] = {
    {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
     "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {kLong, "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
     "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
};

// The pointer to member picks the column of the table that belongs to H, so one body serves both
// algorithms.
template <typename H>
void CheckVectors(const char* Vector::*expected) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.message);
        const Bytes message(v.message.begin(), v.message.end());
        H whole;
        whole.Update(message);
        EXPECT_EQ(whole.GetDigest(), Hex(v.*expected));

        H pieces;  // one byte at a time through the pointer form
        // For the empty message this loop does not run, which also checks a hash that was never
        // updated.
        for (uint8_t b : message) pieces.Update(&b, 1);
        EXPECT_EQ(pieces.GetDigest(), Hex(v.*expected));
    }
}

}  // namespace

TEST(Hash, PublishedDigestsInOneOrManyPieces) {
    CheckVectors<SHA1>(&Vector::sha1);
    CheckVectors<SHA256>(&Vector::sha256);
}

TEST(Hash, NamesSizesAndDigestInfo) {
    SHA1 sha1;
    SHA256 sha256;
    EXPECT_EQ(sha1.GetName(), "SHA1");
    EXPECT_EQ(sha1.GetDigestSize(), 20u);
    EXPECT_EQ(sha1.GetDigestInfo(), Hex("3021300906052B0E03021A05000414"));
    EXPECT_EQ(sha256.GetName(), "SHA256");
    EXPECT_EQ(sha256.GetDigestSize(), 32u);
    EXPECT_EQ(sha256.GetDigestInfo(), Hex("3031300D060960864801650304020105000420"));
}

TEST(Hash, DigestFollowsTheInputNotTheInitialZeros) {
    SHA256 hash;
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[1].sha256));  // fresh: the empty message

    hash.Update(Bytes{'a', 'b', 'c'});
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[0].sha256));
    hash.ClearInput();
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[1].sha256));

    // Input fed across reads is concatenated.
    hash.Update(Bytes{'a'});
    // The result is ignored; the call is there to show that reading a digest midway does not stop
    // b and c from joining the a.
    hash.GetDigest();
    hash.Update(Bytes{'b', 'c'});
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[0].sha256));
}

TEST(Hash, StoredDigestHoldsUntilMoreInput) {
    const Bytes stored(32, 0x5A);
    SHA256 hash;
    hash.Update(Bytes{'a', 'b', 'c'});
    hash.SetDigest(stored);
    EXPECT_EQ(hash.GetDigest(), stored);
    EXPECT_EQ(hash.GetDigest(), stored);
    hash.Update(Bytes{});  // any input, even none, ends the stored value
    // The input from before SetDigest was kept all along, so the digest is again that of abc.
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[0].sha256));

    SHA1 sha1;
    const Bytes twenty(20, 0x11);
    // The pointer form has no length and takes as many bytes as the digest is long, here 20.
    sha1.SetDigest(twenty.data());
    EXPECT_EQ(sha1.GetDigest(), twenty);
}

// A destination may be larger than the digest and keeps its size; one that is too small is refused
// in the next test.
TEST(Hash, DigestIntoALargerDestinationKeepsItsTail) {
    SHA256 hash;
    Bytes destination(36, 0xEE);
    hash.GetDigest(destination);
    ASSERT_EQ(destination.size(), 36u);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 32), Hex(kVectors[1].sha256));
    EXPECT_EQ(Bytes(destination.begin() + 32, destination.end()), Bytes(4, 0xEE));
}

TEST(Hash, WrongSizesAreRefusedAndChangeNothing) {
    SHA256 hash;
    Bytes small(31, 0xEE);
    ExpectTerminalError([&] { hash.GetDigest(small); }, -4, "Input size different than expected.");
    EXPECT_EQ(small, Bytes(31, 0xEE));
    // A stored digest must fit exactly, so a SHA-1 length is refused here as well as one byte too
    // many.
    ExpectTerminalError([&] { hash.SetDigest(Bytes(20, 1)); }, -4, "Input size different than expected.");
    ExpectTerminalError([&] { hash.SetDigest(Bytes(33, 1)); }, -4, "Input size different than expected.");
    // The cast makes the call pick the pointer form.
    ExpectTerminalError([&] { hash.SetDigest(static_cast<const uint8_t*>(nullptr)); }, -4,
                        "Input size different than expected.");
    ExpectTerminalError([&] { hash.Update(nullptr, 3); }, -4, "Input size different than expected.");
    // Still the digest of the empty message: no refused value was stored and no input was added.
    EXPECT_EQ(hash.GetDigest(), Hex(kVectors[1].sha256));
}
