#pragma once

#include "Terminal/foundation/Logger.h"

// The application's logger "Velmoro", fetched from the log manager when the
// program is loaded, as the middleware's loggers are.
Zor::Middleware::Terminal::Logger& VelmoroLog();
