#pragma once

// Carrying commands and responses between a host channel and the card side of
// the simulated card, byte for byte as a reader would.

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "Terminal/card/ApduCommand.h"
#include "simulators/card/SimSecureMessaging.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::ApduResponse;
using Generation = SimSecureMessaging::Generation;

// The command on the wire: header, Lc and data, Le; a raw command is its header
// and data as they stand.
inline Bytes ToWire(const ApduCommand& c) {
    Bytes out = {c.CLA, c.INS, c.P1, c.P2};
    if (!c.Data.empty() && !c.Raw) out.push_back(static_cast<uint8_t>(c.Data.size()));
    out.insert(out.end(), c.Data.begin(), c.Data.end());
    if (!c.Raw) out.push_back(c.Le);
    return out;
}

inline ApduResponse FromWire(const Bytes& bytes) {
    ApduResponse r;
    r.StatusWord = static_cast<uint16_t>(bytes[bytes.size() - 2] << 8 | bytes[bytes.size() - 1]);
    r.Data.assign(bytes.begin(), bytes.end() - 2);
    return r;
}

inline ApduCommand MakeCommand(uint8_t ins, const Bytes& data, uint8_t le = 0x00, uint8_t cla = 0x00) {
    ApduCommand c;
    c.CLA = cla;
    c.INS = ins;
    c.P1 = 0x12;
    c.P2 = 0x34;
    c.Data = data;
    c.Le = le;
    return c;
}

// Hands the wrapped command to the card, checks that the card accepted it and
// saw the plain command, and returns the card's protected response.
inline Bytes CardAnswers(SimSecureMessaging& card, const ApduCommand& plain, const ApduCommand& wrapped,
                         const Bytes& responseData, uint16_t status) {
    SimSecureMessaging::Command seen;
    uint16_t refusal = 0;
    const bool accepted = card.UnwrapCommand(ToWire(wrapped), seen, refusal);
    EXPECT_TRUE(accepted) << card.LastError();
    if (accepted) {
        EXPECT_EQ(seen.cla, plain.CLA);
        EXPECT_EQ(seen.ins, plain.INS);
        EXPECT_EQ(seen.p1, plain.P1);
        EXPECT_EQ(seen.p2, plain.P2);
        EXPECT_EQ(seen.data, plain.Data);
        EXPECT_TRUE(seen.hasLe);
        EXPECT_EQ(seen.le, plain.Le);
    }
    return card.WrapResponse(responseData, status, (plain.INS & 1) != 0);
}
