// The simulated signing service of the eID card's document security object as
// a process of its own, for the demo: plain TCP on 127.0.0.1, a port the
// system picks.
//   simsod_service --dir <folder>
// Once it listens it writes <folder>/sod-service-port with its port. Each
// request is reported as a line on standard output, signed or refused with
// the reason, never the holder's data. Ends on SIGTERM, SIGINT or SIGHUP.

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "simulators/services/SimServiceProcess.h"
#include "simulators/services/SimSodService.h"

namespace {

namespace fs = std::filesystem;

void Usage() { std::cerr << "usage: simsod_service --dir <folder>\n"; }

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path dir;
        for (int i = 1; i + 1 < argc; i += 2) {
            if (std::string(argv[i]) != "--dir") {
                Usage();
                return 2;
            }
            dir = argv[i + 1];
        }
        if (dir.empty() || argc % 2 == 0) {
            Usage();
            return 2;
        }
        // The server's threads start with these blocked; this thread waits for them.
        sigset_t stop = SimServiceProcess::BlockStopSignals();

        fs::create_directories(dir);
        SimSodService service;
        SimServiceProcess::WritePort(dir / "sod-service-port", service.Port());
        std::cout << "simsod_service: listening on 127.0.0.1:" << service.Port() << std::endl;

        // The requests are reported while the service waits for a stop signal.
        size_t reported = 0;
        const timespec beat{0, 200 * 1000 * 1000};
        while (sigtimedwait(&stop, nullptr, &beat) < 0 && (errno == EAGAIN || errno == EINTR)) {
            const auto requests = service.Requests();
            for (; reported < requests.size(); ++reported) {
                const std::string& error = requests[reported].error;
                std::cout << "simsod_service: " << (error.empty() ? "signed a security object" : "refused: " + error)
                          << std::endl;
            }
        }
        std::cout << "simsod_service: stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "simsod_service: " << e.what() << "\n";
        return 1;
    }
}
