// The card side of the channel opening, driven with raw command bytes; the
// terminal's side is computed here with OpenSSL's one-shot interfaces, in a
// formulation of its own (single DES as Triple-DES with K1 K1), so that the
// card is checked against an independent implementation.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "TerminalSide.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimMutualAuthentication.h"

namespace {

using namespace TerminalSide;

using Bytes = SimBytes;
using Generation = SimMutualAuthentication::Generation;
using Fault = SimMutualAuthentication::AnswerFault;

// READ BINARY 00 B0 00 00 Le 00 protected under the agreed session.
Bytes ProtectedReadBinary(Generation generation, const Agreed& a) {
    // Works on a copy of the counter and adds one to it as a big-endian number, since the
    // command's MAC is computed over the incremented value. The loop begins at the last byte and
    // carries to the left as long as a byte wraps to zero: a counter ending in 17 18 then ends in
    // 17 19, one ending in 00 FF in 01 00.
    Bytes ssc = a.ssc;
    for (size_t i = ssc.size(); i-- > 0;) {
        if (++ssc[i] != 0) break;
    }
    const Bytes header = SimHex("0C B0 00 00");
    const Bytes le = SimHex("97 01 00");
    Bytes mac;
    // Both branches cover the counter, the padded header and the Le object, but the block is 8
    // bytes in the first generation and 16 in the second. The CMAC input is padded once more as a
    // whole before the call, and the result is cut to 8 bytes, because the 8E object announces 8
    // in both generations.
    if (generation == Generation::First) {
        mac = RetailMac(a.kMac, Cat({ssc, IsoPad(header, 8), le}));
    } else {
        mac = Part(Cmac(a.kMac, IsoPad(Cat({ssc, IsoPad(header, 16), le}), 16)), 0, 8);
    }
    // Lc 0D is 13: three bytes of the Le object, two for tag and length of 8E, and eight of MAC.
    // The closing 00 is the command's own Le, which the MAC does not cover.
    return Cat({header, {0x0D}, le, {0x8E, 0x08}, mac, {0x00}});
}

struct OpeningCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and made of
    // letters, digits and underscores.
    const char* name;
    Generation generation;
    size_t keySize;
    uint8_t reference;
    // Written out byte by byte for each case, so that an error in the terminal's MseSet shows up
    // instead of being repeated in the expectation.
    const char* mseData;  // exactly what the card must have received
};

class OpeningTest : public ::testing::TestWithParam<OpeningCase> {};

// Goes through MSE SET, GET CHALLENGE and the authentication in that order, since the card refuses
// the last step when one of the others is missing. What the card recorded is then compared with
// what Accept derived from the answer, so both ends must have reached the same keys and counter.
TEST_P(OpeningTest, AgreesTheSessionAndSpeaksSecureMessaging) {
    const OpeningCase& c = GetParam();
    SimCard card;
    SimMutualAuthentication auth(card, SimMutualAuthentication::TestConfig(c.generation, c.keySize));
    // This handler returns plain CA FE and knows nothing of secure messaging. The object 87 at the
    // start of the answer further down therefore shows that the protection is added around the
    // handler.
    card.RegisterInstruction(0xB0, [](SimCard&, const SimApdu&) { return SimResponse{SimHex("CAFE"), 0x9000}; });
    // The serial number the terminal puts into its token is the eight bytes from offset 4 of the
    // test file; with other bytes the card would answer 6300, as the case OtherSnIcc shows.
    Terminal t{c.generation, SimMutualAuthentication::TestKeys(c.generation, c.reference, c.keySize),
               Part(SimMutualAuthentication::TestSerialNumberFile(), 4, 8)};

    EXPECT_EQ(Sw(card.Transmit(t.MseSet(c.reference))), 0x9000) << auth.Last().refusal;
    const Bytes challenge = card.Transmit(t.GetChallenge());
    // Fatal, unlike the check of MSE SET, because without a challenge there is nothing to build
    // the authentication from.
    ASSERT_EQ(Sw(challenge), 0x9000);
    const Bytes rndIcc = DataOf(challenge);
    ASSERT_EQ(rndIcc.size(), t.Rnd());
    const Bytes answer = card.Transmit(t.Authenticate(rndIcc, t.snIcc));
    ASSERT_EQ(Sw(answer), 0x9000) << auth.Last().refusal;
    const Agreed agreed = Accept(t, rndIcc, DataOf(answer));

    const auto record = auth.Last();
    EXPECT_EQ(SimToHex(record.mseData), SimToHex(SimHex(c.mseData)));
    EXPECT_EQ(record.mseLe, c.generation == Generation::First ? 256u : 9u);
    // The command data is the enciphered token followed by its MAC: 64 + 8 = 72 bytes in the first
    // generation, 80 + 16 = 96 in the second. The answer is built the same way, so Le asks for the
    // same number, 48 or 60 in hex.
    EXPECT_EQ(record.authLc, c.generation == Generation::First ? 72u : 96u);
    EXPECT_EQ(record.authLe, c.generation == Generation::First ? 0x48u : 0x60u);
    EXPECT_EQ(record.keyReference, c.reference);
    EXPECT_EQ(record.sessionEncKey, agreed.kEnc);
    EXPECT_EQ(record.sessionMacKey, agreed.kMac);
    // First-generation session keys have 16 bytes; in the second generation they are as long as
    // the static keys of the case, 16 or 32.
    EXPECT_EQ(record.sessionEncKey.size(), c.generation == Generation::First ? 16u : c.keySize);
    EXPECT_EQ(record.ssc, agreed.ssc);
    EXPECT_EQ(record.ssc.size(), c.generation == Generation::First ? 8u : 16u);
    EXPECT_TRUE(auth.Door().IsOpen());
    // The counter is compared before any protected command is sent, while it still has the agreed
    // starting value; ProtectedReadBinary already computes its MAC with the next one.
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
    // Repeats the authentication that succeeded before the reset. It gets 6985, the status for a
    // missing step, and not 6300, so the card no longer holds a challenge to compare with.
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rndIcc, t.snIcc))), 0x6985);
}

