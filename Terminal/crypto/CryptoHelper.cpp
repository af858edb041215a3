#include "Terminal/crypto/CryptoHelper.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

#include "Terminal/crypto/Hash.h"
#include "Terminal/crypto/LibraryError.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void FailArgument(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

void RequireBlocks(size_t size, size_t blockSize) {
    if (size % blockSize != 0) FailArgument("Data not block aligned.");
}

// The library's cipher implementations, fetched once: an implicit fetch on
// every initialisation costs more than the cipher itself on short data.
struct Ciphers {
    static const EVP_CIPHER* Fetch(const char* name) { return EVP_CIPHER_fetch(nullptr, name, nullptr); }
    const EVP_CIPHER* desEdeEcb = Fetch("DES-EDE-ECB");
    const EVP_CIPHER* desEdeCbc = Fetch("DES-EDE-CBC");
    const EVP_CIPHER* desEde3Ecb = Fetch("DES-EDE3-ECB");
    const EVP_CIPHER* desEde3Cbc = Fetch("DES-EDE3-CBC");
    const EVP_CIPHER* aes128Ecb = Fetch("AES-128-ECB");
    const EVP_CIPHER* aes128Cbc = Fetch("AES-128-CBC");
    const EVP_CIPHER* aes256Ecb = Fetch("AES-256-ECB");
    const EVP_CIPHER* aes256Cbc = Fetch("AES-256-CBC");
};

const Ciphers& Library() {
    static const Ciphers ciphers;
    return ciphers;
}

// One library cipher pass over count bytes in place, without padding. For CBC
// the last ciphertext block is left in chain, so the next call continues.
void RunCipher(const EVP_CIPHER* cipher, const Bytes& key, Bytes* chain, uint8_t* data, size_t count,
               bool encrypt) {
    if (count == 0) return;
    if (cipher == nullptr) ThrowLibraryError("Cipher not available.");
    const size_t block = static_cast<size_t>(EVP_CIPHER_get_block_size(cipher));
    uint8_t lastInput[16];
    if (chain != nullptr && !encrypt) std::copy(data + count - block, data + count, lastInput);

    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context) ThrowLibraryError("Unable to create cipher context.");
    if (EVP_CipherInit_ex2(context.get(), cipher, key.data(), chain ? chain->data() : nullptr, encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        ThrowLibraryError("Unable to initialize cipher.");
    }
    int written = 0;
    if (EVP_CipherUpdate(context.get(), data, &written, data, static_cast<int>(count)) != 1 ||
        static_cast<size_t>(written) != count) {
        ThrowLibraryError("Cipher operation failed.");
    }
    int tail = 0;
    uint8_t rest[32];
    if (EVP_CipherFinal_ex(context.get(), rest, &tail) != 1 || tail != 0) ThrowLibraryError("Cipher operation failed.");

    if (chain != nullptr) {
        if (encrypt) {
            std::copy(data + count - block, data + count, chain->begin());
        } else {
            std::copy(lastInput, lastInput + block, chain->begin());
        }
    }
}

// Single DES with one 8-byte key, through the three-key form with the key
// thrice (EDE with equal keys is plain DES), so no legacy provider is needed.
SecretBuffer SingleDesKey(const uint8_t* key8) {
    SecretBuffer key(24, 0x00);
    for (size_t i = 0; i < key.size(); ++i) key[i] = key8[i % 8];
    return key;
}

void DesBlock(const uint8_t* key8, uint8_t* block, bool encrypt) {
    RunCipher(Library().desEde3Ecb, SingleDesKey(key8).View(), nullptr, block, 8, encrypt);
}

// E_K1(D_K2(H)): the final transformation of the retail MAC.
Bytes RetailMacFinal(const Bytes& key, const uint8_t* h) {
    Bytes mac(h, h + 8);
    DesBlock(key.data() + 8, mac.data(), false);
    DesBlock(key.data(), mac.data(), true);
    return mac;
}

void RequireMacKey(const Bytes& key) {
    if (key.size() != 16) FailArgument("Invalid key size for MAC calculation. Size must be 16 bytes");
}

}  // namespace

// ---------------------------------------------------------------------------

