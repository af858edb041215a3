/*
 * Tests how CryptoHelper imports RSA keys, with keys built here from random primes and with keys
 * of the openssl command line. The numbers of a key sit in KeyNumbers, which FromNumbers and Pkcs1
 * turn into a library key and its DER; ToNumbers goes the other way, so a test can take a sound
 * key apart, alter one number and encode it again. Imported parts are checked by arithmetic or
 * against printed values, refusals by error code, message and what the target object holds
 * afterwards. Keys built here live in function statics, so the tests share them and must not
 * change them.
 */
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "CryptoTestSupport.h"
#include "cardtypes/ProfileJob.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/Utilities.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

using Bn = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
Bn NewBn() { return Bn(BN_new(), BN_free); }

// The bytes are big-endian and without leading zeros, so 65537 gives 01 00 01 and zero gives an
// empty vector. A padded byte string of the same number does not compare equal to this.
Bytes BnBytes(const BIGNUM* n) {
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

// Leading zeros do not change the number, so a padded key part can be passed in as it is. The
// vector is read as big-endian, the reverse of BnBytes.
Bn FromBytes(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr), BN_free); }

// An RSA key built by the library from primes of chosen sizes, so that a prime
// can be shorter than half the modulus.
struct TestKey {
    Bytes pkcs1;  // DER RSAPrivateKey
    Bytes pkcs8;  // DER PrivateKeyInfo
    Bytes spki;   // DER SubjectPublicKeyInfo
    // Minimal big-endian numbers from BnBytes, without the zero byte that DER puts before a number
    // whose top bit is set.
    Bytes n, e;
};

// The eight numbers of an RSA key pair.
struct KeyNumbers {
    // Each BIGNUM is allocated at construction, so other functions can write into it through
    // get(). The owning pointers make the struct movable but not copyable; a test that needs the
    // same numbers twice reads them from the DER again.
    Bn n = NewBn(), e = NewBn(), d = NewBn(), p = NewBn(), q = NewBn(), dp = NewBn(), dq = NewBn(), qinv = NewBn();
};

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key pair of the numbers as they are, whether they make a key or not.
Pkey FromNumbers(const KeyNumbers& k) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, k.n.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, k.e.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, k.d.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq.get());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv.get());
    // The builder refers to the BIGNUMs until this call copies them into the array, so the numbers
    // must stay alive and unchanged up to here.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    // Stays null when the library cannot build a key, and the caller then gets an empty Pkey. The
    // test that alters numbers asserts on that before it goes on.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(pctx);
    // EVP_PKEY_KEYPAIR takes in the private numbers too; a public-key selection would leave out d
    // and the CRT parts.
    EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEYPAIR, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return Pkey(key, EVP_PKEY_free);
}