// The object 83 carries the key reference, the object 80 the algorithm. In the second generation
// the last algorithm byte follows the key size, 4C for 16 bytes and 8C for 32, while the first
// generation has the single byte 8C.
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
    // The default of 32 also reaches the configuration of the first generation, where OpeningTest
    // passes 16. The key reference chosen here must stay the same as the one in Reference(), or
    // the terminal would select one key set and compute with another.
    explicit Fixture(Generation generation, size_t keySize = 32)
        : auth(card, SimMutualAuthentication::TestConfig(generation, keySize)),
          terminal{generation,
                   SimMutualAuthentication::TestKeys(generation, generation == Generation::First ? 0x0C : 0x01, keySize),
                   Part(SimMutualAuthentication::TestSerialNumberFile(), 4, 8)} {}

    uint8_t Reference() const { return terminal.generation == Generation::First ? 0x0C : 0x01; }
    // Brings the card to the point where an authentication may follow and returns the RND.ICC for
    // it. A refused MSE SET is reported without ending the test, so the failure shows up next to
    // whatever the caller checks afterwards.
    Bytes Challenge() {
        EXPECT_EQ(Sw(card.Transmit(terminal.MseSet(Reference()))), 0x9000);
        return DataOf(card.Transmit(terminal.GetChallenge()));
    }

    // Members are initialized in the order of their declaration, and the constructor hands card to
    // auth, so card has to stay first. It is also destroyed last.
    SimCard card;
    SimMutualAuthentication auth;
    Terminal terminal;
};

