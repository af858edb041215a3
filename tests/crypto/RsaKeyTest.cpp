#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "CryptoTestSupport.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/Utilities.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
Bn NewBn() { return Bn(BN_new(), BN_free); }

Bytes BnBytes(const BIGNUM* n) {
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

Bn FromBytes(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free); }

// An RSA key built by the library from primes of chosen sizes, so that a prime
// can be shorter than half the modulus.
struct TestKey {
    Bytes pkcs1;  // DER RSAPrivateKey
    Bytes pkcs8;  // DER PrivateKeyInfo
    Bytes spki;   // DER SubjectPublicKeyInfo
    Bytes n, e;
};

TestKey MakeKey(int pBits, int qBits) {
    BN_CTX* ctx = BN_CTX_new();
    Bn p = NewBn(), q = NewBn(), n = NewBn(), e = NewBn(), d = NewBn(), phi = NewBn(), p1 = NewBn(),
       q1 = NewBn(), dp = NewBn(), dq = NewBn(), qinv = NewBn();
    BN_set_word(e.get(), 65537);
    BN_generate_prime_ex2(p.get(), pBits, 0, nullptr, nullptr, nullptr, ctx);
    BN_generate_prime_ex2(q.get(), qBits, 0, nullptr, nullptr, nullptr, ctx);
    BN_mul(n.get(), p.get(), q.get(), ctx);
    BN_sub(p1.get(), p.get(), BN_value_one());
    BN_sub(q1.get(), q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    BN_mod_inverse(d.get(), e.get(), phi.get(), ctx);
    BN_mod(dp.get(), d.get(), p1.get(), ctx);
    BN_mod(dq.get(), d.get(), q1.get(), ctx);
    BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx);

    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, d.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, p.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pctx);
    EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);

    TestKey out;
    unsigned char* der = nullptr;
    int size = i2d_PrivateKey(key, &der);
    out.pkcs1.assign(der, der + size);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    der = nullptr;
    size = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    out.pkcs8.assign(der, der + size);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    der = nullptr;
    size = i2d_PUBKEY(key, &der);
    out.spki.assign(der, der + size);
    OPENSSL_free(der);
    out.n = BnBytes(n.get());
    out.e = BnBytes(e.get());

    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_CTX_free(ctx);
    return out;
}

const TestKey& Key2048ShortP() {
    static const TestKey key = MakeKey(1016, 1032);  // p of 127 bytes
    return key;
}
const TestKey& Key1024() {
    static const TestKey key = MakeKey(512, 512);
    return key;
}

