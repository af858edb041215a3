// The card side of the channel opening, driven with raw command bytes; the
// terminal's side is computed here with OpenSSL's one-shot interfaces, in a
// formulation of its own (single DES as Triple-DES with K1 K1), so that the
// card is checked against an independent implementation.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "SimCard.h"
#include "SimMutualAuthentication.h"

namespace {

using Bytes = SimBytes;
using Generation = SimMutualAuthentication::Generation;
using Fault = SimMutualAuthentication::AnswerFault;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Part(const Bytes& b, size_t from, size_t count) { return Bytes(b.begin() + from, b.begin() + from + count); }

Bytes Random(size_t n) {
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
    return out;
}

// The legacy EVP_get_cipherbyname road, ECB when iv is empty.
Bytes Crypt(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 16);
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

Bytes IsoPad(Bytes data, size_t block) {
    data.push_back(0x80);
    data.resize((data.size() + block - 1) / block * block, 0x00);
    return data;
}

// Retail MAC: CBC of the padded data under K1 (Triple-DES K1 K1 is single DES),
// then the last block decrypted under K2 and encrypted under K1.
Bytes RetailMac(const Bytes& key, const Bytes& data) {
    const Bytes k1 = Cat({Part(key, 0, 8), Part(key, 0, 8)});
    const Bytes k2 = Cat({Part(key, 8, 8), Part(key, 8, 8)});
    const Bytes chained = Crypt("DES-EDE-CBC", k1, Bytes(8, 0), IsoPad(data, 8), true);
    const Bytes last(chained.end() - 8, chained.end());
    return Crypt("DES-EDE", k1, {}, Crypt("DES-EDE", k2, {}, last, false), true);
}

Bytes Cmac(const Bytes& key, const Bytes& data) {
    Bytes out(16);
    size_t size = 0;
    const char* cipher = key.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
    if (!EVP_Q_mac(nullptr, "CMAC", nullptr, cipher, nullptr, key.data(), key.size(), data.data(), data.size(),
                   out.data(), out.size(), &size)) {
        throw std::runtime_error("CMAC");
    }
    return out;
}

Bytes Sha256(const Bytes& data) {
    Bytes out(32);
    size_t size = 0;
    if (!EVP_Q_digest(nullptr, "SHA256", nullptr, data.data(), data.size(), out.data(), &size)) {
        throw std::runtime_error("SHA256");
    }
    return out;
}

uint16_t Sw(const Bytes& answer) { return static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back()); }
Bytes DataOf(const Bytes& answer) { return Bytes(answer.begin(), answer.end() - 2); }

// One way through the opening, step by step, as a terminal does it.
struct Terminal {
    Generation generation;
    SimMutualAuthentication::KeySet keys;
    Bytes snIcc;

    size_t Rnd() const { return generation == Generation::First ? 8 : 16; }
    Bytes Encipher(const Bytes& data, bool encrypt) const {
        if (generation == Generation::First) return Crypt("DES-EDE-CBC", keys.encKey, Bytes(8, 0), data, encrypt);
        return Crypt(keys.encKey.size() == 16 ? "AES-128-CBC" : "AES-256-CBC", keys.encKey, Bytes(16, 0), data, encrypt);
    }
    Bytes Mac(const Bytes& cryptogram) const {
        return generation == Generation::First ? RetailMac(keys.macKey, cryptogram) : Cmac(keys.macKey, cryptogram);
    }
    Bytes MseSet(uint8_t reference) const {
        const Bytes data = generation == Generation::First ? SimHex("80 01 8C 83 01")
                           : keys.encKey.size() == 16    ? SimHex("80 04 FF 40 10 4C 83 01")
                                                         : SimHex("80 04 FF 40 10 8C 83 01");
        return Cat({SimHex("00 22 C1 A4"), {static_cast<uint8_t>(data.size() + 1)}, data, {reference},
                    {static_cast<uint8_t>(generation == Generation::First ? 0x00 : 0x09)}});
    }
    Bytes GetChallenge() const { return {0x00, 0x84, 0x00, 0x00, static_cast<uint8_t>(Rnd())}; }

    Bytes rndIfd = Random(16), snIfd = Random(8), kIfd = Random(32);

    // The MUTUAL AUTHENTICATE command for this challenge.
    Bytes Authenticate(const Bytes& rndIcc, const Bytes& snIccSent) {
        rndIfd.resize(Rnd());
        const Bytes plain = Cat({rndIfd, snIfd, rndIcc, snIccSent, kIfd});
        const Bytes e = Encipher(plain, true);
        const Bytes data = Cat({e, Mac(e)});
        return Cat({SimHex("00 82 00 00"), {static_cast<uint8_t>(data.size())}, data, {static_cast<uint8_t>(data.size())}});
    }
};

