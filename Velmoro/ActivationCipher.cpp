/*
 * Hashes an activation code and recovers a PIN encrypted under a key derived from it. CodeDigest
 * stands alone; InitialPinKey gives the key that RecoverInitialPin expects, and RecoverInitialPin
 * runs its text through DecodeBase64 before decrypting. Nothing is kept between calls, so the same
 * oib, card number and code must be given again to get the same key.
 */
#include "ActivationCipher.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>

#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace ActivationCipher {

namespace {

// Wipes a byte array Qt filled (the hash and its hex text) before it goes.
struct WipedBytes
{
    QByteArray bytes;
    ~WipedBytes() { WipeBytes(bytes.data(), size_t(bytes.size())); }
};

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string CodeDigest(const SecretBuffer& code)
{
    QCryptographicHash hash(QCryptographicHash::Sha512);
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(code.data()), qsizetype(code.size())));
    return hash.result().toHex().toStdString();
}

SecretBuffer InitialPinKey(const std::string& oib, const std::string& cardNumber, const SecretBuffer& code)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The three parts are hashed as one run of bytes without separators, so their order and exact
    // text decide the key.
    hash.addData(QByteArrayView(oib.data(), qsizetype(oib.size())));
    hash.addData(QByteArrayView(cardNumber.data(), qsizetype(cardNumber.size())));
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(code.data()), qsizetype(code.size())));
    const WipedBytes digest{hash.result()};
    hash.reset();
    const WipedBytes hex{digest.bytes.toHex()};
    return SecretBuffer(reinterpret_cast<const uint8_t*>(hex.bytes.constData()), size_t(hex.bytes.size()));
}

std::vector<uint8_t> DecodeBase64(const std::string& text)
{
    std::vector<uint8_t> bytes;
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int value = Sextet(c);
        if (value < 0)
            break;
        group = (group << 6) | uint32_t(value);
        if (++count == 4) {
            // Four characters fill 24 bits, and the casts keep the low 8 of each shift: "TWFu"
            // gives 77, 97 and 110.
            bytes.push_back(uint8_t(group >> 16));
            bytes.push_back(uint8_t(group >> 8));
            bytes.push_back(uint8_t(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        bytes.push_back(uint8_t(group >> 4));
    } else if (count == 3) {
        // Three characters hold 18 bits, of which the last 2 are dropped: "TWE=" makes the group
        // 79236, hence 77 and 97.
        bytes.push_back(uint8_t(group >> 10));
        bytes.push_back(uint8_t(group >> 2));
    }
    return bytes;
}

SecretBuffer RecoverInitialPin(const SecretBuffer& key, const std::string& encryptedValue)
{
    SecretBuffer data(DecodeBase64(encryptedValue));
    // Padded text of 24 characters ending in "==" has 22 that count: 5 * 3 + 1 = 16 bytes, one
    // block.
    if (data.empty() || data.size() % 16 != 0)
        throw TerminalException(ErrorCode::InvalidArgument, "Data not block aligned.", "");
    // The cipher's ECB transforms one block per call.
    AesCipher cipher(key.View(), CipherMode::Ecb, 256);
    SecretBuffer block;
    for (size_t at = 0; at < data.size(); at += 16) {
        block = SecretBuffer(data.data() + at, 16);
        cipher.Decrypt(block.Edit());
        std::copy(block.View().begin(), block.View().end(), data.Edit().begin() + long(at));
    }
    SecretBuffer pin;
    // Bytes are filtered one at a time, so a value of nothing but 08 gives an empty buffer, not an
    // exception.
    for (uint8_t b : data.View()) {
        if (b != 0x08)
            pin.Append(&b, 1);
    }
    return pin;
}

} // namespace ActivationCipher
