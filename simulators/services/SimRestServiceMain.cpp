// The simulated REST service as a process of its own, for the demo: HTTPS on
// 127.0.0.1 with a certification authority made at start.
//   simrest_service --dir <folder> --code <activation code>
//                   [--card <card number>:<oib>:<initial PIN>]...
// It writes <folder>/rest-service-ca.pem (the authority that issued its
// certificate, for the program's [Rest] CaCertificate) and, once it listens,
// <folder>/rest-service-port with its port. It activates the cards given with
// the code given. Each request is reported as a line on standard output: its
// endpoint and whether it was well-formed, never the code or a PIN. Ends on
// SIGTERM, SIGINT or SIGHUP.

#include <signal.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "simulators/services/SimRestService.h"
#include "simulators/services/SimServiceProcess.h"
#include "simulators/services/SimTestPki.h"

namespace {

namespace fs = std::filesystem;

void Usage() {
    std::cerr << "usage: simrest_service --dir <folder> --code <code> [--card <number>:<oib>:<initial PIN>]...\n";
}

SimRestService::Card ParseCard(const std::string& text) {
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos || first == 0 || second == first + 1 || second + 1 == text.size()) {
        throw std::invalid_argument("a card is <card number>:<oib>:<initial PIN>");
    }
    SimRestService::Card card;
    card.cardNumber = text.substr(0, first);
    card.oib = text.substr(first + 1, second - first - 1);
    card.initialPin = text.substr(second + 1);
    return card;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path dir;
        std::string code;
        std::vector<SimRestService::Card> cards;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--dir") {
                dir = argv[i + 1];
            } else if (option == "--code") {
                code = argv[i + 1];
            } else if (option == "--card") {
                cards.push_back(ParseCard(argv[i + 1]));
            } else {
                Usage();
                return 2;
            }
        }
        if (dir.empty() || code.empty() || argc % 2 == 0) {
            Usage();
            return 2;
        }
        // The server's threads start with these blocked; this thread waits for them.
        sigset_t stop = SimServiceProcess::BlockStopSignals();

        fs::create_directories(dir);
        SimTestPki pki(dir.string(), "rest-service", "Demo REST Service CA");
        const SimTestPki::Issued issued = pki.IssueServer("rest-service-server", {"localhost"});
        SimRestService service("/pravennaCard", SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
        service.SetCode(code);
        for (const auto& card : cards) service.AddCard(card);
        SimServiceProcess::WritePort(dir / "rest-service-port", service.Port());
        std::cout << "simrest_service: listening on " << service.BaseUrl() << std::endl;

        // Reports the requests as they come, until told to stop.
        size_t reported = 0;
        const struct timespec step = {0, 100 * 1000 * 1000};
        for (;;) {
            const std::vector<SimRestService::Call> calls = service.Calls();
            for (; reported < calls.size(); ++reported) {
                const auto& call = calls[reported];
                std::cout << "simrest_service: " << (call.endpoint.empty() ? call.http.target : call.endpoint)
                          << (call.problem.empty() ? "" : " refused: " + call.problem) << std::endl;
            }
            if (sigtimedwait(&stop, nullptr, &step) > 0) break;
        }
        std::cout << "simrest_service: stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "simrest_service: " << e.what() << "\n";
        return 1;
    }
}
