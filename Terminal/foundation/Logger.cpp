/*
 * Filters lines by severity and writes them to files that several loggers may share. Configure
 * takes over the settings and calls Open, which joins the registry's open FileInfo of that name or
 * creates one. Log writes through that FileInfo and, once it has grown past the limit, calls Roll,
 * which renames the files and calls Open again. Locks are taken in a fixed order to avoid
 * deadlock: the mutex of the FileInfo, then the registry's, then the logger's stateMutex_.
 */
#include "Terminal/foundation/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Terminal/foundation/LogFile.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

const char* const kProcessIdentity = "P";

// Every FileInfo ever opened, in creation order. It is never destroyed, so loggers
// may still write (and roll) while static objects are torn down at exit.
struct FileRegistry {
    // Guards the list and the user counts. The handle of a registered file is replaced with both
    // this mutex and the file's own held, so holding either one is enough to read it.
    std::mutex mutex;
    std::vector<std::shared_ptr<FileInfo>> files;
};

FileRegistry& Registry() {
    static FileRegistry* registry = new FileRegistry();
    return *registry;
}

// Opening with O_CREAT makes a missing file, whose size is then 0; for an existing one the end
// position is its size.
int64_t FileSizeForAppending(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0770);
    if (fd < 0) return 0;  // the back-end reports the real problem
    const off_t position = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    if (position < 0) throw TerminalException(ErrorCode::InvalidConfiguration, "Unable to fetch file size.", "");
    return position;
}

bool CanOpenForReading(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<LogFile> OpenBackEnd(const std::string& name) {
    return LogFile::Open(kProcessIdentity, name);
}

// Names match in upper case exactly. An unknown name keeps the level the logger already has.
int LevelFromName(const std::string& name, int current) {
    if (name == "DEBUG") return Severity::Debug;
    if (name == "INFO") return Severity::Info;
    if (name == "WARN") return Severity::Warning;
    if (name == "ERR") return Severity::Error;
    if (name == "CRITICAL") return Severity::Critical;
    return current;
}

}  // namespace

Logger::Logger(const std::string& name) : name_(name) {}

Logger::~Logger() {
    const std::shared_ptr<FileInfo> file = CurrentFile();
    if (!file) return;
    std::lock_guard<std::mutex> fileLock(file->mutex);
    std::lock_guard<std::mutex> registryLock(Registry().mutex);
    // The last logger to leave closes the file. The FileInfo stays in the registry without a
    // handle, and Open does not join such an entry.
    if (--file->users <= 0) file->handle.reset();
}

// Callers work on this copy of the pointer, so the file they lock stays the same object even if
// the logger is given another one meanwhile.
std::shared_ptr<FileInfo> Logger::CurrentFile() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return file_;
}

void Logger::SetCurrentFile(std::shared_ptr<FileInfo> file) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    file_ = std::move(file);
}

std::string Logger::CurrentPath() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return filePath_;
}

void Logger::Configure(const IniFile& values) noexcept {
    try {
        // The path comes from the logger's own key, then from DEFAULT, then from a fixed place
        // under the program's directory.
        std::string path = values.Get("LogBackends", name_, "");
        if (path.empty()) path = values.Get("LogBackends", "DEFAULT", "");
        if (path.empty()) path = GetModuleDirectory() + "Logs/Log.txt";
        const bool rolling = values.GetBoolean("Log", "IsFileRollingEnabled", false);
        const int64_t count = values.GetInteger("Log", "FileRollCount", 5);
        // Unsigned arithmetic: an absurd value must not overflow.
        const uint64_t maxSize = static_cast<uint64_t>(values.GetInteger("Log", "FileRollMaxSize", 1024)) * 1024u;
        const bool enabled = values.GetBoolean("Log", "IsEnabled", false);
        int level = LevelFromName(values.Get("Log", "LogLevel", "INFO"), level_);
        // The PC/SC and card layers would flood the file with APDU traces at debug level.
        if ((name_ == "Terminal" || name_ == "WinSCard") && level > Severity::Info) level = Severity::Info;

        // No line may be written, nor the file rolled, while the settings change.
        const std::shared_ptr<FileInfo> current = CurrentFile();
        // A logger without a file has nothing to lock yet, and the lock stays empty.
        std::unique_lock<std::mutex> fileLock;
        if (current) fileLock = std::unique_lock<std::mutex>(current->mutex);
        {
            // The new path must be in place before Open, which derives the file name from it.
            std::lock_guard<std::mutex> lock(stateMutex_);
            filePath_ = path;
        }
        rolling_ = rolling;
        rollCount_ = count;
        // The setting counts units of 1024 bytes, so the default 1024 gives 1048576. A setting of
        // -1 wraps to a huge limit that is not reached in practice.
        maxFileSize_ = maxSize;
        level_ = level;
        enabled_ = enabled;
        if (enabled) Open();
    } catch (...) {
        enabled_ = false;
    }
}

