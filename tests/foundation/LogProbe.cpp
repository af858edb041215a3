// Logs its argument through the three loggers of the process-wide manager, at Info
// and at Debug; the tests run copies of it beside configuration files of their own.
#include "Terminal/foundation/LogManager.h"

using Zor::Middleware::Terminal::LogManager;
using Zor::Middleware::Terminal::Severity;

int main(int argc, char** argv) {
    const std::string text = argc > 1 ? argv[1] : "";
    for (const char* name : {"Velmoro", "WinSCard", "Terminal"}) {
        auto logger = LogManager::Instance().GetLogger(name);
        logger->Log(Severity::Info, text);
        logger->Log(Severity::Debug, text);
    }
    return 0;
}
