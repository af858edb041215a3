#pragma once

// The simulated card as a vpcd client: it connects to the virtual reader
// driver of pcscd over TCP and answers its messages until it is disconnected.
// Closing the connection takes the card out of the reader.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "simulators/card/SimCard.h"

class SimVpcdClient {
public:
    // Connects a socket to 127.0.0.1:port. When netnsFd is not negative the
    // socket is made inside that network namespace (where pcscd runs).
    // Throws std::runtime_error when the driver cannot be reached.
    static int ConnectSocket(uint16_t port, int netnsFd);

    // Starts answering on a thread of its own, on a socket from ConnectSocket.
    SimVpcdClient(SimCard& card, int socket);
    ~SimVpcdClient();  // disconnects

    SimVpcdClient(const SimVpcdClient&) = delete;
    SimVpcdClient& operator=(const SimVpcdClient&) = delete;

    // Takes the card out of the reader: the connection is closed. Safe to call
    // from the card's own command observer.
    void Disconnect();
    bool IsConnected() const { return connected_; }

    // Serves one connection on the calling thread until the peer or Disconnect
    // ends it; returns false when it ended on a socket error.
    static bool Serve(SimCard& card, int socket);

private:
    SimCard& card_;
    int socket_;
    std::atomic<bool> connected_{true};
    std::thread thread_;
};
