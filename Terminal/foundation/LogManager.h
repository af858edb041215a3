#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/Logger.h"

namespace Zor::Middleware::Terminal {

class Timer;

// Owner of the loggers and of the logging configuration, the file "<program path>.cfg".
// When the configuration asks for it ([Log] IsMonitoringEnabled), a timer re-reads
// the file every second and applies each change to every logger.
class LogManager {
public:
    static LogManager& Instance();

    // A manager of its own configuration file; the process uses Instance().
    explicit LogManager(const std::string& configurationPath);
    ~LogManager();

    LogManager(const LogManager&) = delete;
    LogManager& operator=(const LogManager&) = delete;

    // The logger of that name, created and configured on first request; it stays
    // valid until the process ends.
    std::shared_ptr<Logger> GetLogger(const std::string& name);

    // Applies the current configuration to the logger, which then announces it at debug level.
    void ConfigureLogger(const std::shared_ptr<Logger>& logger);

    // Re-reads the configuration when the file has changed and applies it. Never throws.
    void Initialize() noexcept;

private:
    void ReadConfiguration();

    std::recursive_mutex mutex_;
    std::map<std::string, std::shared_ptr<Logger>> loggers_;
    IniFile values_;
    const std::string defaultPath_;
    std::string configurationPath_;
    int64_t modificationTime_ = 0;
    bool monitoring_ = false;
    int32_t monitoringInterval_ = 1000;
    bool closing_ = false;
    boost::signals2::connection watch_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace Zor::Middleware::Terminal
