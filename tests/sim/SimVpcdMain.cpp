// The simulated card as a process of its own: a vpcd client that connects to
// 127.0.0.1:<port> in the network namespace it was started in and serves one
// connection. Ends when the reader side closes it or on SIGTERM.
//   simcard_vpcd --port 35963 [--atr <hex>]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "SimCard.h"
#include "SimVpcdClient.h"

int main(int argc, char** argv) {
    try {
        uint16_t port = 35963;
        SimBytes atr = SimCard::DefaultAtr();
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string option = argv[i];
            if (option == "--port") {
                port = static_cast<uint16_t>(std::stoi(argv[i + 1]));
            } else if (option == "--atr") {
                atr = SimHex(argv[i + 1]);
            } else {
                std::fprintf(stderr, "unknown option %s\n", option.c_str());
                return 2;
            }
        }
        SimCard card(atr);
        const int socket = SimVpcdClient::ConnectSocket(port, -1);
        SimVpcdClient::Serve(card, socket);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simcard_vpcd: %s\n", e.what());
        return 1;
    }
}
