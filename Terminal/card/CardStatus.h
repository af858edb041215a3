#pragma once

// How the card's status words become failures. Every refusal is built here,
// so that its message, detail and status word are the same wherever a card
// answers.

#include <cstdint>
#include <optional>

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

constexpr uint16_t kStatusSuccess = 0x9000;
// End of the file reached before Le bytes were read: the data read are good.
constexpr uint16_t kStatusEndOfData = 0x6282;

// -5 with the status word as four upper-case hex digits for its message, an
// empty detail, and the word itself.
[[noreturn]] void FailStatus(uint16_t statusWord);

// The final status of a command: 9000 and 6282 pass, any other is FailStatus.
void CheckStatus(uint16_t statusWord);

// A PIN the card refused with 63xx: -6 "Wrong PIN value." with the tries
// left (the low four bits) as two hex digits in the detail, and the word.
[[noreturn]] void FailWrongPin(uint16_t statusWord);

constexpr bool IsWrongPinStatus(uint16_t statusWord) { return (statusWord & 0xFF00) == 0x6300; }

// The status word of a card's refusal (-5), none for any other failure.
std::optional<uint16_t> RefusedStatus(const TerminalException& e);

// The tries left that a wrong-PIN failure (-6) reports; none for any other
// failure, and for a -6 that no card answer caused.
std::optional<uint8_t> TriesLeft(const TerminalException& e);

}  // namespace Zor::Middleware::Terminal
