/*
 * Converts between tag-length-value bytes and SimTlv items for the simulated card. The parser
 * accepts each length form the encoder writes, so an item encoded with a valid tag parses back
 * unchanged. Nothing here descends into a value: to reach the children of a constructed item, a
 * caller parses its value again.
 */
#include "simulators/card/SimTlv.h"

#include <stdexcept>

SimBytes SimTlvLength(size_t length) {
    // The shortest form that fits is chosen: 127 gives 7F, 128 gives 81 80 and 256 gives 82 01 00.
    if (length < 0x80) return {static_cast<uint8_t>(length)};
    if (length <= 0xFF) return {0x81, static_cast<uint8_t>(length)};
    if (length <= 0xFFFF) return {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    throw std::length_error("TLV value over 65535 bytes");
}

SimBytes SimTlvEncode(const SimBytes& tag, const SimBytes& value) {
    SimBytes out = tag;
    const SimBytes length = SimTlvLength(value.size());
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

SimBytes SimTlv::Encode() const { return SimTlvEncode(tag, value); }

std::optional<std::vector<SimTlv>> SimTlvParse(const SimBytes& data) {
    std::vector<SimTlv> items;
    size_t at = 0;
    while (at < data.size()) {
        SimTlv item;
        const size_t tagStart = at;
        // 00 and FF are padding or invalid first tag bytes; a card refuses them.
        if (data[at] == 0x00 || data[at] == 0xFF) return std::nullopt;
        // Five low bits set mean the tag goes on, until a byte with its top bit clear: 5F 2D is
        // one tag.
        if ((data[at++] & 0x1F) == 0x1F) {
            do {
                if (at >= data.size()) return std::nullopt;
            } while (data[at++] & 0x80);
        }
        item.tag.assign(data.begin() + static_cast<std::ptrdiff_t>(tagStart),
                        data.begin() + static_cast<std::ptrdiff_t>(at));
        if (at >= data.size()) return std::nullopt;
        size_t length = data[at++];
        if (length == 0x81 || length == 0x82) {
            const size_t count = length & 0x7F;
            if (data.size() - at < count) return std::nullopt;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = length << 8 | data[at++];
        } else if (length >= 0x80) {
            return std::nullopt;
        }
        // at never passes data.size(), so this subtraction cannot wrap, as at + length might for a
        // large length.
        if (data.size() - at < length) return std::nullopt;
        item.value.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        items.push_back(std::move(item));
    }
    return items;
}

// The pointer leads into items and is valid only while that list lives unchanged.
const SimTlv* SimTlvFind(const std::vector<SimTlv>& items, const SimBytes& tag) {
    for (const auto& item : items) {
        if (item.tag == tag) return &item;
    }
    return nullptr;
}
