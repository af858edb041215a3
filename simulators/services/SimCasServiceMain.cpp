// The simulated card-management service as a process of its own, for the
// demo: HTTPS on 127.0.0.1 with a certification authority made at start.
//   simcas_service --dir <folder> [--action <id>:<type>]...
// It writes <folder>/cas-service-ca.pem (the authority that issued its
// certificate, for the program's SslCaCertificate) and, once it listens,
// <folder>/cas-service-port with its port. GetCardAction hands each action
// given out once, in order, with a request record of demo texts. Each call is
// reported as a line on standard output: the operation, and the card number
// or the confirmation it carries, never the random bytes. Ends on SIGTERM,
// SIGINT or SIGHUP.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "simulators/services/SimCasService.h"
#include "simulators/services/SimServiceProcess.h"
#include "simulators/services/SimTestPki.h"

namespace {

namespace fs = std::filesystem;

void Usage() { std::cerr << "usage: simcas_service --dir <folder> [--action <id>:<type>]...\n"; }

SimCasService::CardAction ParseAction(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw std::invalid_argument("an action is <id>:<type>, not " + text);
    }
    SimCasService::CardAction action;
    action.id = text.substr(0, colon);
    action.type = std::stoi(text.substr(colon + 1));
    action.request = SimCasService::ActionRequest{"DEMO-" + action.id, "Demo office", "demo@example.invalid",
                                                  "Demo officer", "", "Demo holder", ""};
    return action;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        fs::path dir;
        std::vector<SimCasService::CardAction> actions;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--dir") {
                dir = argv[i + 1];
            } else if (option == "--action") {
                actions.push_back(ParseAction(argv[i + 1]));
            } else {
                Usage();
                return 2;
            }
        }
        if (dir.empty() || argc % 2 == 0) {
            Usage();
            return 2;
        }
        // The server's threads start with these blocked; this thread waits for them.
        sigset_t stop = SimServiceProcess::BlockStopSignals();

        fs::create_directories(dir);
        SimTestPki pki(dir.string(), "cas-service", "Demo Card-Management Service CA");
        const SimTestPki::Issued issued = pki.IssueServer("cas-service-server", {"localhost"});
        SimCasService service(SimCasService::TestKeys(), SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
        for (const auto& action : actions) service.QueueCardAction(action);
        service.SetOverride([](const SimCasService::Call& call) -> std::optional<SimHttpReply> {
            std::string line = "simcas_service: " + (call.operation.empty() ? std::string("(unreadable)") : call.operation);
            if (call.operation == "GetCardAction") {
                line += " cardNumber=" + call.fields.at("cardNumber") + " cardStatus=" + call.fields.at("cardStatus");
            } else if (call.operation == "ConfirmCardAction") {
                line += " actionId=" + call.fields.at("actionId") + " result=" + call.fields.at("result");
            }
            std::cout << line << std::endl;
            return std::nullopt;
        });
        SimServiceProcess::WritePort(dir / "cas-service-port", service.Port());
        std::cout << "simcas_service: listening on 127.0.0.1:" << service.Port() << std::endl;

        int received = 0;
        sigwait(&stop, &received);
        std::cout << "simcas_service: stopped" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "simcas_service: " << e.what() << "\n";
        return 1;
    }
}
