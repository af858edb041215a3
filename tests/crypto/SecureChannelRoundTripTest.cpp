// Every command and response goes host Wrap -> card-side check and decipher ->
// card-side protected response -> host Unwrap, through one session per table so
// that the counters must stay in step across all of it.
#include <gtest/gtest.h>

#include <string>

#include "SecureMessagingTestSupport.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The sizes lie around a 16-byte block boundary and at the two channels' limits: 223 is the most
// the second generation takes and 231 the most the first does, so 231 also exercises the refusal
// in RunTable.
const size_t kCommandSizes[] = {0, 1, 15, 16, 17, 223, 231};
const uint8_t kInstructions[] = {0xD6, 0xB1};  // even and odd
const size_t kResponseSizes[] = {0, 1, 16, 200};
// Success, a warning and an error; each must come through the protected response unchanged, with
// or without data.
const uint16_t kStatuses[] = {0x9000, 0x6282, 0x6A82};

// The reader's receive buffer: 256 data bytes and the status word.
constexpr size_t kReceiveBuffer = 258;

// Host and card must start with the same keys and the same counter. The table has 7 * 2 * 4 * 3 =
// 168 steps, and none of them sets the counters again.
template <typename Channel>
void RunTable(Channel& host, SimSecureMessaging& card) {
    const uint32_t maxData = host.GetMaxDataLength();
    int step = 0;
    for (size_t commandSize : kCommandSizes) {
        for (uint8_t ins : kInstructions) {
            for (size_t responseSize : kResponseSizes) {
                for (uint16_t status : kStatuses) {
                    // step goes up inside the trace text, so the data below is seeded with one
                    // more than the number shown. The casts let the seeds wrap at 256.
                    SCOPED_TRACE("step " + std::to_string(step++) + ": command " + std::to_string(commandSize) +
                                 " INS " + std::to_string(ins) + " response " + std::to_string(responseSize) +
                                 " status " + std::to_string(status));
                    const ApduCommand command = MakeCommand(ins, Sequence(commandSize, static_cast<uint8_t>(step)),
                                                            static_cast<uint8_t>(responseSize));
                    if (commandSize > maxData) {
                        // A refused Wrap must leave the counter alone: the card never sees this
                        // command, so a host that had counted it would be out of step from here
                        // on.
                        const Bytes before = host.GetSsc();
                        ExpectTerminalError([&] { host.Wrap(command); }, -8, "Data to long for wrapping.");
                        EXPECT_EQ(host.GetSsc(), before);
                        continue;
                    }
                    const ApduCommand wrapped = host.Wrap(command);
                    // A short APDU has 4 header bytes, Lc, up to 255 data bytes and Le, 261 in
                    // all.
                    EXPECT_LE(ToWire(wrapped).size(), 4u + 1 + 255 + 1);
                    const Bytes responseData = Sequence(responseSize, static_cast<uint8_t>(0x80 + step));
                    const Bytes answer = CardAnswers(card, command, wrapped, responseData, status);
                    EXPECT_LE(answer.size(), kReceiveBuffer);

                    const ApduResponse plain = host.Unwrap(FromWire(answer));
                    EXPECT_EQ(plain.StatusWord, status);
                    EXPECT_EQ(plain.Data, responseData);
                    // Compared after the full exchange, when both sides have counted the command
                    // and the response.
                    EXPECT_EQ(host.GetSsc(), card.Ssc());
                    // HasFailure looks at the whole test, so after a failure with one pair of key
                    // sizes the tables of the later pairs also stop after their first completed
                    // step.
                    if (::testing::Test::HasFailure()) return;  // one broken step breaks all later ones
                }
            }
        }
    }
}

}  // namespace

TEST(SecureMessagingRoundTrip, FirstGeneration) {
    EidSecureChannel host(SimSecureMessaging::TestEncKey(Generation::First),
                          SimSecureMessaging::TestMacKey(Generation::First),
                          SimSecureMessaging::TestSsc(Generation::First));
    SimSecureMessaging card = SimSecureMessaging::WithTestKeys(Generation::First);
    RunTable(host, card);
}

