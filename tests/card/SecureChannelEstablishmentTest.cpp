// The opening of both generations' secure channels against the simulated
// card's side of the device authentication, which checks every cryptogram,
// length and counter with OpenSSL on its own. The remote openings here use a
// stand-in for the management service that computes with the card's key sets
// the same way; the SOAP round trip is tested with the card types.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "Terminal/card/SecureChannelEstablishment.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"
#include "services/SecureChannelWS.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/services/SimCasService.h"
#include "simulators/services/SimTestPki.h"

using namespace CardTest;

namespace {

using Auth = SimMutualAuthentication;
using Bytes = std::vector<uint8_t>;

// Opens secure channels of both generations against a simulated card that keeps its own record of
// each authentication, and compares the two sides. A Rig joins the simulated card, a handler that
// can be made to fail and an OpeningCard, whose Open picks key reference, keys and service for the
// case. The tests then look at the agreed session, at forged or scripted answers, at bad input, at
// failures of handler and service, and at a reset under an open channel. The last group replaces
// the in-test service with a client speaking HTTPS to a simulated one.
Bytes Tail(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The management service's two computations, with the remote key set of the
// simulated card. Records what it was given.
struct StandInService {
    // Both lambdas capture this, so the object must stay where it was built. They write
    // this->generation because the plain name would mean the constructor's parameter, which is not
    // captured.
    StandInService(Generation generation, size_t keySize)
        : generation(generation),
          keys(Auth::TestKeys(generation, generation == Generation::First ? Auth::kGen1RemoteKey : Auth::kGen2RemoteKey,
                              keySize)) {
        // Works in place: the plain token comes in, and the cryptogram with its MAC appended goes
        // out. The lengths seen by the card are 64 + 8 = 72 bytes in the first generation and 80 +
        // 16 = 96 in the second.
        service.MutualAuthenticate = [this](Bytes& bytes) {
            ++mutualCalls;
            Bytes cryptogram = Auth::Encipher(this->generation, keys.encKey, bytes, true);
            const Bytes mac = Auth::CryptogramMac(this->generation, keys.macKey, cryptogram);
            cryptogram.insert(cryptogram.end(), mac.begin(), mac.end());
            bytes = cryptogram;
        };
        service.VerifyMutualAuthenticate = [this](Bytes& bytes) {
            verifyInput = bytes;
            // The first generation hands over the 64-byte cryptogram alone, so there is no MAC to
            // check here and deciphering is all that is left.
            if (this->generation == Generation::First) {
                bytes = Auth::Encipher(this->generation, keys.encKey, bytes, false);
                return;
            }
            // In the second generation the first 80 bytes are the cryptogram and the rest is the
            // card's MAC, which is checked before anything is deciphered.
            const Bytes cryptogram = Tail(bytes, 0, 80);
            const Bytes mac = Auth::CryptogramMac(this->generation, keys.macKey, cryptogram);
            if (!std::equal(bytes.begin() + 80, bytes.end(), mac.begin()))
                throw TerminalException(-1, "Error calling VerifyMutualAuthenticate.", "");
            bytes = Auth::Encipher(this->generation, keys.encKey, cryptogram, false);
        };
    }

    Generation generation;
    Auth::KeySet keys;
    MutualAuthenticationService service;
    int mutualCalls = 0;
    // Kept as received, before the buffer is overwritten with the deciphered token, so that a test
    // can check its length.
    Bytes verifyInput;
};

// The parameters of one opening. The key size is in bytes: 16 for the first generation, 16 or 32
// for the second. With remote set, the cryptograms are computed by the service instead of with
// local keys.
struct Opening {
    Generation generation;
    size_t keySize;
    bool remote;
};

// A card type that opens its channel with the routine of its generation, with
// the simulated card's test keys or the stand-in service.
class OpeningCard : public Card {
public:
    OpeningCard(std::shared_ptr<ICommandHandler> handler, Opening opening)
        : Card("Sim Reader 0", "3B00", std::move(handler), true, "OpeningCard", "Test card"),
          opening_(opening),
          service_(opening.generation, opening.keySize) {}

    // The requested type is ignored; opening_.remote alone decides how the channel is opened.
    // Tests may therefore ask for Local on a remote opening and still go through the service.
    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType) override {
        return Open(*this);
    }

    // Taking the handler as a parameter lets a test run the routine through the card or straight
    // on the raw handler, where the card's own error handling plays no part.
    std::shared_ptr<ISecureChannel> Open(ICommandHandler& handler) {
        const bool first = opening_.generation == Generation::First;
        const uint8_t reference = first ? (opening_.remote ? Auth::kGen1RemoteKey : Auth::kGen1LocalKey)
                                        : (opening_.remote ? Auth::kGen2RemoteKey : Auth::kGen2LocalKey);
        Bytes encKey, macKey;
        // With a service the keys themselves stay with it. The first generation gets empty keys,
        // the second zero-filled ones of the right size, which tell the routine which key length
        // to announce.
        if (opening_.remote) {
            // Only their lengths matter.
            encKey.assign(first ? 0 : opening_.keySize, 0);
            macKey = encKey;
        } else {
            const Auth::KeySet keys = Auth::TestKeys(opening_.generation, reference, opening_.keySize);
            encKey = keys.encKey;
            macKey = keys.macKey;
        }
        // A null service means that the routine computes with the local keys.
        const MutualAuthenticationService* service = opening_.remote ? &service_.service : nullptr;
        if (first) return EstablishEidSecureChannel(handler, serialNumberFile, reference, encKey, macKey, service);
        return EstablishEidGen2SecureChannel(handler, serialNumberFile, reference, encKey, macKey, service);
    }

    // Can be replaced by a test before Open is called, to try a file that is too short.
    Bytes serialNumberFile = Auth::TestSerialNumberFile();
    Opening opening_;
    StandInService service_;
};

// A complete setup for one opening. The simulated card is declared first because the file, the
// authentication and the handler all refer to it.
struct Rig {
    explicit Rig(Opening opening)
        : file(sim, Auth::TestSerialNumberFile()),
          auth(sim, Auth::TestConfig(opening.generation, opening.keySize)),
          handler(std::make_shared<FlakyHandler>(sim)) {
        // Records the data of each PUT DATA as the card sees it after the channel has been
        // removed, so a test can compare it with the plain bytes that were sent.
        sim.RegisterInstruction(0xDA, [this](SimCard&, const SimApdu& command) {
            putData.push_back(command.data);
            return SimResponse::Status(0x9000);
        });
        card = std::make_shared<OpeningCard>(handler, opening);
        // The log starts empty, which lets a test show that refused input caused no command at
        // all.
        sim.ClearLog();
    }