DesCipher::DesCipher(const std::vector<uint8_t>& key, int mode) : key(key), iv(8, 0), mode(mode) {
    if (key.size() != 8 && key.size() != 16 && key.size() != 24) FailArgument("Invalid TDES key size.");
}

void DesCipher::SetIv(const std::vector<uint8_t>& newIv) {
    if (newIv.size() != 8) FailArgument("Invalid IV size. Size must be 8");
    iv = newIv;
}

void DesCipher::Process(std::vector<uint8_t>& data, bool encrypt) {
    RequireBlocks(data.size(), 8);
    const bool ecb = mode == CipherMode::Ecb;
    if (ecb && data.empty()) FailArgument("Data not block aligned.");
    const EVP_CIPHER* cipher = nullptr;
    SecretBuffer singleKey;
    if (key.size() == 16) {
        cipher = ecb ? Library().desEdeEcb : Library().desEdeCbc;
    } else {
        cipher = ecb ? Library().desEde3Ecb : Library().desEde3Cbc;
        if (key.size() == 8) singleKey = SingleDesKey(key.data());
    }
    const Bytes& libraryKey = singleKey.empty() ? key.View() : singleKey.View();
    RunCipher(cipher, libraryKey, ecb ? nullptr : &iv, data.data(), ecb ? 8 : data.size(), encrypt);
}

void DesCipher::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, true);
}

void DesCipher::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, false);
}

// ---------------------------------------------------------------------------

AesCipher::AesCipher(const std::vector<uint8_t>& key, int mode, int keyBits)
    : iv(16, 0), mode(mode), keyBits(keyBits) {
    if (keyBits != 128 && keyBits != 256) FailArgument("Invalid AES key size.");
    const size_t keyBytes = static_cast<size_t>(keyBits / 8);
    if (key.size() < keyBytes) FailArgument("Invalid AES key size.");
    this->key = SecretBuffer(key.data(), keyBytes);
}

void AesCipher::SetIv(const std::vector<uint8_t>& newIv) {
    if (newIv.size() != 16) FailArgument("Invalid IV size. Size must be 32 or 16");
    iv = newIv;
}

void AesCipher::Process(std::vector<uint8_t>& data, bool encrypt) {
    const bool aes128 = keyBits == 128;
    if (mode == CipherMode::Cbc) {
        RequireBlocks(data.size(), 16);
        RunCipher(aes128 ? Library().aes128Cbc : Library().aes256Cbc, key.View(), &iv, data.data(), data.size(), encrypt);
    } else if (mode == CipherMode::Ecb) {
        RequireBlocks(data.size(), 16);
        if (data.empty()) FailArgument("Data not block aligned.");
        RunCipher(aes128 ? Library().aes128Ecb : Library().aes256Ecb, key.View(), nullptr, data.data(), 16, encrypt);
    } else {
        FailArgument("Only AES CBC and ECB supported.");
    }
}

void AesCipher::Encrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, true);
}

void AesCipher::Decrypt(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
    output.insert(output.begin(), input.begin(), input.end());
    Process(output, false);
}

// ---------------------------------------------------------------------------

void CryptoHelper::Pad(std::vector<uint8_t>& data, int paddingType, size_t blockSize) {
    if (paddingType != PaddingType::Iso && paddingType != PaddingType::Pkcs7) FailArgument("Invalid padding type.");
    if (blockSize == 0 || (paddingType == PaddingType::Pkcs7 && blockSize > 255)) {
        FailArgument("Invalid block size.");
    }
    if (paddingType == PaddingType::Iso) {
        data.push_back(0x80);
        data.resize(data.size() + (blockSize - data.size() % blockSize) % blockSize, 0x00);
        return;
    }
    const size_t n = blockSize - data.size() % blockSize;
    data.insert(data.end(), n, static_cast<uint8_t>(n));
}

void CryptoHelper::Unpad(std::vector<uint8_t>& data, int paddingType) {
    if (paddingType == PaddingType::Iso) {
        const auto marker = std::find(data.rbegin(), data.rend(), 0x80);
        if (marker == data.rend()) FailArgument("Padding not found.");
        data.resize(static_cast<size_t>(data.rend() - marker) - 1);
    } else if (paddingType == PaddingType::Pkcs7) {
        if (data.empty()) FailArgument("Padding not found.");
        const size_t n = data.back();
        if (n > data.size()) FailArgument("Invalid padding length.");
        data.resize(data.size() - n);
    } else {
        FailArgument("Invalid padding type.");
    }
}

