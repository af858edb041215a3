#pragma once

// Tables of raw exchanges with a simulated card: each command is sent as it
// stands and its answer compared byte for byte (hex, blanks ignored).

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "simulators/card/SimCard.h"

struct SimExchange {
    std::string command;
    std::string answer;
    std::string why = "";
};

inline void ExpectExchanges(SimCard& card, std::initializer_list<SimExchange> exchanges) {
    for (const auto& exchange : exchanges) {
        EXPECT_EQ(SimToHex(card.Transmit(SimHex(exchange.command))), SimToHex(SimHex(exchange.answer)))
            << exchange.command << " " << exchange.why;
    }
}