    // READ BINARY of the serial-number file and one PUT DATA, through the card.
    void UseChannel() {
        ApduCommand select = Command(0x00, 0xA4, {0xD0, 0x03});
        select.P1 = 0x09;
        select.P2 = 0x0C;
        card->Execute(select);
        // An exchange in the answer direction: the 12 bytes must arrive deciphered and equal to
        // the file.
        EXPECT_EQ(card->Execute(Command(0x00, 0xB0, {}, 12)).Data, Auth::TestSerialNumberFile());
        ApduCommand put = Command(0x00, 0xDA, {0x5F, 0x20, 0x02, 0xAB, 0xCD});
        put.P1 = 0x01;
        card->Execute(put);
        // Expects exactly one recorded PUT DATA, so a test that goes on using the channel has to
        // clear putData first.
        ASSERT_EQ(putData.size(), 1u);
        EXPECT_EQ(putData[0], Bytes({0x5F, 0x20, 0x02, 0xAB, 0xCD}));
    }

    SimCard sim;
    SimSerialNumberFile file;
    Auth auth;
    std::shared_ptr<FlakyHandler> handler;
    std::shared_ptr<OpeningCard> card;
    std::vector<Bytes> putData;
};

// Builds the test name: second generation, 32 bytes and remote give Gen2Aes256Remote. The key size
// is left out for the first generation, which is tried with just one.
std::string Name(const Opening& o) {
    std::string name = o.generation == Generation::First ? "Gen1" : (o.keySize == 16 ? "Gen2Aes128" : "Gen2Aes256");
    return name + (o.remote ? "Remote" : "Local");
}

class OpeningTable : public ::testing::TestWithParam<Opening> {};

TEST_P(OpeningTable, AgreesTheSessionTheCardChecks) {
    const Opening o = GetParam();
    Rig rig(o);
    const bool first = o.generation == Generation::First;
    // The challenge is fixed in advance because half of it comes back in the send sequence counter
    // checked below. It has to be set before the opening asks for it.
    const Bytes challenge = first ? Sequence(8, 0xA0) : Sequence(16, 0xA0);
    rig.auth.SetNextChallenge(challenge);

    rig.card->SetSecureChannel(o.remote ? SecureChannelType::Remote : SecureChannelType::Local);

    const Auth::Record record = rig.auth.Last();
    ASSERT_EQ(record.sessions, 1u) << record.refusal;
    // Written as numbers and not with the simulator's constants, so a wrong constant there can't
    // hide a wrong reference in the command.
    const uint8_t reference = first ? (o.remote ? 0x0A : 0x0C) : (o.remote ? 0x02 : 0x01);
    EXPECT_EQ(record.keyReference, reference);
    if (first) {
        EXPECT_EQ(record.mseData, Bytes({0x80, 0x01, 0x8C, 0x83, 0x01, reference}));
        // 72 is a 64-byte cryptogram with an 8-byte MAC; the expected answer, 0x48, is just as
        // long.
        EXPECT_EQ(record.authLc, 72u);
        EXPECT_EQ(record.authLe, std::optional<unsigned>(0x48));
    } else {
        EXPECT_EQ(record.mseData,
                  Bytes({0x80, 0x04, 0xFF, 0x40, 0x10, uint8_t(o.keySize == 16 ? 0x4C : 0x8C), 0x83, 0x01, reference}));
        EXPECT_EQ(record.mseLe, std::optional<unsigned>(0x09));
        // 96 is an 80-byte cryptogram with a 16-byte MAC, and 0x60 asks for the same length back.
        EXPECT_EQ(record.authLc, 96u);
        EXPECT_EQ(record.authLe, std::optional<unsigned>(0x60));
    }
    EXPECT_EQ(record.sessionEncKey.size(), first ? 16u : o.keySize);
    EXPECT_EQ(record.sessionMacKey.size(), first ? 16u : o.keySize);
    // The counter joins the second halves of both random numbers, the card's first. In the first
    // generation that is bytes 4 to 7 of each, 8 in all; in the second, bytes 8 to 15 of each, 16
    // in all.
    const size_t half = first ? 4 : 8;
    Bytes ssc = Tail(challenge, half, half);
    const Bytes ifdHalf = Tail(record.rndIfd, half, half);
    ssc.insert(ssc.end(), ifdHalf.begin(), ifdHalf.end());
    EXPECT_EQ(record.ssc, ssc);
    EXPECT_EQ(rig.card->GetMaxDataLength(), first ? 231u : 223u);

    rig.UseChannel();
    // An empty refusal shows that the card accepted the protected commands of UseChannel, and so
    // that both sides count and encipher alike.
    EXPECT_TRUE(rig.auth.Door().LastRefusal().empty()) << rig.auth.Door().LastRefusal();

    if (o.remote) {
        EXPECT_EQ(rig.card->service_.mutualCalls, 1);
        // The card's MAC goes to the service only in the second generation.
        EXPECT_EQ(rig.card->service_.verifyInput.size(), first ? 64u : 96u);
    }
}

// The session keys agreed with the card are wiped when the card replaces the
// channel with a new one, and when it drops the channel.
TEST_P(OpeningTable, SessionKeysAreWipedWhenTheChannelIsReplacedOrDropped) {
    const Opening o = GetParam();
    Rig rig(o);
    const SecureChannelType type = o.remote ? SecureChannelType::Remote : SecureChannelType::Local;
    rig.card->SetSecureChannel(type);
    const Auth::Record first = rig.auth.Last();
    ASSERT_EQ(first.sessions, 1u) << first.refusal;

    {
        // The watch starts after the first opening and ends with this block, so it covers the
        // replacement alone. The keys to look for come from the card's own record of the first
        // session.
        WipeWatch replaced;
        rig.card->SetSecureChannel(type);
        EXPECT_TRUE(replaced.Wiped(first.sessionEncKey));
        EXPECT_TRUE(replaced.Wiped(first.sessionMacKey));
    }
    const Auth::Record second = rig.auth.Last();
    ASSERT_EQ(second.sessions, 2u) << second.refusal;
    // The replacing channel must work too; wiping must not have touched the keys of the second
    // session.
    rig.UseChannel();

    WipeWatch dropped;
    rig.card->SetSecureChannel(SecureChannelType::None);
    EXPECT_TRUE(dropped.Wiped(second.sessionEncKey));
    EXPECT_TRUE(dropped.Wiped(second.sessionMacKey));
}

// Every pairing of generation and key size runs both locally and through the service, six openings
// in all.
INSTANTIATE_TEST_SUITE_P(Openings, OpeningTable,
                         ::testing::Values(Opening{Generation::First, 16, false}, Opening{Generation::First, 16, true},
                                           Opening{Generation::Second, 16, false},
                                           Opening{Generation::Second, 16, true},
                                           Opening{Generation::Second, 32, false},
                                           Opening{Generation::Second, 32, true}),
                         [](const auto& info) { return Name(info.param); });

// A refused answer of the card: what the routine reports, and that the card
// is left without a channel.
struct Refusal {
    const char* name;
    Opening opening;
    // What the simulated card falsifies in its answer to the authentication command.
    Auth::AnswerFault fault;
    int code;
    const char* message;
};

class RefusedAnswer : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedAnswer, FailsAndLeavesNoChannel) {
    const Refusal& r = GetParam();
    Rig rig(r.opening);
    rig.auth.SetAnswerFault(r.fault);
    // Calls the routine directly first, to see its own code and message before the card's retry
    // wraps them.
    ExpectTerminalError([&] { rig.card->Open(*rig.card); }, r.code, r.message);

