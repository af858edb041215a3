#pragma once

#include <string>

namespace Zor::Middleware::Terminal {

// Throws -1 with the fixed text followed by what libcrypto put on its error
// queue ("; " between entries), and empties that queue.
[[noreturn]] void ThrowLibraryError(const std::string& message);

}  // namespace Zor::Middleware::Terminal
