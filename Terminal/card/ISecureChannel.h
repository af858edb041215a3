#pragma once

#include <cstdint>

#include "Terminal/card/ApduCommand.h"

namespace Zor::Middleware::Terminal {

// Secure messaging over an open channel: every command is wrapped before it is
// sent and every response unwrapped after it came back. A channel is created as
// its concrete class and held in a std::shared_ptr<ISecureChannel> at once, whose
// deleter destroys it as that class; it is never deleted through this interface.
class ISecureChannel {
public:
    // The largest number of plain command data bytes one Wrap accepts; chained
    // commands are cut to this size.
    virtual uint32_t GetMaxDataLength() = 0;
    virtual ApduCommand Wrap(const ApduCommand& command) = 0;
    virtual ApduResponse Unwrap(const ApduResponse& response) = 0;

protected:
    ~ISecureChannel() = default;
};

}  // namespace Zor::Middleware::Terminal
