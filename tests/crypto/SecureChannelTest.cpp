/*
 * Exercises the host side of secure messaging in two generations: commands are wrapped under
 * session keys and a send counter, and responses are checked and deciphered. The ICAO worked
 * example pins the first channel to published values; elsewhere a simulated card with the same
 * keys and counter supplies correctly authenticated answers. Host and card agree only while both
 * step their counters once per message, so calls must follow the order of the exchange. Where
 * table rows are independent, a fresh channel keeps one row's counter from spoiling the next.
 */
#include <gtest/gtest.h>

#include "SecureMessagingTestSupport.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Keys and counter go in the same order as in CardFor, so a host and a card built for one
// generation and equal key sizes can verify each other's messages. Sizes other than 16 suit only
// the second generation, since EidSecureChannel refuses them.
template <typename Channel>
Channel HostFor(Generation generation, size_t encSize = 16, size_t macSize = 16) {
    return Channel(SimSecureMessaging::TestEncKey(generation, encSize),
                   SimSecureMessaging::TestMacKey(generation, macSize), SimSecureMessaging::TestSsc(generation));
}

EidSecureChannel FirstHost() { return HostFor<EidSecureChannel>(Generation::First); }
EidGen2SecureChannel SecondHost() { return HostFor<EidGen2SecureChannel>(Generation::Second); }

// The card side of the same session, its counter where the host's is.
SimSecureMessaging CardFor(Generation generation, size_t encSize = 16, size_t macSize = 16) {
    return SimSecureMessaging(generation, SimSecureMessaging::TestEncKey(generation, encSize),
                              SimSecureMessaging::TestMacKey(generation, macSize),
                              SimSecureMessaging::TestSsc(generation));
}

// The failed call's effect on the counter is checked along with the error: unchanged, or exactly
// one step on. A host whose counter differs from the card's could not verify the messages that
// follow.
template <typename Channel>
void ExpectUnwrapError(Channel& channel, const Bytes& responseData, uint16_t status, int code,
                       const std::string& message, bool counterMoves) {
    const Bytes before = channel.GetSsc();
    ApduResponse response;
    response.StatusWord = status;
    response.Data = responseData;
    ExpectTerminalError([&] { channel.Unwrap(response); }, code, message);
    Bytes after = before;
    if (counterMoves) {
        // Adds one to a big-endian number, moving left only while a byte wraps to zero: 00FF
        // becomes 0100 in two rounds, and all FF ends as all zeros.
        for (size_t i = after.size(); i-- > 0;) {
            if (++after[i] != 0) break;
        }
    }
    EXPECT_EQ(channel.GetSsc(), after) << ToHex(responseData);
}

}  // namespace

// ---------------------------------------------------------------------------
// First generation

TEST(EidSecureChannel, IcaoWorkedExampleOfReadBinary) {
    // ICAO Doc 9303 part 11, appendix to the secure messaging section: after
    // the SELECT of EF.COM, two READ BINARY commands and their responses.
    EidSecureChannel channel(Hex("979EC13B1CBFE9DCD01AB0FED307EAE5"), Hex("F1CB1F1FB5ADF208806B89DC579DC1F8"),
                             Hex("887022120C06C227"));
    // The starting counter is the one reached after SELECT was sent, so this Unwrap takes it from
    // C227 to C228. The response holds only a status object and a MAC, hence the empty data.
    ApduResponse selected = channel.Unwrap(FromWire(Hex("990290008E08FA855A5D4C50A8ED9000")));
    EXPECT_EQ(selected.StatusWord, 0x9000);
    EXPECT_TRUE(selected.Data.empty());
    EXPECT_EQ(channel.GetSsc(), Hex("887022120C06C228"));

    // The rows must run in this order on one channel, because each MAC depends on the counter. In
    // the second response the length 19 hex is 25: one indicator byte and 24 bytes of cryptogram,
    // which is 18 plain bytes padded to three blocks of 8.
    const struct {
        uint8_t offset;
        uint8_t le;
        const char* protectedData;
        const char* response;
        const char* plain;
    } steps[] = {
        {0x00, 0x04, "9701048E08ED6705417E96BA55", "8709019FF0EC34F9922651990290008E08AD55CC17140B2DED9000",
         "60145F01"},
        {0x04, 0x12, "9701128E082EA28A70F3C7B535",
         "871901FB9235F4E4037F2327DCC8964F1F9B8C30F42C8E2FFF224A990290008E08C8B2787EAEA07D749000",
         "04303130365F36063034303030305C026175"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.plain);
        ApduCommand read;
        read.CLA = 0x00;
        read.INS = 0xB0;
        read.P2 = s.offset;
        read.Le = s.le;
        const ApduCommand wrapped = channel.Wrap(read);
        EXPECT_EQ(wrapped.CLA, 0x0C);
        EXPECT_EQ(wrapped.INS, 0xB0);
        EXPECT_EQ(wrapped.P1, 0x00);
        EXPECT_EQ(wrapped.P2, s.offset);
        EXPECT_EQ(wrapped.Data, Hex(s.protectedData));
        EXPECT_EQ(wrapped.Le, s.le);
        EXPECT_FALSE(wrapped.Raw);
        const ApduResponse plain = channel.Unwrap(FromWire(Hex(s.response)));
        EXPECT_EQ(plain.StatusWord, 0x9000);
        EXPECT_EQ(plain.Data, Hex(s.plain));
    }
    // Two wraps and two unwraps after C228 make four steps.
    EXPECT_EQ(channel.GetSsc(), Hex("887022120C06C22C"));
}

