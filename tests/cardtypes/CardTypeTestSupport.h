/*
 * Builds the SELECT that reaches file D003 by path from the current folder, with P2 0C asking the
 * card for no response data.
 */
#pragma once

// Small pieces the card-type tests share.

#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/TerminalException.h"

namespace CardTypeTest {

using namespace Zor::Middleware::Terminal;

inline ApduCommand SelectSerialNumberFile() {
    ApduCommand select;
    select.INS = 0xA4;
    select.P1 = 0x09;
    select.P2 = 0x0C;
    select.Data = {0xD0, 0x03};
    return select;
}

}  // namespace CardTypeTest