Bytes Pkcs1(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With der null the library allocates the buffer, which has to go back through OPENSSL_free. A
    // negative size means failure and becomes an empty vector.
    const int size = i2d_PrivateKey(key, &der);
    Bytes out(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return out;
}

// Sets n, d and the CRT parts from p, q and e, with d = e^-1 mod (p-1)(q-1);
// false when e has no inverse.
bool DeriveFromPrimes(KeyNumbers& k, BN_CTX* ctx) {
    // For p = 11, q = 5 and e = 3: n = 55, phi = 10 * 4 = 40 and d = 27, since 3 * 27 = 81 = 2 *
    // 40 + 1. Then dp = 27 mod 10 = 7, dq = 27 mod 4 = 3 and qinv = 9, since 5 * 9 = 45 = 4 * 11 +
    // 1. Nothing here asks whether p and q are prime, which the composite row below makes use of.
    Bn p1 = NewBn(), q1 = NewBn(), phi = NewBn();
    BN_mul(k.n.get(), k.p.get(), k.q.get(), ctx);
    BN_sub(p1.get(), k.p.get(), BN_value_one());
    BN_sub(q1.get(), k.q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx);
    // On this return n is already the new product while d and the CRT parts do not belong to it,
    // so the numbers are usable only after a result of true.
    if (BN_mod_inverse(k.d.get(), k.e.get(), phi.get(), ctx) == nullptr) return false;
    BN_mod(k.dp.get(), k.d.get(), p1.get(), ctx);
    BN_mod(k.dq.get(), k.d.get(), q1.get(), ctx);
    return BN_mod_inverse(k.qinv.get(), k.q.get(), k.p.get(), ctx) != nullptr;
}

TestKey MakeKey(int pBits, int qBits) {
    BN_CTX* ctx = BN_CTX_new();
    KeyNumbers numbers;
    BN_set_word(numbers.e.get(), 65537);
    // Sizes are in bits, and the 0 asks for an ordinary prime, without the condition that (p-1)/2
    // be prime as well.
    BN_generate_prime_ex2(numbers.p.get(), pBits, 0, nullptr, nullptr, nullptr, ctx);
    BN_generate_prime_ex2(numbers.q.get(), qBits, 0, nullptr, nullptr, nullptr, ctx);
    DeriveFromPrimes(numbers, ctx);
    const Pkey pkey = FromNumbers(numbers);
    EVP_PKEY* key = pkey.get();

    TestKey out;
    out.pkcs1 = Pkcs1(key);
    // PKCS#8 wraps the same RSA private key in a structure that names the algorithm, so both
    // encodings must import to the same parts.
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    unsigned char* der = nullptr;
    int size = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    out.pkcs8.assign(der, der + size);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    // der still holds the address of the freed buffer. Without the reset, i2d_PUBKEY would write
    // there instead of allocating a new one.
    der = nullptr;
    size = i2d_PUBKEY(key, &der);
    out.spki.assign(der, der + size);
    OPENSSL_free(der);
    out.n = BnBytes(numbers.n.get());
    out.e = BnBytes(numbers.e.get());
    BN_CTX_free(ctx);
    return out;
}

const TestKey& Key2048ShortP() {
    // 1016 + 1032 bits make a 2048-bit modulus whose half is 128 bytes: p is one byte shorter than
    // that and q one byte longer. The key is made on first use and then kept.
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
        // ASSERT leaves only this helper, not the test that called it. It must come before the
        // dereferences, because the parts are optional values.
        ASSERT_TRUE(*part);
        EXPECT_GE((*part)->size(), width);
        // With width 128, a 127-byte prime has to arrive as 128 bytes with 00 in front, which is
        // allowed, while a 129-byte one may not start with 00, as that would be padding beyond the
        // width.
        if ((*part)->size() > width) {
            EXPECT_NE((*part)->front(), 0x00);
        }
    }
    BN_CTX* ctx = BN_CTX_new();
    Bn p = FromBytes(*key.P), q = FromBytes(*key.Q), dp = FromBytes(*key.DP), dq = FromBytes(*key.DQ),
       qinv = FromBytes(*key.QInv), e = FromBytes(source.e), product = NewBn(), r = NewBn(), m = NewBn();
    // The product is the same with p and q exchanged, so it cannot show a swap; the equations
    // below tie dp, dq and qInv to their own primes.
    BN_mul(product.get(), p.get(), q.get(), ctx);
    EXPECT_EQ(BnBytes(product.get()), source.n);
    BN_sub(m.get(), p.get(), BN_value_one());
    // Needs only the public e of the source key. With p = 11, e = 3 and dp = 7 the product 21
    // leaves 1 mod 10.
    BN_mod_mul(r.get(), e.get(), dp.get(), m.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_sub(m.get(), q.get(), BN_value_one());
    BN_mod_mul(r.get(), e.get(), dq.get(), m.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_mod_mul(r.get(), q.get(), qinv.get(), p.get(), ctx);
    EXPECT_TRUE(BN_is_one(r.get()));
    BN_CTX_free(ctx);
}

// The numbers of a DER RSA private key.
KeyNumbers ToNumbers(const Bytes& der) {
    // d2i_AutoPrivateKey moves the pointer it is given past what it read, so it works on this
    // copy.
    const unsigned char* p = der.data();
    const Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())), EVP_PKEY_free);
    KeyNumbers k;
    // The pointers lead to the BIGNUMs that k already owns. EVP_PKEY_get_bn_param fills an
    // existing number in place; given a null pointer it would allocate one that k never sees.
    const std::pair<const char*, BIGNUM*> numbers[] = {
        {OSSL_PKEY_PARAM_RSA_N, k.n.get()},          {OSSL_PKEY_PARAM_RSA_E, k.e.get()},
        {OSSL_PKEY_PARAM_RSA_D, k.d.get()},          {OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq.get()}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv.get()}};
    for (auto [name, number] : numbers) {
        // A key that did not parse is noticed here too and throws with the name of the first
        // number, so the message alone does not tell the two failures apart.
        if (!key || EVP_PKEY_get_bn_param(key.get(), name, &number) != 1) throw std::runtime_error(name);
    }
    return k;
}

