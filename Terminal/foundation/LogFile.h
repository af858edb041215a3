#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>

namespace Zor::Middleware::Terminal {

// The file back-end of the loggers: one open log file to which whole lines are
// appended, each with the prefix "[<process>.<thread>, <time>; <severity>]: ".
class LogFile {
public:
    // Longest file name the back-end accepts.
    static constexpr size_t MaxFileNameLength = 1000;

    // Opens the file for appending, creating it when missing; no directories are
    // created. Returns nothing when the file cannot be opened.
    static std::unique_ptr<LogFile> Open(const std::string& processIdentity, const std::string& fileName);

    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes one line with one system call; returns the bytes written, prefix and
    // line feed included, or 0 when nothing was written.
    ssize_t Write(int severity, const std::string& text) noexcept;

private:
    LogFile(std::string processIdentity, int descriptor);

    std::string processIdentity_;
    int descriptor_;
};

// The word for a severity in the line prefix; only its low four bits count.
std::string LogSeverityWord(int severity);

// One complete line as the back-end writes it, for the given local time and thread.
std::string FormatLogLine(const std::string& processIdentity, unsigned long threadId, const std::tm& localTime,
                          int milliseconds, int severity, const std::string& text);

}  // namespace Zor::Middleware::Terminal