struct Agreed {
    Bytes kEnc, kMac, ssc;
};

// Checks the card's answer as the terminal must and derives the session.
Agreed Accept(const Terminal& t, const Bytes& rndIcc, const Bytes& answer) {
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    EXPECT_EQ(answer.size(), tokenLength + (t.Rnd() == 8 ? 8 : 16));
    const Bytes e = Part(answer, 0, tokenLength);
    EXPECT_EQ(Bytes(answer.begin() + tokenLength, answer.end()), t.Mac(e));
    const Bytes token = t.Encipher(e, false);
    EXPECT_EQ(Part(token, 0, t.Rnd()), rndIcc);
    EXPECT_EQ(Part(token, t.Rnd(), 8), t.snIcc);
    EXPECT_EQ(Part(token, t.Rnd() + 8, t.Rnd()), t.rndIfd);
    EXPECT_EQ(Part(token, 2 * t.Rnd() + 8, 8), t.snIfd);
    Bytes secret(32);
    for (size_t i = 0; i < 32; ++i) secret[i] = t.kIfd[i] ^ token[tokenLength - 32 + i];
    Agreed a;
    a.kEnc = Part(Sha256(Cat({secret, {0, 0, 0, 1}})), 0, t.Rnd() == 8 ? 16 : t.keys.encKey.size());
    a.kMac = Part(Sha256(Cat({secret, {0, 0, 0, 2}})), 0, t.Rnd() == 8 ? 16 : t.keys.macKey.size());
    const size_t half = t.Rnd() / 2;
    a.ssc = Cat({Part(rndIcc, half, half), Part(t.rndIfd, half, half)});
    return a;
}

// READ BINARY 00 B0 00 00 Le 00 protected under the agreed session.
Bytes ProtectedReadBinary(Generation generation, const Agreed& a) {
    Bytes ssc = a.ssc;
    for (size_t i = ssc.size(); i-- > 0;) {
        if (++ssc[i] != 0) break;
    }
    const Bytes header = SimHex("0C B0 00 00");
    const Bytes le = SimHex("97 01 00");
    Bytes mac;
    if (generation == Generation::First) {
        mac = RetailMac(a.kMac, Cat({ssc, IsoPad(header, 8), le}));
    } else {
        mac = Part(Cmac(a.kMac, IsoPad(Cat({ssc, IsoPad(header, 16), le}), 16)), 0, 8);
    }
    return Cat({header, {0x0D}, le, {0x8E, 0x08}, mac, {0x00}});
}

struct OpeningCase {
    const char* name;
    Generation generation;
    size_t keySize;
    uint8_t reference;
    const char* mseData;  // exactly what the card must have received
};

class OpeningTest : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(OpeningTest, AgreesTheSessionAndSpeaksSecureMessaging) {
    const OpeningCase& c = GetParam();
    SimCard card;
    SimMutualAuthentication auth(card, SimMutualAuthentication::TestConfig(c.generation, c.keySize));
    card.RegisterInstruction(0xB0, [](SimCard&, const SimApdu&) { return SimResponse{SimHex("CAFE"), 0x9000}; });
    Terminal t{c.generation, SimMutualAuthentication::TestKeys(c.generation, c.reference, c.keySize),
               Part(SimMutualAuthentication::TestSerialNumberFile(), 4, 8)};

    EXPECT_EQ(Sw(card.Transmit(t.MseSet(c.reference))), 0x9000) << auth.Last().refusal;
    const Bytes challenge = card.Transmit(t.GetChallenge());
    ASSERT_EQ(Sw(challenge), 0x9000);
    const Bytes rndIcc = DataOf(challenge);
    ASSERT_EQ(rndIcc.size(), t.Rnd());
    const Bytes answer = card.Transmit(t.Authenticate(rndIcc, t.snIcc));
    ASSERT_EQ(Sw(answer), 0x9000) << auth.Last().refusal;
    const Agreed agreed = Accept(t, rndIcc, DataOf(answer));

