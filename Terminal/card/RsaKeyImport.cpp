// The two RSA key loaders of CryptoHelper: they fill card objects, so they
// belong to the card library; the ciphers they use stay in the crypto library.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "Terminal/card/CardObject.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/crypto/LibraryError.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void FailArgument(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

using PkeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Setting up OpenSSL's decoder chain costs three times the decoding itself,
// so each thread keeps one for DER RSA key pairs and hands it the input;
// the key it makes is taken out of its slot at once.
class RsaKeyDecoder {
public:
    RsaKeyDecoder()
        : context_(OSSL_DECODER_CTX_new_for_pkey(&decoded_, "DER", nullptr, "RSA", EVP_PKEY_KEYPAIR, nullptr,
                                                 nullptr)) {}
    ~RsaKeyDecoder() { OSSL_DECODER_CTX_free(context_); }
    RsaKeyDecoder(const RsaKeyDecoder&) = delete;
    RsaKeyDecoder& operator=(const RsaKeyDecoder&) = delete;

    EVP_PKEY* Decode(const Bytes& der) {
        if (context_ == nullptr) return nullptr;
        const unsigned char* p = der.data();
        size_t left = der.size();
        const bool decoded = OSSL_DECODER_from_data(context_, &p, &left) == 1;
        EVP_PKEY* key = decoded_;
        decoded_ = nullptr;
        if (!decoded) {
            EVP_PKEY_free(key);
            return nullptr;
        }
        return key;
    }

private:
    EVP_PKEY* decoded_ = nullptr;
    OSSL_DECODER_CTX* context_;
};

// A DER RSA private key (PKCS#1 or PKCS#8); trailing bytes are ignored.
PkeyHandle ParsePrivateKey(const Bytes& der) {
    thread_local RsaKeyDecoder decoder;
    PkeyHandle key(decoder.Decode(der), EVP_PKEY_free);
    ERR_clear_error();  // a failed guess of the structure leaves errors behind
    return key;
}

// A big-number parameter of the key as unsigned big-endian bytes, with zeros in
// front up to width (a longer value keeps its length); false when absent.
bool KeyComponent(const EVP_PKEY* key, const char* name, size_t width, SecretBuffer& out) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1 || raw == nullptr) return false;
    std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> value(raw, BN_clear_free);
    const size_t size = static_cast<size_t>(BN_num_bytes(value.get()));
    out = SecretBuffer(std::max(size, width), 0x00);
    return BN_bn2bin(value.get(), out.data() + (out.size() - size)) == static_cast<int>(size);
}

size_t ComponentLength(unsigned int keyLength) {
    if (keyLength == 256) return 128;
    if (keyLength == 128) return 64;
    FailArgument("Unknown key size.");
}

}  // namespace

void CryptoHelper::LoadRsaPrivateKey(const std::vector<uint8_t>& keyData,
                                     const std::vector<uint8_t>& keyEncryptionKey, PrivateKey& privateKey,
                                     unsigned int keyLength) {
    if (keyData.size() < 2) FailArgument("Private key too small");
    PkeyHandle key(nullptr, EVP_PKEY_free);
    if (keyData[0] == 0x30 && keyData[1] == 0x82) {
        key = ParsePrivateKey(keyData);
    } else if (!keyEncryptionKey.empty()) {
        SecretBuffer plain(keyData);
        AesCipher cipher(keyEncryptionKey, CipherMode::Cbc, 256);
        cipher.Decrypt(plain.Edit());
        key = ParsePrivateKey(plain.View());
    }
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1) {
        ERR_clear_error();
        throw TerminalException(ErrorCode::InternalError, "Error getting private key from passed data.", "");
    }

    const size_t width = ComponentLength(keyLength != 0 ? keyLength : privateKey.KeySize);
    SecretBuffer p, q, dp, dq, qInv;
    if (!KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, width, p) ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, width, q) ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, width, dp) ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, width, dq) ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, width, qInv)) {
        ThrowLibraryError("Error getting private key from passed data.");
    }
    AssignOptional(p.View(), privateKey.P);
    AssignOptional(q.View(), privateKey.Q);
    AssignOptional(dp.View(), privateKey.DP);
    AssignOptional(dq.View(), privateKey.DQ);
    AssignOptional(qInv.View(), privateKey.QInv);
}

void CryptoHelper::LoadRsaPublicKey(const std::vector<uint8_t>& der, PublicKey& publicKey) {
    const unsigned char* p = der.data();
    PkeyHandle key(der.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
    SecretBuffer modulus, exponent;  // public, but read the same way
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1 ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_N, 0, modulus) ||
        !KeyComponent(key.get(), OSSL_PKEY_PARAM_RSA_E, 0, exponent)) {
        ERR_clear_error();
        throw TerminalException(ErrorCode::InternalError, "Error getting public key from passed data.", "");
    }
    AssignOptional(modulus.View(), publicKey.Modulus);
    AssignOptional(exponent.View(), publicKey.Exponent);
}

}  // namespace Zor::Middleware::Terminal
