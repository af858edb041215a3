/*
 * Checks the DES and AES ciphers, padding, XOR and shift helpers, CMAC, retail MAC, session keys
 * and random bytes against published vectors and against values computed through OpenSSL's EVP
 * calls. A cipher is built from a key and a mode, takes its starting value through SetIv and then
 * works on the caller's buffer, so the tests compare that buffer after the call. In CBC mode the
 * object carries its chain from call to call, which is why the order of SetIv, Encrypt and Decrypt
 * matters here. Refusals are checked by code and message, often with a look at the buffer
 * afterwards.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "CryptoTestSupport.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

// SP 800-38A, F.1 and F.2: the four plaintext blocks and the keys.
const Bytes kPlain = Hex(
    "6BC1BEE22E409F96E93D7E117393172A"
    "AE2D8A571E03AC9C9EB76FAC45AF8E51"
    "30C81C46A35CE411E5FBC1191A0A52EF"
    "F69F2445DF4F9B17AD2B417BE66C3710");
const Bytes kAes128 = Hex("2B7E151628AED2A6ABF7158809CF4F3C");
const Bytes kAes256 = Hex("603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4");
const Bytes kIv = Hex("000102030405060708090A0B0C0D0E0F");

// Cuts out bytes index * size up to, but not including, (index + 1) * size: Block(x, 1, 16) is
// bytes 16 to 31. The range must lie inside data.
Bytes Block(const Bytes& data, size_t index, size_t size) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(index * size),
                 data.begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

// Retail MAC computed the textbook way with the library's DES: CBC under K1 over
// everything, then D K2 and E K1 of the last block.
Bytes ExpectedRetailMac(const Bytes& key, Bytes message) {
    // The 80 is added even to a message that already fills its last block, so 8 bytes grow to 16
    // and an empty message becomes one block. That also guarantees the last block cut out below
    // exists.
    message.push_back(0x80);
    while (message.size() % 8) message.push_back(0);
    // K2 is whatever follows the first eight bytes, so the key must be 16 bytes long for single
    // DES to accept it.
    const Bytes k1(key.begin(), key.begin() + 8), k2(key.begin() + 8, key.end());
    // The chain starts from zero; a caller that wants a counter in front joins it to the message
    // first.
    const Bytes cbc = EvpCipher("DES-CBC", k1, Bytes(8, 0), message, true);
    const Bytes last(cbc.end() - 8, cbc.end());
    // The inner call decrypts under K2 and the outer one encrypts under K1. ECB has no chain,
    // hence the empty IV.
    return EvpCipher("DES-ECB", k1, {}, EvpCipher("DES-ECB", k2, {}, last, false), true);
}

}  // namespace

TEST(DesCipher, PublishedVectors) {
    // The classic single-DES example, and SP 800-67's three-key TDEA example
    // ("The qufck brown fox jump"), block by block in ECB.
    DesCipher single(Hex("133457799BBCDFF1"), CipherMode::Ecb);
    // ECB keeps no state between calls, so one object can encrypt the buffer and then turn it back
    // without any reset.
    Bytes block = Hex("0123456789ABCDEF");
    single.Encrypt(block);
    EXPECT_EQ(block, Hex("85E813540F0AB405"));
    single.Decrypt(block);
    EXPECT_EQ(block, Hex("0123456789ABCDEF"));

    const Bytes plain = Hex("5468652071756663" "6B2062726F776E20" "666F78206A756D70");
    const Bytes cipher = Hex("A826FD8CE53B855F" "CCE21C8112256FE6" "68D5C05DD9B6B900");
    DesCipher tdea(Hex("0123456789ABCDEF" "23456789ABCDEF01" "456789ABCDEF0123"), CipherMode::Ecb);
    // One call per block is needed because ECB mode works on the first block of a buffer only.
    for (size_t i = 0; i < 3; ++i) {
        Bytes b = Block(plain, i, 8);
        tdea.Encrypt(b);
        EXPECT_EQ(b, Block(cipher, i, 8)) << i;
        tdea.Decrypt(b);
        EXPECT_EQ(b, Block(plain, i, 8)) << i;
    }
}

// An 8-byte key gives single DES, 16 bytes two-key and 24 bytes three-key triple DES. SetIv is not
// called and the expected value uses a zero IV, so this also fixes that a new CBC cipher starts
// from eight zero bytes.
TEST(DesCipher, KeyLengthChoosesTheAlgorithm) {
    const Bytes k1 = Hex("0123456789ABCDEF"), k2 = Hex("FEDCBA9876543210");
    const Bytes data = Sequence(24);
    struct Case {
        Bytes key;
        const char* evpName;
        // The library's DES-EDE3 takes 24 bytes, so its key is written out in full where the
        // tested cipher gets only 16.
        Bytes evpKey;
    } const cases[] = {
        {k1, "DES-CBC", k1},
        {Cat(k1, k2), "DES-EDE3-CBC", Cat(Cat(k1, k2), k1)},  // two keys: K1 K2 K1
        {Cat(Cat(k1, k2), Hex("89ABCDEF01234567")), "DES-EDE3-CBC", Cat(Cat(k1, k2), Hex("89ABCDEF01234567"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        DesCipher cipher(c.key, CipherMode::Cbc);
        EXPECT_EQ(cipher.IsDoubleLengthKey(), c.key.size() == 16);
        Bytes out = data;
        cipher.Encrypt(out);
        EXPECT_EQ(out, EvpCipher(c.evpName, c.evpKey, Bytes(8, 0), data, true));
        // Decryption needs a cipher at the start of its chain. The first one has moved on to its
        // last ciphertext block and would turn the first block into something else.
        DesCipher back(c.key, CipherMode::Cbc);
        back.Decrypt(out);
        EXPECT_EQ(out, data);
    }
}

// The last ciphertext block of one call is the chaining value of the next, so a message may be fed
// in pieces as long as each piece is whole blocks and SetIv is called only at its start.
TEST(DesCipher, CbcContinuesTheChainAcrossCalls) {
    const Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes iv = Hex("1122334455667788");
    const Bytes data = Sequence(16);
    DesCipher once(key, CipherMode::Cbc);
    once.SetIv(iv);
    Bytes whole = data;
    once.Encrypt(whole);

    DesCipher twice(key, CipherMode::Cbc);
    twice.SetIv(iv);
    Bytes first = Block(data, 0, 8), second = Block(data, 1, 8);
    // This leaves the ciphertext of block 0 as the chaining value, and block 1 is then XORed with
    // it exactly as inside the single call above.
    twice.Encrypt(first);
    twice.Encrypt(second);
    EXPECT_EQ(Cat(first, second), whole);

    // Decryption chains the same way; the two-argument form puts input first.
    DesCipher back(key, CipherMode::Cbc);
    back.SetIv(iv);
    Bytes out;
    // out starts empty and must end with eight bytes, so this form sizes its destination itself.
    back.Decrypt(Block(whole, 0, 8), out);
    EXPECT_EQ(out, Block(data, 0, 8));
    Bytes rest;
    // The right answer here depends on the ciphertext of the first call having been kept:
    // decryption chains on its input, not on the plaintext it produced.
    back.Decrypt(Block(whole, 1, 8), rest);
    EXPECT_EQ(rest, Block(data, 1, 8));
}

// Of 16 bytes only the first eight change, and no error is raised for the rest. Code that has more
// than one block in ECB must make one call for each.
TEST(DesCipher, EcbTouchesTheFirstBlockOnly) {
    DesCipher cipher(Hex("133457799BBCDFF1"), CipherMode::Ecb);
    Bytes data = Cat(Hex("0123456789ABCDEF"), Sequence(8));
    cipher.Encrypt(data);
    EXPECT_EQ(data, Cat(Hex("85E813540F0AB405"), Sequence(8)));
}

TEST(DesCipher, BadSizesAreRefused) {
    // These are sizes next to 8, 16 and 24, plus zero and 32. The check sits in the constructor,
    // so no object with an unusable key comes to exist.
    for (size_t size : {0u, 7u, 9u, 15u, 17u, 23u, 32u}) {
        ExpectTerminalError([&] { DesCipher(Bytes(size, 1), CipherMode::Cbc); }, -4, "Invalid TDES key size.");
    }
    DesCipher cipher(Bytes(16, 1), CipherMode::Cbc);
    // 16 is a whole number of blocks and still refused: the IV must be exactly one block.
    for (size_t size : {0u, 7u, 9u, 16u}) {
        ExpectTerminalError([&] { cipher.SetIv(Bytes(size, 1)); }, -4, "Invalid IV size. Size must be 8");
    }
    for (size_t size : {1u, 7u, 9u, 20u}) {
        Bytes data(size, 3);
        ExpectTerminalError([&] { cipher.Encrypt(data); }, -4, "Data not block aligned.");
        // Alignment is checked before any block is worked on; of the 20 bytes, even the two
        // complete blocks stay as they were.
        EXPECT_EQ(data, Bytes(size, 3));
    }
    // Zero is a multiple of eight, but ECB needs one block to work on, so empty data is refused in
    // this mode.
    DesCipher ecb(Bytes(8, 1), CipherMode::Ecb);
    Bytes empty;
    ExpectTerminalError([&] { ecb.Encrypt(empty); }, -4, "Data not block aligned.");
}

TEST(AesCipher, PublishedVectors) {
    // FIPS 197 appendix C.
    struct Single {
        Bytes key;
        int bits;
        const char* cipher;
    } const fips197[] = {
        {Hex("000102030405060708090A0B0C0D0E0F"), 128, "69C4E0D86A7B0430D8CDB78070B4C55A"},
        {Hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"), 256,
         "8EA2B7CA516745BFEAFC49904B496089"},
    };
    for (const auto& v : fips197) {
        // The key length in bits is given apart from the key, so both have to fit each other.
        AesCipher cipher(v.key, CipherMode::Ecb, v.bits);
        Bytes block = Hex("00112233445566778899AABBCCDDEEFF");
        cipher.Encrypt(block);
        EXPECT_EQ(block, Hex(v.cipher)) << v.bits;
        cipher.Decrypt(block);
        EXPECT_EQ(block, Hex("00112233445566778899AABBCCDDEEFF"));
    }

    // SP 800-38A F.1.1 (ECB, block by block) and F.2.1 / F.2.5 (CBC, whole and in two calls).
    const Bytes ecb128 = Hex(
        "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"
        "43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD3F8223207104725DD4");
    // As with DES, each block needs its own call in ECB mode.
    AesCipher ecb(kAes128, CipherMode::Ecb, 128);
    for (size_t i = 0; i < 4; ++i) {
        Bytes b = Block(kPlain, i, 16);
        ecb.Encrypt(b);
        EXPECT_EQ(b, Block(ecb128, i, 16)) << i;
    }
    struct Cbc {
        Bytes key;
        int bits;
        Bytes cipher;
    } const cbc[] = {
        {kAes128, 128,
         Hex("7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
             "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7")},
        {kAes256, 256,
         Hex("F58C4C04D6E5F1BA779EABFB5F7BFBD69CFC4E967EDB808D679F777BC6702C7D"
             "39F23369A9D9BACFA530E26304231461B2EB05E2C39BE9FCDA6C19078C6A9D1B")},
    };
    for (const auto& v : cbc) {
        SCOPED_TRACE(v.bits);
        AesCipher whole(v.key, CipherMode::Cbc, v.bits);
        whole.SetIv(kIv);
        Bytes data = kPlain;
        whole.Encrypt(data);
        EXPECT_EQ(data, v.cipher);

        // The message is split into 16 and 48 bytes, so the chain has to hold across calls of
        // unequal length.
        AesCipher split(v.key, CipherMode::Cbc, v.bits);
        split.SetIv(kIv);
        Bytes first(kPlain.begin(), kPlain.begin() + 16), rest(kPlain.begin() + 16, kPlain.end());
        split.Encrypt(first);
        split.Encrypt(rest);
        EXPECT_EQ(Cat(first, rest), v.cipher);

        AesCipher back(v.key, CipherMode::Cbc, v.bits);
        back.SetIv(kIv);
        Bytes out;
        // The two-argument form leaves the ciphertext untouched, which the const table entry
        // requires, and fills an empty destination with all 64 bytes.
        back.Decrypt(v.cipher, out);
        EXPECT_EQ(out, kPlain);
    }
}

TEST(AesCipher, OneCipherServesManyCallsInBothDirections) {
    // SP 800-38A F.2.1 / F.2.2: the cipher keys each direction once and keeps
    // it; every call starts from the chaining value it is given.
    const Bytes cbc128 = Hex(
        "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B2"
        "73BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC09120ECA307586E1A7");
    AesCipher cipher(kAes128, CipherMode::Cbc, 128);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Bytes data = kPlain;
        // SetIv must come before every independent message. In the second round the chain still
        // holds the last ciphertext block of the round before, and without this line the first
        // block would come out different.
        cipher.SetIv(kIv);
        cipher.Encrypt(data);
        EXPECT_EQ(data, cbc128);
        // The encryption just done moved the chain, so it goes back to the start before the same
        // buffer is decrypted.
        cipher.SetIv(kIv);
        cipher.Decrypt(data);
        EXPECT_EQ(data, kPlain);
        // A copy of a used cipher keys its own contexts and gives the same.
        AesCipher copy = cipher;
        // The original has finished a decryption by the time it is copied, so the copy gets its
        // own starting value instead of relying on the one it inherits.
        copy.SetIv(kIv);
        Bytes again = kPlain;
        copy.Encrypt(again);
        EXPECT_EQ(again, cbc128);
    }
    // The same alternation in ECB needs no SetIv, since no chaining value takes part.
    AesCipher ecb(kAes128, CipherMode::Ecb, 128);
    for (int round = 0; round < 3; ++round) {
        Bytes block = Block(kPlain, 0, 16);
        ecb.Encrypt(block);
        EXPECT_EQ(block, Hex("3AD77BB40D7A3660A89ECAF32466EF97")) << round;
        ecb.Decrypt(block);
        EXPECT_EQ(block, Block(kPlain, 0, 16)) << round;
    }
}

// A key may be longer than the bits asked for, but not shorter: 31 bytes for 256 bits are refused
// in a later test. The FF filler would change the result if any of it were used.
TEST(AesCipher, KeyBitsTakeTheFrontOfALongerKey) {
    // A 32-byte key used as AES-128 is its first 16 bytes.
    AesCipher cut(Cat(kAes128, Bytes(16, 0xFF)), CipherMode::Cbc, 128);
    cut.SetIv(kIv);
    Bytes data = kPlain;
    cut.Encrypt(data);
    // The first block is enough to compare, because a different key would already show there.
    EXPECT_EQ(Block(data, 0, 16), Hex("7649ABAC8119B246CEE98E9B12E9197D"));
}

TEST(AesCipher, EcbTouchesTheFirstBlockOnly) {
    AesCipher cipher(kAes128, CipherMode::Ecb, 128);
    Bytes data = kPlain;
    // Two blocks suffice: the first must change and the second must come back as plaintext.
    data.resize(32);
    cipher.Encrypt(data);
    EXPECT_EQ(Block(data, 0, 16), Hex("3AD77BB40D7A3660A89ECAF32466EF97"));
    EXPECT_EQ(Block(data, 1, 16), Block(kPlain, 1, 16));
}

TEST(AesCipher, BadArgumentsAreRefused) {
    // The pairs cover keys too short for their bits, such as 16 bytes for 256, and bit counts that
    // are not served. 192 bits are refused even with a fitting 24-byte key.
    const struct {
        size_t keySize;
        int bits;
    } badKeys[] = {{15, 128}, {0, 128}, {31, 256}, {16, 256}, {24, 192}, {32, 512}, {16, 0}};
    for (const auto& k : badKeys) {
        ExpectTerminalError([&] { AesCipher(Bytes(k.keySize, 1), CipherMode::Cbc, k.bits); }, -4,
                            "Invalid AES key size.");
    }
    AesCipher cipher(kAes128, CipherMode::Cbc, 128);
    for (size_t size : {0u, 8u, 15u, 17u, 32u}) {
        ExpectTerminalError([&] { cipher.SetIv(Bytes(size, 1)); }, -4, "Invalid IV size. Size must be 32 or 16");
    }
    for (size_t size : {1u, 15u, 17u, 40u}) {
        Bytes data(size, 3);
        ExpectTerminalError([&] { cipher.Encrypt(data); }, -4, "Data not block aligned.");
        // A refused buffer keeps its contents, including the two full blocks at the front of the
        // 40 bytes.
        EXPECT_EQ(data, Bytes(size, 3));
    }
    AesCipher ecb(kAes128, CipherMode::Ecb, 128);
    Bytes empty;
    ExpectTerminalError([&] { ecb.Decrypt(empty); }, -4, "Data not block aligned.");
    // The constructor accepts the unknown mode 7; the refusal comes with the first Encrypt. A
    // wrong mode therefore shows up at use and not when the cipher is built.
    AesCipher other(kAes128, 7, 128);
    Bytes block(16, 0);
    ExpectTerminalError([&] { other.Encrypt(block); }, -4, "Only AES CBC and ECB supported.");
}

// Padding adds between one byte and a full block, never nothing, so it can be removed without
// knowing the original length. With blocks of 16, Pkcs7 turns 15 bytes into 16 by adding 01, and
// 16 bytes into 32 by adding sixteen bytes of 10 hex.
TEST(CryptoHelper, PadAndUnpad) {
    const struct {
        Bytes data;
        int type;
        size_t block;
        Bytes padded;
    } cases[] = {
        {Sequence(8), PaddingType::Iso, 8, Cat(Sequence(8), Hex("8000000000000000"))},
        {{}, PaddingType::Iso, 8, Hex("8000000000000000")},
        {Hex("4142"), PaddingType::Iso, 8, Hex("4142800000000000")},
        {Sequence(7), PaddingType::Iso, 8, Cat(Sequence(7), Hex("80"))},
        {Sequence(15), PaddingType::Iso, 16, Cat(Sequence(15), Hex("80"))},
        {Sequence(16), PaddingType::Pkcs7, 16, Cat(Sequence(16), Bytes(16, 0x10))},
        {Sequence(15), PaddingType::Pkcs7, 16, Cat(Sequence(15), Hex("01"))},
        {{}, PaddingType::Pkcs7, 8, Bytes(8, 0x08)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToHex(c.padded));
        Bytes data = c.data;
        CryptoHelper::Pad(data, c.type, c.block);
        EXPECT_EQ(data, c.padded);
        // Unpad is given no block size: everything it needs is in the last bytes of the data.
        CryptoHelper::Unpad(data, c.type);
        EXPECT_EQ(data, c.data);
    }
    // Bytes after the last 80 are not checked; a PKCS#7 count of 0 removes nothing.
    Bytes loose = Hex("41804243");
    // The last 80 is at index 1, so the buffer is cut there and only 41 remains, although 42 and
    // 43 are not the zeros that Pad would have written.
    CryptoHelper::Unpad(loose, PaddingType::Iso);
    EXPECT_EQ(loose, Hex("41"));
    Bytes zero = Hex("414200");
    CryptoHelper::Unpad(zero, PaddingType::Pkcs7);
    EXPECT_EQ(zero, Hex("414200"));
}

TEST(CryptoHelper, PaddingErrorsLeaveTheDataAlone) {
    const struct {
        Bytes data;
        int type;
        const char* message;
    } unpad[] = {
        {Hex("41424300"), PaddingType::Iso, "Padding not found."},
        {{}, PaddingType::Iso, "Padding not found."},
        {{}, PaddingType::Pkcs7, "Padding not found."},
        {Hex("414205"), PaddingType::Pkcs7, "Invalid padding length."},
        {Hex("4142"), 2, "Invalid padding type."},
    };
    for (const auto& c : unpad) {
        Bytes data = c.data;
        ExpectTerminalError([&] { CryptoHelper::Unpad(data, c.type); }, -4, c.message);
        EXPECT_EQ(data, c.data);
    }
    Bytes data = Hex("41");
    ExpectTerminalError([&] { CryptoHelper::Pad(data, -1, 8); }, -4, "Invalid padding type.");
    ExpectTerminalError([&] { CryptoHelper::Pad(data, PaddingType::Iso, 0); }, -4, "Invalid block size.");
    // A Pkcs7 count has to fit in one byte, so a block of 256 cannot be expressed.
    ExpectTerminalError([&] { CryptoHelper::Pad(data, PaddingType::Pkcs7, 256); }, -4, "Invalid block size.");
    EXPECT_EQ(data, Hex("41"));
}

TEST(CryptoHelper, XorAndShiftLeft) {
    // The result is as long as the first argument. F0 with 0F and 0F with F0 both give FF, and the
    // extra AA is ignored; a second argument shorter than the first is refused instead.
    EXPECT_EQ(CryptoHelper::Xor(Hex("F00F"), Hex("0FF0AA")), Hex("FFFF"));
    EXPECT_EQ(CryptoHelper::Xor({}, Hex("01")), Bytes{});
    ExpectTerminalError([] { CryptoHelper::Xor(Hex("0102"), Hex("01")); }, -4, "Input size different than expected.");

    // The bytes are shifted as one big-endian number, one bit per round. In 4000C0 the top bit of
    // C0 moves into the byte before it, giving 800180. 8001 becomes 0002 in round one and 0004 in
    // round two, plus the bit that left earlier, so 0005.
    const struct {
        Bytes in;
        // Zero and negative counts run no round and leave the data as it is.
        int count;
        Bytes out;
    } shifts[] = {
        {Hex("8001"), 1, Hex("0002")},
        {Hex("8001"), 2, Hex("0005")},  // the bit that left in round one comes back in round two
        {Hex("8001"), 0, Hex("8001")},
        {Hex("8001"), -3, Hex("8001")},
        {Hex("4000C0"), 1, Hex("800180")},
        {{}, 4, {}},
    };
    for (const auto& s : shifts) {
        Bytes data = s.in;
        CryptoHelper::ShiftLeft(data, s.count);
        EXPECT_EQ(data, s.out) << ToHex(s.in) << " x" << s.count;
    }
}

TEST(CryptoHelper, CmacPublishedVectors) {
    // SP 800-38B appendix D (AES-128 as in RFC 4493, and AES-256).
    const struct {
        // The loop over keyed objects compares this pointer by address, so an entry must point to
        // one of the shared constants and not to a copy with equal bytes.
        const Bytes* key;
        const char* cipher;
        // The message is this many bytes from the front of kPlain. CMAC treats a complete last
        // block differently from a partial or empty one, so 16 and 64 cover one path and 0 and 40
        // the other.
        size_t length;
        const char* mac;
    } cases[] = {
        {&kAes128, "AES-128-CBC", 0, "BB1D6929E95937287FA37D129B756746"},
        {&kAes128, "AES-128-CBC", 16, "070A16B46B4D4144F79BDD9DD04A287C"},
        {&kAes128, "AES-128-CBC", 40, "DFA66747DE9AE63030CA32611497C827"},
        {&kAes128, "AES-128-CBC", 64, "51F0BEBF7E3B9D92FC49741779363CFE"},
        {&kAes256, "AES-256-CBC", 0, "028962F61B7BF89EFC6B551F4667D983"},
        {&kAes256, "AES-256-CBC", 16, "28A7023F452E8F82BD4BF28D8C37C35C"},
        {&kAes256, "AES-256-CBC", 40, "AAF3D8F1DE5640C232F5B169B9C911E6"},
        {&kAes256, "AES-256-CBC", 64, "E1992190549F6ED5696A2C056C315410"},
    };
    for (const auto& c : cases) {
        const Bytes message(kPlain.begin(), kPlain.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(CryptoHelper::Cmac(message, *c.key, c.cipher), Hex(c.mac)) << c.cipher << " " << c.length;
    }
    // One key for many messages: keyed once and started again for each, in
    // any order, and a copy of a used key computes alike.
    for (const Bytes* key : {&kAes128, &kAes256}) {
        const char* name = key == &kAes128 ? "AES-128-CBC" : "AES-256-CBC";
        const CmacKey keyed(*key, name);
        for (int pass = 0; pass < 2; ++pass) {
            // Testing before decrementing lets the unsigned index run from 7 down to 0 without
            // wrapping. Going backwards puts long messages before short ones, so anything left
            // over from a longer one would spoil the next MAC.
            for (size_t i = std::size(cases); i-- > 0;) {
                const auto& c = cases[i];
                if (c.key != key) continue;
                const Bytes message(kPlain.begin(), kPlain.begin() + static_cast<std::ptrdiff_t>(c.length));
                EXPECT_EQ(keyed.Compute(message), Hex(c.mac)) << name << " " << c.length << " pass " << pass;
                // The copy is taken after keyed has computed, so it must not inherit a half-used
                // or finished state.
                EXPECT_EQ(CmacKey(keyed).Compute(message), Hex(c.mac)) << name << " " << c.length << " copy";
                // A key that has computed under another key and is then
                // assigned this one computes under this one.
                CmacKey other(key == &kAes128 ? kAes256 : kAes128, key == &kAes128 ? "AES-256-CBC" : "AES-128-CBC");
                // The result is dropped on purpose: the call only makes other set itself up under
                // its first key, so that the assignment has something to replace.
                other.Compute(message);
                other = keyed;
                EXPECT_EQ(other.Compute(message), Hex(c.mac)) << name << " " << c.length << " assigned";
            }
        }
    }
    // What the library refuses is reported with its reason, never as a result.
    for (const char* cipher : {"AES-256-CBC", "NO-SUCH-CIPHER"}) {
        try {
            CryptoHelper::Cmac(kPlain, kAes128, cipher);
            // Reached only if no exception came, that is, if a MAC was returned for a key and
            // cipher that do not fit.
            ADD_FAILURE() << cipher << " with a 16-byte key";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -1);
            // rfind with position 0 tests how the message begins. The library's own reason follows
            // the colon and is not compared.
            EXPECT_EQ(e.GetMessage().rfind("Unable to initialize CMAC. error:", 0), 0u) << e.what();
        }
    }
}

TEST(CryptoHelper, RetailMacAgainstTheLibraryAndIcao) {
    // ICAO Doc 9303 part 11, worked example: the MAC of the terminal's
    // authentication cryptogram, and the MAC of the protected READ BINARY
    // whose send sequence counter goes in front as initial block.
    EXPECT_EQ(CryptoHelper::Mac(Hex("72C29C2371CC9BDB65B779B8E8D37B29ECC154AA56A8799FAE2F498F76ED92F2"),
                                Hex("7962D9ECE03D1ACD4C76089DCE131543")),
              Hex("5F1448EEA8AD90A7"));
    Bytes command = Hex("0CB00000800000009701" "04");
    EXPECT_EQ(CryptoHelper::RetailMac(command, Hex("F1CB1F1FB5ADF208806B89DC579DC1F8"), Hex("887022120C06C229")),
              Hex("ED6705417E96BA55"));
    // The 11 bytes got an 80 and four zeros to make 16. The counter took part in the MAC but was
    // not written into the caller's buffer.
    EXPECT_EQ(command, Hex("0CB000008000000097010480000000"  "00"));  // padded in place

    const Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes ssc = Hex("00000000000000FF");
    // The sizes cover an empty message, less than a block, exactly one block, one byte more, and
    // several blocks.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 40u}) {
        SCOPED_TRACE(size);
        const Bytes data = Sequence(size, 3);
        EXPECT_EQ(CryptoHelper::Mac(data, key), ExpectedRetailMac(key, data));
        Bytes padded = data;
        const Bytes withSsc = CryptoHelper::RetailMac(padded, key, ssc);
        // The initial block acts as if it were the first eight bytes of the message. The last
        // check in this loop confirms it by joining the two by hand and passing no initial block.
        EXPECT_EQ(withSsc, ExpectedRetailMac(key, Cat(ssc, data)));
        Bytes joined = Cat(ssc, data);
        EXPECT_EQ(withSsc, CryptoHelper::RetailMac(joined, key, {}));
    }
}

TEST(RetailMacKey, OneKeyServesManyMessagesInAnyOrder) {
    // The channel keeps one key for its life: every message, in any order and
    // from a copy, gives the MAC of the textbook computation, and the ICAO
    // READ BINARY example with its counter in front still holds.
    const Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const RetailMacKey keyed(key);
    const Bytes ssc = Hex("00000000000000FF");
    for (int pass = 0; pass < 2; ++pass) {
        // Long and short messages alternate, so a chain left over from one message would show in
        // the next.
        for (size_t size : {40u, 9u, 0u, 8u, 1u, 250u}) {
            SCOPED_TRACE(size);
            const Bytes data = Sequence(size, 5);
            Bytes work = data;
            EXPECT_EQ(keyed.Compute(work, ssc), ExpectedRetailMac(key, Cat(ssc, data))) << pass;
            // The buffer is filled again because computing a MAC may pad it in place; a second MAC
            // over padded data would be a different one.
            work = data;
            EXPECT_EQ(RetailMacKey(keyed).Compute(work, {}), ExpectedRetailMac(key, data)) << pass;
        }
    }
    const RetailMacKey icao(Hex("F1CB1F1FB5ADF208806B89DC579DC1F8"));
    for (int pass = 0; pass < 2; ++pass) {
        // Rebuilt in each pass, so that both passes start from the same unpadded 11 bytes.
        Bytes command = Hex("0CB00000800000009701" "04");
        EXPECT_EQ(icao.Compute(command, Hex("887022120C06C229")), Hex("ED6705417E96BA55")) << pass;
    }
}

// An IV is not the same as the initial block of RetailMac: it is XORed into the first data block,
// whereas the initial block is encrypted ahead of the data as a block of its own.
TEST(CryptoHelper, RetailMacWithIvIsTheSameMacFromAChainValue) {
    const Bytes key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const Bytes iv = Hex("A1B2C3D4E5F60718");
    const Bytes data = Sequence(20, 9);
    Bytes work = data;
    Bytes mac;
    // The 20 bytes are padded to 24 and then overwritten with ciphertext, so a caller that still
    // needs the plaintext must keep a copy.
    CryptoHelper::RetailMacWithIv(work, key, iv, mac);

    Bytes padded = data;
    CryptoHelper::Pad(padded, PaddingType::Iso, 8);
    const Bytes cbc = EvpCipher("DES-CBC", Bytes(key.begin(), key.begin() + 8), iv, padded, true);
    EXPECT_EQ(work, cbc);  // the caller's data holds its CBC encryption
    const Bytes last(cbc.end() - 8, cbc.end());
    // The MAC is the last CBC block, decrypted under the second half of the key and encrypted
    // again under the first.
    EXPECT_EQ(mac, EvpCipher("DES-ECB", Bytes(key.begin(), key.begin() + 8), {},
                             EvpCipher("DES-ECB", Bytes(key.begin() + 8, key.end()), {}, last, false), true));

    // A zero IV gives the plain retail MAC.
    Bytes again = data;
    // mac still holds the earlier result and must be replaced, not extended.
    CryptoHelper::RetailMacWithIv(again, key, Bytes(8, 0), mac);
    EXPECT_EQ(mac, CryptoHelper::Mac(data, key));
}

TEST(CryptoHelper, RetailMacRefusesBadSizesBeforeTouchingTheData) {
    // 8 and 24 bytes are good DES key lengths, but the retail MAC needs exactly two single keys,
    // so they are refused along with the odd sizes.
    for (size_t size : {8u, 15u, 17u, 24u}) {
        Bytes data = Hex("4142");
        ExpectTerminalError([&] { CryptoHelper::RetailMac(data, Bytes(size, 1), {}); }, -4,
                            "Invalid key size for MAC calculation. Size must be 16 bytes");
        EXPECT_EQ(data, Hex("4142"));
    }
    Bytes data = Hex("4142");
    ExpectTerminalError([&] { CryptoHelper::RetailMac(data, Bytes(16, 1), Bytes(7, 0)); }, -4,
                        "Invalid initial block size. Size must be 8");
    Bytes mac;
    ExpectTerminalError([&] { CryptoHelper::RetailMacWithIv(data, Bytes(16, 1), Bytes(16, 0), mac); }, -4,
                        "Invalid IV size. Size must be 8");
    ExpectTerminalError([&] { CryptoHelper::RetailMacWithIv(data, Bytes(24, 1), Bytes(8, 0), mac); }, -4,
                        "Invalid key size for MAC calculation. Size must be 16 bytes");
    // The same buffer went through three refused calls, so neither padding nor encryption may have
    // started before the sizes were checked.
    EXPECT_EQ(data, Hex("4142"));
}

// Each key is the first 16 bytes of SHA-256 over the secret followed by a four-byte big-endian
// counter, 1 for encryption and 2 for the MAC. Swapping the counters would swap the keys.
TEST(CryptoHelper, SessionKeysAreTheCountedDigests) {
    const Bytes secret = Sequence(32, 0x21);
    Bytes enc = Hex("FF"), mac = Hex("FFFF");  // replaced whatever they held
    CryptoHelper::DeriveSessionKeys(secret, enc, mac);
    const Bytes one = EvpSha256(Cat(secret, Hex("00000001")));
    const Bytes two = EvpSha256(Cat(secret, Hex("00000002")));
    EXPECT_EQ(enc, Bytes(one.begin(), one.begin() + 16));
    EXPECT_EQ(mac, Bytes(two.begin(), two.begin() + 16));
    EXPECT_NE(enc, mac);
    // An empty secret would still hash to usable-looking keys that depend on nothing but the
    // counter, so it is refused.
    ExpectTerminalError([&] { CryptoHelper::DeriveSessionKeys({}, enc, mac); }, -4, "Shared secret empty.");
}

TEST(CryptoHelper, RandomBytes) {
    // Zero and negative counts give an empty result and no exception.
    EXPECT_TRUE(CryptoHelper::GenerateRandom(0).empty());
    EXPECT_TRUE(CryptoHelper::GenerateRandom(-5).empty());
    const Bytes a = CryptoHelper::GenerateRandom(32), b = CryptoHelper::GenerateRandom(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest draws of 32 bytes agree with a chance of 1 in 2^256, so equality means the bytes
    // are not random.
    EXPECT_NE(a, b);
}
