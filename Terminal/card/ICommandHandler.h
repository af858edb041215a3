#pragma once

#include <cstdint>

#include "Terminal/card/ApduCommand.h"

namespace Zor::Middleware::Terminal {

// Where command APDUs go: the reader-level card, or a card stacked on one.
// Failures are thrown as TerminalException: -13 card gone, -10 card reset,
// -1 any other PC/SC failure.
class ICommandHandler {
public:
    virtual uint32_t GetMaxDataLength() = 0;
    virtual void BeginTransaction() = 0;
    virtual void EndTransaction() = 0;
    virtual bool IsCardPresent() = 0;
    virtual void Reset() = 0;
    virtual ApduResponse Execute(const ApduCommand& command) = 0;
    virtual ~ICommandHandler() = default;
};

}  // namespace Zor::Middleware::Terminal