TEST(SecureMessagingRoundTrip, SecondGenerationAllKeySizes) {
    // Key lengths in bytes. The mixed pairs would expose a channel that took the length of one key
    // for both.
    const struct {
        size_t enc;
        size_t mac;
    } sizes[] = {{16, 16}, {32, 32}, {16, 32}, {32, 16}};
    for (const auto& s : sizes) {
        SCOPED_TRACE("kEnc " + std::to_string(s.enc) + " kMac " + std::to_string(s.mac));
        EidGen2SecureChannel host(SimSecureMessaging::TestEncKey(Generation::Second, s.enc),
                                  SimSecureMessaging::TestMacKey(Generation::Second, s.mac),
                                  SimSecureMessaging::TestSsc(Generation::Second));
        // Built with explicit keys, because WithTestKeys takes no key sizes; both sides must be
        // given the same pair.
        SimSecureMessaging card(Generation::Second, SimSecureMessaging::TestEncKey(Generation::Second, s.enc),
                                SimSecureMessaging::TestMacKey(Generation::Second, s.mac),
                                SimSecureMessaging::TestSsc(Generation::Second));
        RunTable(host, card);
    }
}

TEST(SecureMessagingRoundTrip, LargestPlainDataFitsBothWays) {
    // The largest command data each channel takes, answered with as many bytes:
    // both the command and the response must fit a short APDU and the reader.
    {
        EidSecureChannel host(SimSecureMessaging::TestEncKey(Generation::First),
                              SimSecureMessaging::TestMacKey(Generation::First),
                              SimSecureMessaging::TestSsc(Generation::First));
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(Generation::First);
        const ApduCommand command = MakeCommand(0xD6, Sequence(231));
        const Bytes answer = CardAnswers(card, command, host.Wrap(command), Sequence(231, 5), 0x9000);
        // 231 bytes are padded to 232. The response is then 87 81 E9 01 with the cryptogram (236),
        // 99 02 with the status (4), 8E 08 with the MAC (10) and the status word (2): 252 bytes of
        // the 258.
        EXPECT_LE(answer.size(), kReceiveBuffer);
        EXPECT_EQ(host.Unwrap(FromWire(answer)).Data, Sequence(231, 5));
    }
    {
        EidGen2SecureChannel host(SimSecureMessaging::TestEncKey(Generation::Second),
                                  SimSecureMessaging::TestMacKey(Generation::Second),
                                  SimSecureMessaging::TestSsc(Generation::Second));
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(Generation::Second);
        const ApduCommand command = MakeCommand(0xD6, Sequence(223));
        const ApduCommand wrapped = host.Wrap(command);
        // The second generation's Data carries Lc in front and Le at the end, which is why two
        // bytes are taken off: a body of 200 bytes makes Data 202 long with C8 first.
        EXPECT_EQ(wrapped.Data.front(), wrapped.Data.size() - 2);  // Lc holds the whole body
        const Bytes answer = CardAnswers(card, command, wrapped, Sequence(223, 5), 0x9000);
        // 223 bytes are padded to 224, so the same layout gives 228 + 4 + 10 + 2 = 244 bytes.
        EXPECT_LE(answer.size(), kReceiveBuffer);
        EXPECT_EQ(host.Unwrap(FromWire(answer)).Data, Sequence(223, 5));
    }
}

// ---------------------------------------------------------------------------
// Tampering: a response changed on the way is never accepted.

namespace {

struct Session {
    Generation generation;
    const char* name;
};
const Session kSessions[] = {{Generation::First, "first"}, {Generation::Second, "second"}};

// Unwraps with a fresh host whose counter is where the card's was.
void ExpectRefused(Generation generation, const Bytes& data, uint16_t status, const std::string& trace) {
    SCOPED_TRACE(trace);
    // The card wraps its response straight from the test counter, without a command before it, so
    // a host that starts from the same value is in step.
    const Bytes ssc = SimSecureMessaging::TestSsc(generation);
    ApduResponse response;
    response.StatusWord = status;
    response.Data = data;
    try {
        // A new host is built for each response, so a refusal comes from the changed bytes and not
        // from what an earlier Unwrap did to the counter.
        if (generation == Generation::First) {
            EidSecureChannel host(SimSecureMessaging::TestEncKey(generation),
                                  SimSecureMessaging::TestMacKey(generation), ssc);
            host.Unwrap(response);
        } else {
            EidGen2SecureChannel host(SimSecureMessaging::TestEncKey(generation),
                                      SimSecureMessaging::TestMacKey(generation), ssc);
            host.Unwrap(response);
        }
        // Reached only if Unwrap returned. An exception of another type is not caught below and
        // fails the test as well.
        ADD_FAILURE() << "accepted: " << ToHex(data);
    } catch (const TerminalException& e) {
        // A flipped length byte can also be an unknown length form (-4) for the
        // first generation's reader; everything else is a corrupt channel.
        if (e.GetCode() != -8) {
            EXPECT_EQ(generation, Generation::First) << e.what();
            EXPECT_EQ(e.GetCode(), -4) << e.what();
        }
    }
}

}  // namespace