    const auto record = auth.Last();
    EXPECT_EQ(SimToHex(record.mseData), SimToHex(SimHex(c.mseData)));
    EXPECT_EQ(record.mseLe, c.generation == Generation::First ? 256u : 9u);
    EXPECT_EQ(record.authLc, c.generation == Generation::First ? 72u : 96u);
    EXPECT_EQ(record.authLe, c.generation == Generation::First ? 0x48u : 0x60u);
    EXPECT_EQ(record.keyReference, c.reference);
    EXPECT_EQ(record.sessionEncKey, agreed.kEnc);
    EXPECT_EQ(record.sessionMacKey, agreed.kMac);
    EXPECT_EQ(record.sessionEncKey.size(), c.generation == Generation::First ? 16u : c.keySize);
    EXPECT_EQ(record.ssc, agreed.ssc);
    EXPECT_EQ(record.ssc.size(), c.generation == Generation::First ? 8u : 16u);
    EXPECT_TRUE(auth.Door().IsOpen());
    EXPECT_EQ(auth.Door().Ssc(), agreed.ssc);

    // The first protected command under the new session is accepted.
    const Bytes read = card.Transmit(ProtectedReadBinary(c.generation, agreed));
    EXPECT_EQ(Sw(read), 0x9000);
    EXPECT_EQ(auth.Door().LastRefusal(), "");
    EXPECT_TRUE(auth.Door().IsOpen());
    EXPECT_EQ(read[0], 0x87);  // the data came back enciphered

    // A reset ends the session and the half of an authentication.
    card.Reset();
    EXPECT_FALSE(auth.Door().IsOpen());
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rndIcc, t.snIcc))), 0x6985);
}

INSTANTIATE_TEST_SUITE_P(
    BothGenerations, OpeningTest,
    ::testing::Values(OpeningCase{"Gen1Local", Generation::First, 16, 0x0C, "80 01 8C 83 01 0C"},
                      OpeningCase{"Gen1Remote", Generation::First, 16, 0x0A, "80 01 8C 83 01 0A"},
                      OpeningCase{"Gen2Aes128Local", Generation::Second, 16, 0x01, "80 04 FF 40 10 4C 83 01 01"},
                      OpeningCase{"Gen2Aes128Remote", Generation::Second, 16, 0x02, "80 04 FF 40 10 4C 83 01 02"},
                      OpeningCase{"Gen2Aes256Local", Generation::Second, 32, 0x01, "80 04 FF 40 10 8C 83 01 01"},
                      OpeningCase{"Gen2Aes256Remote", Generation::Second, 32, 0x02, "80 04 FF 40 10 8C 83 01 02"}),
    [](const auto& info) { return std::string(info.param.name); });

// A card of each generation with its test keys, and a terminal for its local key set.
struct Fixture {
    explicit Fixture(Generation generation, size_t keySize = 32)
        : auth(card, SimMutualAuthentication::TestConfig(generation, keySize)),
          terminal{generation,
                   SimMutualAuthentication::TestKeys(generation, generation == Generation::First ? 0x0C : 0x01, keySize),
                   Part(SimMutualAuthentication::TestSerialNumberFile(), 4, 8)} {}

    uint8_t Reference() const { return terminal.generation == Generation::First ? 0x0C : 0x01; }
    Bytes Challenge() {
        EXPECT_EQ(Sw(card.Transmit(terminal.MseSet(Reference()))), 0x9000);
        return DataOf(card.Transmit(terminal.GetChallenge()));
    }

    SimCard card;
    SimMutualAuthentication auth;
    Terminal terminal;
};

struct RefusalCase {
    const char* name;
    Generation generation;
    // Sends the commands of a faulty terminal; returns the last answer.
    std::function<Bytes(Fixture&)> run;
    uint16_t sw;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, RefusesAndOpensNoSession) {
    Fixture f(GetParam().generation);
    const Bytes answer = GetParam().run(f);
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(Sw(answer), GetParam().sw) << f.auth.Last().refusal;
    EXPECT_NE(f.auth.Last().refusal, "");
    EXPECT_FALSE(f.auth.Door().IsOpen());
    EXPECT_EQ(f.auth.Last().sessions, 0u);
}

const auto kFirst = Generation::First;
const auto kSecond = Generation::Second;

Bytes WithByte(Bytes command, size_t at, uint8_t value) {
    command[at] = value;
    return command;
}

Bytes Flip(Bytes command, size_t at) {
    command[at] ^= 0x01;
    return command;
}

