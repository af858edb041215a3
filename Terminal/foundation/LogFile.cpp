/*
 * Builds one text line from a severity, a time, a thread number and a message, and appends it to a
 * file through a raw descriptor. Open makes an object only after the descriptor is valid, so Write
 * and the destructor use it without testing it. Write takes the current time, has FormatLogLine
 * lay out the line, then writes until the line is complete or the system reports an error.
 */
#include "Terminal/foundation/LogFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace Zor::Middleware::Terminal {

namespace {

// Month names are fixed English abbreviations, whatever locale the application sets.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* const kSeverityWords[] = {"Emergency", "Alert",  "Critical",      "Error",
                                      "Warning",   "Notice", "Informational", "Debug"};

}  // namespace

std::string LogSeverityWord(int severity) {
    // The mask keeps the index from 0 to 15 even for a negative severity: 0x13 gives 3, "Error",
    // while -1 gives 15, which is past the table and comes out as "15".
    const int level = severity & 0x0F;
    if (level < 8) return kSeverityWords[level];
    return std::to_string(level);
}

std::string FormatLogLine(const std::string& processIdentity, unsigned long threadId, const std::tm& localTime,
                          int milliseconds, int severity, const std::string& text) {
    // A month outside 0 to 11 falls back to January, so the table is never read out of bounds.
    const int month = localTime.tm_mon >= 0 && localTime.tm_mon < 12 ? localTime.tm_mon : 0;
    char stamp[64];
    // Month 2, day 5, 09:07:03 and 42 ms give "Mar 05 09:07:03.042".
    std::snprintf(stamp, sizeof stamp, "%s %02d %02d:%02d:%02d.%03d", kMonths[month], localTime.tm_mday,
                  localTime.tm_hour, localTime.tm_min, localTime.tm_sec, milliseconds);
    std::string line;
    line.reserve(processIdentity.size() + text.size() + 64);
    line += '[';
    line += processIdentity;
    line += '.';
    line += std::to_string(threadId);
    line += ", ";
    line += stamp;
    line += "; ";
    line += LogSeverityWord(severity);
    line += "]: ";
    line += text;
    line += '\n';
    return line;
}

std::unique_ptr<LogFile> LogFile::Open(const std::string& processIdentity, const std::string& fileName) {
    if (fileName.empty() || fileName.size() > MaxFileNameLength) return nullptr;
    // The mode counts when the file is created, less the process umask. O_CLOEXEC keeps the
    // descriptor out of programs started with exec.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0770);
    if (fd < 0) return nullptr;
    return std::unique_ptr<LogFile>(new LogFile(processIdentity, fd));
}

LogFile::LogFile(std::string processIdentity, int descriptor)
    : processIdentity_(std::move(processIdentity)), descriptor_(descriptor) {}

LogFile::~LogFile() { ::close(descriptor_); }

ssize_t LogFile::Write(int severity, const std::string& text) noexcept {
    try {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::tm local{};
        localtime_r(&now.tv_sec, &local);
        const std::string line =
            FormatLogLine(processIdentity_, static_cast<unsigned long>(pthread_self()), local,
                          static_cast<int>(now.tv_nsec / 1000000), severity, text);
        // O_APPEND makes each write land whole at the end of the file; a short write
        // (a full disk) is finished rather than left as half a line.
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(descriptor_, line.data() + done, line.size() - done);
            if (n < 0) {
                // A signal that interrupts the call before any byte is written is no failure, so
                // the same rest is tried again. Another error ends the loop, and the caller gets
                // the count written so far.
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    } catch (...) {
        return 0;
    }
}

}  // namespace Zor::Middleware::Terminal
