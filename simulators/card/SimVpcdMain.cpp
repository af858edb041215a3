// The simulated card as a process of its own: a vpcd client that connects to
// 127.0.0.1:<port> in the network namespace it was started in and serves one
// connection. Ends when the reader side closes it or on SIGTERM.
//   simcard_vpcd --port 35963 [--atr <hex>] [--card <description file>] [--state-out <file>]
// With --card the card carries the applet of that description, or is the
// blank chip it states (its ATR and identifier too, unless --atr is given);
// with --state-out the card, as it is when the process ends, is written there
// in the same form, with its log, and the session keys of the last secure
// channel the applet opened as a comment line "# session enc=<hex> mac=<hex>"
// (the tests look for them where the terminal may have left them).

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include <memory>
#include <optional>

#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimVpcdClient.h"

namespace {

volatile sig_atomic_t servedSocket = -1;

// SIGTERM ends the connection, so the card's state can still be written.
void OnTerminate(int) {
    if (servedSocket >= 0) shutdown(servedSocket, SHUT_RDWR);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        uint16_t port = 35963;
        std::optional<SimBytes> atr;
        std::optional<SimCardDescription> description;
        std::string stateOut;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--port") {
                port = static_cast<uint16_t>(std::stoi(argv[i + 1]));
            } else if (option == "--atr") {
                atr = SimHex(argv[i + 1]);
            } else if (option == "--card") {
                description = SimCardDescription::Load(argv[i + 1]);
            } else if (option == "--state-out") {
                stateOut = argv[i + 1];
            } else {
                std::fprintf(stderr, "unknown option %s\n", option.c_str());
                return 2;
            }
        }
        const SimCardDescription stated = description.value_or(SimCardDescription{});
        SimCard card(atr.value_or(stated.atr), stated.uid);
        std::unique_ptr<SimApplet> applet;
        std::unique_ptr<SimChip> chip;
        if (description && description->chip) {
            chip = std::make_unique<SimChip>(card, *description);
        } else if (description) {
            applet = std::make_unique<SimApplet>(card, *description);
        }
        const int socket = SimVpcdClient::ConnectSocket(port, -1);
        servedSocket = socket;
        signal(SIGTERM, OnTerminate);
        SimVpcdClient::Serve(card, socket);
        if (!stateOut.empty()) {
            SimCardDescription state = chip ? chip->Describe() : applet ? applet->Describe() : SimCardDescription{};
            if (!applet && !chip) state.log = card.CommandLog();
            state.atr = card.Atr();
            state.uid = stated.uid;
            state.Save(stateOut);
            SimMutualAuthentication* authentication = applet ? applet->Authentication() : nullptr;
            if (authentication != nullptr && authentication->Last().sessions > 0) {
                const SimMutualAuthentication::Record last = authentication->Last();
                std::FILE* file = std::fopen(stateOut.c_str(), "a");
                if (file == nullptr) throw std::runtime_error("cannot add the session to " + stateOut);
                std::fprintf(file, "# session enc=%s mac=%s\n", SimToHex(last.sessionEncKey).c_str(),
                             SimToHex(last.sessionMacKey).c_str());
                std::fclose(file);
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simcard_vpcd: %s\n", e.what());
        return 1;
    }
}
