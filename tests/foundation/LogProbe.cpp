// Logs its argument through the three loggers of the process-wide manager, at Info
// and at Debug; the tests run copies of it beside configuration files of their own.
// A second argument "--configuration-gone" removes the configuration file first,
// so that only what was read before main still applies. Built also with the card
// and PC/SC layers in the program (ZOR_PROBE_LAYERS).
#include <cstdio>
#include <string>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/Utilities.h"
#ifdef ZOR_PROBE_LAYERS
#include "Terminal/card/CardBase.h"
#include "Terminal/winscard/Card.h"
#endif

using Zor::Middleware::Terminal::LogManager;
using Zor::Middleware::Terminal::Severity;

int main(int argc, char** argv) {
#ifdef ZOR_PROBE_LAYERS
    // Never true: it only makes the layers' source files part of the program,
    // as a program that uses them has them.
    if (argc > 1000) {
        Zor::Middleware::Terminal::SecureChannelChanged();
        Zor::Middleware::Terminal::WinSCard::Card card(0, argv[0]);
    }
#endif
    if (argc > 2 && std::string(argv[2]) == "--configuration-gone") {
        std::remove((Zor::Middleware::Terminal::GetModulePath() + ".cfg").c_str());
    }
    const std::string text = argc > 1 ? argv[1] : "";
    for (const char* name : {"Velmoro", "WinSCard", "Terminal"}) {
        auto logger = LogManager::Instance().GetLogger(name);
        logger->Log(Severity::Info, text);
        logger->Log(Severity::Debug, text);
    }
    return 0;
}