    // Through the card: two attempts, then -8 with the whole text, and plain commands afterwards.
    try {
        rig.card->SetSecureChannel(SecureChannelType::Local);
        ADD_FAILURE() << "opened";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.GetCode(), -8);
        // The card adds text of its own around the message, so the routine's message is searched
        // for and not compared as a whole.
        EXPECT_NE(e.GetMessage().find(r.message), std::string::npos) << e.GetMessage();
    }
    EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::None);
    ApduCommand select = Command(0x00, 0xA4, {0xD0, 0x03});
    select.P1 = 0x09;
    select.P2 = 0x0C;
    // Cleared here so that the last logged command is certainly the SELECT and not one from the
    // failed openings.
    rig.sim.ClearLog();
    rig.card->Execute(select);
    // The command is unprotected: class 00, length 02, the file identifier D003 and a final 00 for
    // Le. A leftover channel would have changed the class byte and the data.
    EXPECT_EQ(SimToHex(rig.sim.CommandLog().back()), "00A4090C02D00300");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedAnswer,
    ::testing::Values(
        Refusal{"Gen1WrongRndIfd", {Generation::First, 16, false}, Auth::AnswerFault::WrongRndIfd, -8,
                "Wrong rndIfd or snIfd."},
        Refusal{"Gen1WrongSnIfd", {Generation::First, 16, false}, Auth::AnswerFault::WrongSnIfd, -8,
                "Wrong rndIfd or snIfd."},
        Refusal{"Gen1RemoteWrongRndIfd", {Generation::First, 16, true}, Auth::AnswerFault::WrongRndIfd, -8,
                "Wrong rndIfd or snIfd."},
        Refusal{"Gen1WrongMac", {Generation::First, 16, false}, Auth::AnswerFault::WrongMac, -8, "Wrong MAC."},
        Refusal{"Gen1ShortAnswer", {Generation::First, 16, false}, Auth::AnswerFault::ShortAnswer, -8,
                "Invalid authentication response."},
        Refusal{"Gen1RemoteShortAnswer", {Generation::First, 16, true}, Auth::AnswerFault::ShortAnswer, -8,
                "Invalid authentication response."},
        Refusal{"Gen2WrongRndIfd", {Generation::Second, 32, false}, Auth::AnswerFault::WrongRndIfd, -8,
                "Wrong rndIfd or snIfd."},
        Refusal{"Gen2RemoteWrongSnIfd", {Generation::Second, 16, true}, Auth::AnswerFault::WrongSnIfd, -8,
                "Wrong rndIfd or snIfd."},
        Refusal{"Gen2WrongMac", {Generation::Second, 16, false}, Auth::AnswerFault::WrongMac, -8, "Wrong MAC."},
        // Nine bytes short: a MAC of seven bytes is too short to be taken.
        Refusal{"Gen2ShortAnswer", {Generation::Second, 32, false}, Auth::AnswerFault::ShortAnswer, -8, "Wrong MAC."}),
    [](const auto& info) { return std::string(info.param.name); });

