// The middleware card over the simulated card: its identifier, command
// chaining with the card checking each piece, the final status check, the
// action table and the cached serial number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "common/TestHelpers.h"

using namespace CardTest;

namespace {

// The card side of a chained UPDATE BINARY (D6): every piece but the last
// carries CLA | 10 and at most `chunk` bytes; the pieces join to the data.
struct ChainChecker {
    // The handler sees each command after the channel is removed, so it records class 10 or 00 and
    // plain data on every route. It captures this, so the checker must stay in place while the
    // card takes commands.
    ChainChecker(SimCard& sim) {
        sim.RegisterInstruction(0xD6, [this](SimCard&, const SimApdu& command) {
            pieces.push_back({command.cla, command.data});
            // Read when the command arrives, so a test may set firstAnswer after construction.
            // Later pieces always get 9000, which means a chain that wrongly goes on would show up
            // as extra pieces.
            if (pieces.size() == 1 && firstAnswer != 0x9000) return SimResponse::Status(firstAnswer);
            return SimResponse::Status(0x9000);
        });
    }
    struct Piece {
        uint8_t cla;
        std::vector<uint8_t> data;
    };
    std::vector<Piece> pieces;
    uint16_t firstAnswer = 0x9000;
};

}  // namespace

// The constructor sends FFCA000000 to the reader and keeps the data only when the status is
// exactly 9000. The warning 6282 drops its data and leaves the UID empty, as the refusal 6A81
// does.
TEST(CardIdentifier, ReaderAnswerGivesTheUid) {
    struct Case {
        const char* answer;  // empty: the card is gone before construction
        std::string uid;
    };
    const Case cases[] = {{"04A1B2 9000", "04A1B2"}, {"9000", ""}, {"6A81", ""}, {"04A1B2 6282", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SimCard sim;
        const std::string answer = c.answer;
        sim.RegisterReaderInstruction(0xCA, [answer](SimCard&, const SimApdu&) {
            const SimBytes bytes = SimHex(answer);
            // The last two bytes are the status word and the rest is data: 04A1B29000 gives 04A1B2
            // and 90 << 8 | 00 = 9000. Scripted answers must therefore hold at least two bytes.
            return SimResponse{SimBytes(bytes.begin(), bytes.end() - 2),
                               static_cast<uint16_t>(bytes[bytes.size() - 2] << 8 | bytes.back())};
        });
        auto card = std::make_shared<Card>("R", "3B00", std::make_shared<SimCardHandler>(sim), true, "", "Card");
        EXPECT_EQ(card->GetUid(), c.uid);
        EXPECT_EQ(SimToHex(sim.CommandLog().at(0)), "FFCA000000");
        EXPECT_EQ(card->GetAtr(), "3B00");
        EXPECT_EQ(card->GetGeneration(), 1);
        EXPECT_EQ(card->GetDisplayName(), "Card");
        EXPECT_EQ(card->GetClassName(), "");
    }
}

// A refusal by status word only leaves the UID empty, but a failure of the transport itself leaves
// the constructor as an exception, so no card object exists.
TEST(CardIdentifier, TransportFailureFailsTheConstruction) {
    SimCard sim;
    auto door = std::make_shared<SimCardHandler>(sim);
    door->Remove();
    ExpectTerminalError([&] { std::make_shared<Card>("R", "3B00", door, true, "", "Card"); }, -13,
                        "Card has been removed.");
}

// The piece size is 255 in plain, 231 under the first generation channel and 223 under the second.
// The cases around a limit matter most: 255 bytes go as one plain command without the chaining
// bit, while 256 need a second piece of one byte.
TEST(CardChaining, LongDataGoesAsChainedPiecesOfTheChannelsSize) {
    struct Case {
        const char* name;
        std::optional<Generation> channel;
        size_t size;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {"plain 300", std::nullopt, 300, {255, 45}},
        {"plain 255", std::nullopt, 255, {255}},
        {"plain 256", std::nullopt, 256, {255, 1}},
        {"first generation 300", Generation::First, 300, {231, 69}},
        {"first generation 232", Generation::First, 232, {231, 1}},
        {"second generation 300", Generation::Second, 300, {223, 77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRig rig(c.channel.value_or(Generation::First));
        ChainChecker checker(rig.sim);
        if (c.channel) rig.card->SetSecureChannel(SecureChannelType::Local);
        // Setting the channel has already sent the opening command, which would otherwise add one
        // to the command count checked below.
        rig.sim.ClearLog();
        // The bytes count up from 7 and wrap at 256, so pieces that were swapped, repeated or cut
        // would not join to the same data.
        const std::vector<uint8_t> data = Sequence(c.size, 7);

        const ApduResponse response = rig.card->Execute(Command(0x00, 0xD6, data));

        EXPECT_EQ(response.StatusWord, 0x9000);
        ASSERT_EQ(checker.pieces.size(), c.pieces.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(checker.pieces[i].cla, i + 1 < c.pieces.size() ? 0x10 : 0x00) << i;
            EXPECT_EQ(checker.pieces[i].data.size(), c.pieces[i]) << i;
            joined.insert(joined.end(), checker.pieces[i].data.begin(), checker.pieces[i].data.end());
        }
        EXPECT_EQ(joined, data);
        // Each piece travelled wrapped under a channel, plain without one.
        const std::vector<std::string> log = rig.Log();
        ASSERT_EQ(log.size(), c.pieces.size());
        for (size_t i = 0; i < log.size(); ++i) {
            // The log holds what travelled, so a channel adds 0C to the class: 1C for chained
            // pieces and 0C for the last. The checker above saw the same pieces as 10 and 00.
            const std::string cla = i + 1 < log.size() ? (c.channel ? "1C" : "10") : (c.channel ? "0C" : "00");
            EXPECT_EQ(log[i].substr(0, 2), cla) << log[i];
        }
    }
}

// 300 bytes need two pieces in both runs, so a single recorded piece proves that the second was
// held back. The refusal also keeps its code and text when it arrives through the channel.
TEST(CardChaining, RefusedPieceStopsTheChain) {
    for (bool channel : {false, true}) {
        SCOPED_TRACE(channel ? "first generation channel" : "plain");
        CardRig rig;
        ChainChecker checker(rig.sim);
        checker.firstAnswer = 0x6A80;
        if (channel) rig.card->SetSecureChannel(SecureChannelType::Local);
        ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xD6, Sequence(300))); }, -5, "6A80");
        EXPECT_EQ(checker.pieces.size(), 1u);
    }
}

