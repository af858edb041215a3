#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;

namespace Zor::Middleware::Terminal {

class PrivateKey;
class PublicKey;

// Padding schemes, passed around as plain integers.
struct PaddingType {
    static constexpr int Iso = 0;    // 80 then 00 up to the block size; always at least one byte
    static constexpr int Pkcs7 = 1;  // n bytes of value n
};

// Block cipher modes, passed around as plain integers.
struct CipherMode {
    static constexpr int Cbc = 0;
    static constexpr int Ecb = 1;
};

// Single DES (8-byte key), two-key (16) or three-key (24) Triple-DES EDE;
// the cipher's copy of the key and its key schedules are wiped with it.
// CBC keeps its chaining value between calls, so a later call continues the
// chain; ECB transforms the first block only. The key is scheduled once, when
// the cipher is made.
class DesCipher {
public:
    DesCipher(const std::vector<uint8_t>& key, int mode);

    void SetIv(const std::vector<uint8_t>& iv);
    void Process(std::vector<uint8_t>& data, bool encrypt);
    void Encrypt(std::vector<uint8_t>& data) { Process(data, true); }
    void Decrypt(std::vector<uint8_t>& data) { Process(data, false); }
    // output := input followed by what output held, then processed in place.
    void Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
    void Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
    bool IsDoubleLengthKey() const { return key.size() == 16; }

private:
    SecretBuffer key;
    SecretBuffer schedules;  // the library's schedules of the first, second and third key
    std::vector<uint8_t> iv;
    int mode;
};

// One keyed cipher context of the library, made on first use and kept for the
// calls that follow; freed (and wiped by the library) with its owner. A copy
// starts without one and keys its own when first used.
class CipherContext {
public:
    CipherContext() noexcept = default;
    CipherContext(const CipherContext&) noexcept {}
    CipherContext& operator=(const CipherContext& other) noexcept;
    ~CipherContext();

    evp_cipher_ctx_st* get() const noexcept { return context_; }
    evp_cipher_ctx_st* Create();

private:
    evp_cipher_ctx_st* context_ = nullptr;
};

// AES-128 or AES-256 in CBC (chaining value kept between calls) or ECB (first
// block only).
class AesCipher {
public:
    AesCipher(const std::vector<uint8_t>& key, int mode, int keyBits);

    void SetIv(const std::vector<uint8_t>& iv);
    void Process(std::vector<uint8_t>& data, bool encrypt);
    void Encrypt(std::vector<uint8_t>& data) { Process(data, true); }
    void Decrypt(std::vector<uint8_t>& data) { Process(data, false); }
    void Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
    void Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);

private:
    SecretBuffer key;  // the first keyBits/8 bytes of the key given
    std::vector<uint8_t> iv;
    int mode;
    int keyBits;
    CipherContext encryption;  // keyed once each, on first use
    CipherContext decryption;
};

// ISO/IEC 9797-1 MAC algorithm 3 with DES and padding method 2 under one
// 16-byte key (K1 then K2), its DES key schedules made once and wiped with it.
class RetailMacKey {
public:
    // -4 "Invalid key size for MAC calculation. Size must be 16 bytes" for any other size.
    explicit RetailMacKey(const std::vector<uint8_t>& key);

    // Pads data in place; a non-empty initial block (8 bytes) is MACed in front of it.
    std::vector<uint8_t> Compute(std::vector<uint8_t>& data, const std::vector<uint8_t>& initialBlock) const;
    // E_K1(D_K2(H)) of the chain's last block H.
    std::vector<uint8_t> Finish(const uint8_t* lastBlock) const;

private:
    // Only read; the library's DES functions take the schedules writable.
    mutable SecretBuffer schedules;
};

// CMAC under one key: the cipher is keyed once and its subkeys made once;
// the key and the subkeys are wiped with it. Copies compute alike.
class CmacKey {
public:
    // The cipher named as the library names it ("AES-128-CBC").
    CmacKey(const std::vector<uint8_t>& key, const std::string& cipherName);
    CmacKey(const CmacKey& other);
    CmacKey& operator=(const CmacKey& other);
    ~CmacKey();

