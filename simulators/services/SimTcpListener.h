#pragma once

// A TCP listener on 127.0.0.1 at a port the system picks, for the simulated
// services. Its thread accepts one connection at a time and hands it to the
// service together with a stop descriptor, which becomes readable once the
// listener is being destroyed (every wait of a service polls it beside its
// connection); the connection is closed when the service returns. The
// destructor stops the thread and joins it. SIGPIPE is blocked on the thread,
// so a client that has gone cannot end the test program.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

class SimTcpListener {
public:
    using Serve = std::function<void(int connection, int stop)>;

    SimTcpListener(Serve serve, int backlog);
    ~SimTcpListener();
    SimTcpListener(const SimTcpListener&) = delete;
    SimTcpListener& operator=(const SimTcpListener&) = delete;

    uint16_t Port() const { return port_; }
    // Connections accepted so far.
    size_t Connections() const { return connections_; }

private:
    void Run();

    Serve serve_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<size_t> connections_{0};
    std::thread thread_;
};
