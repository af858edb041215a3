#pragma once

#include <cstdint>
#include <vector>

#include "Terminal/card/ISecureChannel.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// Second-generation secure messaging: AES-CBC with the IV taken from the
// encrypted 16-byte send sequence counter, CMAC cut to 8 bytes, and a protected
// command that carries its own Lc and Le.
class EidGen2SecureChannel final : public ISecureChannel {
public:
    // 223 plain bytes pad to 224 and give a body of 241 bytes behind the one-byte
    // Lc; a response of that many bytes still fits the reader's 258-byte buffer.
    static constexpr uint32_t MaxDataLength = 223;

    EidGen2SecureChannel(const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                         const std::vector<uint8_t>& ssc);
    ~EidGen2SecureChannel() = default;

    uint32_t GetMaxDataLength() override { return MaxDataLength; }
    ApduCommand Wrap(const ApduCommand& command) override;
    ApduResponse Unwrap(const ApduResponse& response) override;

    void SetSsc(const std::vector<uint8_t>& ssc);
    const std::vector<uint8_t>& GetSsc() const { return ssc; }

private:
    std::vector<uint8_t> CurrentIv();
    std::vector<uint8_t> ComputeMac(std::vector<uint8_t> input) const;

    // The session keys are wiped with the channel, when its card drops or replaces it.
    SecretBuffer kEnc;
    SecretBuffer kMac;
    std::vector<uint8_t> ssc;
    // Keyed once for the channel's life: the counter's encryption into the
    // IV, the data's encryption and decryption, and the MAC.
    AesCipher ivCipher;
    AesCipher dataCipher;
    CmacKey macKey;
};

}  // namespace Zor::Middleware::Terminal