// Card answers the routine must weigh itself: status words, lengths, the MAC's length.
struct Scripted {
    const char* name;
    Opening opening;
    // The instruction whose answer is replaced: 22 sets the security environment, 84 asks for the
    // challenge and 82 authenticates.
    uint8_t ins;
    Bytes answer;  // data and status word
    int code;
    const char* message;
};

class ScriptedAnswer : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedAnswer, IsRefusedWithoutReadingBeyondIt) {
    const Scripted& s = GetParam();
    Rig rig(s.opening);
    rig.sim.ScriptAnswer(s.answer, s.ins);
    // The status word is picked up on the way through: the inner handler stores it and rethrows
    // the same exception, so that code and message are still checked outside.
    std::optional<uint16_t> carried;
    ExpectTerminalError(
        [&] {
            try {
                rig.card->Open(*rig.card);
            } catch (const TerminalException& e) {
                carried = e.GetStatusWord();
                throw;
            }
        },
        s.code, s.message);
    EXPECT_EQ(rig.auth.Last().sessions, 0u);
    // A refusal, also the one the second generation reports as its own -8, carries the card's word.
    const uint16_t answered = static_cast<uint16_t>(s.answer[s.answer.size() - 2] << 8 | s.answer.back());
    // Answers ending in 9000 are refused for their content, so they say nothing about a carried
    // word and are left out of this check.
    if (answered != 0x9000) {
        EXPECT_EQ(carried, std::optional<uint16_t>(answered));
    }
}

