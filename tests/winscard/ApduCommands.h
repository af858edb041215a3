/*
 * Builds a command APDU from its header bytes, data and Le in one call, then sets the Raw flag,
 * which MakeApduCommand isn't given.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Terminal/card/ApduCommand.h"

inline Zor::Middleware::Terminal::ApduCommand MakeCommand(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2,
                                                          std::vector<uint8_t> data, uint8_t le, bool raw) {
    auto command = Zor::Middleware::Terminal::MakeApduCommand(cla, ins, p1, p2, std::move(data), le);
    command.Raw = raw;
    return command;
}