TEST(CardChaining, ZeroChunkSizeFailsInsteadOfLooping) {
    CardRig rig;
    // Only the low eight bits are used as the piece size, so 0x100 gives 0 and the data would
    // never advance. The check comes before the first command, which is why the log stays empty.
    rig.handler->maxDataLength = 0x100;  // low eight bits zero
    ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xD6, Sequence(10))); }, -1,
                        "Maximum data length must not be zero.");
    EXPECT_TRUE(rig.Log().empty());
}

// Only 9000 and 6282 count as success; the neighbouring warning 6283 is already an error. Data in
// the answer does not soften a refusal: 00 6985 still fails with 6985 as the message.
TEST(CardStatusCheck, FinalStatusWordTable) {
    struct Case {
        const char* answer;
        int code;  // 0: success
        std::string message;
    };
    const Case cases[] = {
        {"AABB 9000", 0, ""}, {"AABB 6282", 0, ""},  {"6283", -5, "6283"}, {"6110", -5, "6110"},
        {"63C2", -5, "63C2"}, {"6A82", -5, "6A82"}, {"00 6985", -5, "6985"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        CardRig rig;
        rig.sim.ScriptAnswer(SimHex(c.answer), 0xB0);
        if (c.code == 0) {
            const ApduResponse response = rig.card->Execute(Command(0x00, 0xB0));
            EXPECT_EQ(SimToHex(response.Data), "AABB");
        } else {
            ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xB0)); }, c.code, c.message);
        }
        EXPECT_EQ(rig.Log().size(), 1u);  // no GET RESPONSE for 61xx without data
    }
}

// Raw leaves out the Le byte, so a command without data goes out as its four header bytes alone.
// With data the flag has no effect: the length 02, the two bytes and Le 10 are all sent.
TEST(CardStatusCheck, RawFlagIsKeptWithoutDataAndDroppedWithData) {
    CardRig rig;
    rig.sim.ScriptAnswer(SimHex("9000"));
    rig.sim.ScriptAnswer(SimHex("9000"));
    ApduCommand raw = Command(0x00, 0xB0);
    raw.Raw = true;
    rig.card->Execute(raw);
    raw = Command(0x00, 0xB0, {0x01, 0x02}, 0x10);
    raw.Raw = true;
    rig.card->Execute(raw);
    EXPECT_EQ(rig.Log(), (std::vector<std::string>{"00B00000", "00B0000002010210"}));
}

TEST(CardStatusCheck, NonMiddlewareFailureBecomesInternalError) {
    CardRig rig;
    // Code 0 makes the handler throw a std::runtime_error, which Execute must turn into the
    // middleware's own exception type with -1.
    rig.handler->executeFailures.push_back(0);
    ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xB0)); }, -1, "Execute - Internal error.");
    // The scripted failure is used up, so this command reaches the simulated card, which answers
    // 6D00. One internal error does not block the card object.
    ExpectTerminalError([&] { rig.card->Execute(Command(0x00, 0xB0, {0x01})); }, -5, "6D00");
}