// Builds a raw answer of filler bytes and a status word. Answer(7) is seven bytes 5A followed by
// 90 00; Answer(0, 0x6A88) is the status word alone.
Bytes Answer(size_t dataLength, uint16_t sw = 0x9000) {
    Bytes out(dataLength, 0x5A);
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw));
    return out;
}

// The lengths sit around the limits. In the first generation 75 bytes less an 8-byte MAC leave 67,
// not a multiple of the 8-byte block. In the second 79 is one short of the cryptogram, 80 leaves
// no MAC, 97 is one byte too many, and 96 has the right length but a false MAC.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedAnswer,
    ::testing::Values(
        Scripted{"Gen1MseRefused", {Generation::First, 16, false}, 0x22, Answer(0, 0x6A88), -5, "6A88"},
        Scripted{"Gen2ChallengeRefused", {Generation::Second, 32, false}, 0x84, Answer(0, 0x6985), -5, "6985"},
        Scripted{"Gen1ShortChallenge", {Generation::First, 16, false}, 0x84, Answer(7), -8,
                 "Invalid authentication response."},
        Scripted{"Gen2ShortChallenge", {Generation::Second, 16, false}, 0x84, Answer(15), -8,
                 "Invalid authentication response."},
        Scripted{"Gen1AuthenticationRefused", {Generation::First, 16, false}, 0x82, Answer(0, 0x6300), -5, "6300"},
        Scripted{"Gen2AuthenticationRefused", {Generation::Second, 32, false}, 0x82, Answer(0, 0x6300), -8,
                 "No implementation."},
        Scripted{"Gen2RemoteAuthenticationRefused", {Generation::Second, 32, true}, 0x82, Answer(0, 0x6982), -8,
                 "No implementation."},
        Scripted{"Gen1EmptyAnswer", {Generation::First, 16, false}, 0x82, Answer(0), -8,
                 "Invalid authentication response."},
        Scripted{"Gen1NotWholeBlocks", {Generation::First, 16, false}, 0x82, Answer(75), -8,
                 "Invalid authentication response."},
        Scripted{"Gen1RemoteEmptyAnswer", {Generation::First, 16, true}, 0x82, Answer(3), -8,
                 "Invalid authentication response."},
        Scripted{"Gen2ShortCryptogram", {Generation::Second, 16, false}, 0x82, Answer(79), -8,
                 "Invalid authentication response."},
        Scripted{"Gen2RemoteShortCryptogram", {Generation::Second, 16, true}, 0x82, Answer(40), -8,
                 "Invalid authentication response."},
        Scripted{"Gen2NoMac", {Generation::Second, 16, false}, 0x82, Answer(80), -8, "Wrong MAC."},
        Scripted{"Gen2OverlongMac", {Generation::Second, 16, false}, 0x82, Answer(97), -8, "Wrong MAC."},
        Scripted{"Gen2ForgedMac", {Generation::Second, 16, false}, 0x82, Answer(96), -8, "Wrong MAC."}),
    [](const auto& info) { return std::string(info.param.name); });

