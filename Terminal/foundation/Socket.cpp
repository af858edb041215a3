#include "Terminal/foundation/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// A time-out in milliseconds as a duration, saturated so that a huge value
// cannot wrap round to a short one.
std::chrono::milliseconds Saturated(unsigned long timeoutMs) {
    return timeoutMs > static_cast<unsigned long>(std::chrono::milliseconds::max().count())
               ? std::chrono::milliseconds::max()
               : std::chrono::milliseconds(static_cast<long>(timeoutMs));
}

// The first IPv4 address of the host, with the port.
sockaddr_in Resolve(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) Fail("unknown ost name");
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

}  // namespace

Socket::Socket(const std::string& host, int port) : host_(host), port_(port) {}

Socket::~Socket() { Close(); }

void Socket::Close() {
    if (descriptor_ < 0) return;
    ::close(descriptor_);
    descriptor_ = -1;
}

void Socket::CreateDescriptor() {
    Close();
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) {
        descriptor_ = -1;
        Fail("Cannot create socket.");
    }
}

void Socket::Connect() {
    CreateDescriptor();
    const sockaddr_in address = Resolve(host_, port_);
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
    }
}

void Socket::Connect(unsigned long timeoutMs) {
    CreateDescriptor();
    const sockaddr_in address = Resolve(host_, port_);
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) != 0) {
        Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
    }
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
        const auto start = std::chrono::steady_clock::now();
        const auto limit = Saturated(timeoutMs);
        for (;;) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const auto left = limit - elapsed;
            if (elapsed >= limit) {
                Close();
                Fail("Cannot connect to the socket. Error code: " + std::to_string(ETIMEDOUT));
            }
            pollfd entry{descriptor_, POLLOUT, 0};
            const int wait = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
            const int ready = ::poll(&entry, 1, wait);
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) Fail("Cannot connect to the socket. Error code: " + std::to_string(error));
    }
    // Transfers wait by polling on their own; the socket goes back to the blocking
    // mode the untimed connection leaves it in.
    if (::fcntl(descriptor_, F_SETFL, flags) != 0) {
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
    const auto limit = Saturated(timeoutMs);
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