TEST(EidSecureChannel, SessionValuesMustHaveTheirSizes) {
    const Bytes k(16, 1), s(8, 0);
    ExpectTerminalError([&] { EidSecureChannel(Bytes(24, 1), k, s); }, -4, "KEnc must be 16 bytes long.");
    ExpectTerminalError([&] { EidSecureChannel(k, Bytes(8, 1), s); }, -4, "KMac must be 16 bytes long.");
    ExpectTerminalError([&] { EidSecureChannel(k, k, Bytes(16, 0)); }, -4, "SSC must be 8 bytes long.");
    EidSecureChannel channel(k, k, s);
    // A refused counter must not be stored, so the channel still holds the old one afterwards.
    ExpectTerminalError([&] { channel.SetSsc(Bytes(7, 0)); }, -4, "SSC must be 8 bytes long.");
    EXPECT_EQ(channel.GetSsc(), s);
    // The largest size whose protected body fits one Lc byte: 231 pads to 232, and 4 bytes in
    // front plus 13 behind make 249. 232 would pad to 240 and give 257.
    EXPECT_EQ(channel.GetMaxDataLength(), 231u);
}

TEST(EidSecureChannel, WrappedCommandShapes) {
    // The constant 13 is the 3-byte Le object plus the 10-byte MAC object. Eight bytes already
    // fill a block, so padding brings them to 16, and with the indicator the 87 object has length
    // 17, 11 hex.
    const struct {
        uint8_t ins;
        size_t size;
        const char* head;  // the start of the protected data
        size_t total;
    } cases[] = {
        {0xB0, 0, "970100", 13},
        {0xD6, 8, "871101", 3 + 16 + 13},      // a full padding block is added
        {0xB1, 8, "8510", 2 + 16 + 13},        // odd INS: no indicator
        {0xD6, 231, "8781E901", 4 + 232 + 13}, // the largest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EidSecureChannel channel = FirstHost();
        const ApduCommand wrapped = channel.Wrap(MakeCommand(c.ins, Sequence(c.size), 0x00, 0x80));
        // Wrapping sets the bits 0C and keeps the rest of the class byte, so 80 becomes 8C.
        EXPECT_EQ(wrapped.CLA, 0x8C);
        EXPECT_EQ(Bytes(wrapped.Data.begin(), wrapped.Data.begin() + static_cast<std::ptrdiff_t>(Hex(c.head).size())),
                  Hex(c.head));
        EXPECT_EQ(wrapped.Data.size(), c.total);
        // Only the five fixed bytes before the MAC are compared; the MAC itself varies with keys,
        // counter and command.
        EXPECT_EQ(Bytes(wrapped.Data.end() - 13, wrapped.Data.end() - 8), Hex("9701008E08"));
    }
    EidSecureChannel channel = FirstHost();
    // A refused command is never sent, so it must not step the counter, or the host would be one
    // ahead of the card.
    ExpectTerminalError([&] { channel.Wrap(MakeCommand(0xD6, Sequence(232))); }, -8, "Data to long for wrapping.");
    EXPECT_EQ(channel.GetSsc(), SimSecureMessaging::TestSsc(Generation::First));
}

// The carry has to cross from the lower four bytes into the upper four, and a full counter wraps
// to zero without an error.
TEST(EidSecureChannel, CounterCarries) {
    EidSecureChannel channel(Bytes(16, 1), Bytes(16, 2), Hex("00000000FFFFFFFF"));
    channel.Wrap(MakeCommand(0xB0, {}));
    EXPECT_EQ(channel.GetSsc(), Hex("0000000100000000"));
    channel.SetSsc(Hex("FFFFFFFFFFFFFFFF"));
    channel.Wrap(MakeCommand(0xB0, {}));
    EXPECT_EQ(channel.GetSsc(), Hex("0000000000000000"));
}