TEST(SecureMessagingTampering, EveryFlippedBitIsRefused) {
    for (const auto& s : kSessions) {
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(s.generation);
        // 20 bytes do not fill whole blocks in either generation, so padding is part of the
        // protected data too.
        const ApduResponse good = FromWire(card.WrapResponse(Sequence(20, 3), 0x9000, false));
        // Covers tags, lengths, the protected status and the MAC as well as the cryptogram: 41
        // bytes or 328 flips for the first generation, 49 bytes or 392 for the second. The status
        // word outside the data is not altered.
        for (size_t i = 0; i < good.Data.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes data = good.Data;
                data[i] ^= static_cast<uint8_t>(1 << bit);
                ExpectRefused(s.generation, data, good.StatusWord,
                              std::string(s.name) + " byte " + std::to_string(i) + " bit " + std::to_string(bit));
            }
        }
    }
}

TEST(SecureMessagingTampering, CryptogramAndMacFlipsAreCorruptChannel) {
    for (const auto& s : kSessions) {
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(s.generation);
        const ApduResponse good = FromWire(card.WrapResponse(Sequence(20, 3), 0x9000, false));
        // 87 L 01 | cryptogram (24 or 32 bytes) | 99 02 90 00 | 8E 08 MAC
        const size_t cryptogramSize = s.generation == Generation::First ? 24 : 32;
        // For the first generation these are bytes 3 to 26 and 33 to 40, for the second 3 to 34
        // and 41 to 48.
        std::vector<size_t> positions;
        for (size_t i = 3; i < 3 + cryptogramSize; ++i) positions.push_back(i);
        for (size_t i = good.Data.size() - 8; i < good.Data.size(); ++i) positions.push_back(i);
        for (size_t i : positions) {
            Bytes data = good.Data;
            // Tags and lengths stay intact, so the response still parses and the MAC comparison
            // has to refuse it. A changed cryptogram must give the MAC error too, not one from
            // deciphering or padding.
            data[i] ^= 0x10;
            SCOPED_TRACE(std::string(s.name) + " byte " + std::to_string(i));
            const Bytes ssc = SimSecureMessaging::TestSsc(s.generation);
            ApduResponse response{good.StatusWord, data};
            if (s.generation == Generation::First) {
                EidSecureChannel host(SimSecureMessaging::TestEncKey(s.generation),
                                      SimSecureMessaging::TestMacKey(s.generation), ssc);
                ExpectTerminalError([&] { host.Unwrap(response); }, -8, "MAC comparison failed.");
            } else {
                EidGen2SecureChannel host(SimSecureMessaging::TestEncKey(s.generation),
                                          SimSecureMessaging::TestMacKey(s.generation), ssc);
                ExpectTerminalError([&] { host.Unwrap(response); }, -8, "Unwrap error. Wrong MAC in the APDU response.");
            }
        }
    }
}

TEST(SecureMessagingTampering, TruncatedResponsesAreRefused) {
    for (const auto& s : kSessions) {
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(s.generation);
        const ApduResponse good = FromWire(card.WrapResponse(Sequence(200, 3), 0x9000, true));
        // Starts at 1, because a response with no data at all is a plain status, and the second
        // generation passes a plain error status on. The full length is left out as it is the
        // valid response.
        for (size_t keep = 1; keep < good.Data.size(); ++keep) {
            const Bytes data(good.Data.begin(), good.Data.begin() + static_cast<std::ptrdiff_t>(keep));
            // The status word is still the good one, so only the missing bytes can cause the
            // refusal.
            ExpectRefused(s.generation, data, good.StatusWord, std::string(s.name) + " keeps " + std::to_string(keep));
        }
    }
}