// Covers three cases: a logger attached to another file leaves it first, one attached to the same
// file reopens it in place, and one without a file joins or creates an entry.
void Logger::Open() {
    FileRegistry& registry = Registry();
    const std::string name = GetRollFileName(0);
    std::shared_ptr<FileInfo> current = CurrentFile();

    if (current && current->fileName != name) {
        // The file of this logger has changed: the loggers that share the old one
        // keep writing there, so its handle is closed only when nobody is left.
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (--current->users <= 0) current->handle.reset();
        current.reset();
        SetCurrentFile(nullptr);
    }
    if (current && current->handle) {
        // Reopened for every logger sharing it.
        std::lock_guard<std::mutex> lock(registry.mutex);
        current->handle.reset();
    }

    // Held from the search to the insertion, so two loggers cannot both create an entry for one
    // name.
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (!current) {
        for (const std::shared_ptr<FileInfo>& file : registry.files) {
            // Names are compared as text, so two spellings of one path count as two files.
            if (file->fileName == name && file->handle) {
                ++file->users;
                SetCurrentFile(file);
                return;
            }
        }
    }
    const int64_t size = FileSizeForAppending(name);
    std::unique_ptr<LogFile> handle = OpenBackEnd(name);
    if (!handle) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Unable to initialize Log token. Check the logging configuration.", "");
    }
    // Refilling the same FileInfo lets the loggers sharing it go on with the new handle; the user
    // count does not change.
    if (current) {
        current->size = size;
        current->handle = std::move(handle);
        return;
    }
    auto file = std::make_shared<FileInfo>(name);
    file->size = size;
    file->handle = std::move(handle);
    file->users = 1;
    registry.files.push_back(file);
    SetCurrentFile(std::move(file));
}

void Logger::Log(int severity, const std::string& message) noexcept {
    try {
        // Lower numbers are graver: at level 6 a warning (4) passes and a debug line (7) is
        // dropped before any lock on the file is taken.
        if (!enabled_ || severity > level_) return;
        const std::shared_ptr<FileInfo> file = CurrentFile();
        if (!file) return;
        std::lock_guard<std::mutex> lock(file->mutex);
        if (!file->handle) return;
        const ssize_t written = file->handle->Write(severity, name_ + " : " + message);
        if (written <= 0) return;
        // The limit is checked after the line is written, so a line is not split between files.
        // With a limit of 1048576, a size of 1048500 plus a line of 100 bytes gives 1048600 and
        // the file is rolled.
        file->size += written;
        // A logger that was given another file meanwhile leaves this one to its sharers.
        if (rolling_ && rollCount_ > 0 && file->size > 0 && static_cast<uint64_t>(file->size) > maxFileSize_ &&
            file == CurrentFile()) {
            Roll(*file);
        }
    } catch (...) {
        // Logging never disturbs the caller.
    }
}

void Logger::LogException(int severity, const std::string& prefix, const std::exception& e) noexcept {
    // Joining the texts can fail for lack of memory, and that must not leave a noexcept method.
    try {
        Log(severity, prefix + " " + e.what());
    } catch (...) {
    }
}

bool Logger::IsEnabledFor(int severity) const noexcept { return severity <= level_; }

void Logger::Roll(FileInfo& file) {
    const int64_t count = rollCount_;
    try {
        {
            std::lock_guard<std::mutex> lock(Registry().mutex);
            // An open descriptor follows its file through a rename, so keeping it would send
            // further lines to the file of index 1.
            file.handle.reset();
        }
        ::unlink(GetRollFileName(count).c_str());  // the oldest goes; missing is fine
        // Going from the highest index down frees each target name before a file moves there;
        // upwards, a rename would overwrite a file not yet moved.
        for (int64_t i = count - 1; i >= 0; --i) {
            const std::string from = GetRollFileName(i);
            // A gap in the numbering is normal while fewer files than the count exist.
            if (!CanOpenForReading(from)) continue;
            if (std::rename(from.c_str(), GetRollFileName(i + 1).c_str()) != 0) {
                throw TerminalException(ErrorCode::InvalidOperation, "Unable to rename log file.", "");
            }
        }
        // The handle is empty and the name unchanged, so Open takes the path that refills this
        // FileInfo.
        Open();
    } catch (...) {
        // Go on appending to whatever file of index 0 exists, in the same FileInfo,
        // so that every logger sharing it keeps writing.
        if (!file.handle) {
            std::unique_ptr<LogFile> handle = OpenBackEnd(file.fileName);
            std::lock_guard<std::mutex> lock(Registry().mutex);
            // Counting restarts at 0 although the file may still hold its old lines, so the next
            // attempt to roll comes after another full limit of bytes and not with the next line.
            file.size = 0;
            file.handle = std::move(handle);
        }
    }
}

// "Logs/Log.txt" with index 2 gives "Logs/Log2.txt", and index 0 gives the path itself. In
// "logs.d/trace" the dot lies before the file name, so it is no extension and index 2 gives
// "logs.d/trace2".
std::string Logger::GetRollFileName(int64_t index) const {
    const std::string path = CurrentPath();
    const size_t slash = path.find_last_of("/\\");
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot >= nameStart;
    std::string result = path.substr(0, hasExtension ? dot : path.size());
    if (index > 0) result += std::to_string(index);
    if (hasExtension) result += path.substr(dot);
    return result;
}

}  // namespace Zor::Middleware::Terminal