TEST(EidSecureChannel, MalformedResponsesAreRefused) {
    const Bytes mac = Hex("0102030405060708");
    // Faults of form are reported before the counter moves. The last row is well formed and gets
    // as far as the MAC comparison, by which time the counter has been stepped. The unknown length
    // form 80 is the one row with code -4.
    const struct {
        Bytes data;
        int code;
        const char* message;
        bool counterMoves;
    } cases[] = {
        {{}, -8, "Response data is empty!", false},
        {Cat(Hex("8502AAAA870201BB990290008E08"), mac), -8, "Response contains two data fields.", false},
        {Hex("990290008E0401020304"), -8, "Response doesn't contains MAC.", false},
        {Hex("990290008E08010203"), -8, "Response doesn't contains MAC.", false},  // cut short
        {Cat(Hex("8E08"), mac), -8, "Response status word length different from 2 bytes.", false},
        {Cat(Hex("9901908E08"), mac), -8, "Response status word length different from 2 bytes.", false},
        {Cat(Hex("8780990290008E08"), mac), -4, "Length tag not recognized.", false},
        {Cat(Hex("990290008E08"), mac), -8, "MAC comparison failed.", true},
    };
    for (const auto& c : cases) {
        EidSecureChannel channel = FirstHost();
        ExpectUnwrapError(channel, c.data, 0x9000, c.code, c.message, c.counterMoves);
    }
}

