#pragma once

// Small rules every command of the simulated card's applet shares.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "simulators/card/SimCard.h"

// The class byte as the applet takes it: interindustry 00 (or proprietary 80),
// bit 10 only where the command may be chained. A class byte still asking
// for secure messaging reached the applet without a session: 6882.
inline uint16_t SimClassCheck(const SimApdu& command, uint8_t expected, bool chainable = false) {
    if (command.cla & 0x0C) return 0x6882;
    if ((command.cla & 0x10) && !chainable) return 0x6884;
    if ((command.cla & ~0x10) != expected) return 0x6E00;
    return 0;
}

// Command chaining: collects the data of chained commands (class bit 10) in
// the session and hands the whole data to the last one. A chain is kept for
// one instruction and P1 P2; any command of another header ends it (see
// SimGuardChains). Returns false while the chain goes on (or when refused).
inline const char* const kSimChainKey = "chain";

// A chain longer than the card's buffer is dropped and answered 6A84.
inline constexpr size_t kSimChainLimit = 8192;

inline bool SimCollectChain(SimCard& card, const SimApdu& command, SimBytes& whole, uint16_t& refusal) {
    SimBytes& chain = card.Session(kSimChainKey);
    const SimBytes header = {command.ins, command.p1, command.p2};
    if (chain.size() < 3 || !std::equal(header.begin(), header.end(), chain.begin())) chain = header;
    refusal = 0;
    if (chain.size() - 3 + command.data.size() > kSimChainLimit) {
        chain.clear();
        refusal = 0x6A84;
        return false;
    }
    chain.insert(chain.end(), command.data.begin(), command.data.end());
    if (command.cla & 0x10) return false;
    whole.assign(chain.begin() + 3, chain.end());
    chain.clear();
    return true;
}

// Drops a pending chain when a command of another header comes between its
// parts. Looks only at INS P1 P2, so it works inside or outside secure
// messaging.
inline void SimGuardChains(SimCard& card) {
    card.AddWrapper([&card](const SimBytes& command, const SimCard::Next& next) {
        SimBytes& chain = card.Session(kSimChainKey);
        if (chain.size() >= 3 && (command.size() < 4 || !std::equal(chain.begin(), chain.begin() + 3,
                                                                    command.begin() + 1))) {
            chain.clear();
        }
        return next(command);
    });
}

// An instruction handler that runs a member of a module's state under the
// state's own mutex; the card keeps the state alive.
template <typename State>
SimCard::Handler SimBind(std::shared_ptr<State> state, SimResponse (State::*member)(SimCard&, const SimApdu&)) {
    return [state, member](SimCard& card, const SimApdu& command) {
        std::lock_guard<std::mutex> lock(state->mutex);
        return ((*state).*member)(card, command);
    };
}
