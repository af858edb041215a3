#pragma once

// BER-TLV as the simulated card reads and writes it: its own small parser, so
// that the card never trusts the middleware's TLV code to check the host.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "simulators/card/SimCard.h"

struct SimTlv {
    SimBytes tag;
    SimBytes value;

    bool Constructed() const { return !tag.empty() && (tag[0] & 0x20) != 0; }
    SimBytes Encode() const;
};

// Parses a whole buffer as a sequence of items. Lengths in the short form or
// as 81 xx / 82 xx xx; anything else, an item running past the end, or a
// tag without its length fails (nullopt). An empty buffer is an empty list.
std::optional<std::vector<SimTlv>> SimTlvParse(const SimBytes& data);

// Tag and length bytes followed by the value.
SimBytes SimTlvEncode(const SimBytes& tag, const SimBytes& value);
SimBytes SimTlvLength(size_t length);

// The first item of a list with this tag, or nullptr.
const SimTlv* SimTlvFind(const std::vector<SimTlv>& items, const SimBytes& tag);
