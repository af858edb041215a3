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

[[noreturn]] void NoUsableKey() {
    ERR_clear_error();
    throw TerminalException(ErrorCode::InternalError, "Error getting private key from passed data.", "");
}

using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;

Number NewSecretNumber() {
    Number number(BN_secure_new(), BN_clear_free);
    if (number) BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    return number;
}

// The key checked whole, as the card will use it: n = p·q with p, q > 1; e odd
// and above 1; dP = d mod (p-1), dQ = d mod (q-1) and qInv the inverse of q
// modulo p (below p); e·dP = 1 mod (p-1) and e·dQ = 1 mod (q-1). A bit flipped
// in any one of the eight numbers breaks at least one of these equations.
// Checking the private half alone, or the modulus against the certificate,
// passes a key with a flipped bit in a prime, which the card takes and then
// cannot sign with. What the equations cannot tell is whether p and q are
// primes: a composite "prime" meets every one of them when the other numbers
// were made for it. So the key also signs one random message the card's way,
// through the CRT parts, and the signature must give the message back under e
// and n: with a composite factor, e·dP = 1 mod (p-1) no longer undoes the
// exponent modulo p, and the message does not come back. The primes are not
// tested for primality as the library's own key check does: its Miller-Rabin
// rounds cost tens of milliseconds per 2048-bit key, nearly all of a card's
// configuration, and what the card needs is a key it can sign with.
bool CrtKeyHolds(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d, const BIGNUM* p, const BIGNUM* q,
                 const BIGNUM* dP, const BIGNUM* dQ, const BIGNUM* qInv) {
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_secure_new(), BN_CTX_free);
    const Number p1 = NewSecretNumber(), q1 = NewSecretNumber(), t = NewSecretNumber(), m = NewSecretNumber(),
                 sp = NewSecretNumber(), sq = NewSecretNumber(), s = NewSecretNumber();
    if (!context || !p1 || !q1 || !t || !m || !sp || !sq || !s) return false;
    BN_CTX* const c = context.get();
    const auto is = [&](const BIGNUM* value) { return BN_cmp(t.get(), value) == 0; };
    const bool holds =
        BN_cmp(p, BN_value_one()) > 0 && BN_cmp(q, BN_value_one()) > 0 &&
        BN_sub(p1.get(), p, BN_value_one()) == 1 && BN_sub(q1.get(), q, BN_value_one()) == 1 &&
        BN_is_odd(e) &&
        BN_cmp(e, BN_value_one()) > 0 &&
        (BN_mul(t.get(), p, q, c) == 1 && is(n)) &&
        (BN_nnmod(t.get(), d, p1.get(), c) == 1 && is(dP)) &&
        (BN_nnmod(t.get(), d, q1.get(), c) == 1 && is(dQ)) &&
        BN_cmp(qInv, p) < 0 &&
        (BN_mod_mul(t.get(), qInv, q, p, c) == 1 && BN_is_one(t.get())) &&
        (BN_mod_mul(t.get(), e, dP, p1.get(), c) == 1 && BN_is_one(t.get())) &&
        (BN_mod_mul(t.get(), e, dQ, q1.get(), c) == 1 && BN_is_one(t.get()));
    if (!holds) return false;
    // The round trip: s = m^dP mod p and m^dQ mod q joined through qInv, then s^e mod n = m.
    return BN_rand_range(m.get(), n) == 1 && BN_nnmod(t.get(), m.get(), p, c) == 1 &&
           BN_mod_exp_mont_consttime(sp.get(), t.get(), dP, p, c, nullptr) == 1 &&
           BN_nnmod(t.get(), m.get(), q, c) == 1 &&
           BN_mod_exp_mont_consttime(sq.get(), t.get(), dQ, q, c, nullptr) == 1 &&
           BN_mod_sub(t.get(), sp.get(), sq.get(), p, c) == 1 && BN_mod_mul(t.get(), t.get(), qInv, p, c) == 1 &&
           BN_mul(s.get(), t.get(), q, c) == 1 && BN_add(s.get(), s.get(), sq.get()) == 1 &&
           BN_mod_exp(t.get(), s.get(), e, n, c) == 1 && is(m.get());
}

// The eight numbers of a decoded key pair, checked as above.
bool WholeKey(const EVP_PKEY* key) {
    static constexpr const char* kNames[] = {
        OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
        OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
        OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    std::vector<Number> numbers;
    for (const char* name : kNames) {
        numbers.push_back(NewSecretNumber());
        BIGNUM* number = numbers.back().get();  // filled in place, so it stays in the secure heap
        if (number == nullptr || EVP_PKEY_get_bn_param(key, name, &number) != 1) {
            ERR_clear_error();
            return false;
        }
    }
    const bool whole = CrtKeyHolds(numbers[0].get(), numbers[1].get(), numbers[2].get(), numbers[3].get(),
                                   numbers[4].get(), numbers[5].get(), numbers[6].get(), numbers[7].get());
    ERR_clear_error();
    return whole;
}

Number SecretNumber(const Bytes& bytes) {
    Number number = NewSecretNumber();
    if (!number || BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number.get()) == nullptr) NoUsableKey();
    return number;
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
    if (!key || EVP_PKEY_is_a(key.get(), "RSA") != 1 || !WholeKey(key.get())) NoUsableKey();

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

void CryptoHelper::CheckRsaKeyParts(const Bytes& pBytes, const Bytes& qBytes, const Bytes& dPBytes,
                                    const Bytes& dQBytes, const Bytes& qInvBytes) {
    const Number p = SecretNumber(pBytes), q = SecretNumber(qBytes), dP = SecretNumber(dPBytes),
                 dQ = SecretNumber(dQBytes), qInv = SecretNumber(qInvBytes);
    const Number n(BN_new(), BN_clear_free), e(BN_new(), BN_clear_free), d(BN_secure_new(), BN_clear_free);
    const Number p1(BN_secure_new(), BN_clear_free), q1(BN_secure_new(), BN_clear_free);
    const Number gcd(BN_secure_new(), BN_clear_free), lcm(BN_secure_new(), BN_clear_free);
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_secure_new(), BN_CTX_free);
    if (!n || !e || !d || !p1 || !q1 || !gcd || !lcm || !context) NoUsableKey();
    BN_CTX* const c = context.get();
    // e is the inverse of dP modulo p-1 (it is below p-1 in any real key);
    // d the inverse of e modulo lcm(p-1, q-1). The check then tells whether
    // p and q make a key that signs and dQ and qInv belong to them.
    if (BN_mul(n.get(), p.get(), q.get(), c) != 1 || BN_sub(p1.get(), p.get(), BN_value_one()) != 1 ||
        BN_sub(q1.get(), q.get(), BN_value_one()) != 1 || BN_is_zero(p1.get()) || BN_is_zero(q1.get()) ||
        BN_mod_inverse(e.get(), dP.get(), p1.get(), c) == nullptr || BN_gcd(gcd.get(), p1.get(), q1.get(), c) != 1 ||
        BN_mul(lcm.get(), p1.get(), q1.get(), c) != 1 ||
        BN_div(lcm.get(), nullptr, lcm.get(), gcd.get(), c) != 1 ||
        BN_mod_inverse(d.get(), e.get(), lcm.get(), c) == nullptr) {
        NoUsableKey();
    }
    if (!CrtKeyHolds(n.get(), e.get(), d.get(), p.get(), q.get(), dP.get(), dQ.get(), qInv.get())) NoUsableKey();
}

}  // namespace Zor::Middleware::Terminal