struct RefusalCase {
    const char* name;
    // Decides the keys and reference of the fixture that run receives; each case gets a fresh
    // card, so no case depends on another.
    Generation generation;
    // Sends the commands of a faulty terminal; returns the last answer.
    std::function<Bytes(Fixture&)> run;
    uint16_t sw;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refusal has to be complete: the answer is the bare two-byte status, the card recorded a
// reason, no channel is open and no session was counted. The reason is printed when the status
// differs, which tells apart cases sharing one status word.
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

// The command is taken by value, so the caller's bytes stay as they are. The position is not
// checked and must lie inside the command.
Bytes WithByte(Bytes command, size_t at, uint8_t value) {
    command[at] = value;
    return command;
}

// Inverting the lowest bit guarantees a changed byte, which writing a fixed value into a MAC would
// not: the MAC could happen to hold it already.
Bytes Flip(Bytes command, size_t at) {
    command[at] ^= 0x01;
    return command;
}

// Positions count from the class byte, with the data starting at 5. So 3 is P2, 7 is the algorithm
// byte in 80 01 8C, and 10 is the last algorithm byte in 80 04 FF 40 10 8C. In an authentication
// the MAC starts at 5 + 64 or 5 + 80, right behind the token.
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
                        // With a key chosen but no challenge given out, the zero RND.ICC is only a
                        // filler. The expected 6985 differs from the 6300 of a wrong token, so the
                        // missing step is reported and not the content.
                        f.card.Transmit(f.terminal.MseSet(0x0C));
                        return f.card.Transmit(f.terminal.Authenticate(Bytes(8, 0), f.terminal.snIcc));
                    }, 0x6985},
        RefusalCase{"AuthenticateWithoutMse", kSecond,
                    [](Fixture& f) {
                        // The opposite gap: a challenge is requested, but no key was selected
                        // before it.
                        const Bytes rnd = DataOf(f.card.Transmit(f.terminal.GetChallenge()));
                        return f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
                    }, 0x6985},
        RefusalCase{"AuthenticateLeZero", kFirst,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        Bytes command = f.terminal.Authenticate(rnd, f.terminal.snIcc);
                        // Le 00 asks for 256 bytes in a short command, whereas the card insists on
                        // exactly 48 hex, the 72 bytes of its answer.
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
                        // Hits the first byte of the MAC behind the 80-byte token; the token
                        // itself stays intact.
                        return f.card.Transmit(Flip(f.terminal.Authenticate(rnd, f.terminal.snIcc), 5 + 80));
                    }, 0x6300},
        RefusalCase{"TerminalMacWrongGen1", kFirst,
                    [](Fixture& f) {
                        const Bytes rnd = f.Challenge();
                        // Hits the last of the eight MAC bytes, which a comparison that ended
                        // early would overlook.
                        return f.card.Transmit(Flip(f.terminal.Authenticate(rnd, f.terminal.snIcc), 5 + 64 + 7));
                    }, 0x6300},
        RefusalCase{"OtherRndIcc", kFirst,
                    [](Fixture& f) {
                        Bytes rnd = f.Challenge();
                        // Changed before the token is built, so the terminal's MAC is computed
                        // over the altered challenge. The card must find the difference in the
                        // deciphered content.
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
                        // The first attempt fails because of its zero serial number, and that uses
                        // up the challenge. The second one is correct in itself and would be
                        // accepted with an unused challenge, yet gets 6985.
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
    // Has to be set before the authentication is sent, since it changes the answer to that
    // command. The status stays 9000, so the terminal can notice the fault only in the data.
    f.auth.SetAnswerFault(GetParam().fault);
    const Bytes rnd = f.Challenge();
    const Bytes answer = f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc));
    ASSERT_EQ(Sw(answer), 0x9000);
    const Bytes data = DataOf(answer);
    const Terminal& t = f.terminal;
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    const size_t full = tokenLength + (t.Rnd() == 8 ? 8 : 16);
    if (GetParam().fault == Fault::ShortAnswer) {
        // Nine bytes less than the full 72 or 96 leave 63 or 87. The test ends here because the
        // MAC can no longer be found at its place.
        EXPECT_EQ(data.size(), full - 9);
        return;
    }
    ASSERT_EQ(data.size(), full);
    const Bytes e = Part(data, 0, tokenLength);
    // Each comparison must hold except under the fault it belongs to. A wrong RND.IFD or SN.IFD
    // therefore arrives under a correct MAC, and a terminal that checks the MAC alone would accept
    // it.
    EXPECT_EQ(Bytes(data.begin() + tokenLength, data.end()) == t.Mac(e), GetParam().fault != Fault::WrongMac);
    // With false as its second argument Encipher turns the cryptogram back into the token. For
    // 8-byte random numbers the token has RND.ICC at 0, SN.ICC at 8, RND.IFD at 16 and SN.IFD at
    // 24, the reverse order of the two sides compared with what a terminal sends.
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
    // Must be replaced before Authenticate is called, because the token carries it to the card.
    f.terminal.rndIfd = SimHex("1112131415161718");
    ASSERT_EQ(Sw(f.card.Transmit(f.terminal.Authenticate(rnd, f.terminal.snIcc))), 0x9000);
    // The first-generation counter is the last four bytes of RND.ICC, 05 06 07 08, followed by the
    // last four of RND.IFD, 15 16 17 18.
    EXPECT_EQ(SimToHex(f.auth.Last().ssc), "0506070815161718");
    // The next challenge is random again.
    EXPECT_NE(f.Challenge(), rnd);
}