// Checks the parts against the modulus with the library's big numbers: p q = n,
// dp = d mod (p-1) is implied by e dp = 1 mod (p-1), and q qInv = 1 mod p.
void ExpectConsistent(const PrivateKey& key, const TestKey& source, size_t width) {
    // Each part is at least width bytes; a longer one is its minimal form.
    for (const auto* part : {&key.P, &key.Q, &key.DP, &key.DQ, &key.QInv}) {
        ASSERT_TRUE(*part);
        EXPECT_GE((*part)->size(), width);
        if ((*part)->size() > width) {
            EXPECT_NE((*part)->front(), 0x00);
        }
    }
    BN_CTX* ctx = BN_CTX_new();
    Bn p = FromBytes(*key.P), q = FromBytes(*key.Q), dp = FromBytes(*key.DP), dq = FromBytes(*key.DQ),
       qinv = FromBytes(*key.QInv), e = FromBytes(source.e), product = NewBn(), r = NewBn(), m = NewBn();
    BN_mul(product.get(), p.get(), q.get(), ctx);
    EXPECT_EQ(BnBytes(product.get()), source.n);
    BN_sub(m.get(), p.get(), BN_value_one());
    BN_mod_mul(r.get(), e.get(), dp.get(), m.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_sub(m.get(), q.get(), BN_value_one());
    BN_mod_mul(r.get(), e.get(), dq.get(), m.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_mod_mul(r.get(), q.get(), qinv.get(), p.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_CTX_free(ctx);
}

PrivateKey NewPrivateKey(uint16_t keySize) { return PrivateKey({}, "01", {}, keySize, 0, 0xFF00, 0xFF00); }

const Bytes kKek = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

}  // namespace

TEST(RsaKeyImport, PartsArePaddedToHalfTheKeyLength) {
    const TestKey& key = Key2048ShortP();
    ASSERT_EQ(key.pkcs1[0], 0x30);
    ASSERT_EQ(key.pkcs1[1], 0x82);
    for (const Bytes* der : {&key.pkcs1, &key.pkcs8}) {
        PrivateKey target = NewPrivateKey(0);
        CryptoHelper::LoadRsaPrivateKey(*der, {}, target, 256);
        ExpectConsistent(target, key, 128);
        EXPECT_EQ(target.P->size(), 128u);
        EXPECT_EQ((*target.P)[0], 0x00);  // the 127-byte prime got one zero in front
        EXPECT_EQ(target.Q->size(), 129u);  // the 129-byte one is kept as it is
    }
    // Key length 0 takes the object's own size.
    PrivateKey sized = NewPrivateKey(128);
    CryptoHelper::LoadRsaPrivateKey(Key1024().pkcs1, {}, sized, 0);
    ExpectConsistent(sized, Key1024(), 64);
}

TEST(RsaKeyImport, EncryptedKeyDataIsDecipheredFirst) {
    const TestKey& key = Key1024();
    Bytes padded = key.pkcs8;
    padded.resize((padded.size() + 15) / 16 * 16, 0x00);  // bytes after the DER are ignored
    const Bytes encrypted = EvpCipher("AES-256-CBC", kKek, Bytes(16, 0), padded, true);
    ASSERT_FALSE(encrypted[0] == 0x30 && encrypted[1] == 0x82);
    PrivateKey target = NewPrivateKey(128);
    CryptoHelper::LoadRsaPrivateKey(encrypted, kKek, target, 128);
    ExpectConsistent(target, key, 64);

    // Without the key-encryption key, or with a wrong one, there is no key.
    for (const Bytes& kek : {Bytes{}, Bytes(32, 0x55)}) {
        PrivateKey untouched = NewPrivateKey(128);
        ExpectTerminalError([&] { CryptoHelper::LoadRsaPrivateKey(encrypted, kek, untouched, 128); }, -1,
                            "Error getting private key from passed data.");
        EXPECT_FALSE(untouched.P);
    }
}

TEST(RsaKeyImport, RefusalsLeaveTheObjectAlone) {
    const TestKey& key = Key1024();
    struct Case {
        Bytes data;
        unsigned int length;
        uint16_t keySize;
        int code;
        const char* message;
    } const cases[] = {
        {Hex("30"), 128, 128, -4, "Private key too small"},
        {{}, 128, 128, -4, "Private key too small"},
        {key.pkcs1, 192, 128, -4, "Unknown key size."},
        {key.pkcs1, 0, 192, -4, "Unknown key size."},
        {Hex("3082FFFF0102"), 128, 128, -1, "Error getting private key from passed data."},
        {key.spki, 128, 128, -1, "Error getting private key from passed data."},
    };
    for (const auto& c : cases) {
        PrivateKey target = NewPrivateKey(c.keySize);
        AssignOptional(Hex("AA"), target.P);
        ExpectTerminalError([&] { CryptoHelper::LoadRsaPrivateKey(c.data, {}, target, c.length); }, c.code,
                            c.message);
        ASSERT_TRUE(target.P);
        EXPECT_EQ(*target.P, Hex("AA"));
        EXPECT_FALSE(target.Q);
    }

    // An elliptic-curve key is not an RSA key; its DER is short, so it goes the
    // way of encrypted key data.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ec(EVP_EC_gen("P-256"), EVP_PKEY_free);
    ASSERT_TRUE(ec);
    auto encode = [&](int (*i2d)(const EVP_PKEY*, unsigned char**)) {
        unsigned char* der = nullptr;
        const int size = i2d(ec.get(), &der);
        Bytes out(der, der + std::max(size, 0));
        OPENSSL_free(der);
        return out;
    };
    Bytes ecDer = encode(i2d_PrivateKey);
    ecDer.resize((ecDer.size() + 15) / 16 * 16, 0x00);
    const Bytes ecEncrypted = EvpCipher("AES-256-CBC", kKek, Bytes(16, 0), ecDer, true);
    PrivateKey target = NewPrivateKey(128);
    ExpectTerminalError([&] { CryptoHelper::LoadRsaPrivateKey(ecEncrypted, kKek, target, 128); }, -1,
                        "Error getting private key from passed data.");
    EXPECT_FALSE(target.P);
    PublicKey publicKey({}, "0A", {}, 128);
    ExpectTerminalError([&] { CryptoHelper::LoadRsaPublicKey(encode(i2d_PUBKEY), publicKey); }, -1,
                        "Error getting public key from passed data.");
    EXPECT_FALSE(publicKey.Modulus);
}

TEST(RsaKeyImport, PublicKeyModulusAndExponent) {
    for (const TestKey* key : {&Key1024(), &Key2048ShortP()}) {
        PublicKey publicKey({}, "0A", {}, 256);
        AssignOptional(Hex("FFFF"), publicKey.Modulus);
        CryptoHelper::LoadRsaPublicKey(key->spki, publicKey);
        ASSERT_TRUE(publicKey.Modulus && publicKey.Exponent);
        EXPECT_EQ(*publicKey.Modulus, key->n);
        EXPECT_EQ(*publicKey.Exponent, Hex("010001"));
        EXPECT_FALSE(publicKey.Prime);
    }
    for (const Bytes& bad : {Bytes{}, Hex("3003020101"), Key1024().pkcs1}) {
        PublicKey publicKey({}, "0A", {}, 256);
        ExpectTerminalError([&] { CryptoHelper::LoadRsaPublicKey(bad, publicKey); }, -1,
                            "Error getting public key from passed data.");
        EXPECT_FALSE(publicKey.Modulus);
    }
}
