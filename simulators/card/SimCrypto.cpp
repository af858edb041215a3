/*
 * Runs the card's ciphers, MACs and digest through OpenSSL objects fetched from one private
 * library context, which is created on first use. SimAesCbc and SimRetailMac are built on
 * SimCipher, while SimCmac and SimSha256 fetch their own algorithms. An OpenSSL failure becomes a
 * std::runtime_error, so callers have no return code to test except that of SimUnpad. SimPad and
 * SimUnpad change the caller's buffer in place.
 */
#include "simulators/card/SimCrypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

using Bytes = std::vector<uint8_t>;

namespace {

// A library context of the card's own, with the legacy provider for single DES.
OSSL_LIB_CTX* CardLibrary() {
    // Built once, under the language's guarantee for function-local statics, and kept for the life
    // of the process. If a provider cannot be loaded the lambda throws, and the next call tries
    // again.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        // Loading a provider explicitly turns off OpenSSL's automatic default one, so both are
        // loaded by name: AES and SHA-256 come from default, single DES from legacy.
        if (c == nullptr || OSSL_PROVIDER_load(c, "default") == nullptr ||
            OSSL_PROVIDER_load(c, "legacy") == nullptr) {
            throw std::runtime_error("simulated card: OpenSSL providers not available");
        }
        return c;
    }();
    return context;
}

}  // namespace

Bytes SimCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(CardLibrary(), name, nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Room beyond the input for what the update may write; the real length is n1 + n2.
    Bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    if (!cipher || !ctx ||
        EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        throw std::runtime_error(std::string("simulated card: cipher failed: ") + name);
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

Bytes SimAesCbc(const Bytes& key, const Bytes& data, bool encrypt) {
    return SimCipher(key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC", key, Bytes(16, 0), data, encrypt);
}

Bytes SimCmac(const Bytes& key, const Bytes& data) {
    std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(CardLibrary(), "CMAC", nullptr),
                                                          EVP_MAC_free);
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr,
                                                                  EVP_MAC_CTX_free);
    char cipher[16];
    // The cipher is named after the key length: 16 bytes give AES-128-CBC, 32 give AES-256-CBC.
    // The buffer must live until EVP_MAC_init has read params, which merely points to it.
    std::snprintf(cipher, sizeof cipher, "AES-%zu-CBC", key.size() * 8);
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_construct_end()};
    Bytes out(16);
    size_t size = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1) {
        throw std::runtime_error("simulated card: CMAC failed");
    }
    out.resize(size);
    return out;
}

// Single-DES CBC under K1 up to the last block, then that block chained in and
// put through two-key Triple-DES (E K1, D K2, E K1).
Bytes SimRetailMac(const Bytes& key, const Bytes& message) {
    if (key.size() != 16 || message.empty() || message.size() % 8 != 0) {
        throw std::runtime_error("simulated card: retail MAC needs a 16-byte key and whole blocks");
    }
    const Bytes k1(key.begin(), key.begin() + 8);
    Bytes chain(8, 0);
    const Bytes head(message.begin(), message.end() - 8);
    // With 24 bytes the first 16 are the head, and its last cipher block goes into chain. A single
    // block has no head, so chain stays zero and the XOR leaves that block unchanged.
    if (!head.empty()) {
        const Bytes cbc = SimCipher("DES-CBC", k1, Bytes(8, 0), head, true);
        chain.assign(cbc.end() - 8, cbc.end());
    }
    for (size_t i = 0; i < 8; ++i) chain[i] ^= message[message.size() - 8 + i];
    return SimCipher("DES-EDE-ECB", key, {}, chain, true);
}

Bytes SimSha256(const Bytes& data) {
    Bytes digest(32);
    unsigned size = 0;
    std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(CardLibrary(), "SHA256", nullptr), EVP_MD_free);
    if (!md || EVP_Digest(data.data(), data.size(), digest.data(), &size, md.get(), nullptr) != 1 || size != 32) {
        throw std::runtime_error("simulated card: SHA-256 failed");
    }
    return digest;
}

Bytes SimRandomBytes(size_t count) {
    Bytes out(count);
    if (count != 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("simulated card: no random bytes");
    }
    return out;
}

// With block 8, five bytes gain 80 00 00 and eight bytes gain a whole further block.
void SimPad(Bytes& data, size_t block) {
    data.push_back(0x80);
    while (data.size() % block != 0) data.push_back(0x00);
}

// 41 80 00 00 becomes 41. On false any trailing zeros are already gone, so the buffer may no
// longer be what the caller passed in.
bool SimUnpad(Bytes& data) {
    while (!data.empty() && data.back() == 0x00) data.pop_back();
    if (data.empty() || data.back() != 0x80) return false;
    data.pop_back();
    return true;
}