TEST(SimMutualAuthentication, NewMseSetEndsTheOpenSession) {
    Fixture f(kSecond);
    // Opens the channel with fixed test keys and counter, without any exchange of commands, so the
    // MSE SET below is the first command this card sees.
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
    // The callback captures the file by reference, so content replaced later is seen by the same
    // auth object. The file is declared before auth and thus outlives it.
    config.serialNumberFile = [&file] { return file.Content(); };
    SimMutualAuthentication auth(card, config);
    Terminal t{kFirst, SimMutualAuthentication::TestKeys(kFirst, 0x0C), SimHex("55 66 77 88 99 AA BB CC")};

    // The file as a terminal reads it before the opening.
    EXPECT_EQ(card.Transmit(SimHex("00 A4 00 0C 02 3F 00 00")), SimHex("9000"));
    const Bytes fcp = card.Transmit(SimHex("00 A4 09 04 02 D0 03 00"));
    // The length 0B covers 80 02 00 0E with the file size of 14, 82 01 01, and 83 02 D0 03 with
    // the file's identifier: 4 + 3 + 4 = 11 bytes.
    EXPECT_EQ(SimToHex(fcp), "620B8002000E820101" "8302D0039000");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00 B0 00 00 0E"))), "040C112233445566778899AABBCC9000");
    // Only four of the 14 bytes lie behind offset 10, so they are returned with the warning 6282
    // instead of the eight requested.
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00 B0 00 0A 08"))), "99AABBCC6282");
    // A failed selection also drops the file selected before, which the next command makes
    // visible.
    EXPECT_EQ(Sw(card.Transmit(SimHex("00 A4 09 0C 02 D0 04 00"))), 0x6A82);
    EXPECT_EQ(Sw(card.Transmit(SimHex("00 B0 00 00 04"))), 0x6986);  // nothing selected any more

    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    Bytes rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x9000) << auth.Last().refusal;

    // Another serial number on the card: the old SN.ICC no longer passes.
    file.SetContent(SimHex("04 0A 01 02 03 04 05 06 07 08 09 0A"));
    // A new MSE SET and challenge are needed for each attempt, as a challenge serves once. The
    // terminal keeps its old serial number, so the card finds a mismatch and answers 6300.
    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x6300);

    // A file too short to hold a serial number is refused, not read past.
    file.SetContent(SimHex("01 02 03"));
    // Key selection and challenge are unaffected by the three-byte file; the serial number matters
    // at the authentication, where the refusal is 6985 and not the 6300 of a mismatch.
    EXPECT_EQ(Sw(card.Transmit(t.MseSet(0x0C))), 0x9000);
    rnd = DataOf(card.Transmit(t.GetChallenge()));
    EXPECT_EQ(Sw(card.Transmit(t.Authenticate(rnd, t.snIcc))), 0x6985);
}

TEST(SimMutualAuthentication, SurvivesAnyCommandBytes) {
    // A fixed seed, so that a failure can be replayed.
    std::mt19937 random(20261221);
    for (const Generation generation : {kFirst, kSecond}) {
        Fixture f(generation, 16);
        for (int round = 0; round < 2000; ++round) {
            // Every seventh round a valid MSE SET and challenge come first, so that the random
            // bytes also meet a card waiting for an authentication.
            if (round % 7 == 0) f.Challenge();
            Bytes command(1 + random() % 120);
            for (auto& b : command) b = static_cast<uint8_t>(random());
            // Random instruction bytes would rarely reach the code under test, so the three of the
            // opening take turns. Since 3, 5 and 7 have no common factor, each instruction meets
            // each combination of class byte and preparation within 105 rounds. A one-byte command
            // has no instruction byte and stays as it is.
            if (command.size() >= 2) command[1] = std::array<uint8_t, 3>{0x22, 0x84, 0x82}[round % 3];
            if (round % 5 == 0 && command.size() > 4) command[0] = 0x00;
            const Bytes answer = f.card.Transmit(command);
            ASSERT_GE(answer.size(), 2u);
            EXPECT_FALSE(f.auth.Door().IsOpen());
        }
    }
}

}  // namespace
