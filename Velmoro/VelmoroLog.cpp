#include "VelmoroLog.h"

#include "Terminal/foundation/LogManager.h"

using namespace Zor::Middleware::Terminal;

Logger& VelmoroLog()
{
    static const std::shared_ptr<Logger> logger = LogManager::Instance().GetLogger("Velmoro");
    return *logger;
}

namespace {
// Fetched during static initialisation, before main reads anything.
[[maybe_unused]] const Logger& fetchedAtStart = VelmoroLog();
} // namespace