// A status word refusing the authentication becomes the routine's own -8, as the scripted answers
// show. A failure thrown by the handler must instead come through with its code unchanged.
TEST(SecureChannelOpening, Gen2PassesTheCardsOwnFailuresThrough) {
    for (const int code : {-13, -10, -1}) {
        Rig rig({Generation::Second, 32, false});
        rig.handler->failOnIns = 0x82;
        rig.handler->executeFailures = {code};
        try {
            // Runs on the raw handler so that the card object can't react to the failure or
            // translate it first.
            rig.card->Open(*rig.handler);
            ADD_FAILURE() << "opened";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), code) << e.what();
        }
    }
}

TEST(SecureChannelOpening, Gen2TakesACardMacOfEightBytes) {
    Rig rig({Generation::Second, 16, false});
    // The card's answer with its MAC cut to its first eight bytes.
    rig.sim.AddWrapper([](const SimBytes& command, const SimCard::Next& next) {
        SimBytes answer = next(command);
        // Only a full answer is cut: 80 bytes of cryptogram, 16 of MAC and 2 of status word make
        // 98. Removing offsets 88 to 95 leaves the first eight MAC bytes with the status word
        // behind them, 90 bytes in all. A refusal passes through unchanged.
        if (command.size() > 1 && command[1] == 0x82 && answer.size() == 98)
            answer.erase(answer.begin() + 88, answer.begin() + 96);
        return answer;
    });
    rig.card->SetSecureChannel(SecureChannelType::Local);
    // Using the channel shows that the shortened MAC did not disturb the session keys or the
    // counter.
    rig.UseChannel();
}