std::vector<uint8_t> CryptoHelper::Xor(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (b.size() < a.size()) FailArgument("Input size different than expected.");
    Bytes out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return out;
}

void CryptoHelper::ShiftLeft(std::vector<uint8_t>& data, int count) {
    uint8_t carry = 0;
    for (int round = 0; round < count && !data.empty(); ++round) {
        for (size_t i = data.size(); i-- > 0;) {
            const uint8_t top = data[i] >> 7;
            data[i] = static_cast<uint8_t>(data[i] << 1 | carry);
            carry = top;
        }
    }
}

std::vector<uint8_t> CryptoHelper::Cmac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                        const std::string& cipherName) {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);  // fetched once, kept
    if (mac == nullptr) ThrowLibraryError("Unable to fetch CMAC.");
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(EVP_MAC_CTX_new(mac), EVP_MAC_CTX_free);
    if (!context) ThrowLibraryError("Unable to create CMAC context.");
    std::string name = cipherName;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, name.data(), 0),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1) {
        ThrowLibraryError("Unable to initialize CMAC.");
    }
    if (!data.empty() && EVP_MAC_update(context.get(), data.data(), data.size()) != 1) {
        ThrowLibraryError("Unable to calculate CMAC.");
    }
    size_t size = 0;
    if (EVP_MAC_final(context.get(), nullptr, &size, 0) != 1) ThrowLibraryError("Unable to calculate CMAC.");
    Bytes out(size);
    if (EVP_MAC_final(context.get(), out.data(), &size, out.size()) != 1) {
        ThrowLibraryError("Unable to calculate CMAC.");
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> CryptoHelper::RetailMac(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                             const std::vector<uint8_t>& initialBlock) {
    RequireMacKey(key);
    if (!initialBlock.empty() && initialBlock.size() != 8) {
        FailArgument("Invalid initial block size. Size must be 8");
    }
    Pad(data, PaddingType::Iso, 8);
    // CBC under K1 over the initial block and the data; its last block is H.
    Bytes chained = initialBlock;
    chained.insert(chained.end(), data.begin(), data.end());
    DesCipher k1(SecretBuffer(key.data(), 8).View(), CipherMode::Cbc);
    k1.Encrypt(chained);
    return RetailMacFinal(key, chained.data() + chained.size() - 8);
}

std::vector<uint8_t> CryptoHelper::Mac(const std::vector<uint8_t>& data, const std::vector<uint8_t>& key) {
    Bytes copy = data;
    return RetailMac(copy, key, {});
}

void CryptoHelper::RetailMacWithIv(std::vector<uint8_t>& data, const std::vector<uint8_t>& key,
                                   const std::vector<uint8_t>& iv, std::vector<uint8_t>& mac) {
    RequireMacKey(key);
    DesCipher k1(SecretBuffer(key.data(), 8).View(), CipherMode::Cbc);
    k1.SetIv(iv);
    Pad(data, PaddingType::Iso, 8);
    k1.Encrypt(data);
    mac = RetailMacFinal(key, data.data() + data.size() - 8);
}

void CryptoHelper::DeriveSessionKeys(const std::vector<uint8_t>& secret, std::vector<uint8_t>& encKey,
                                     std::vector<uint8_t>& macKey) {
    if (secret.empty()) FailArgument("Shared secret empty.");
    auto derive = [&secret](uint8_t counter) {
        SHA256 hash;
        hash.Update(secret);
        hash.Update({0x00, 0x00, 0x00, counter});
        SecretBuffer digest(hash.GetDigest());
        digest.Resize(16);
        return digest.View();
    };
    encKey = derive(1);
    macKey = derive(2);
}

std::vector<uint8_t> CryptoHelper::GenerateRandom(int count) {
    if (count < 1) return {};
    Bytes out(static_cast<size_t>(count));
    if (RAND_bytes(out.data(), count) != 1) ThrowLibraryError("Unable to generate random bytes.");
    return out;
}

}  // namespace Zor::Middleware::Terminal