// The keys of the openssl command line, with the CRT parts `openssl rsa -text` printed for them.
struct OpensslKey {
    // Both are references into the shared key material and are valid only as long as it is.
    const Bytes& der;
    const std::map<std::string, Bytes>& parts;
    // Length of the modulus in bytes: 128 is a 1024-bit key, 256 a 2048-bit one.
    unsigned int length;
};
std::vector<OpensslKey> OpensslKeys() {
    const ProfileTest::KeyMaterial& keys = ProfileTest::Keys();
    return {{keys.shortKey, keys.shortParts, 128}, {keys.authenticationKey, keys.authenticationParts, 256}};
}

// Takes off the padding that the import adds: 00 00 1F becomes 1F. A number of zeros alone becomes
// empty.
Bytes Minimal(const Bytes& number) {
    return Bytes(std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; }), number.end());
}

// number += times (prime - 1)
void AddSteps(BIGNUM* number, BN_ULONG times, const BIGNUM* prime) {
    // Adding multiples of prime - 1 keeps the number the same modulo prime - 1 and in general
    // changes it modulo the other prime's value. For number 3, times 2 and prime 5 the result is
    // 11: still 3 mod 4, but 1 instead of 3 mod 10.
    Bn step = NewBn();
    BN_sub(step.get(), prime, BN_value_one());
    BN_mul_word(step.get(), times);
    BN_add(number, number, step.get());
}

// keySize is in bytes. The key parts start unset, which the tests rely on when they expect P to be
// still missing after a refusal.
PrivateKey NewPrivateKey(uint16_t keySize) { return PrivateKey({}, "01", {}, keySize, 0, 0xFF00, 0xFF00); }

const Bytes kKek = Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

}  // namespace

