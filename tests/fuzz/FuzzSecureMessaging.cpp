// Feeds both secure channels' Unwrap arbitrary response bytes under fixed keys.
// The first byte picks how: even, the rest is the response as it came (status
// word last); odd, the rest is the data objects before the MAC and the harness
// appends a correct MAC object, so that deciphering and unpadding are reached
// too. Unwrap may only fail with a TerminalException and must never read
// outside the response.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

const Bytes kEnc1(16, 0x11), kMac1(16, 0x22), kSsc1(8, 0x00);
const Bytes kEnc2(32, 0x33), kMac2(16, 0x44), kSsc2(16, 0x00);

Bytes NextCounter(Bytes counter) {
    for (size_t i = counter.size(); i-- > 0;) {
        if (++counter[i] != 0) break;
    }
    return counter;
}

template <typename Channel>
void Unwrap(Channel& channel, uint16_t status, const Bytes& data) {
    ApduResponse response;
    response.StatusWord = status;
    response.Data = data;
    try {
        channel.Unwrap(response);
    } catch (const TerminalException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 3) return 0;
    const bool sealed = input[0] & 1;
    const uint16_t status = static_cast<uint16_t>(input[1] << 8 | input[2]);
    const Bytes objects(input + 3, input + size);

    EidSecureChannel first(kEnc1, kMac1, kSsc1);
    EidGen2SecureChannel second(kEnc2, kMac2, kSsc2);
    if (!sealed) {
        Unwrap(first, status, objects);
        Unwrap(second, status, objects);
        return 0;
    }

    Bytes macInput = objects;
    const Bytes mac1 = CryptoHelper::RetailMac(macInput, kMac1, NextCounter(kSsc1));
    Bytes data1 = objects;
    data1.insert(data1.end(), {0x8E, 0x08});
    data1.insert(data1.end(), mac1.begin(), mac1.end());
    Unwrap(first, status, data1);

    Bytes input2 = NextCounter(kSsc2);
    input2.insert(input2.end(), objects.begin(), objects.end());
    CryptoHelper::Pad(input2, PaddingType::Iso, 16);
    Bytes mac2 = CryptoHelper::Cmac(input2, kMac2, "AES-128-CBC");
    mac2.resize(8);
    Bytes data2 = objects;
    data2.insert(data2.end(), {0x8E, 0x08});
    data2.insert(data2.end(), mac2.begin(), mac2.end());
    Unwrap(second, status, data2);
    return 0;
}
