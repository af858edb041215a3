/*
 * Checks the simulated card's core: splitting command bytes into fields, the log, the ATR,
 * scripted answers, wrappers and reset, and then the handler that puts the card behind the
 * reader-level interface. An echo instruction makes the parsed fields visible in the answer, so
 * parsing is judged from outside. Commands go in through Transmit, where a matching script answers
 * before the registered instructions do. An instruction without a handler gives 6D00.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestHelpers.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

namespace {

// Answers with the four header bytes, Le as two bytes, then the data. A missing Le shows as EEEE,
// and Le 00 shows as 0100, since it is parsed as 256.
SimResponse Echo(SimCard&, const SimApdu& command) {
    SimBytes out = {command.cla, command.ins, command.p1, command.p2,
                    static_cast<uint8_t>(command.le ? *command.le >> 8 : 0xEE),
                    static_cast<uint8_t>(command.le ? *command.le & 0xFF : 0xEE)};
    out.insert(out.end(), command.data.begin(), command.data.end());
    return {out, 0x9000};
}

}  // namespace

TEST(SimCard, ParsesTheFourShortCasesAndRejectsMalformedLengths) {
    SimCard card;
    card.RegisterInstruction(0xB0, Echo);
    // For example, 00B0010202AABB05 has Lc 02, data AABB and Le 05, so the echo is 00B00102 0005
    // AABB followed by 9000.
    struct Case {
        const char* command;
        const char* answer;
    } cases[] = {
        {"00B00102", "00B00102EEEE9000"},            // case 1
        {"00B0010200", "00B001020100" "9000"},       // case 2, Le 00 = 256
        {"00B0010210", "00B001020010" "9000"},       // case 2
        {"00B0010202AABB", "00B00102EEEEAABB9000"},  // case 3
        {"00B0010202AABB05", "00B001020005AABB9000"},
        {"00B0010203AABB", "6700"},                  // Lc longer than the data
        {"00B0010201AABBCCDD", "6700"},              // trailing bytes
        {"00B0", "6700"},                            // no full header
        {"00B00102000001", "6700"},                  // extended length
        {"0012000000", "6D00"},                      // no such instruction
    };
    for (const auto& c : cases) EXPECT_EQ(SimToHex(card.Transmit(SimHex(c.command))), c.answer) << c.command;
}

TEST(SimCard, AnswersTheCardIdentifierAndKeepsALog) {
    SimCard card(SimCard::DefaultAtr(), SimHex("01020304"));
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("FFCA000000"))), "010203049000");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("FFCA010000"))), "6A86");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00CA000000"))), "6D00") << "only class FF is the reader's";
    const auto log = card.CommandLog();
    // The log holds the refused commands too, not just the one that succeeded.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(SimToHex(log[1]), "FFCA010000");
    card.ClearLog();
    EXPECT_TRUE(card.CommandLog().empty());
}

TEST(SimCard, DefaultAtrOffersT1WithAValidCheckByte) {
    const SimBytes atr = SimCard::DefaultAtr();
    ASSERT_GE(atr.size(), 5u);
    EXPECT_EQ(atr[0], 0x3B);
    // Fixed positions work because this ATR has no other interface bytes: TD1 directly follows the
    // format byte, and TD2 follows TD1.
    EXPECT_EQ(atr[2] & 0x0F, 0) << "TD1: T=0";
    EXPECT_EQ(atr[3] & 0x0F, 1) << "TD2: T=1";
    uint8_t check = 0;
    // Starts at 1 because the check byte covers the ATR from the format byte on, not the initial
    // 3B. Including the check byte itself brings the XOR to 0.
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    EXPECT_EQ(check, 0) << "TCK";
}

TEST(SimCard, ScriptedAnswersComeFirstInOrderAndByInstruction) {
    SimCard card;
    card.RegisterInstruction(0xB0, Echo);
    // This script waits for instruction A4, so the first B0 command passes over it and takes "90",
    // the next script, which fits any instruction. The empty answer then goes to the second B0,
    // and the last A4 finds no script left.
    card.ScriptAnswer(SimHex("6A82"), 0xA4);
    card.ScriptAnswer(SimHex("90"));
    card.ScriptAnswer({});
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00B00000"))), "90") << "any-instruction script";
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00A4000C"))), "6A82");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00B00000"))), "");
    EXPECT_EQ(SimToHex(card.Transmit(SimHex("00A4000C"))), "6D00") << "scripts are used once";
}

TEST(SimCard, AScriptedAnswerMayLetMatchingCommandsPassFirst) {
    SimCard card;
    card.RegisterInstruction(0xB0, Echo);
    // The 2 lets two B0 commands through first. A4 in between is not counted, so 00B00000 and
    // 00B00001 are echoed, 00B00002 gets 6A84, and 00B00003 is echoed again.
    card.ScriptAnswer(SimHex("6A84"), 0xB0, 2);
    std::vector<std::string> answers;
    for (const char* command : {"00B00000", "00A4000C", "00B00001", "00B00002", "00B00003"})
        answers.push_back(SimToHex(card.Transmit(SimHex(command))));
    EXPECT_EQ(answers, (std::vector<std::string>{"00B00000EEEE9000", "6D00", "00B00001EEEE9000", "6A84",
                                                 "00B00003EEEE9000"}));
}

TEST(SimCard, WrappersNestAroundTheDispatcherAndResetForgetsTheSession) {
    SimCard card;
    std::vector<std::string> order;
    card.RegisterInstruction(0x10, [&](SimCard& c, const SimApdu&) {
        order.push_back("dispatch");
        c.Session("channel") = {1};
        return SimResponse::Status(0x9000);
    });
    card.AddWrapper([&](const SimBytes& command, const SimCard::Next& next) {
        order.push_back("inner");
        return next(command);
    });
    // Added last, so it is outermost: it sees the command first and the answer last. Its AA is
    // therefore put before the finished 9000.
    card.AddWrapper([&](const SimBytes& command, const SimCard::Next& next) {
        order.push_back("outer");
        SimBytes answer = next(command);
        answer.insert(answer.begin(), 0xAA);
        return answer;
    });
    int hooks = 0;
    card.OnReset([&] { ++hooks; });

    EXPECT_EQ(SimToHex(card.Transmit(SimHex("80100000"))), "AA9000");
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "dispatch"}));
    EXPECT_TRUE(card.HasSession("channel"));
    // A reset drops the session values, runs each hook once and is counted.
    card.Reset();
    EXPECT_FALSE(card.HasSession("channel"));
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(card.ResetCount(), 1u);
}

TEST(SimCardHandler, StandsInForTheReaderLevelCard) {
    SimCard card;
    card.RegisterInstruction(0xB0, Echo);
    SimCardHandler handler(card);
    Zor::Middleware::Terminal::ApduCommand command;
    command.CLA = 0x00;
    command.INS = 0xB0;
    command.Data = {0x11, 0x22};
    // Le 00 asks for 256 bytes, which the echo shows as 0100 between the header and the data 1122.
    command.Le = 0x00;
    const auto response = handler.Execute(command);
    EXPECT_EQ(response.StatusWord, 0x9000);
    EXPECT_EQ(SimToHex(response.Data), "00B000000100" "1122");
    EXPECT_EQ(handler.GetAtr(), SimToHex(SimCard::DefaultAtr()));

    // One byte cannot hold a status word, so the handler must raise an error instead of returning
    // a response.
    card.ScriptAnswer(SimHex("90"));
    ExpectTerminalError([&] { handler.Execute(command); }, -1, "Execute - Internal error.");

    // Stands for a reset caused by another user of the card. The first command afterwards fails
    // with -10, and the next one works again.
    handler.ResetByOther();
    ExpectTerminalError([&] { handler.Execute(command); }, -10, "Card connection has been reset.");
    EXPECT_EQ(handler.Execute(command).StatusWord, 0x9000) << "a reset is reported once";

    handler.Remove();
    EXPECT_FALSE(handler.IsCardPresent());
    ExpectTerminalError([&] { handler.BeginTransaction(); }, -13, "Card has been removed.");
    // Resetting also puts a removed card back in place.
    handler.Reset();
    EXPECT_TRUE(handler.IsCardPresent());
}
