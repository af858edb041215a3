#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "GuardedApplication.h"
#include "Velmoro.h"
#include "VelmoroApplication.h"
#include "resources/VelmoroResources.h"
#include "Terminal/foundation/SecretBuffer.h"

int main(int argc, char* argv[])
{
    // Before anything uses OpenSSL: the keys it handles are wiped when it frees them.
    Zor::Middleware::Terminal::InstallWipingFree();
    RegisterVelmoroResources();
    GuardedApplication application(argc, argv);
    UseFusionLightStyle(application);
    QCommandLineParser parser;
    SetApplicationIdentity();
    parser.setApplicationDescription("Pravenna Middleware");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(application);

    // From here on diagnostics go to the log files only.
    if (std::freopen("/dev/null", "a", stderr) == nullptr || std::freopen("/dev/null", "a", stdout) == nullptr) {
        // Nothing to report to: the streams stay as they were.
    }
    return RunMainWindow(application, [] { return std::make_unique<Velmoro>(); });
}
