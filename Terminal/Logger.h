#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace Zor::Middleware::Terminal {

// Severities of log lines; the lower, the graver.
struct Severity {
    static constexpr int Critical = 2;
    static constexpr int Error = 3;
    static constexpr int Warning = 4;
    static constexpr int Info = 6;
    static constexpr int Debug = 7;
};

// A named channel that writes lines to a log file. Never throws from Log.
class Logger {
public:
    explicit Logger(const std::string& name);
    ~Logger();

    void Log(int severity, const std::string& message) noexcept;
    void LogException(int severity, const std::string& prefix, const std::exception& e) noexcept;
    bool IsEnabledFor(int severity) const noexcept;

    const std::string& GetName() const { return name_; }

private:
    std::string name_;
};

}  // namespace Zor::Middleware::Terminal