INSTANTIATE_TEST_SUITE_P(
    FaultyTerminal, RefusalTest,
    ::testing::Values(
        RefusalCase{"MseWrongP1P2", kFirst, [](Fixture& f) { return f.card.Transmit(WithByte(f.terminal.MseSet(0x0C), 3, 0xB6)); }, 0x6A86},
        RefusalCase{"MseUnknownKey", kFirst, [](Fixture& f) { return f.card.Transmit(f.terminal.MseSet(0x0B)); }, 0x6A88},
        RefusalCase{"MseGen2KeyOfOtherSize", kSecond,
                    [](Fixture& f) { return f.card.Transmit(WithByte(f.terminal.MseSet(0x01), 10, 0x4C)); }, 0x6A80},
        RefusalCase{"MseGen1Algorithm", kFirst,
                    [](Fixture& f) { return f.card.Transmit(WithByte(f.terminal.MseSet(0x0C), 7, 0x8D)); }, 0x6A80},
        RefusalCase{"ChallengeWrongLength", kFirst,
                    [](Fixture& f) { return f.card.Transmit(SimHex("00 84 00 00 10")); }, 0x6700},
        RefusalCase{"ChallengeGen2Short", kSecond,
                    [](Fixture& f) { return f.card.Transmit(SimHex("00 84 00 00 08")); }, 0x6700},
        RefusalCase{"AuthenticateWithoutChallenge", kFirst,
                    [](Fixture& f) {
                        f.card.Transmit(f.terminal.MseSet(0x0C));
                        return f.card.Transmit(f.terminal.Authenticate(Bytes(8, 0), f.terminal.snIcc));
                    }, 0x6985},
        RefusalCase{"AuthenticateWithoutMse", kSecond,
                    [](Fixture& f) {
                        const Bytes rnd = DataOf(f.card.Transmit(f.terminal.GetChallenge()));
                        return f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
                    }, 0x6985},
        RefusalCase{"AuthenticateLeZero", kFirst,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        Bytes command = f.terminal.Authenticate(rnd, f.terminal.snIcc);
                        command.back() = 0x00;
                        return f.card.Transmit(command);
                    }, 0x6700},
        RefusalCase{"AuthenticateNoLe", kSecond,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        Bytes command = f.terminal.Authenticate(rnd, f.terminal.snIcc);
                        command.pop_back();
                        return f.card.Transmit(command);
                    }, 0x6700},
        RefusalCase{"TerminalMacWrong", kSecond,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        return f.card.Transmit(Flip(f.terminal.Authenticate(rnd, f.terminal.snIcc), 5 + 80));
                    }, 0x6300},
        RefusalCase{"TerminalMacWrongGen1", kFirst,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        return f.card.Transmit(Flip(f.terminal.Authenticate(rnd, f.terminal.snIcc), 5 + 64 + 7));
                    }, 0x6300},
        RefusalCase{"OtherRndIcc", kFirst,
                    [](Fixture& f) {
                        Bytes rnd = f.Challenge();
                        rnd[7] ^= 1;
                        return f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
                    }, 0x6300},
        RefusalCase{"OtherSnIcc", kSecond,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        return f.card.Transmit(f.terminal.Authenticate(rnd, Bytes(8, 0x31)));
                    }, 0x6300},
        RefusalCase{"ChallengeUsedTwice", kFirst,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        Bytes bad = f.terminal.Authenticate(rnd, Bytes(8, 0));
                        f.card.Transmit(bad);
                        return f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
                    }, 0x6985}),
    [](const auto& info) { return std::string(info.param.name); });

struct AnswerFaultCase {
    Generation generation;
    Fault fault;
};

class AnswerFaultTest : public ::testing::TestWithParam<AnswerFaultCase> {};

// What a terminal must catch: the card's answer is checked by the terminal
// computation of this file, which must see exactly the one fault.
TEST_P(AnswerFaultTest, AnswerCarriesExactlyTheFault) {
    Fixture f(GetParam().generation, 16);
    f.auth.SetAnswerFault(GetParam().fault);
    const Bytes rnd = f.Challenge();
    const Bytes answer = f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
    ASSERT_EQ(Sw(answer), 0x9000);
    const Bytes data = DataOf(answer);
    const Terminal& t = f.terminal;
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    const size_t full = tokenLength + (t.Rnd() == 8 ? 8 : 16);
    if (GetParam().fault == Fault::ShortAnswer) {
        EXPECT_EQ(data.size(), full - 9);
        return;
    }
    ASSERT_EQ(data.size(), full);
    const Bytes e = Part(data, 0, tokenLength);
    EXPECT_EQ(Bytes(data.begin() + tokenLength, data.end()) == t.Mac(e), GetParam().fault != Fault::WrongMac);
    const Bytes token = t.Encipher(e, false);
    EXPECT_EQ(Part(token, t.Rnd() + 8, t.Rnd()) == t.rndIfd, GetParam().fault != Fault::WrongRndIfd);
    EXPECT_EQ(Part(token, 2 * t.Rnd() + 8, 8) == t.snIfd, GetParam().fault != Fault::WrongSnIfd);
    EXPECT_EQ(Part(token, 0, t.Rnd()), rnd);
}

