#include "simulators/card/SimVpcdClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// vpcd answers 1-byte control messages only for "get ATR".
constexpr uint8_t kPowerOff = 0x00;
constexpr uint8_t kPowerOn = 0x01;
constexpr uint8_t kReset = 0x02;
constexpr uint8_t kGetAtr = 0x04;

bool ReadExactly(int socket, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = recv(socket, out + done, size - done, 0);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
        // vpcd writes the length and the payload in two sends; without a quick
        // acknowledgement every message would wait for the delayed-ACK timer.
        const int on = 1;
        setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    return true;
}

bool WriteMessage(int socket, const SimBytes& payload) {
    SimBytes message = {static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size() & 0xFF)};
    message.insert(message.end(), payload.begin(), payload.end());
    size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = send(socket, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int SimVpcdClient::ConnectSocket(uint16_t port, int netnsFd) {
    int result = -1;
    int error = 0;
    std::string step;
    // Network namespaces belong to threads: make the socket on a thread that
    // enters pcscd's namespace, so the test's own threads stay where they are.
    std::thread maker([&] {
        if (netnsFd >= 0 && setns(netnsFd, CLONE_NEWNET) != 0) {
            error = errno;
            step = "setns";
            return;
        }
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            error = errno;
            step = "socket";
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error = errno;
            step = "connect to 127.0.0.1:" + std::to_string(port);
            close(s);
            return;
        }
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        result = s;
    });
    maker.join();
    if (result < 0) throw std::runtime_error("vpcd client: " + step + " failed: " + std::strerror(error));
    return result;
}

bool SimVpcdClient::Serve(SimCard& card, int socket) {
    for (;;) {
        uint8_t header[2];
        if (!ReadExactly(socket, header, sizeof header)) return false;
        SimBytes payload(static_cast<size_t>(header[0]) << 8 | header[1]);
        if (!payload.empty() && !ReadExactly(socket, payload.data(), payload.size())) return false;
        if (payload.size() == 1) {
            switch (payload[0]) {
                case kPowerOff:
                case kPowerOn:
                case kReset:
                    card.Reset();
                    break;
                case kGetAtr:
                    if (!WriteMessage(socket, card.Atr())) return false;
                    break;
                default:
                    break;
            }
            continue;
        }
        if (!WriteMessage(socket, card.Transmit(payload))) return false;
    }
}

SimVpcdClient::SimVpcdClient(SimCard& card, int socket) : card_(card), socket_(socket) {
    thread_ = std::thread([this] {
        Serve(card_, socket_);
        connected_ = false;
    });
}

SimVpcdClient::~SimVpcdClient() {
    Disconnect();
    if (thread_.joinable()) thread_.join();
    close(socket_);
}

void SimVpcdClient::Disconnect() {
    // Shutting the socket down wakes the serving thread and tells vpcd at once;
    // the descriptor itself is closed after the thread has ended.
    shutdown(socket_, SHUT_RDWR);
    connected_ = false;
}
