#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/LogFile.h"

namespace Zor::Middleware::Terminal {

// Severities of log lines; the lower, the graver.
struct Severity {
    static constexpr int Critical = 2;
    static constexpr int Error = 3;
    static constexpr int Warning = 4;
    static constexpr int Info = 6;
    static constexpr int Debug = 7;
};

// One open log file, shared by every logger that writes to it. The mutex serialises
// the lines, the size count and the rolling of the file.
struct FileInfo {
    explicit FileInfo(std::string name) : fileName(std::move(name)) {}

    int64_t size = 0;                 // size at opening plus every byte written since
    const std::string fileName;       // the name it was opened and registered under
    std::unique_ptr<LogFile> handle;  // empty while the file is closed
    std::mutex mutex;
    int users = 0;                    // loggers attached to it; guarded by the registry's mutex
};

// A named channel that writes lines at a severity to a log file, rolled by size.
// Loggers are created and configured by LogManager; Log never throws.
class Logger {
public:
    explicit Logger(const std::string& name);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Applies the [Log] and [LogBackends] settings and opens the file when enabled.
    // Never throws: a logger that cannot be set up stays disabled.
    void Configure(const IniFile& values) noexcept;

    void Log(int severity, const std::string& message) noexcept;
    void LogException(int severity, const std::string& prefix, const std::exception& e) noexcept;
    // True when a line of this severity is within the level, enabled or not.
    bool IsEnabledFor(int severity) const noexcept;

    // The log file of that index: the configured path with the index before the extension.
    std::string GetRollFileName(int64_t index) const;

    const std::string& GetName() const { return name_; }

private:
    // Both run with the mutex of the logger's current FileInfo held (when it has one).
    void Open();
    void Roll(FileInfo& file);

    std::shared_ptr<FileInfo> CurrentFile() const;
    void SetCurrentFile(std::shared_ptr<FileInfo> file);
    std::string CurrentPath() const;

    const std::string name_;
    std::atomic<uint64_t> maxFileSize_{1024 * 1024};
    std::atomic<int64_t> rollCount_{5};
    std::atomic<bool> rolling_{false};
    std::atomic<bool> enabled_{false};
    std::atomic<int> level_{Severity::Info};

    // The path and the file pointer are read by logging threads while the
    // configuring thread replaces them.
    mutable std::mutex stateMutex_;
    std::string filePath_;
    std::shared_ptr<FileInfo> file_;
};

}  // namespace Zor::Middleware::Terminal
