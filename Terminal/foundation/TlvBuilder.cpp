/*
 * Writes nested tag-length-value data into one buffer and looks values up in such data by a path
 * of tags. A complete item is appended in one go, while an open one gets a one-byte length of 00
 * that closing replaces with the real length. For this, two parallel stacks keep the position of
 * each open item's length field and the count of its value bytes so far. Whatever is appended or
 * inserted must also be added to the counts of the items open around it. The path lookup checks
 * each item against the end of its container before using it.
 */
#include "Terminal/foundation/TlvBuilder.h"

#include <cstring>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

constexpr size_t kMaxValue = 0xFFFF;

[[noreturn]] void Fail(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// Size of the complete tag at the front of a caller's tag bytes.
size_t RequireTag(const uint8_t* tag, size_t available) {
    if (available == 0) Fail("Input size different than expected.");
    const size_t size = TlvTagSize(tag, available);
    if (size == 0) Fail("Input value not supported.");
    return size;
}

size_t LengthFieldSize(size_t length) { return length < 0x80 ? 1 : length < 0x100 ? 2 : 3; }

// Picks the shortest form: 127 gives 7F, 200 gives 81 C8 and 300 gives 82 01 2C. Only the low 16
// bits are written, so the caller checks against kMaxValue first. LengthFieldSize must keep the
// same limits, or the counts of open items go wrong.
void AppendLength(SecretBuffer& out, size_t length) {
    if (length < 0x80) {
        const uint8_t field[] = {static_cast<uint8_t>(length)};
        out.Append(field, 1);
    } else if (length < 0x100) {
        const uint8_t field[] = {0x81, static_cast<uint8_t>(length)};
        out.Append(field, 2);
    } else {
        const uint8_t field[] = {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
        out.Append(field, 3);
    }
}

}  // namespace

// False means that the field is cut short, and both outputs stay as they were; a first byte of 80
// or above 82 throws instead. The bytes 82 01 2C give length 300 and field size 3.
bool ReadTlvLength(const uint8_t* p, size_t available, size_t& length, size_t& fieldSize) {
    if (available == 0) return false;
    const uint8_t first = p[0];
    size_t size = 1;
    if (first & 0x80) {
        if (first == 0x81) {
            size = 2;
        } else if (first == 0x82) {
            size = 3;
        } else {
            Fail("Length tag not recognized.");
        }
    }
    if (size > available) return false;
    length = size == 1 ? first : size == 2 ? p[1] : size_t(p[1]) << 8 | p[2];
    fieldSize = size;
    return true;
}

bool ReadTlvItem(const uint8_t* data, size_t pos, size_t limit, TlvItem& item) {
    const size_t tagSize = TlvTagSize(data + pos, limit - pos);
    if (tagSize == 0) return false;
    const size_t lengthPos = pos + tagSize;
    size_t length = 0;
    size_t fieldSize = 0;
    if (!ReadTlvLength(data + lengthPos, limit - lengthPos, length, fieldSize)) return false;
    const size_t valueStart = lengthPos + fieldSize;
    // Subtracting from limit avoids an overflowing sum; valueStart cannot lie past limit, since
    // the length field was read within it.
    if (length > limit - valueStart) return false;
    item = {tagSize, valueStart, length};
    return true;
}

// Low five bits all set in the first byte mean that the tag goes on, up to and including the next
// byte with a clear top bit: 84 has size 1, 9F 02 has size 2. Zero means no bytes or a tag cut
// short.
size_t TlvTagSize(const uint8_t* p, size_t available) {
    if (available == 0) return 0;
    if ((p[0] & 0x1F) != 0x1F) return 1;
    for (size_t i = 1; i < available; ++i) {
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

std::vector<uint8_t> TlvBuilder::TakeData() {
    // The vector's memory is handed over whole: nothing of it stays behind.
    std::vector<uint8_t> data = std::move(data_.Edit());
    // A moved-from vector has no guaranteed content, so it is cleared before the builder is used
    // again.
    data_.Edit().clear();
    openPositions_.clear();
    pendingLengths_.clear();
    return data;
}

void TlvBuilder::AppendTag(const uint8_t* tag, size_t size) { data_.Append(tag, size); }

void TlvBuilder::InsertAt(size_t position, const uint8_t* bytes, size_t size) {
    const size_t tail = data_.size() - position;
    data_.Resize(data_.size() + size);  // a growth wipes what it leaves
    // Taken after Resize, which may move the buffer. The old and new places of the tail can
    // overlap, hence memmove.
    uint8_t* const at = data_.data() + position;
    std::memmove(at + size, at, tail);
    std::memcpy(at, bytes, size);
}

void TlvBuilder::AddToOpen(size_t count) {
    for (uint64_t& pending : pendingLengths_) pending += count;
}

void TlvBuilder::AddTag(const std::string& tag, const std::vector<uint8_t>& value) {
    AddTagBytes(StringToBytes(tag, Encoding::Hex), value);
}

// Both checks come before the first append, so a refused tag or value leaves the buffer unchanged.
// Only the first complete tag in the given bytes is written.
void TlvBuilder::AddTagBytes(const std::vector<uint8_t>& tag, const std::vector<uint8_t>& value) {
    if (value.size() > kMaxValue) Fail("Tag value to large.");
    const size_t tagSize = RequireTag(tag.data(), tag.size());
    AppendTag(tag.data(), tagSize);
    AppendLength(data_, value.size());
    data_.Append(value);
    AddToOpen(tagSize + LengthFieldSize(value.size()) + value.size());
}

void TlvBuilder::AddTagByte(const std::string& tag, int value) {
    AddTagBytes(StringToBytes(tag, Encoding::Hex), {static_cast<uint8_t>(value & 0xFF)});
}

void TlvBuilder::OpenTag(const std::string& tag) { OpenTagBytes(StringToBytes(tag, Encoding::Hex)); }

void TlvBuilder::OpenTagBytes(const std::vector<uint8_t>& tag) {
    const size_t tagSize = RequireTag(tag.data(), tag.size());
    // Counted before the new item is pushed, because its tag and length byte belong to the values
    // around it, not to its own.
    AddToOpen(tagSize + 1);
    AppendTag(tag.data(), tagSize);
    openPositions_.push_back(data_.size());
    pendingLengths_.push_back(0);
    const uint8_t unknownLength = 0x00;
    data_.Append(&unknownLength, 1);
}

void TlvBuilder::OpenTagBytes(const uint8_t* tag) {
    if (tag == nullptr) Fail("Input size different than expected.");
    // The tag's own encoding tells how many bytes it has; a tag is at most a few bytes.
    size_t size = 1;
    // No size comes with the pointer, so the caller must pass a complete tag: the loop ends only
    // at a byte with a clear top bit.
    if ((tag[0] & 0x1F) == 0x1F) {
        while (tag[size] & 0x80) ++size;
        ++size;
    }
    OpenTagBytes(std::vector<uint8_t>(tag, tag + size));
}

void TlvBuilder::CloseTag() {
    if (openPositions_.empty()) {
        throw TerminalException(ErrorCode::InvalidState, "No open tag to close.", "");
    }
    const uint64_t length = pendingLengths_.back();
    // Checked before the pops, so a refused item stays open.
    if (length > kMaxValue) Fail("Tag value to large.");
    const size_t position = openPositions_.back();
    openPositions_.pop_back();
    pendingLengths_.pop_back();
    if (length < 0x80) {
        data_[position] = static_cast<uint8_t>(length);
        return;
    }
    if (length < 0x100) {
        data_[position] = 0x81;
        const uint8_t byte = static_cast<uint8_t>(length);
        // The length fields of outer items lie before this position, so the insertion moves none
        // of them and only their counts grow. A value of 200 bytes gets 81 C8, one byte more than
        // was reserved.
        InsertAt(position + 1, &byte, 1);
        AddToOpen(1);
        return;
    }
    data_[position] = 0x82;
    const uint8_t bytes[2] = {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
    InsertAt(position + 1, bytes, 2);
    AddToOpen(2);
}

namespace {

// The lookup itself, over any bytes: a card's response is looked through
// where it lies, never copied.
std::vector<uint8_t> FindValue(const std::vector<uint8_t>& data, const std::string& pathText) {
    // '/' is the separator byte 2F; everything else comes in hexadecimal pairs.
    std::vector<uint8_t> path;
    for (size_t i = 0; i < pathText.size();) {
        if (pathText[i] == '/') {
            path.push_back(0x2F);
            ++i;
            continue;
        }
        if (i + 1 >= pathText.size()) Fail("Input value not supported.");
        path.push_back(HexToByte(pathText.begin() + static_cast<std::ptrdiff_t>(i),
                                 pathText.begin() + static_cast<std::ptrdiff_t>(i) + 2));
        i += 2;
    }

    // With path 6F/84 and data 6F 04 84 02 A0 00, the first item matches 6F and narrows the search
    // to positions 2 up to 6; the item there matches 84 and A0 00 is returned.
    size_t pos = 0;
    size_t limit = data.size();  // real end of the current container
    size_t end = limit;           // items are looked for below this position
    size_t index = 0;
    while (pos < end) {
        TlvItem item;
        if (!ReadTlvItem(data.data(), pos, limit, item)) return {};
        const size_t pathTagSize = index < path.size() ? TlvTagSize(path.data() + index, path.size() - index) : 0;
        const bool match = pathTagSize == item.tagSize &&
                           std::equal(path.begin() + static_cast<std::ptrdiff_t>(index),
                                      path.begin() + static_cast<std::ptrdiff_t>(index + pathTagSize),
                                      data.begin() + static_cast<std::ptrdiff_t>(pos));
        if (!match) {
            // The path has no complete tag here, as when it is empty or ends in '/', so no later
            // item could match either.
            if (pathTagSize == 0) return {};
            pos = item.valueStart + item.valueLength;
            continue;
        }
        index += pathTagSize;
        if (index == path.size()) {
            return {data.begin() + static_cast<std::ptrdiff_t>(item.valueStart),
                    data.begin() + static_cast<std::ptrdiff_t>(item.valueStart + item.valueLength)};
        }
        if (path[index] != 0x2F) return {};
        ++index;
        // The search goes into the first match and never comes back out: a later sibling with the
        // same tag is not tried.
        pos = item.valueStart;
        limit = item.valueStart + item.valueLength;
        // An item needs at least a tag byte and a length byte, so none can start on the
        // container's last byte.
        end = item.valueLength == 0 ? pos : limit - 1;
    }
    return {};
}

}  // namespace

// An empty result can mean a missing tag, a truncated item or a value of length zero.
std::vector<uint8_t> TlvBuilder::FindTlvValue(const std::string& path) const { return FindValue(data_.View(), path); }

std::vector<uint8_t> FindTlvValue(const std::vector<uint8_t>& data, const std::string& path) {
    return FindValue(data, path);
}

// Reads up to three bytes with no bound, so the caller must know that the whole field is there.
int DecodeTlvLength(const uint8_t* p) {
    if ((p[0] & 0x80) == 0) return p[0];
    if (p[0] == 0x81) return p[1];
    if (p[0] == 0x82) return p[1] << 8 | p[2];
    Fail("Length tag not recognized.");
}

int DecodeTlvLength(const uint8_t* p, size_t available, size_t* fieldSize) {
    size_t length = 0;
    size_t size = 0;
    // A null pointer and a truncated field fail alike. The length is at most FFFF, so the cast to
    // int below keeps it whole.
    if (p == nullptr || !ReadTlvLength(p, available, length, size)) Fail("Input size different than expected.");
    if (fieldSize) *fieldSize = size;
    return static_cast<int>(length);
}

}  // namespace Zor::Middleware::Terminal
