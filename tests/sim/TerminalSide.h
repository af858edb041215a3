#pragma once

// The terminal's side of the channel opening for the tests (its commands,
// checks and session derivation), computed with
// OpenSSL's one-shot and legacy-name interfaces in a formulation of its own
// (single DES as Triple-DES with K1 K1), so that the simulated card and the
// simulated service are checked against an independent implementation.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <initializer_list>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimMutualAuthentication.h"

namespace TerminalSide {

using Generation = SimMutualAuthentication::Generation;

inline SimBytes Cat(std::initializer_list<SimBytes> parts) {
    SimBytes out;
    for (const SimBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline SimBytes Part(const SimBytes& b, size_t from, size_t count) { return SimBytes(b.begin() + from, b.begin() + from + count); }

inline SimBytes Random(size_t n) {
    SimBytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return out;
}

// The legacy EVP_get_cipherbyname road, ECB when iv is empty.
inline SimBytes Crypt(const std::string& name, const SimBytes& key, const SimBytes& iv, const SimBytes& in, bool encrypt) {
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    SimBytes out(in.size() + 16);
    int a = 0, b = 0;
    const bool ok = cipher && ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                                       encrypt) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &a, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("cipher " + name);
    out.resize(static_cast<size_t>(a + b));
    return out;
}

inline SimBytes IsoPad(SimBytes data, size_t block) {
    data.push_back(0x80);
    data.resize((data.size() + block - 1) / block * block, 0x00);
    return data;
}

// Retail MAC: CBC of the padded data under K1 (Triple-DES K1 K1 is single DES),
// then the last block decrypted under K2 and encrypted under K1.
inline SimBytes RetailMac(const SimBytes& key, const SimBytes& data) {
    const SimBytes k1 = Cat({Part(key, 0, 8), Part(key, 0, 8)});
    const SimBytes k2 = Cat({Part(key, 8, 8), Part(key, 8, 8)});
    const SimBytes chained = Crypt("DES-EDE-CBC", k1, SimBytes(8, 0), IsoPad(data, 8), true);
    const SimBytes last(chained.end() - 8, chained.end());
    return Crypt("DES-EDE", k1, {}, Crypt("DES-EDE", k2, {}, last, false), true);
}

inline SimBytes Cmac(const SimBytes& key, const SimBytes& data) {
    SimBytes out(16);
    size_t size = 0;
    const char* cipher = key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
    if (!EVP_Q_mac(nullptr, "CMAC", nullptr, cipher, nullptr, key.data(), key.size(), data.data(), data.size(),
                   out.data(), out.size(), &size)) {
        throw std::runtime_error("CMAC");
    }
    return out;
}

inline SimBytes Sha256(const SimBytes& data) {
    SimBytes out(32);
    size_t size = 0;
    if (!EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), out.data(), &size)) {
        throw std::runtime_error("SHA256");
    }
    return out;
}

inline uint16_t Sw(const SimBytes& answer) { return static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back()); }
inline SimBytes DataOf(const SimBytes& answer) { return SimBytes(answer.begin(), answer.end() - 2); }

// One way through the opening, step by step, as a terminal does it.
struct Terminal {
    Generation generation;
    SimMutualAuthentication::KeySet keys;
    SimBytes snIcc;

    size_t Rnd() const { return generation == Generation::First ? 8 : 16; }
    SimBytes Encipher(const SimBytes& data, bool encrypt) const {
        if (generation == Generation::First) return Crypt("DES-EDE-CBC", keys.encKey, SimBytes(8, 0), data, encrypt);
        return Crypt(keys.encKey.size() == 16 ? "AES-128-CBC" : "AES-256-CBC", keys.encKey, SimBytes(16, 0), data, encrypt);
    }
    SimBytes Mac(const SimBytes& cryptogram) const {
        return generation == Generation::First ? RetailMac(keys.macKey, cryptogram) : Cmac(keys.macKey, cryptogram);
    }
    SimBytes MseSet(uint8_t reference) const {
        const SimBytes data = generation == Generation::First ? SimHex("80 01 8C 83 01")
                           : keys.encKey.size() == 16    ? SimHex("80 04 FF 40 10 4C 83 01")
                                                         : SimHex("80 04 FF 40 10 8C 83 01");
        return Cat({SimHex("00 22 C1 A4"), {static_cast<uint8_t>(data.size() + 1)}, data, {reference},
                    {static_cast<uint8_t>(generation == Generation::First ? 0x00 : 0x09)}});
    }
    SimBytes GetChallenge() const { return {0x00, 0x84, 0x00, 0x00, static_cast<uint8_t>(Rnd())}; }

    SimBytes rndIfd = Random(16), snIfd = Random(8), kIfd = Random(32);

    // S: RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD.
    SimBytes Plain(const SimBytes& rndIcc, const SimBytes& snIccSent) {
        rndIfd.resize(Rnd());
        return Cat({rndIfd, snIfd, rndIcc, snIccSent, kIfd});
    }
    static SimBytes Command(const SimBytes& data) {
        return Cat({SimHex("00 82 00 00"), {static_cast<uint8_t>(data.size())}, data, {static_cast<uint8_t>(data.size())}});
    }
    // The MUTUAL AUTHENTICATE command of a local opening for this challenge.
    SimBytes Authenticate(const SimBytes& rndIcc, const SimBytes& snIccSent) {
        const SimBytes e = Encipher(Plain(rndIcc, snIccSent), true);
        return Command(Cat({e, Mac(e)}));
    }
};

struct Agreed {
    SimBytes kEnc, kMac, ssc;
};

// Checks the plain token as the terminal must and derives the session.
inline Agreed FromToken(const Terminal& t, const SimBytes& rndIcc, const SimBytes& token) {
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    EXPECT_EQ(token.size(), tokenLength);
    if (token.size() != tokenLength) return {};
    EXPECT_EQ(Part(token, 0, t.Rnd()), rndIcc);
    EXPECT_EQ(Part(token, t.Rnd(), 8), t.snIcc);
    EXPECT_EQ(Part(token, t.Rnd() + 8, t.Rnd()), t.rndIfd);
    EXPECT_EQ(Part(token, 2 * t.Rnd() + 8, 8), t.snIfd);
    SimBytes secret(32);
    for (size_t i = 0; i < 32; ++i) secret[i] = t.kIfd[i] ^ token[tokenLength - 32 + i];
    Agreed a;
    a.kEnc = Part(Sha256(Cat({secret, {0, 0, 0, 1}})), 0, t.Rnd() == 8 ? 16 : t.keys.encKey.size());
    a.kMac = Part(Sha256(Cat({secret, {0, 0, 0, 2}})), 0, t.Rnd() == 8 ? 16 : t.keys.macKey.size());
    const size_t half = t.Rnd() / 2;
    a.ssc = Cat({Part(rndIcc, half, half), Part(t.rndIfd, half, half)});
    return a;
}

// Checks the card's answer of a local opening (MAC, then token).
inline Agreed Accept(const Terminal& t, const SimBytes& rndIcc, const SimBytes& answer) {
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    EXPECT_EQ(answer.size(), tokenLength + (t.Rnd() == 8 ? 8 : 16));
    if (answer.size() < tokenLength) return {};
    const SimBytes e = Part(answer, 0, tokenLength);
    EXPECT_EQ(SimBytes(answer.begin() + tokenLength, answer.end()), t.Mac(e));
    return FromToken(t, rndIcc, t.Encipher(e, false));
}

}  // namespace TerminalSide
