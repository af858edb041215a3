#pragma once

// Small pieces both secure channels share.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Terminal/card/ApduCommand.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

[[noreturn]] inline void FailChannel(const char* message) {
    throw TerminalException(ErrorCode::SecureChannelCorrupt, message, "");
}

[[noreturn]] inline void FailSessionValue(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// Big-endian increment by one with carry; all FF wraps to all 00.
inline void IncrementCounter(std::vector<uint8_t>& counter) {
    for (size_t i = counter.size(); i-- > 0;) {
        if (++counter[i] != 0) break;
    }
}

// tag, BER length (short form, 81 xx or 82 xx xx), value.
inline void AppendDataObject(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& value) {
    out.push_back(tag);
    const size_t length = value.size();
    if (length >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
    } else if (length >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), value.begin(), value.end());
}

// The header of the protected command: the class byte marks secure messaging.
inline ApduCommand ProtectedHeader(const ApduCommand& command, bool raw) {
    ApduCommand wrapped;
    wrapped.CLA = static_cast<uint8_t>(command.CLA | 0x0C);
    wrapped.INS = command.INS;
    wrapped.P1 = command.P1;
    wrapped.P2 = command.P2;
    wrapped.Le = command.Le;
    wrapped.Raw = raw;
    wrapped.CarriesSecret = command.CarriesSecret;
    return wrapped;
}

// 85 with the cryptogram for an odd INS, 87 with the padding-content indicator
// 01 in front of it for an even one.
inline std::vector<uint8_t> CryptogramObject(uint8_t ins, std::vector<uint8_t> cryptogram) {
    std::vector<uint8_t> object;
    if (ins & 0x01) {
        AppendDataObject(object, 0x85, cryptogram);
    } else {
        cryptogram.insert(cryptogram.begin(), 0x01);
        AppendDataObject(object, 0x87, cryptogram);
    }
    return object;
}

// Whether the first expected.size() bytes of received equal expected, in time
// that does not depend on where they differ. A shorter received never matches.
inline bool MacMatches(const std::vector<uint8_t>& received, const std::vector<uint8_t>& expected) {
    return received.size() >= expected.size() &&
           CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

}  // namespace Zor::Middleware::Terminal