// The same message comes with two codes: -13 while the table is empty and -4 once it holds entries
// but not the one asked for. Callers that tell these cases apart must look at the code.
TEST(CardActions, LookupContract) {
    CardRig rig;
    // A card without actions: -13, nothing sent.
    ExpectTerminalError([&] { rig.card->CallAction<ActionType::Get, Pin>(std::string("01")); }, -13,
                        "Action not found.");
    ExpectTerminalError([&] { rig.card->CallAction<ActionType::Unknown, FilePicture>(std::string()); }, -13,
                        "Action not found.");

    int firstCalls = 0;
    rig.card->RegisterAction<ActionType::Get, Pin>([&](const std::string& id) {
        ++firstCalls;
        return std::make_shared<Pin>(rig.card, id, std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1);
    });
    // A second registration for the same verb and type is refused and the first one stays in
    // place, as the call further down shows by raising firstCalls to 1.
    ExpectTerminalError(
        [&] { rig.card->RegisterAction<ActionType::Get, Pin>([](const std::string&) { return nullptr; }); }, -4,
        "CardProfile action function already registered.");
    // An empty function is rejected at registration and not stored, so the call that follows finds
    // no action instead of running an empty one.
    ExpectTerminalError([&] { rig.card->RegisterAction<ActionType::Delete, Pin>(nullptr); }, -4,
                        "CardProfile action function is empty.");
    ExpectTerminalError([&] { rig.card->CallAction<ActionType::Delete, Pin>(std::string("01")); }, -4,
                        "Action not found.");

    const std::shared_ptr<Pin> pin = rig.card->CallAction<ActionType::Get, Pin>(std::string("02"));
    EXPECT_EQ(pin->Identifier, "02");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_TRUE(rig.Log().empty());

    // What an action throws passes unchanged.
    rig.card->RegisterAction<ActionType::Unknown, FilePicture>(
        [](const std::string&) -> bool { throw TerminalException(ErrorCode::InvalidResponse, "6A82", "detail", 0x6A82); });
    ExpectTerminalError([&] { rig.card->CallAction<ActionType::Unknown, FilePicture>(std::string()); }, -5, "6A82");
}

// The key is the verb, one blank and the full type name. The type must be part of it, since the
// same verb can be registered for several object types.
TEST(CardActions, KeysAreTheVerbAndTheFullTypeName) {
    EXPECT_EQ((ActionKey<ActionType::Get, Pin>()), "Get Zor::Middleware::Terminal::Pin");
    EXPECT_EQ((ActionKey<ActionType::Unknown, FilePicture>()), "Unknown Zor::Middleware::Terminal::FilePicture");
    EXPECT_EQ((ActionKey<ActionType::Get, SmartObjectCollection<FileCertificate>>()),
              "Get Zor::Middleware::Terminal::SmartObjectCollection<Zor::Middleware::Terminal::FileCertificate>");
}

// Three calls cause only two reads: the empty first answer is not kept, the second is, and the
// third comes from the cache. Each read has its own transaction, and the depth of 0 shows that
// each was ended.
TEST(CardSerialNumber, ReadOnceInATransactionAndAnEmptyAnswerIsRetried) {
    CardRig rig;
    rig.card->serialAnswers = {"", "0011223344556677"};

    EXPECT_EQ(rig.card->GetCachedSerialNumber(), "");
    EXPECT_EQ(rig.card->GetCachedSerialNumber(), "0011223344556677");
    EXPECT_EQ(rig.card->GetCachedSerialNumber(), "0011223344556677");

    EXPECT_EQ(rig.card->serialReads, 2);
    EXPECT_EQ(rig.handler->begins, 2);
    EXPECT_EQ(rig.handler->ends, 2);
    EXPECT_EQ(rig.handler->Door().TransactionDepth(), 0);

    // A transaction that cannot start stores nothing.
    CardRig other;
    // The transaction starts before the read, so when it fails GetSerialNumber is not called at
    // all and the error passes through unchanged.
    other.handler->beginFailures.push_back(-13);
    ExpectTerminalError([&] { other.card->GetCachedSerialNumber(); }, -13, "injected");
    EXPECT_EQ(other.card->serialReads, 0);
}

// The base card has no serial number and makes no channel. The request for one is accepted without
// an error, and the data limit stays at the handler's value.
TEST(CardSerialNumber, PlainCardAnswersEmpty) {
    SimCard sim;
    auto card = std::make_shared<Card>("R", "3B00", std::make_shared<SimCardHandler>(sim), true, "", "Card");
    EXPECT_EQ(card->GetSerialNumber(), "");
    card->SetSecureChannel(SecureChannelType::Local);  // no card type: no channel
    EXPECT_EQ(card->GetMaxDataLength(), 0xFFFFFFFFu);
}
