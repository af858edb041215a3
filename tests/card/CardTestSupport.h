#pragma once

// Fixtures for the card framework's tests: the simulated card behind its
// in-process door, a reader decorator that injects failures, the card side of
// secure messaging on the simulated card, and a test card type that opens a
// channel with keys it shares with the simulated card.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "Terminal/foundation/TerminalException.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimSecureMessaging.h"

namespace CardTest {

using namespace Zor::Middleware::Terminal;
using Generation = SimSecureMessaging::Generation;

inline TerminalException Failure(int code) { return TerminalException(code, "injected", ""); }

// Stands between a card and the simulated card's door: counts the calls and
// throws scripted failures, before the command reaches the card. A scripted
// card reset also resets the simulated card, as a real reset would.
class FlakyHandler : public ICommandHandler {
public:
    FlakyHandler(SimCard& card) : card_(card), door_(card) {}

    uint32_t GetMaxDataLength() override { return maxDataLength; }
    void BeginTransaction() override {
        ++begins;
        Inject(beginFailures);
        door_.BeginTransaction();
    }
    void EndTransaction() override {
        ++ends;
        Inject(endFailures);
        door_.EndTransaction();
    }
    bool IsCardPresent() override { return door_.IsCardPresent(); }
    void Reset() override { door_.Reset(); }
    ApduResponse Execute(const ApduCommand& command) override {
        ++executes;
        if (!executeFailures.empty() && (!failOnIns || command.INS == *failOnIns)) Inject(executeFailures);
        return door_.Execute(command);
    }

    SimCardHandler& Door() { return door_; }

    // Codes thrown by the next calls, one per call, in order; 0 throws a
    // std::runtime_error instead of a TerminalException.
    std::deque<int> beginFailures;
    std::deque<int> endFailures;
    std::deque<int> executeFailures;
    std::optional<uint8_t> failOnIns;  // only commands with this INS fail
    uint32_t maxDataLength = 0xFFFFFFFF;
    int begins = 0;
    int ends = 0;
    int executes = 0;

private:
    void Inject(std::deque<int>& failures) {
        if (failures.empty()) return;
        const int code = failures.front();
        failures.pop_front();
        if (code == 0) throw std::runtime_error("not a middleware failure");
        if (code == static_cast<int>(ErrorCode::CardReset)) card_.Reset();
        throw Failure(code);
    }

    SimCard& card_;
    SimCardHandler door_;
};

// The card side of secure messaging: a session opens when the card receives
// the opening command (INS 0x86 in plain) and ends with a card reset or a
// refused command. When splitAt is set, an answer longer than that is handed
// out in pieces through plain GET RESPONSE.
struct SimChannelSide {
    static constexpr uint8_t kOpenIns = 0x86;

    SimChannelSide(SimCard& card, Generation generation) : door(card), generation(generation) {
        card.RegisterInstruction(kOpenIns, [this](SimCard&, const SimApdu& command) {
            if ((command.cla & 0x0C) != 0) return SimResponse::Status(0x6982);
            door.Open(SimSecureMessaging::WithTestKeys(this->generation));
            ++openings;
            return SimResponse::Status(0x9000);
        });
        // Added after the door, so it sees the protected answers.
        card.AddWrapper([this](const SimBytes& command, const SimCard::Next& next) { return Split(command, next); });
    }

    SimBytes Split(const SimBytes& command, const SimCard::Next& next) {
        if (!pending.empty() && command.size() == 5 && command[1] == 0xC0) {
            const size_t le = command[4] == 0 ? 256 : command[4];
            ++getResponses;
            return Hand(std::min({le, *splitAt, pending.size() - 2}));
        }
        pending.clear();
        SimBytes answer = next(command);
        if (!splitAt || answer.size() - 2 <= *splitAt) return answer;
        pending = std::move(answer);
        return Hand(*splitAt);
    }

    // The next `count` bytes of the pending answer, with 61xx while more remain.
    SimBytes Hand(size_t count) {
        SimBytes piece(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
        if (pending.size() == 2) {
            piece.insert(piece.end(), pending.begin(), pending.end());
            pending.clear();
        } else {
            const size_t rest = pending.size() - 2;
            piece.push_back(0x61);
            piece.push_back(static_cast<uint8_t>(rest >= 256 ? 0 : rest));
        }
        return piece;
    }

    SimSecureMessagingDoor door;
    Generation generation;
    std::optional<size_t> splitAt;
    SimBytes pending;
    int openings = 0;
    int getResponses = 0;
};

// A card type that opens a secure channel with the simulated card's test
// session keys: it sends the opening command in plain, then builds the
// channel of its generation. Other behaviour can be scripted per test.
class ChannelTestCard : public Card {
public:
    ChannelTestCard(const std::string& reader, std::shared_ptr<ICommandHandler> handler, Generation generation,
                    bool caching = true)
        : Card(reader, "3B00", std::move(handler), caching, "ChannelTestCard", "Test card"),
          generation_(generation) {}

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType type) override {
        ++creations;
        if (!createFailures.empty()) {
            const int code = createFailures.front();
            createFailures.pop_front();
            throw TerminalException(code, "Secure channel type not supported.", "");
        }
        if (noChannel) return nullptr;
        ApduCommand open;
        open.INS = SimChannelSide::kOpenIns;
        Execute(open);
        lastType = type;
        if (generation_ == Generation::First)
            return std::make_shared<EidSecureChannel>(SimSecureMessaging::TestEncKey(Generation::First),
                                                      SimSecureMessaging::TestMacKey(Generation::First),
                                                      SimSecureMessaging::TestSsc(Generation::First));
        return std::make_shared<EidGen2SecureChannel>(SimSecureMessaging::TestEncKey(Generation::Second),
                                                      SimSecureMessaging::TestMacKey(Generation::Second),
                                                      SimSecureMessaging::TestSsc(Generation::Second));
    }

    std::string GetSerialNumber() override {
        ++serialReads;
        if (serialAnswers.empty()) return "";
        std::string answer = serialAnswers.front();
        serialAnswers.pop_front();
        return answer;
    }

    using Card::SetGeneration;

    std::deque<int> createFailures;  // codes thrown by the next openings
    bool noChannel = false;          // the card type makes no channel
    int creations = 0;
    SecureChannelType lastType = SecureChannelType::None;
    std::deque<std::string> serialAnswers;
    int serialReads = 0;

private:
    Generation generation_;
};

// One simulated card in one reader, with the door, the card side of secure
// messaging and a test card on top.
struct CardRig {
    explicit CardRig(Generation generation = Generation::First, const std::string& reader = "Sim Reader 0")
        : handler(std::make_shared<FlakyHandler>(sim)), channelSide(sim, generation) {
        card = std::make_shared<ChannelTestCard>(reader, handler, generation);
        sim.ClearLog();
    }

    // The commands the simulated card received, as hex text.
    std::vector<std::string> Log() const { return SimLogHex(sim); }

    SimCard sim;
    std::shared_ptr<FlakyHandler> handler;
    SimChannelSide channelSide;
    std::shared_ptr<ChannelTestCard> card;
};

inline ApduCommand Command(uint8_t cla, uint8_t ins, std::vector<uint8_t> data = {}, uint8_t le = 0x00) {
    ApduCommand command;
    command.CLA = cla;
    command.INS = ins;
    command.P1 = 0x00;
    command.P2 = 0x00;
    command.Data = std::move(data);
    command.Le = le;
    return command;
}

inline std::vector<uint8_t> Sequence(size_t size, uint8_t start = 0) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(start + i);
    return out;
}

}  // namespace CardTest
