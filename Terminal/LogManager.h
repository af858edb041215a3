#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Terminal/Logger.h"

namespace Zor::Middleware::Terminal {

// Owner of the loggers and of the logging configuration beside the program.
class LogManager {
public:
    static LogManager& Instance();

    // The logger of that name, created and configured on first request; it stays
    // valid until the process ends.
    std::shared_ptr<Logger> GetLogger(const std::string& name);

private:
    LogManager() = default;

    std::recursive_mutex mutex_;
    std::map<std::string, std::shared_ptr<Logger>> loggers_;
};

}  // namespace Zor::Middleware::Terminal
