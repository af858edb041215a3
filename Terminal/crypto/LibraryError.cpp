/*
 * Turns a failed libcrypto call into a TerminalException that carries the library's own reasons.
 */
#include "Terminal/crypto/LibraryError.h"

#include <openssl/err.h>

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

void ThrowLibraryError(const std::string& message) {
    std::string text = message;
    unsigned long code = 0;
    bool first = true;
    // Each call removes the oldest entry, so none is left to colour a later failure.
    while ((code = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += first ? " " : "; ";
        text += buffer;
        first = false;
    }
    throw TerminalException(ErrorCode::InternalError, text, "");
}

}  // namespace Zor::Middleware::Terminal
