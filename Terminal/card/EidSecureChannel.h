#pragma once

#include <cstdint>
#include <vector>

#include "Terminal/card/ISecureChannel.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// First-generation secure messaging: two-key Triple-DES CBC with a zero IV for
// the data, the retail MAC over the 8-byte send sequence counter and the
// command or response objects (87/85, 97, 99, 8E).
class EidSecureChannel final : public ISecureChannel {
public:
    static constexpr uint32_t MaxDataLength = 231;

    EidSecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                     const std::vector<uint8_t>& ssc);
    ~EidSecureChannel() = default;

    uint32_t GetMaxDataLength() override { return MaxDataLength; }
    ApduCommand Wrap(const ApduCommand& command) override;
    ApduResponse Unwrap(const ApduResponse& response) override;

    void SetSsc(const std::vector<uint8_t>& ssc);
    const std::vector<uint8_t>& GetSsc() const { return ssc; }

private:
    uint8_t macTag;
    uint8_t statusTag;
    // The session keys are wiped with the channel, when its card drops or replaces it.
    SecretBuffer kEnc;
    SecretBuffer kMac;
    std::vector<uint8_t> ssc;
    // Under KEnc and KMac, scheduled once for the channel's life.
    DesCipher cipher;
    RetailMacKey macKey;
};

}  // namespace Zor::Middleware::Terminal
