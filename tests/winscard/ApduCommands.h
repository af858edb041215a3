#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Terminal/ApduCommand.h"

inline Zor::Middleware::Terminal::ApduCommand MakeCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                                          std::vector<uint8_t> data, uint8_t le, bool raw) {
    Zor::Middleware::Terminal::ApduCommand command;
    command.CLA = cla;
    command.INS = ins;
    command.P1 = p1;
    command.P2 = p2;
    command.Data = std::move(data);
    command.Le = le;
    command.Raw = raw;
    return command;
}
