// Feeds the BER-TLV reader arbitrary bytes and tag paths. The first input byte
// chooses how much of the rest is the path; the reader must never read outside
// its data and may only fail with a TerminalException.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

using namespace Zor::Middleware::Terminal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pathSize = data[0] % 24;
    if (size - 1 < pathSize) return 0;
    const std::string path(reinterpret_cast<const char*>(data + 1), pathSize);
    // A heap copy of exactly the payload, so AddressSanitizer sees any over-read.
    const std::vector<uint8_t> payload(data + 1 + pathSize, data + size);
    try {
        FindTlvValue(payload, path);
    } catch (const TerminalException&) {
    }
    // The same data under paths built from its own tags, to reach deep levels.
    std::string own;
    for (size_t i = 0; i + 1 < payload.size() && i < 12; i += 2) {
        static const char digits[] = "0123456789ABCDEF";
        if (!own.empty()) own += '/';
        own += digits[payload[i] >> 4];
        own += digits[payload[i] & 15];
        try {
            FindTlvValue(payload, own);
        } catch (const TerminalException&) {
        }
    }
    if (!payload.empty()) {
        try {
            size_t field = 0;
            DecodeTlvLength(payload.data(), payload.size(), &field);
        } catch (const TerminalException&) {
        }
    }
    return 0;
}
