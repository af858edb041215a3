#include "Terminal/foundation/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

// How long one readiness wait lasts, and how long the loop rests when there is
// nothing to wait on: the peer has closed its side (the socket is then always
// readable) or the socket itself is closed. Without the rest the loop would spin.
constexpr long kReadinessWaitNs = 100 * 1000;
constexpr auto kIdlePause = std::chrono::milliseconds(1);

[[noreturn]] void Fail(const std::string& message) {
    throw TerminalException(ErrorCode::InvalidState, message, "");
}

// True when the descriptor is ready within the short wait.
bool WaitReady(int descriptor, short events) {
    pollfd entry{descriptor, events, 0};
    const timespec wait{0, kReadinessWaitNs};
    return ::ppoll(&entry, 1, &wait, nullptr) > 0 && entry.revents != 0;
}

}  // namespace

Socket::Socket(const std::string& host, int port) : host_(host), port_(port) {}

Socket::~Socket() { Close(); }

void Socket::Close() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
}

void Socket::Connect() {
    Close();
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) {
        descriptor_ = -1;
        Fail("Cannot create socket.");
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) Fail("unknown ost name");
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port_));

    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
    }
}

void Socket::Send(const std::vector<uint8_t>& data, unsigned long timeoutMs) {
    Transfer(Direction::Sending, const_cast<uint8_t*>(data.data()), data.size(), timeoutMs);
}

void Socket::Receive(std::vector<uint8_t>& buffer, unsigned long timeoutMs) {
    Transfer(Direction::Receiving, buffer.data(), buffer.size(), timeoutMs);
}

void Socket::Transfer(Direction direction, uint8_t* data, size_t size, unsigned long timeoutMs) {
    if (size == 0) return;
    const bool sending = direction == Direction::Sending;
    const auto start = std::chrono::steady_clock::now();
    // Saturated, so that a huge time-out cannot wrap round to a short one.
    const auto limit = timeoutMs > static_cast<unsigned long>(std::chrono::milliseconds::max().count())
                           ? std::chrono::milliseconds::max()
                           : std::chrono::milliseconds(static_cast<long>(timeoutMs));
    size_t done = 0;
    for (;;) {
        if (descriptor_ < 0) {
            std::this_thread::sleep_for(kIdlePause);
        } else if (WaitReady(descriptor_, sending ? POLLOUT : POLLIN)) {
            const ssize_t n = sending ? ::send(descriptor_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                                      : ::recv(descriptor_, data + done, size - done, MSG_DONTWAIT);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    Fail(std::string(sending ? "Cannot send data to the socket. Error code: "
                                             : "Cannot receive data to the socket. Error code: ") +
                         std::to_string(errno));
                }
            } else if (n == 0 && !sending) {
                std::this_thread::sleep_for(kIdlePause);  // the peer has closed: nothing more will come
            } else {
                done += static_cast<size_t>(n);
            }
        }
        if (done == size) return;
        if (std::chrono::steady_clock::now() - start >= limit) {
            if (descriptor_ >= 0) {
                Close();
                Fail(sending ? "Timeout when sending data to the socket." : "Timeout when receiving data to the socket.");
            }
            Fail(sending ? "Connection lost when sending data to the socket."
                         : "Connection lost when receiving data to the socket.");
        }
    }
}

}  // namespace Zor::Middleware::Terminal