TEST(SecureChannelOpening, RefusesBadInputBeforeAnyCommand) {
    struct Case {
        Opening opening;
        Bytes serial;
        Bytes keyOverride;  // replaces both local keys when not empty
        int code;
        const char* message;
    };
    // The first two cases fail on the serial number file, with seven bytes and with none. The
    // other two give 24-byte keys, where the first generation works with 16 and the second with 16
    // or 32.
    const Case cases[] = {
        {{Generation::First, 16, false}, Bytes(7, 0x11), {}, -5, "Serial number file too short."},
        {{Generation::Second, 32, true}, {}, {}, -5, "Serial number file too short."},
        {{Generation::First, 16, false}, Auth::TestSerialNumberFile(), Bytes(24, 1), -4, "Invalid key length."},
        {{Generation::Second, 32, false}, Auth::TestSerialNumberFile(), Bytes(24, 1), -4, "Invalid key length."},
    };
    for (const Case& c : cases) {
        Rig rig(c.opening);
        rig.card->serialNumberFile = c.serial;
        const bool first = c.opening.generation == Generation::First;
        // Open chooses its keys itself, so a case with other keys has to call the generation's
        // routine directly.
        if (!c.keyOverride.empty()) {
            ExpectTerminalError(
                [&] {
                    if (first)
                        EstablishEidSecureChannel(*rig.card, c.serial, 0x0C, c.keyOverride, c.keyOverride, nullptr);
                    else
                        EstablishEidGen2SecureChannel(*rig.card, c.serial, 0x01, c.keyOverride, c.keyOverride, nullptr);
                },
                c.code, c.message);
        } else {
            ExpectTerminalError([&] { rig.card->Open(*rig.card); }, c.code, c.message);
        }
        // Bad input must be noticed before the first command, so that the card's state is not
        // touched.
        EXPECT_TRUE(rig.sim.CommandLog().empty());
    }
}

TEST(SecureChannelOpening, ServiceFailureStopsBeforeMutualAuthenticate) {
    Rig rig({Generation::First, 16, true});
    rig.card->service_.service.MutualAuthenticate = [](Bytes&) {
        throw TerminalException(-1, "Error calling MutualAuthenticate.SSL_ERROR", "");
    };
    ExpectTerminalError([&] { rig.card->Open(*rig.card); }, -1, "Error calling MutualAuthenticate.SSL_ERROR");
    // The earlier commands may have gone out, but 82, which needs the service's cryptogram, must
    // not be among them.
    for (const SimBytes& command : rig.sim.CommandLog()) EXPECT_NE(command[1], 0x82);
}

TEST(SecureChannelOpening, ServiceTokenTooShortIsRefused) {
    for (const bool mutual : {true, false}) {
        Rig rig({Generation::Second, 32, true});
        // Both branches are members of the same type, so fn refers to the service's own function
        // and the assignment below replaces it for the opening.
        auto& fn = mutual ? rig.card->service_.service.MutualAuthenticate
                          : rig.card->service_.service.VerifyMutualAuthenticate;
        // 47 bytes are one short of three 16-byte blocks. The same length is tried as the
        // cryptogram to send and as the deciphered answer.
        fn = [](Bytes& bytes) { bytes.resize(47); };
        ExpectTerminalError([&] { rig.card->Open(*rig.card); }, -8, "Invalid authentication response.");
    }
}

// A reset loses the session on the card. The command that meets it must lead to a new opening and
// then be sent again, without the caller noticing.
TEST(SecureChannelOpening, CardResetUnderAChannelReopensAndRepeats) {
    for (const Opening o : {Opening{Generation::First, 16, false}, Opening{Generation::Second, 32, true}}) {
        Rig rig(o);
        rig.card->SetSecureChannel(SecureChannelType::Local);
        rig.UseChannel();
        // Drops what UseChannel recorded, so the count below covers the repeated command alone.
        rig.putData.clear();
        // The card is reset before the next command reaches it.
        rig.handler->failOnIns = 0xDA;
        // One entry means one failure: the first attempt at PUT DATA fails and the repeat goes
        // through.
        rig.handler->executeFailures = {static_cast<int>(ErrorCode::CardReset)};
        ApduCommand put = Command(0x00, 0xDA, {0x01});
        rig.card->Execute(put);
        EXPECT_EQ(rig.auth.Last().sessions, 2u);
        // Exactly one PUT DATA reached the card, so the repeat did not write twice. The second
        // session counted above shows that the channel was opened anew.
        ASSERT_EQ(rig.putData.size(), 1u);
        EXPECT_EQ(rig.putData[0], Bytes({0x01}));
        EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::Local);
    }
}

// The remote openings through the service client over HTTPS, against the
// simulated management service.
struct ServiceCase {
    const char* name;
    Generation generation;
    size_t keySize;
    // Whether the server's certificate comes from the CA that the client is given, or from another
    // one.
    bool knownCa;
};

