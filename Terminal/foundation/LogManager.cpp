/*
 * Hands out one shared logger per name and keeps the loggers in step with a configuration file.
 * Initialize calls ReadConfiguration, which parses a changed file into values_ and passes it to
 * the known loggers through ConfigureLogger; a logger created later gets the same values_. With
 * monitoring on, the timer calls Initialize again at each firing. The mutex is recursive because
 * these methods call one another while holding it.
 */
#include "Terminal/foundation/LogManager.h"

#include <sys/stat.h>

#include <climits>

#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Timer.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

constexpr int64_t kWatchIntervalMs = 1000;

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t ModificationTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<int64_t>(info.st_mtim.tv_sec);
}

}  // namespace

LogManager& LogManager::Instance() {
    // The static local is built once, on the first call, even when several threads arrive
    // together.
    static LogManager instance(GetModulePath() + ".cfg");
    return instance;
}

LogManager::LogManager(const std::string& configurationPath)
    : defaultPath_(configurationPath), timer_(std::make_unique<Timer>(kWatchIntervalMs)) {
    // This runs last because reading the configuration may already start timer_.
    Initialize();
}

LogManager::~LogManager() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        closing_ = true;  // a firing still to come finds nothing to do
    }
    // The watch slot takes the mutex, so the timer is joined without holding it.
    timer_.reset();
}

std::shared_ptr<Logger> LogManager::GetLogger(const std::string& name) {
    // The lock spans lookup, insertion and configuration, so two threads asking for one new name
    // get the same logger and no reload slips in between.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = loggers_.find(name);
    if (found != loggers_.end()) return found->second;
    auto logger = std::make_shared<Logger>(name);
    loggers_.emplace(name, logger);
    ConfigureLogger(logger);
    return logger;
}

void LogManager::ConfigureLogger(const std::shared_ptr<Logger>& logger) {
    if (!logger) throw TerminalException(ErrorCode::InvalidArgument, "Logger is required", "");
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    logger->Configure(values_);
    logger->Log(Severity::Debug, "Log " + logger->GetName() + " initialized");
}

void LogManager::Initialize() noexcept {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (closing_) return;
    try {
        ReadConfiguration();
    } catch (...) {
        // A configuration that cannot be read leaves logging as it was.
    }
}

void LogManager::ReadConfiguration() {
    // configurationPath_ starts empty, which is not a regular file, so the first read takes the
    // default path.
    if (!IsRegularFile(configurationPath_)) configurationPath_ = defaultPath_;
    const int64_t time = ModificationTime(configurationPath_);
    // A missing file has time 0, which is also the starting value, so without a file nothing is
    // loaded and values_ stays empty.
    if (time == modificationTime_ || time < 0) return;
    // The time is stored before parsing, so a broken file is tried once and not at each firing;
    // saving it again with a new time brings the next attempt.
    modificationTime_ = time;

    // A file that does not parse as a whole applies to no logger, not even to one
    // created later: the last good values stay.
    IniFile values = IniFile::Load(configurationPath_);
    const int error = values.ParseError();
    if (error < 0) throw TerminalException(ErrorCode::InvalidConfiguration, "Unable to read configuration.", "");
    if (error > 0) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid log configuration at line " + std::to_string(error), "");
    }
    // values_ must be replaced before the loop below, since ConfigureLogger reads it.
    values_ = std::move(values);

    monitoring_ = values_.GetBoolean("Log", "IsMonitoringEnabled", false);
    const long interval = values_.GetInteger("Log", "MonitoringInterval", 3000);
    monitoringInterval_ = interval >= INT32_MIN && interval <= INT32_MAX ? static_cast<int32_t>(interval) : 3000;

    for (auto& [name, logger] : loggers_) ConfigureLogger(logger);

    if (monitoring_) {
        // A reload finds the slot already connected and does not add a second one, which would run
        // Initialize twice per firing.
        if (!watch_.connected()) watch_ = timer_->Elapsed.connect([this] { Initialize(); });
        timer_->Start();
    }
}

}  // namespace Zor::Middleware::Terminal
