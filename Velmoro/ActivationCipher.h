#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

// What the online activation computes from the activation code: the code's
// digest the service checks, the key the service encrypts the initial PIN
// under, and the initial PIN recovered from the service's answer. The key
// and the PIN stay in secret buffers; none of it is logged.
namespace ActivationCipher {

// Lower-case hexadecimal SHA-512 of the code's bytes: 128 characters.
std::string CodeDigest(const Zor::Middleware::Terminal::SecretBuffer& code);

// The 32 ASCII characters of the lower-case hexadecimal MD5 of oib,
// cardNumber and code, in that order: an AES-256 key.
Zor::Middleware::Terminal::SecretBuffer InitialPinKey(const std::string& oib, const std::string& cardNumber,
                                                      const Zor::Middleware::Terminal::SecretBuffer& code);

// Base64 (the RFC 4648 alphabet) as far as it goes: decoding stops at the
// first "=" or at the first character outside the alphabet, and a last
// group of two or three characters gives one or two bytes (a lone one, none).
std::vector<uint8_t> DecodeBase64(const std::string& text);

// The initial PIN in the service's encryptedValue: decoded, decrypted under
// the key with AES-256 in ECB mode block by block, and every byte of value 08
// removed, wherever it stands. Throws TerminalException -4 when the decoded
// value is empty or not whole 16-byte blocks.
Zor::Middleware::Terminal::SecretBuffer RecoverInitialPin(const Zor::Middleware::Terminal::SecretBuffer& key,
                                                          const std::string& encryptedValue);

} // namespace ActivationCipher