class ThroughTheService : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ThroughTheService, OpensOnlyWithAServiceOfTheTrustedCa) {
    const ServiceCase& c = GetParam();
    TempDir dir;
    SimTestPki trusted(dir.Path().string(), "trusted", "Trusted CA");
    SimTestPki stranger(dir.Path().string(), "stranger", "Stranger CA");
    // The certificate is issued for localhost, the name the client connects to, so in the failing
    // cases the issuer is what differs.
    const SimTestPki::Issued issued = (c.knownCa ? trusted : stranger).IssueServer("service", {"localhost"});
    SimCasService cas(SimCasService::TestKeys(c.keySize), SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
    Zor::Middleware::Cas::SecureChannelWS client("localhost", cas.Port(), true, trusted.CaFile(), 10);
    MutualAuthenticationService service;
    // Adapts the client to the two functions the routine calls. They hold the client by reference,
    // so it has to outlive the opening.
    service.MutualAuthenticate = [&client](Bytes& bytes) { client.MutualAuthenticate(bytes); };
    service.VerifyMutualAuthenticate = [&client](Bytes& bytes) { client.VerifyMutualAuthenticate(bytes); };

    Rig rig({c.generation, c.keySize, true});
    const bool first = c.generation == Generation::First;
    auto open = [&] {
        // The keys stay with the service; as in OpeningCard, these carry only a length, zero for
        // the first generation.
        const Bytes zero(first ? 0 : c.keySize, 0);
        return first ? EstablishEidSecureChannel(*rig.card, Auth::TestSerialNumberFile(), 0x0A, zero, zero, &service)
                     : EstablishEidGen2SecureChannel(*rig.card, Auth::TestSerialNumberFile(), 0x02, zero, zero,
                                                     &service);
    };
    if (!c.knownCa) {
        try {
            open();
            ADD_FAILURE() << "opened";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -1);
            // Finding the text at position 0 means the message starts with it. What follows
            // depends on the TLS error and is left open.
            EXPECT_EQ(e.GetMessage().rfind("Error calling MutualAuthenticate.", 0), 0u) << e.GetMessage();
        }
        // The connection fails at the first service call, so no authentication command may reach
        // the card and no session may exist there.
        for (const SimBytes& command : rig.sim.CommandLog()) EXPECT_NE(command[1], 0x82);
        EXPECT_EQ(rig.auth.Last().sessions, 0u);
        return;
    }
    const std::shared_ptr<ISecureChannel> channel = open();
    EXPECT_EQ(rig.auth.Last().sessions, 1u) << rig.auth.Last().refusal;
    EXPECT_EQ(rig.auth.Last().sessionEncKey.size(), first ? 16u : c.keySize);
    const auto calls = cas.Calls();
    // One call builds the cryptogram and one checks the card's answer, in that order; a further
    // call would mean a retry.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, "MutualAuthenticate");
    EXPECT_EQ(calls[1].operation, "VerifyMutualAuthenticate");
    // The channel speaks the card's session.
    ApduCommand select = Command(0x00, 0xA4, {0xD0, 0x03});
    select.P1 = 0x09;
    select.P2 = 0x0C;
    // The returned channel was never given to the card object, so the test wraps the command,
    // sends it through the raw handler and unwraps the answer itself.
    EXPECT_EQ(channel->Unwrap(rig.handler->Execute(channel->Wrap(select))).StatusWord, 0x9000);
    // The counter has the length of its generation: two halves of 4 bytes or two of 8.
    EXPECT_EQ(rig.auth.Door().Ssc().size(), first ? 8u : 16u);
}

// Both generations are also tried with a server of the unknown CA, since each has its own opening
// routine.
INSTANTIATE_TEST_SUITE_P(Services, ThroughTheService,
                         ::testing::Values(ServiceCase{"Gen1", Generation::First, 16, true},
                                           ServiceCase{"Gen2Aes128", Generation::Second, 16, true},
                                           ServiceCase{"Gen2Aes256", Generation::Second, 32, true},
                                           ServiceCase{"Gen1UnknownCa", Generation::First, 16, false},
                                           ServiceCase{"Gen2UnknownCa", Generation::Second, 32, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