TEST(RsaKeyImport, PartsArePaddedToHalfTheKeyLength) {
    const TestKey& key = Key2048ShortP();
    // 30 82 opens a DER SEQUENCE whose length takes two bytes, as it does for content of 256 to
    // 65535 bytes.
    ASSERT_EQ(key.pkcs1[0], 0x30);
    ASSERT_EQ(key.pkcs1[1], 0x82);
    for (const Bytes* der : {&key.pkcs1, &key.pkcs8}) {
        // The object has size 0 here, so the half length of 128 can only come from the 256 passed
        // to the import.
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
    // CBC works on whole 16-byte blocks, so the size is rounded up: 634 bytes give 649 / 16 = 40
    // blocks, which is 640. A size that is already a multiple stays as it is.
    padded.resize((padded.size() + 15) / 16 * 16, 0x00);  // bytes after the DER are ignored
    const Bytes encrypted = EvpCipher("AES-256-CBC", kKek, Bytes(16, 0), padded, true);
    // Ciphertext that happened to start with 30 82 would look like plain DER, and the case would
    // no longer exercise deciphering.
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
        // Length argument of the import. With 0 the object's keySize counts, so the row with 0 and
        // 192 is refused just like the one that passes 192 itself.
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
    // The rows of code -1 reach the parser: 3082FFFF0102 announces 65535 bytes but holds two, and
    // the SubjectPublicKeyInfo is well-formed DER without a private key.
    for (const auto& c : cases) {
        PrivateKey target = NewPrivateKey(c.keySize);
        // The AA marks the object: a refusal that cleared P or wrote to it would show, and so
        // would one that had already set Q.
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
    // This DER is under 128 bytes, so its length is a single byte and it does not start with 30
    // 82. It deciphers correctly with kKek, which leaves the kind of key as the reason for the
    // refusal.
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
        // An old modulus has to be replaced, not kept or appended to.
        AssignOptional(Hex("FFFF"), publicKey.Modulus);
        CryptoHelper::LoadRsaPublicKey(key->spki, publicKey);
        ASSERT_TRUE(publicKey.Modulus && publicKey.Exponent);
        // The object's size is 256 for both keys, yet the 1024-bit modulus is expected as 128
        // bytes: unlike the private parts, it is not padded.
        EXPECT_EQ(*publicKey.Modulus, key->n);
        EXPECT_EQ(*publicKey.Exponent, Hex("010001"));
        EXPECT_FALSE(publicKey.Prime);
    }
    // No bytes, a well-formed SEQUENCE that holds just the INTEGER 1, and a private key where a
    // public one is expected.
    for (const Bytes& bad : {Bytes{}, Hex("3003020101"), Key1024().pkcs1}) {
        PublicKey publicKey({}, "0A", {}, 256);
        ExpectTerminalError([&] { CryptoHelper::LoadRsaPublicKey(bad, publicKey); }, -1,
                            "Error getting public key from passed data.");
        EXPECT_FALSE(publicKey.Modulus);
    }
}

TEST(RsaKeyImport, KeysOfTheOpensslCommandLineGiveThePartsItPrints) {
    for (const OpensslKey& key : OpensslKeys()) {
        PrivateKey target = NewPrivateKey(static_cast<uint16_t>(key.length));
        CryptoHelper::LoadRsaPrivateKey(key.der, {}, target, key.length);
        const std::pair<const char*, const OptionalBytes*> parts[] = {{"prime1", &target.P},
                                                                       {"prime2", &target.Q},
                                                                       {"exponent1", &target.DP},
                                                                       {"exponent2", &target.DQ},
                                                                       {"coefficient", &target.QInv}};
        for (auto [name, part] : parts) {
            ASSERT_TRUE(*part) << name;
            // Both primes are half as long as the modulus here, so the size must match exactly: 64
            // or 128 bytes.
            EXPECT_EQ((*part)->size(), key.length / 2) << name;
            EXPECT_EQ(Minimal(**part), key.parts.at(name)) << name << " of the " << key.length * 8 << "-bit key";
        }
        // The same parts alone, as a built-in key is given.
        EXPECT_NO_THROW(CryptoHelper::CheckRsaKeyParts(*target.P, *target.Q, *target.DP, *target.DQ, *target.QInv));
    }
}

// Each row changes a sound key so that one of the equations between its
// numbers breaks; the last two keep every equation and are still no key the
// card can sign with, or no key at all.
TEST(RsaKeyImport, AKeyWhoseNumbersDisagreeIsRefused) {
    using Alter = void (*)(KeyNumbers&, BN_CTX*);
    struct Case {
        const char* broken;
        // Most rows leave related equations intact. With p = 11, q = 5 and e = 3, the row e +
        // 2(q-1) makes e 11: e dQ = 33 is still 1 mod 4, but e dP = 77 is 7 mod 10. An unreduced
        // dP of 7 + 10 = 17 still gives 51 = 1 mod 10, so a check of the congruence alone would
        // let it through.
        Alter alter;
    } const cases[] = {
        {"n = p q (n + 2)", [](KeyNumbers& k, BN_CTX*) { BN_add_word(k.n.get(), 2); }},
        {"n = p q (p + 2)", [](KeyNumbers& k, BN_CTX*) { BN_add_word(k.p.get(), 2); }},
        {"n = p q (q + 2)", [](KeyNumbers& k, BN_CTX*) { BN_add_word(k.q.get(), 2); }},
        {"e dP = 1 mod p-1 (e + 2(q-1))", [](KeyNumbers& k, BN_CTX*) { AddSteps(k.e.get(), 2, k.q.get()); }},
        {"e dQ = 1 mod q-1 (e + 2(p-1))", [](KeyNumbers& k, BN_CTX*) { AddSteps(k.e.get(), 2, k.p.get()); }},
        {"dP = d mod p-1 (d + (q-1))", [](KeyNumbers& k, BN_CTX*) { AddSteps(k.d.get(), 1, k.q.get()); }},
        {"dQ = d mod q-1 (d + (p-1))", [](KeyNumbers& k, BN_CTX*) { AddSteps(k.d.get(), 1, k.p.get()); }},
        {"dP = d mod p-1 (dP + (p-1), the same exponent unreduced)",
         [](KeyNumbers& k, BN_CTX*) { AddSteps(k.dp.get(), 1, k.p.get()); }},
        {"dQ = d mod q-1 (dQ + (q-1), the same exponent unreduced)",
         [](KeyNumbers& k, BN_CTX*) { AddSteps(k.dq.get(), 1, k.q.get()); }},
        {"qInv q = 1 mod p (qInv + 1)", [](KeyNumbers& k, BN_CTX*) { BN_add_word(k.qinv.get(), 1); }},
        {"qInv q = 1 mod p (qInv + p, the same inverse unreduced)",
         [](KeyNumbers& k, BN_CTX*) { BN_add(k.qinv.get(), k.qinv.get(), k.p.get()); }},
        {"e > 1 (e, d, dP and dQ all 1: the card would sign m as m)",
         [](KeyNumbers& k, BN_CTX*) {
             for (BIGNUM* one : {k.e.get(), k.d.get(), k.dp.get(), k.dq.get()}) BN_one(one);
         }},
        {"p prime (p r for a small odd r, the other numbers made for it)",
         [](KeyNumbers& k, BN_CTX* ctx) {
             // Keeps the true prime, because k.p is overwritten on each pass and the factors must
             // not pile up.
             Bn prime = NewBn();
             BN_copy(prime.get(), k.p.get());
             // An odd r keeps p r odd. With p = 11, q = 5, e = 3 and r = 3, p becomes 33, phi 32 *
             // 4 = 128 and d = 43, since 129 = 128 + 1. If e or q has no inverse, the next r is
             // tried.
             for (BN_ULONG r = 3;; r += 2) {
                 BN_copy(k.p.get(), prime.get());
                 BN_mul_word(k.p.get(), r);
                 if (DeriveFromPrimes(k, ctx)) return;
             }
         }},
    };
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    for (const OpensslKey& key : OpensslKeys()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.broken) + ", " + std::to_string(key.length * 8) + "-bit key");
            // Read anew for each row, because alter changes the numbers in place and a row must
            // break only its own equation.
            KeyNumbers numbers = ToNumbers(key.der);
            c.alter(numbers, ctx.get());
            const Pkey altered = FromNumbers(numbers);
            ASSERT_TRUE(altered);
            PrivateKey target = NewPrivateKey(static_cast<uint16_t>(key.length));
            ExpectTerminalError([&] { CryptoHelper::LoadRsaPrivateKey(Pkcs1(altered.get()), {}, target, key.length); },
                                -1, "Error getting private key from passed data.");
            EXPECT_FALSE(target.P);
        }
        // A composite prime given as a built-in key's parts alone.
        KeyNumbers composite = ToNumbers(key.der);
        // Picks the composite row by its position, so that row has to stay the last of the table.
        cases[std::size(cases) - 1].alter(composite, ctx.get());
        ExpectTerminalError(
            [&] {
                // No n, e or d is passed here, and the five parts agree with each other, so the
                // refusal has to come from p not being prime.
                CryptoHelper::CheckRsaKeyParts(BnBytes(composite.p.get()), BnBytes(composite.q.get()),
                                               BnBytes(composite.dp.get()), BnBytes(composite.dq.get()),
                                               BnBytes(composite.qinv.get()));
            },
            -1, "Error getting private key from passed data.");
    }
}
