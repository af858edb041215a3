/*
 * Hands out loggers by name from one process-wide map, so callers asking for the same name share
 * one Logger.
 */
#include "Terminal/LogManager.h"

namespace Zor::Middleware::Terminal {

LogManager& LogManager::Instance() {
    static LogManager* instance = new LogManager();  // lives until the process ends
    return *instance;
}

std::shared_ptr<Logger> LogManager::GetLogger(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Indexing inserts an empty pointer for a new name; the next line fills it while the lock is
    // still held.
    auto& logger = loggers_[name];
    if (!logger) logger = std::make_shared<Logger>(name);
    return logger;
}

}  // namespace Zor::Middleware::Terminal
