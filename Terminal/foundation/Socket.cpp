#include "Terminal/foundation/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

// How long one readiness wait lasts, and how long the loop rests when there is
// nothing to wait on (the socket is closed). Without the rest the loop would spin.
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

addrinfo StreamHints() {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
}

sockaddr_in WithPort(const addrinfo& found, int port) {
    sockaddr_in address{};
    std::memcpy(&address, found.ai_addr, sizeof address);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// The first IPv4 address of the host, with the port.
sockaddr_in Resolve(const std::string& host, int port) {
    const addrinfo hints = StreamHints();
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) Fail("unknown ost name");
    const sockaddr_in address = WithPort(*found, port);
    ::freeaddrinfo(found);
    return address;
}

const HostLookupCalls kLibraryLookup = {
    [](gaicb* request, sigevent* notification) {
        gaicb* list[] = {request};
        return ::getaddrinfo_a(GAI_NOWAIT, list, 1, notification);
    },
    [](const gaicb* request, const timespec* timeout) {
        const gaicb* const list[] = {request};
        return ::gai_suspend(list, 1, timeout);
    },
    [](gaicb* request) { return ::gai_cancel(request); },
    [](gaicb* request) { return ::gai_error(request); },
};

std::atomic<const HostLookupCalls*> lookupCalls{&kLibraryLookup};

// One asynchronous lookup: the request and everything it points to. The
// library works on it on a thread of its own and may still write into it
// after the caller has given up, so the caller and the library's
// notification each hold a share, and the last one frees it.
struct PendingLookup {
    explicit PendingLookup(const std::string& name) : host(name), hints(StreamHints()) {
        request.ar_name = host.c_str();
        request.ar_request = &hints;
    }
    ~PendingLookup() {
        if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
    }
    PendingLookup(const PendingLookup&) = delete;
    PendingLookup& operator=(const PendingLookup&) = delete;

    std::string host;
    addrinfo hints;
    gaicb request{};
};
using LookupShare = std::shared_ptr<PendingLookup>;

void LookupNotified(sigval value) { delete static_cast<LookupShare*>(value.sival_ptr); }

timespec Remaining(std::chrono::steady_clock::duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// The same as Resolve, the answer awaited until the deadline at most.
sockaddr_in ResolveBy(const std::string& host, int port, std::chrono::steady_clock::time_point deadline) {
    const HostLookupCalls& calls = *lookupCalls.load();
    const LookupShare lookup = std::make_shared<PendingLookup>(host);
    auto* notified = new LookupShare(lookup);
    sigevent notification{};
    notification.sigev_notify = SIGEV_THREAD;
    notification.sigev_notify_function = LookupNotified;
    notification.sigev_value.sival_ptr = notified;
    if (calls.start(&lookup->request, &notification) != 0) {
        delete notified;  // never queued: nothing will notify
        Fail("unknown ost name");
    }
    int state = calls.state(&lookup->request);
    while (state == EAI_INPROGRESS) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const timespec wait = Remaining(left);
        calls.wait(&lookup->request, &wait);  // done, out of time or interrupted: the state tells
        state = calls.state(&lookup->request);
    }
    if (state == EAI_INPROGRESS) {
        // Out of time. A request the library has not begun is withdrawn and
        // never notified; one it is working on runs to its end, kept alive
        // by the notification's share.
        if (calls.cancel(&lookup->request) == EAI_CANCELED) delete notified;
        Fail("unknown ost name");
    }
    if (state != 0 || lookup->request.ar_result == nullptr) Fail("unknown ost name");
    return WithPort(*lookup->request.ar_result, port);
}

}  // namespace

void SetHostLookupCalls(const HostLookupCalls* calls) noexcept {
    lookupCalls.store(calls != nullptr ? calls : &kLibraryLookup);
}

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
    const auto start = std::chrono::steady_clock::now();
    const auto limit = Saturated(timeoutMs);
    // A deadline past the clock's range waits as long as the clock can.
    const auto deadline = limit >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::time_point::max() - start)
                              ? std::chrono::steady_clock::time_point::max()
                              : start + limit;
    const sockaddr_in address = ResolveBy(host_, port_, deadline);
    const int flags = ::fcntl(descriptor_, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK) != 0) {
        Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
    }
    if (::connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) Fail("Cannot connect to the socket. Error code: " + std::to_string(errno));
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
                // The peer has closed: nothing more will come, so waiting out the time-out serves no one.
                Close();
                Fail("Connection lost when receiving data to the socket.");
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
