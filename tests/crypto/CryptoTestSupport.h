/*
 * Gives the tests short ways to write, join and generate byte vectors, and runs ciphers and
 * SHA-256 straight through OpenSSL so that expected values do not come from the classes under
 * test. The hex conversions are the exception, as they go through the program's own functions.
 */
#pragma once

// Expectations computed with OpenSSL's EVP interfaces directly, beside the
// published vectors, for the values no standard lists.

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Terminal/foundation/Conversions.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text) {
    return Zor::Middleware::Terminal::StringToBytes(text, Zor::Middleware::Terminal::Encoding::Hex);
}

inline std::string ToHex(const Bytes& bytes) {
    return Zor::Middleware::Terminal::BytesToString(bytes, Zor::Middleware::Terminal::Encoding::Hex);
}

// The first argument is taken by value and extended, so neither input changes and calls can be
// nested.
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Values rise by 7 from start and wrap at 256: index 36 gives 252, index 37 gives 3.
inline Bytes Sequence(size_t n, uint8_t start = 0) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(start + i * 7);
    return out;
}

// A cipher of the library by name, without padding; single DES comes from the
// legacy provider in a context of its own.
inline Bytes EvpCipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
    // Built once, on the first call, and kept for the whole run. Both providers are loaded
    // explicitly, because loading one by hand stops OpenSSL from falling back to the default.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(context, name, nullptr),
                                                                   EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(data.size() + 32);
    int n1 = 0, n2 = 0;
    // The tests run left to right and stop at the first failure, so a cipher that was not found is
    // never used. With padding off, input that is not whole blocks fails in the final step and
    // throws.
    if (!cipher || EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), iv.empty() ? nullptr : iv.data(),
                                      encrypt, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        throw std::runtime_error(std::string("EVP cipher failed: ") + name);
    }
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

inline Bytes EvpSha256(const Bytes& data) {
    Bytes out(32);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha256(), nullptr);
    return out;
}
