#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// Builds BER-TLV trees (constructed empty) and finds values by tag path
// (constructed from bytes). Tags of any length; definite lengths in the short
// form and the 81 and 82 long forms; values of at most 65535 bytes. What it
// builds may hold PINs and key parts: every buffer it lets go, when it grows
// and when it is destroyed, is wiped.
class TlvBuilder {
public:
    TlvBuilder() = default;
    explicit TlvBuilder(const std::vector<uint8_t>& data) : data_(data) {}
    ~TlvBuilder() = default;

    const std::vector<uint8_t>& GetData() const { return data_.View(); }
    // Hands the built bytes over, leaving the builder empty: no copy of them
    // stays behind (they may hold a PIN or key parts).
    std::vector<uint8_t> TakeData();

    void AddTag(const std::string& tag, const std::vector<uint8_t>& value);
    void AddTagBytes(const std::vector<uint8_t>& tag, const std::vector<uint8_t>& value);
    void AddTagByte(const std::string& tag, int value);
    void OpenTag(const std::string& tag);
    void OpenTagBytes(const uint8_t* tag);
    void OpenTagBytes(const std::vector<uint8_t>& tag);
    void CloseTag();

    // Value of the item reached by a path such as "70/BF8101/A0/9A"; empty when absent.
    std::vector<uint8_t> FindTlvValue(const std::string& path) const;

private:
    void AppendTag(const uint8_t* tag, size_t size);
    void AddToOpen(size_t count);
    // Inserts the bytes at the position, the bytes behind it moving up.
    void InsertAt(size_t position, const uint8_t* bytes, size_t size);

    SecretBuffer data_;
    std::vector<size_t> openPositions_;
    std::vector<uint64_t> pendingLengths_;
};

// The bounded reader under every BER-TLV lookup of card data.
//
// The BER length field at p, never read past the `available` bytes there:
// false when it is cut short (also for none), else its value in `length` and
// its own size in `fieldSize`. A form other than one byte below 80, 81 xx or
// 82 hi lo is -4 "Length tag not recognized.".
bool ReadTlvLength(const uint8_t* p, size_t available, size_t& length, size_t& fieldSize);

// Where one item lies: its tag at the item's start, its value at
// [valueStart, End()) of the same buffer.
struct TlvItem {
    size_t tagSize = 0;
    size_t valueStart = 0;
    size_t valueLength = 0;
    size_t End() const { return valueStart + valueLength; }
};

// The item that starts at `pos` of data, read whole within [pos, limit):
// false when its tag, length or value runs past limit; length forms as ReadTlvLength.
bool ReadTlvItem(const uint8_t* data, size_t pos, size_t limit, TlvItem& item);

// Lookup over any byte buffer, as TlvBuilder(data).FindTlvValue(path).
std::vector<uint8_t> FindTlvValue(const std::vector<uint8_t>& data, const std::string& path);

// Length of a BER length field starting at p (the value, not the field's size).
int DecodeTlvLength(const uint8_t* p);

// The same for card data: never reads past the `available` bytes at p. A field
// cut short fails with -4 "Input size different than expected."; the size of the
// length field itself is stored in *fieldSize when given.
int DecodeTlvLength(const uint8_t* p, size_t available, size_t* fieldSize = nullptr);

// Number of bytes of the BER tag at p, or 0 when the tag runs past `available`.
size_t TlvTagSize(const uint8_t* p, size_t available);

}  // namespace Zor::Middleware::Terminal
