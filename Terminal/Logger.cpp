// Interim logger: accepts every call and writes nothing yet. The file back-end,
// rolling and configuration replace this body; the interface stays.
#include "Terminal/Logger.h"

namespace Zor::Middleware::Terminal {

Logger::Logger(const std::string& name) : name_(name) {}
Logger::~Logger() = default;

void Logger::Log(int, const std::string&) noexcept {}

void Logger::LogException(int severity, const std::string& prefix, const std::exception& e) noexcept {
    try {
        Log(severity, prefix + " " + e.what());
    } catch (...) {
    }
}

bool Logger::IsEnabledFor(int) const noexcept { return false; }

}  // namespace Zor::Middleware::Terminal
