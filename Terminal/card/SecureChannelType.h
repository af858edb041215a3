#pragma once

namespace Zor::Middleware::Terminal {

// Which secure channel a card opens. Passed around as an integer: callers may
// ask for values no card type supports (SecureChannelType{3}), which the card
// types refuse.
enum class SecureChannelType : int {
    None = 0,    // no channel; closing a channel
    Local = 4,   // opened with the card type's own static keys
    Remote = 5,  // authentication computed by the card-management service
};

}  // namespace Zor::Middleware::Terminal