    std::vector<uint8_t> Compute(const uint8_t* data, size_t size) const;
    std::vector<uint8_t> Compute(const std::vector<uint8_t>& data) const { return Compute(data.data(), data.size()); }

private:
    evp_cipher_st* cipher_ = nullptr;  // the library's CBC cipher, held
    SecretBuffer key_;
    SecretBuffer k1_;
    SecretBuffer k2_;
    mutable CipherContext context_;  // only its chaining value changes per message
};

// Symmetric helpers of the secure channels and their opening.
class CryptoHelper {
public:
    static void Pad(std::vector<uint8_t>& data, int paddingType, size_t blockSize);
    static void Unpad(std::vector<uint8_t>& data, int paddingType);
    // a[i] XOR b[i] over a's length; b must be at least as long as a.
    static std::vector<uint8_t> Xor(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
    // count one-bit left shifts over the whole buffer; the carry is kept from
    // round to round, so from the second round on the bit shifted out of the
    // first byte enters the last one.
    static void ShiftLeft(std::vector<uint8_t>& data, int count);
    // CMAC under a cipher named as the library names it ("AES-128-CBC").
    static std::vector<uint8_t> Cmac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                     const std::string& cipherName);
    // ISO/IEC 9797-1 MAC algorithm 3 with DES and padding method 2; pads data in
    // place. A non-empty initial block (8 bytes) is MACed in front of the data.
    static std::vector<uint8_t> RetailMac(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                          const std::vector<uint8_t>& initialBlock);
    static std::vector<uint8_t> Mac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key);
    // The same MAC with the IV as CBC starting value; data is left holding its
    // CBC encryption.
    static void RetailMacWithIv(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                const std::vector<uint8_t>& iv, std::vector<uint8_t>& mac);
    // Two 16-byte keys: SHA-256 of the secret followed by the counters 1 and 2.
    static void DeriveSessionKeys(const std::vector<uint8_t>& secret, std::vector<uint8_t>& encKey,
                                  std::vector<uint8_t>& macKey);
    static std::vector<uint8_t> GenerateRandom(int count);

    // The two key loaders fill card objects and are defined in the card library
    // (Terminal/card/RsaKeyImport.cpp): link zor_card to call them.
    //
    // Imports an RSA private key into its CRT parts, each cut from minimal
    // length up to half the key length with leading zeros. keyData is DER
    // (PKCS#1 or unencrypted PKCS#8, starting 30 82) or that DER encrypted with
    // AES-256-CBC under keyEncryptionKey and a zero IV. keyLength is the key
    // length in bytes (128 or 256), or 0 to take the object's KeySize. The key
    // is checked whole first (modulus, exponents and CRT parts agree, and the
    // CRT parts make a signature that e verifies);
    // a key that is none, or broken, fails with -1 "Error getting private key
    // from passed data." and fills nothing.
    static void LoadRsaPrivateKey(const std::vector<uint8_t>& keyData, const std::vector<uint8_t>& keyEncryptionKey,
                                  PrivateKey& privateKey, unsigned int keyLength);
    // Imports the modulus and exponent of a DER SubjectPublicKeyInfo RSA key.
    static void LoadRsaPublicKey(const std::vector<uint8_t>& der, PublicKey& publicKey);
    // Checks an RSA private key given only by its CRT parts (big-endian, leading
    // zeros allowed) as LoadRsaPrivateKey checks a whole one; its public
    // exponent is the one dP implies. -1 "Error getting private key from
    // passed data." when the parts are no usable key.
    static void CheckRsaKeyParts(const std::vector<uint8_t>& p, const std::vector<uint8_t>& q,
                                 const std::vector<uint8_t>& dP, const std::vector<uint8_t>& dQ,
                                 const std::vector<uint8_t>& qInv);
};

}  // namespace Zor::Middleware::Terminal
