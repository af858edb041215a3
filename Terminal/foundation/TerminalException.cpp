/*
 * Builds the text that what() returns: message "Card reset" with code -10 and no detail gives
 * "Card reset Error code [-10]"; a detail goes between them.
 */
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

TerminalException::TerminalException(int code, const std::string& message, const std::string& detail)
    : code_(code), message_(message), detail_(detail), whatText_(message) {
    if (!detail_.empty()) {
        whatText_ += ' ';
        whatText_ += detail_;
    }
    whatText_ += " Error code [";
    whatText_ += std::to_string(code_);
    whatText_ += ']';
}

}  // namespace Zor::Middleware::Terminal
