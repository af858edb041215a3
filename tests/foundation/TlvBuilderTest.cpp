/*
 * Builds tag-length-value data and compares it byte for byte with hand-computed hex, then reads it
 * back by tag path. Values added between an open and a close become the content of the opened
 * item, whose length is known only at the close. The lower-level readers for lengths and single
 * items are tested on their own, because the path lookup rests on them. Across all of them, input
 * cut short and length forms that are not supported are kept apart: the lookup finds nothing for
 * the first and throws for the second.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TlvBuilder.h"
#include "common/FreedMemoryWatch.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes Hex(const std::string& text) { return StringToBytes(text, Encoding::Hex); }
Bytes Filled(size_t n, uint8_t b = 0xAB) { return Bytes(n, b); }
// Takes its first argument by value and extends that copy, so calls can be nested without changing
// the inputs.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
}  // namespace

TEST(TlvBuilder, LengthFormsAtTheirBoundaries) {
    // Lengths up to 127 take one byte, up to 255 the byte 81 and one more, up to 65535 the byte 82
    // and two more. So 127 is 7F, 128 is 81 80 and 256 is 82 01 00.
    const struct {
        size_t size;
        const char* header;
    } cases[] = {
        {0, "8000"}, {127, "807F"}, {128, "808180"}, {255, "8081FF"},
        {256, "80820100"}, {65535, "8082FFFF"},
    };
    for (const auto& c : cases) {
        TlvBuilder b;
        b.AddTag("80", Filled(c.size));
        EXPECT_EQ(b.GetData(), Cat(Hex(c.header), Filled(c.size))) << c.size;
        // and the reader finds the value again, whatever the length form
        EXPECT_EQ(FindTlvValue(b.GetData(), "80"), Filled(c.size));
    }
    TlvBuilder b;
    // 65536 does not fit two length bytes. The call must fail before it writes the tag, so the
    // builder stays empty.
    ExpectTerminalError([&] { b.AddTag("80", Filled(65536)); }, -4, "Tag value to large.");
    EXPECT_TRUE(b.GetData().empty());
}

TEST(TlvBuilder, ClosedItemsTakeTheLengthFormOfTheirContent) {
    // One item inside, sized so that the closed item holds exactly `size` bytes.
    const struct {
        size_t size;
        const char* header;
    } cases[] = {
        {127, "707F"}, {128, "708180"}, {255, "7081FF"}, {256, "70820100"},
    };
    for (const auto& c : cases) {
        // Takes off the inner item's own header: tag and one length byte for values up to 127, one
        // byte more above that. A size of 128 gives a value of 126 and a two-byte header; 255
        // gives 252 and a three-byte header.
        const size_t value = c.size < 130 ? c.size - 2 : c.size - 3;
        TlvBuilder item;
        item.AddTag("80", Filled(value));
        ASSERT_EQ(item.GetData().size(), c.size);
        TlvBuilder b;
        b.OpenTag("70");
        b.AddTag("80", Filled(value));
        b.CloseTag();
        EXPECT_EQ(b.GetData(), Cat(Hex(c.header), item.GetData())) << c.size;
        EXPECT_EQ(FindTlvValue(b.GetData(), "70/80"), Filled(value)) << c.size;
    }
}

TEST(TlvBuilder, NestedItemsWidenTheirLengthsWhenClosed) {
    TlvBuilder pin;
    pin.OpenTag("70");
    pin.OpenTag("BF8101");
    pin.AddTagByte("9A", 0x101);  // low eight bits only
    pin.CloseTag();
    pin.CloseTag();
    // The innermost item 9A 01 01 is 3 bytes; with the tag BF8101 and its length byte that makes
    // 7, the outer length.
    EXPECT_EQ(pin.GetData(), Hex("7007BF8101039A0101"));

    TlvBuilder empty;
    empty.OpenTag("88");
    empty.CloseTag();
    EXPECT_EQ(empty.GetData(), Hex("8800"));

    // 200 bytes inside A0 inside 70: both outer lengths grow past 127 while open.
    TlvBuilder wide;
    wide.OpenTag("70");
    wide.OpenTag("A0");
    wide.AddTag("80", Filled(200));
    wide.CloseTag();
    wide.CloseTag();
    // Worked from the inside: 3 header bytes and 200 make 203, or CB; 3 more make 206, or CE. Each
    // close has to count the widened header of the item inside it.
    EXPECT_EQ(wide.GetData(), Cat(Hex("7081CEA081CB8081C8"), Filled(200)));

    // Three levels where the middle one needs the 82 form and the outer one sees it.
    TlvBuilder deep;
    deep.OpenTag("70");
    deep.AddTagByte("01", 1);
    deep.OpenTag("7F49");
    deep.AddTag("81", Filled(300));
    deep.AddTag("82", Filled(3));
    deep.CloseTag();
    deep.CloseTag();
    const Bytes item81 = Cat(Hex("8182012C"), Filled(300));
    const Bytes item82 = Cat(Hex("8203"), Filled(3));
    // The items take 304 and 5 bytes, together 309, or 0135. With its own 5 header bytes this one
    // is 314 long, and the 3 bytes of item 01 before it bring the outer length to 317, or 013D.
    const Bytes pub = Cat(Cat(Hex("7F49820135"), item81), item82);
    const Bytes expected = Cat(Hex("7082013D" "010101"), pub);
    EXPECT_EQ(deep.GetData(), expected);
    EXPECT_EQ(FindTlvValue(deep.GetData(), "70/7F49/82"), Filled(3));
    EXPECT_EQ(FindTlvValue(deep.GetData(), "70/7F49/81"), Filled(300));
}

// The builder carries key parts: no buffer it lets go, as it grows, as the
// lengths of its closed items widen and when it goes, keeps any of them.
TEST(TlvBuilder, NoBufferItLetsGoKeepsWhatItHeld) {
    Bytes parts[5];
    for (size_t i = 0; i < 5; ++i) {
        parts[i] = Bytes(128);
        // Gives each part its own first byte and no repeated value within it, so that remains of a
        // part can be recognised in freed memory.
        for (size_t j = 0; j < parts[i].size(); ++j) parts[i][j] = static_cast<uint8_t>(0x5B + 37 * i + 11 * j);
    }
    Bytes sent;
    // Started before the builder exists, so that every block the builder gives up while growing is
    // covered.
    FreedMemoryWatch watch;
    {
        TlvBuilder b;
        b.OpenTag("70");
        b.OpenTag("BF9001");
        b.OpenTag("7F48");
        for (size_t i = 0; i < 5; ++i) b.AddTag("9" + std::string(1, "23456"[i]), parts[i]);
        b.CloseTag();
        b.CloseTag();
        b.CloseTag();
        // The result is kept in a variable outside the scope: its memory legitimately holds the
        // parts and must not be freed while the watch runs. The builder can be used again
        // afterwards.
        sent = b.TakeData();
        b.AddTag("90", parts[0]);  // and one left in the builder when it goes
    }
    // Ends the recording before the test makes and frees its own copies of the parts.
    watch.Stop();
    // Each part is 128 bytes with a one-byte tag and a two-byte length, so 131. The three
    // enclosing items need three length bytes each, which with tags of 2, 3 and 1 bytes gives 5, 6
    // and 4.
    ASSERT_EQ(sent.size(), 5 * 131 + 5 + 6 + 4u);
    std::vector<FreedMemoryWatch::Secret> secrets;
    for (size_t i = 0; i < 5; ++i) secrets.push_back({"part " + std::to_string(i), parts[i]});
    EXPECT_TRUE(watch.Find(secrets).empty()) << FreedMemoryWatch::Describe(watch.Find(secrets));
}

TEST(TlvBuilder, MultiByteTagsAndTagErrors) {
    TlvBuilder b;
    b.AddTag("7f41", {0x01});
    // A first byte whose low five bits are all set announces further tag bytes, and each of those
    // with its top bit set announces another: BF, FB, 01 is complete, while 7F 81 below is not.
    b.AddTag("BFFB01", {});
    b.AddTagBytes(Hex("5F20"), {0x41});
    EXPECT_EQ(b.GetData(), Hex("7F410101BFFB01005F200141"));
    // An odd number of digits or an empty tag is a size error; a character that is not a hex digit
    // is a value error.
    ExpectTerminalError([&] { b.AddTag("7F4", {}); }, -4, "Input size different than expected.");
    ExpectTerminalError([&] { b.AddTag("7G", {}); }, -4, "Input value not supported.");
    ExpectTerminalError([&] { b.OpenTag("zz"); }, -4, "Input value not supported.");
    ExpectTerminalError([&] { b.AddTag("", {}); }, -4, "Input size different than expected.");
    ExpectTerminalError([&] { b.AddTag("7F81", {}); }, -4, "Input value not supported.");  // unfinished tag
    EXPECT_EQ(b.GetData(), Hex("7F410101BFFB01005F200141"));  // failed calls changed nothing
    // With every item closed or none opened, a close fails with -3, not the -4 used for bad input.
    ExpectTerminalError([&] { b.CloseTag(); }, -3, "No open tag to close.");
}

TEST(TlvBuilder, ConstructedItemOver65535BytesIsRefused) {
    TlvBuilder b;
    b.OpenTag("70");
    // The value itself is just allowed, but its 4 header bytes make the content 65539 bytes, so
    // only the close can detect the excess.
    b.AddTag("80", Filled(65535));
    ExpectTerminalError([&] { b.CloseTag(); }, -4, "Tag value to large.");
}

TEST(TlvBuilder, PathLookupTable) {
    const Bytes pin = Hex("7007BF8101039A0101");
    // Two items with tag 70, holding 80 and 81, followed by an item 80 at the top level. This
    // shows whether a path stays at its level and which of two equal tags it enters.
    const Bytes siblings = Hex("7003800101" "7003810102" "8001FF");
    const struct {
        const Bytes& data;
        const char* path;
        const char* value;
    } cases[] = {
        {pin, "70/BF8101/9A", "01"},
        {pin, "70/bf8101/9a", "01"},
        {pin, "70/9A", ""},             // not a direct child
        {pin, "70/BF8102/9A", ""},
        {pin, "70", "BF8101039A0101"},
        {pin, "709A", ""},              // no separator after a complete tag
        {pin, "702FBF81012F9A", "01"},  // the pair 2F acts as a separator
        {pin, "", ""},
        {pin, "70/", ""},
        {pin, "71", ""},
        {siblings, "70/80", "01"},
        {siblings, "70/81", ""},        // only the first 70 is searched
        {siblings, "80", "FF"},
        {Bytes{}, "70", ""},
    };
    for (const auto& c : cases) {
        // An absent item and an item with no content both come back as empty bytes, so a caller
        // cannot tell them apart by the result.
        EXPECT_EQ(FindTlvValue(c.data, c.path), Hex(c.value)) << c.path;
    }
    // Each of these paths breaks off in the middle of a byte or holds a character that is not hex.
    // That is an error, while a well-formed path that matches nothing is not.
    ExpectTerminalError([&] { FindTlvValue(pin, "7"); }, -4, "Input value not supported.");
    ExpectTerminalError([&] { FindTlvValue(pin, "70/9"); }, -4, "Input value not supported.");
    ExpectTerminalError([&] { FindTlvValue(pin, "7x"); }, -4, "Input value not supported.");
    // The wanted tag is 80, yet the 83 length of the item before it already throws, because the
    // lookup must know that length to step over it. A lone 80, the indefinite form of BER, is
    // refused as well.
    ExpectTerminalError([&] { FindTlvValue(Hex("708300010080"), "80"); }, -4, "Length tag not recognized.");
    ExpectTerminalError([&] { FindTlvValue(Hex("7080"), "70"); }, -4, "Length tag not recognized.");
}

TEST(TlvBuilder, TruncatedInputIsAbsentNeverOutOfBounds) {
    const char* truncated[] = {
        "70",          // tag without length
        "7005800101",  // value runs past the end
        "7081",        // 81 form without its byte
        "708201",      // 82 form with one byte
        "BF81",        // tag continuation runs to the end
        "FFFFFFFF",
        "7004" "80050102",  // child value runs past its parent
    };
    for (const char* data : truncated) {
        const Bytes bytes = Hex(data);
        // Both the nested and the top-level path are tried. In the last row the outer item is
        // complete with 4 bytes, but its child claims 5 where 2 remain.
        EXPECT_EQ(FindTlvValue(bytes, "70/80"), Bytes{}) << data;
        EXPECT_EQ(FindTlvValue(bytes, "80"), Bytes{}) << data;
    }
}

TEST(TlvBuilder, DecodeTlvLengthForms) {
    const struct {
        const char* bytes;
        int length;
        size_t field;
    } cases[] = {{"00", 0, 1}, {"7F", 127, 1}, {"8180", 128, 2}, {"81FF", 255, 2}, {"82012C", 300, 3},
                 {"82FFFF", 65535, 3}};
    for (const auto& c : cases) {
        const Bytes b = Hex(c.bytes);
        // This overload is given no size and reads as many bytes as the first one calls for, so
        // the caller must ensure they are there. The one below is bounded and also reports how
        // many bytes the length field took.
        EXPECT_EQ(DecodeTlvLength(b.data()), c.length);
        size_t field = 0;
        EXPECT_EQ(DecodeTlvLength(b.data(), b.size(), &field), c.length);
        EXPECT_EQ(field, c.field);
    }
    const Bytes bad = Hex("83000100");
    ExpectTerminalError([&] { DecodeTlvLength(bad.data()); }, -4, "Length tag not recognized.");
    ExpectTerminalError([&] { DecodeTlvLength(bad.data(), bad.size()); }, -4, "Length tag not recognized.");
    const Bytes cut = Hex("8201");
    // The form 82 needs two bytes after it and only one is left; here that throws, while the
    // reader tested next returns false for the same input.
    ExpectTerminalError([&] { DecodeTlvLength(cut.data(), cut.size()); }, -4, "Input size different than expected.");
    ExpectTerminalError([&] { DecodeTlvLength(cut.data(), 0); }, -4, "Input size different than expected.");
}

// The bounded reader under the lookups: a field or item cut short is "not
// there", a length form that does not exist is an error wherever it is met.
TEST(TlvBuilder, BoundedReaderOfLengthsAndItems) {
    // Only the length field has to be complete, not the value it announces: "05" reads as 5 with
    // nothing behind it.
    const struct {
        const char* bytes;
        bool read;
        size_t length;
        size_t field;
    } lengths[] = {{"", false, 0, 0},        {"05", true, 5, 1},        {"81", false, 0, 0},
                   {"8180", true, 128, 2},   {"82", false, 0, 0},       {"8201", false, 0, 0},
                   {"820100", true, 256, 3}, {"7F00", true, 127, 1}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.bytes);
        const Bytes b = Hex(c.bytes);
        // Starts from values that no row expects, so a successful read that failed to set an
        // output would be noticed.
        size_t length = 99, field = 99;
        EXPECT_EQ(ReadTlvLength(b.data(), b.size(), length, field), c.read);
        if (c.read) {
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(field, c.field);
        }
    }
    for (const char* bad : {"80", "83000001", "FF"}) {
        const Bytes b = Hex(bad);
        size_t length = 0, field = 0;
        ExpectTerminalError([&] { ReadTlvLength(b.data(), b.size(), length, field); }, -4,
                            "Length tag not recognized.");
    }

    // The tag column is the size of the tag in bytes, and start is counted from the beginning of
    // the data, not from pos. Reading from position 1 in the sixth row finds the tag at 1, the
    // length at 2 and the value at 3. The row "7081800000" fails because it claims 128 bytes and
    // has 2.
    const struct {
        const char* bytes;
        size_t pos;
        bool read;
        size_t tag, start, length;
    } items[] = {
        {"8501AA", 0, true, 1, 2, 1},       {"8502AA", 0, false, 0, 0, 0},  {"9F", 0, false, 0, 0, 0},
        {"9F01", 0, false, 0, 0, 0},        {"9F0100", 0, true, 2, 3, 0},   {"00 8E03010203", 1, true, 1, 3, 3},
        {"7081800000", 0, false, 0, 0, 0},  {"85", 0, false, 0, 0, 0},
    };
    for (const auto& c : items) {
        SCOPED_TRACE(c.bytes);
        std::string text = c.bytes;
        // The blank in one row only sets the skipped byte apart for the reader, and is taken out
        // before the hex is converted.
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        const Bytes b = Hex(text);
        TlvItem item;
        EXPECT_EQ(ReadTlvItem(b.data(), c.pos, b.size(), item), c.read);
        if (c.read) {
            EXPECT_EQ(item.tagSize, c.tag);
            EXPECT_EQ(item.valueStart, c.start);
            EXPECT_EQ(item.valueLength, c.length);
            // The end lies one past the last value byte, where a following item would begin: 3 + 3
            // = 6 for the row read from position 1.
            EXPECT_EQ(item.End(), c.start + c.length);
        }
    }
}
