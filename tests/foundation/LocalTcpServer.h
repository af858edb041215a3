#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <thread>

// A TCP server on 127.0.0.1 and a port of the system's choice that accepts one
// connection and hands it to the test's peer behaviour on a thread of its own.
// Every wait in it is bounded, so a broken client cannot hang the test.
class LocalTcpServer {
public:
    using Peer = std::function<void(int connection)>;

    explicit LocalTcpServer(Peer peer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, peer] {
            if (!Readable(listener_, 10000)) return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            peer(connection);
            if (!closedByPeer_) ::close(connection);
        });
    }

    ~LocalTcpServer() {
        thread_.join();
        ::close(listener_);
    }

    int Port() const { return port_; }

    // For a peer that closes the connection itself.
    void MarkClosed() { closedByPeer_ = true; }

    // Waits up to the bound for the descriptor to become readable.
    static bool Readable(int descriptor, int boundMs) {
        pollfd entry{descriptor, POLLIN, 0};
        return ::poll(&entry, 1, boundMs) > 0;
    }

    // Reads until the client closes its side or the bound passes; true on a close.
    static bool WaitForClientClose(int connection, int boundMs) {
        char scratch[4096];
        while (Readable(connection, boundMs)) {
            const ssize_t n = ::recv(connection, scratch, sizeof scratch, 0);
            if (n <= 0) return true;
        }
        return false;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    bool closedByPeer_ = false;
    std::thread thread_;
};

// A port on 127.0.0.1 that is bound but not listening: connections to it are
// refused, and no other program takes it while the object lives.
class BoundPort {
public:
    BoundPort() {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        if (descriptor_ < 0 || ::bind(descriptor_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 ||
            ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address_), &length) != 0) {
            throw std::runtime_error("cannot bind on 127.0.0.1");
        }
    }
    ~BoundPort() { ::close(descriptor_); }
    BoundPort(const BoundPort&) = delete;
    BoundPort& operator=(const BoundPort&) = delete;

    int Port() const { return ntohs(address_.sin_port); }

protected:
    int descriptor_ = -1;
    sockaddr_in address_{};
};

// A listener with a backlog of 0 whose one queued connection is never
// accepted: the kernel drops every further connection request, so a connect
// to it waits until its own time limit.
class HeldBackListener : public BoundPort {
public:
    HeldBackListener() {
        queued_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::listen(descriptor_, 0) != 0 || queued_ < 0 ||
            ::connect(queued_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) {
            throw std::runtime_error("cannot queue a connection on 127.0.0.1");
        }
    }
    ~HeldBackListener() { ::close(queued_); }

private:
    int queued_ = -1;
};