TEST(EidSecureChannel, DecipheredValuesUnderACorrectMac) {
    using Answer = SimSecureMessaging::ResponseDescription;
    // The card enciphers the given blocks as they stand, so the padding can be wrong while the MAC
    // is right. A missing marker yields empty data instead of an error, and bytes after the marker
    // need not be zero. In the last row 256 bytes plus the indicator make 257, 0101 hex, which
    // takes two length bytes.
    const struct {
        const char* name;
        Answer answer;
        uint16_t status;
        Bytes data;
    } cases[] = {
        {"padding after two bytes", {0x87, Hex("4142800000000000"), {}, 0, true, {}, 0x9000}, 0x9000, Hex("4142")},
        {"padding only", {0x87, Hex("8000000000000000"), {}, 0, true, {}, 0x9000}, 0x9000, {}},
        {"no marker", {0x85, Hex("4142430000000000"), {}, 0, true, {}, 0x9000}, 0x9000, {}},
        {"trailing bytes not checked", {0x87, Hex("41804243444546FF"), {}, 0, true, {}, 0x9000}, 0x9000, Hex("41")},
        {"status objects only", {0, {}, {}, 0, true, {}, 0x9000}, 0x9000, {}},
        // The card's own status word is the result, whatever 99 holds.
        {"6282 with 99 of 9000", {0x87, Hex("4142800000000000"), {}, 0, true, Hex("9000"), 0x6282}, 0x6282,
         Hex("4142")},
        {"long length form", {0x87, Cat(Sequence(255), Hex("80")), {}, 0x82, true, {}, 0x9000}, 0x9000,
         Sequence(255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EidSecureChannel host = FirstHost();
        SimSecureMessaging card = CardFor(Generation::First);
        // No command goes first: both sides start at the test counter and step once for this
        // response, so they must end level.
        const ApduResponse plain = host.Unwrap(FromWire(card.WrapResponse(c.answer)));
        EXPECT_EQ(plain.StatusWord, c.status);
        EXPECT_EQ(plain.Data, c.data);
        EXPECT_EQ(host.GetSsc(), card.Ssc());
    }

    // The MAC is right in both rows, so the refusal comes after it and the counter has already
    // moved. Three stray bytes behind one block make 11, not a multiple of 8.
    const struct {
        const char* name;
        Answer answer;
        const char* message;
    } failures[] = {
        {"indicator without cryptogram", {0x87, {}, {}, 0, true, {}, 0x9000}, "Invalid response value in unwrap."},
        {"partial block", {0x87, Hex("4142800000000000"), Hex("AABBCC"), 0, true, {}, 0x9000},
         "Cryptogram is not a whole number of blocks."},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        EidSecureChannel host = FirstHost();
        SimSecureMessaging card = CardFor(Generation::First);
        const Bytes wire = card.WrapResponse(f.answer);
        ExpectUnwrapError(host, FromWire(wire).Data, 0x9000, -8, f.message, true);
    }
}

// ---------------------------------------------------------------------------
// Second generation

TEST(EidGen2SecureChannel, SessionValuesMustHaveTheirSizes) {
    const Bytes k(16, 1), s(16, 0);
    // 24 bytes is a valid AES key size in general, but this channel does not take it.
    ExpectTerminalError([&] { EidGen2SecureChannel(Bytes(24, 1), k, s); }, -4, "KEnc must be 16 or 32 bytes long.");
    ExpectTerminalError([&] { EidGen2SecureChannel(k, Bytes(0), s); }, -4, "KMac must be 16 or 32 bytes long.");
    ExpectTerminalError([&] { EidGen2SecureChannel(k, k, Bytes(8, 0)); }, -4, "SSC must be 16 bytes long.");
    // The two key sizes are checked independently, so a 32-byte KEnc may go with a 16-byte KMac.
    EidGen2SecureChannel channel(Bytes(32, 1), k, s);
    ExpectTerminalError([&] { channel.SetSsc(Bytes(15, 0)); }, -4, "SSC must be 16 bytes long.");
    // With 16-byte blocks 223 pads to 224 and the body is 241 bytes; 224 would pad to 240 and give
    // 257, too much for one Lc byte.
    EXPECT_EQ(channel.GetMaxDataLength(), 223u);
}

TEST(EidGen2SecureChannel, WrappedCommandCarriesItsOwnLengths) {
    // For 16 plain bytes: padded to 32, 33 with the indicator, 35 with tag and length, 48 with the
    // Le and MAC objects, which is the 30 hex in front.
    const struct {
        uint8_t ins;
        size_t size;
        const char* head;  // Lc and the start of the body
        size_t total;      // Lc, body and the trailing Le
    } cases[] = {
        {0xB0, 0, "0D970100", 1 + 13 + 1},
        {0xD6, 16, "30872101", 1 + 35 + 13 + 1},   // 16 bytes pad to 32
        {0xB1, 15, "1F8510", 1 + 18 + 13 + 1},    // odd INS: no indicator
        {0xD6, 223, "F18781E101", 1 + 228 + 13 + 1},  // 241 bytes of body behind one Lc byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EidGen2SecureChannel channel = SecondHost();
        const ApduCommand wrapped = channel.Wrap(MakeCommand(c.ins, Sequence(c.size)));
        EXPECT_EQ(wrapped.CLA, 0x0C);
        // Raw tells the sender that Lc and Le are already inside Data; ToWire adds neither to such
        // a command.
        EXPECT_TRUE(wrapped.Raw);
        EXPECT_EQ(Bytes(wrapped.Data.begin(), wrapped.Data.begin() + static_cast<std::ptrdiff_t>(Hex(c.head).size())),
                  Hex(c.head));
        EXPECT_EQ(wrapped.Data.size(), c.total);
        EXPECT_EQ(wrapped.Data.back(), 0x00);
        // The window sits one byte further from the end than in the first generation, because Le
        // follows the MAC.
        EXPECT_EQ(Bytes(wrapped.Data.end() - 14, wrapped.Data.end() - 9), Hex("9701008E08"));
    }
    // 224 is the first size over the limit, and 231 is the first generation's maximum, so a limit
    // shared by both channels would show up here.
    for (size_t size : {224u, 231u, 300u}) {
        EidGen2SecureChannel channel = SecondHost();
        ExpectTerminalError([&] { channel.Wrap(MakeCommand(0xD6, Sequence(size))); }, -8,
                            "Data to long for wrapping.");
        EXPECT_EQ(channel.GetSsc(), SimSecureMessaging::TestSsc(Generation::Second));
    }
}

TEST(EidGen2SecureChannel, CounterCarries) {
    EidGen2SecureChannel channel(Bytes(16, 1), Bytes(16, 2), Hex("000000000000000000000000000000FF"));
    channel.Wrap(MakeCommand(0xB0, {}));
    EXPECT_EQ(channel.GetSsc(), Hex("00000000000000000000000000000100"));
}

// A response without a body has no MAC to check, so its status is handed on and the counter stays,
// for 9000 as for errors. The first-generation channel refuses the same input.
TEST(EidGen2SecureChannel, UnprotectedResponsesPassThrough) {
    for (uint16_t status : {0x6982, 0x9000, 0x6A82, 0x6110}) {
        EidGen2SecureChannel channel = SecondHost();
        ApduResponse response;
        response.StatusWord = status;
        const ApduResponse out = channel.Unwrap(response);
        EXPECT_EQ(out.StatusWord, status);
        EXPECT_TRUE(out.Data.empty());
        EXPECT_EQ(channel.GetSsc(), SimSecureMessaging::TestSsc(Generation::Second));
    }
}

TEST(EidGen2SecureChannel, MalformedResponsesAreRefused) {
    const Bytes mac = Hex("0102030405060708");
    // 872101AABB announces 33 bytes and brings 3, while 8781 and 878201 end inside the length
    // itself. A four-byte MAC is refused by the comparison here, so the counter moves; the first
    // channel rejects it by form and stays put.
    const struct {
        Bytes data;
        const char* message;
        bool counterMoves;
    } cases[] = {
        {Hex("9000"), "Unwrap error. D08E is mandatory.", false},
        {Hex("99029000"), "Unwrap error. D08E is mandatory.", false},
        {Cat(Hex("8502AAAA8702"), mac), "Unwrap error. D08E is mandatory.", false},
        {Hex("872101AABB"), "Unwrap error. Data object runs past the response.", false},
        {Hex("8781"), "Unwrap error. Data object runs past the response.", false},
        {Hex("878201"), "Unwrap error. Data object runs past the response.", false},
        {Hex("99059000"), "Unwrap error. Data object runs past the response.", false},
        {Hex("990290008E08010203"), "Unwrap error. Data object runs past the response.", false},
        {Hex("990290008E"), "Unwrap error. Data object runs past the response.", false},
        {Cat(Hex("990290008E08"), mac), "Unwrap error. Wrong MAC in the APDU response.", true},
        {Hex("990290008E0401020304"), "Unwrap error. Wrong MAC in the APDU response.", true},
    };
    for (const auto& c : cases) {
        EidGen2SecureChannel channel = SecondHost();
        ExpectUnwrapError(channel, c.data, 0x9000, -8, c.message, c.counterMoves);
    }
}

TEST(EidGen2SecureChannel, DecipheredValuesUnderACorrectMac) {
    using Answer = SimSecureMessaging::ResponseDescription;
    Bytes at20 = Sequence(32, 1);
    // Clearing the top bit of the bytes makes the 80 written next the only marker. Index 20 lies
    // in the second 16-byte block, so 20 bytes of data come back.
    for (auto& b : at20) b &= 0x7F;
    at20[20] = 0x80;
    Bytes at5 = Sequence(32, 1);
    for (auto& b : at5) b &= 0x7F;
    // Index 5 lies in the first block. The marker counts only in the last one, so the expected
    // result is empty, not five bytes.
    at5[5] = 0x80;
    const struct {
        const char* name;
        Answer answer;
        uint16_t status;
        Bytes data;
    } cases[] = {
        {"marker at 20 of 32", {0x87, at20, {}, 0, true, {}, 0x9000}, 0x9000, Bytes(at20.begin(), at20.begin() + 20)},
        {"marker outside the last block", {0x87, at5, {}, 0, true, {}, 0x9000}, 0x9000, {}},
        {"marker first", {0x85, Cat(Hex("80"), Bytes(15, 0)), {}, 0, true, {}, 0x9000}, 0x9000, {}},
        {"MAC object alone", {0, {}, {}, 0, false, {}, 0x9000}, 0x9000, {}},
        {"status objects only", {0, {}, {}, 0, true, {}, 0x6A82}, 0x6A82, {}},
        {"6282 with 99 of 9000", {0x87, at20, {}, 0, true, Hex("9000"), 0x6282}, 0x6282,
         Bytes(at20.begin(), at20.begin() + 20)},
        {"two length bytes", {0x87, Cat(Sequence(255), Hex("80")), {}, 0x82, true, {}, 0x9000}, 0x9000,
         Sequence(255)},
    };
    for (size_t keySize : {16u, 32u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(keySize));
            EidGen2SecureChannel host = HostFor<EidGen2SecureChannel>(Generation::Second, keySize, keySize);
            SimSecureMessaging card = CardFor(Generation::Second, keySize, keySize);
            const ApduResponse plain = host.Unwrap(FromWire(card.WrapResponse(c.answer)));
            EXPECT_EQ(plain.StatusWord, c.status);
            EXPECT_EQ(plain.Data, c.data);
            EXPECT_EQ(host.GetSsc(), card.Ssc());
        }
    }
    EidGen2SecureChannel host = SecondHost();
    SimSecureMessaging card = CardFor(Generation::Second);
    // 32 enciphered bytes and 3 stray ones make 35, not a multiple of 16. The MAC is correct, so
    // the counter has moved by the time this is refused.
    Answer partial{0x87, at20, Hex("AABBCC"), 0, true, {}, 0x9000};
    ExpectUnwrapError(host, FromWire(card.WrapResponse(partial)).Data, 0x9000, -8,
                      "Cryptogram is not a whole number of blocks.", true);
}
