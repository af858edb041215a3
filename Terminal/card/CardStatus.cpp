/*
 * Turns card status words into exceptions and reads them back from caught ones. The throwing
 * functions store the raw word, and the two readers select by error code and return data from that
 * word, not from message text.
 */
#include "Terminal/card/CardStatus.h"

#include "Terminal/foundation/Conversions.h"

namespace Zor::Middleware::Terminal {

void FailStatus(uint16_t statusWord) {
    throw TerminalException(ErrorCode::InvalidResponse, UInt16ToString(statusWord, Encoding::Hex), "", statusWord);
}

void CheckStatus(uint16_t statusWord) {
    if (statusWord != kStatusSuccess && statusWord != kStatusEndOfData) FailStatus(statusWord);
}

void FailWrongPin(uint16_t statusWord) {
    // 63C2 masked with 0F gives 2, so the detail is "02"; TriesLeft uses the same mask, so change
    // both together.
    throw TerminalException(ErrorCode::PinVerificationFailed, "Wrong PIN value.",
                            BytesToString({static_cast<uint8_t>(statusWord & 0x0F)}, Encoding::Hex), statusWord);
}

std::optional<uint16_t> RefusedStatus(const TerminalException& e) {
    if (e.GetCode() != static_cast<int>(ErrorCode::InvalidResponse)) return std::nullopt;
    return e.GetStatusWord();
}

std::optional<uint8_t> TriesLeft(const TerminalException& e) {
    const std::optional<uint16_t> statusWord = e.GetStatusWord();
    // The empty test must come before the dereference.
    if (e.GetCode() != static_cast<int>(ErrorCode::PinVerificationFailed) || !statusWord ||
        !IsWrongPinStatus(*statusWord))
        return std::nullopt;
    return static_cast<uint8_t>(*statusWord & 0x0F);
}

}  // namespace Zor::Middleware::Terminal