INSTANTIATE_TEST_SUITE_P(Faults, AnswerFaultTest,
                         ::testing::Values(AnswerFaultCase{kFirst, Fault::WrongRndIfd},
                                           AnswerFaultCase{kFirst, Fault::WrongSnIfd},
                                           AnswerFaultCase{kFirst, Fault::WrongMac},
                                           AnswerFaultCase{kFirst, Fault::ShortAnswer},
                                           AnswerFaultCase{kSecond, Fault::WrongRndIfd},
                                           AnswerFaultCase{kSecond, Fault::WrongSnIfd},
                                           AnswerFaultCase{kSecond, Fault::WrongMac},
                                           AnswerFaultCase{kSecond, Fault::ShortAnswer}));

TEST(SimMutualAuthentication, FixedChallengeGivesTheCounterOfBothHalves) {
    Fixture f(kFirst);
    f.auth.SetNextChallenge(SimHex("0102030405060708"));
    const Bytes rnd = f.Challenge();
    EXPECT_EQ(rnd, SimHex("0102030405060708"));
    f.terminal.rndIfd = SimHex("1112131415161718");
    ASSERT_EQ(Sw(f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc))), 0x9000);
    EXPECT_EQ(SimToHex(f.auth.Last().ssc), "0506070815161718");
    // The next challenge is random again.
    EXPECT_NE(f.Challenge(), rnd);
}

TEST(SimMutualAuthentication, NewMseSetEndsTheOpenSession) {
    Fixture f(kSecond);
    f.auth.OpenTestSession(32);
    EXPECT_TRUE(f.auth.Door().IsOpen());
    EXPECT_EQ(f.auth.Last().sessionEncKey, SimSecureMessaging::TestEncKey(kSecond, 32));
    EXPECT_EQ(f.auth.Last().ssc, SimSecureMessaging::TestSsc(kSecond));
    EXPECT_EQ(Sw(f.card.Transmit(f.terminal.MseSet(0x01))), 0x9000);
    EXPECT_FALSE(f.auth.Door().IsOpen());
}

TEST(SimMutualAuthentication, SerialNumberComesFromTheFileBehindIt) {
    SimCard card;
    SimSerialNumberFile file(card, SimHex("04 0C 11 22 33 44 55 66 77 88 99 AA BB CC"));
    auto config = SimMutualAuthentication::TestConfig(kFirst);
    config.serialNumberFile = [&file] { return file.Content(); };
    SimMutualAuthentication auth(card, config);
    Terminal t{kFirst, SimMutualAuthentication::TestKeys(kFirst, 0x0C), SimHex("55 66 77 88 99 AA BB CC")};

    // The file as a terminal reads it before the opening.
    EXPECT_EQ(card.Transmit(SimHex("00 A4 00 0C 02 3F 00 00")), SimHex("9000"));
    const Bytes fcp = card.Transmit(SimHex("00 A4 09 04 02 D0 03 00"));
    EXPECT_EQ(SimToHex(fcp), "620B8002000E820101" "8302D0039000");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00 B0 00 00 0E"))), "040C112233445566778899AABBCC9000");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00 B0 00 0A 08"))), "99AABBCC6282");
    EXPECT_EQ(Sw(card.Transmit(SimHex("00 A4 09 0C 02 D0 04 00"))), 0x6A82);
    EXPECT_EQ(Sw(card.Transmit(SimHex("00 B0 00 00 04"))), 0x6986);  // nothing selected any more

    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    Bytes rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x9000) << auth.Last().refusal;

    // Another serial number on the card: the old SN.ICC no longer passes.
    file.SetContent(SimHex("04 0A 01 02 03 04 05 06 07 08 09 0A"));
    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x6300);

    // A file too short to hold a serial number is refused, not read past.
    file.SetContent(SimHex("01 02 03"));
    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x6985);
}

TEST(SimMutualAuthentication, SurvivesAnyCommandBytes) {
    Fixture f(kSecond, 16);
    for (int round = 0; round < 2000; ++round) {
        Bytes command = Random(1 + Random(1)[0] % 120);
        if (command.size() >= 2) command[1] = std::array<uint8_t, 3>{0x22, 0x84, 0x82}[round % 3];
        if (round % 5 == 0 && command.size() > 4) command[0] = 0x00;
        const Bytes answer = f.card.Transmit(command);
        ASSERT_GE(answer.size(), 2u);
    }
}

}  // namespace
