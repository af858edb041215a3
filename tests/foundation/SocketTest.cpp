#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/foundation/Socket.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"
#include "foundation/LocalTcpServer.h"

using Zor::Middleware::Terminal::Socket;
using Zor::Middleware::Terminal::TerminalException;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kLocalHost = "127.0.0.1";

void SendAll(int connection, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(connection, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return data;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

TEST(Socket, SendsAndReceivesExactPieces) {
    const std::vector<uint8_t> request = Pattern(300000);  // more than one socket buffer
    std::vector<uint8_t> reply = {0x82, 0x01, 0x00};
    const std::vector<uint8_t> body = Pattern(256);
    reply.insert(reply.end(), body.begin(), body.end());
    std::vector<uint8_t> received;
    auto server = std::make_unique<LocalTcpServer>([&](int connection) {
        std::vector<uint8_t> chunk(65536);
        while (received.size() < request.size() && LocalTcpServer::Readable(connection, 10000)) {
            const ssize_t n = ::recv(connection, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            received.insert(received.end(), chunk.begin(), chunk.begin() + n);
        }
        SendAll(connection, reply);
        LocalTcpServer::WaitForClientClose(connection, 10000);
    });

    Socket socket(kLocalHost, server->Port());
    socket.Connect();
    socket.Send(request, 10000);
    // The reply in the pieces of a BER length: first byte, further length bytes, body.
    std::vector<uint8_t> first(1);
    socket.Receive(first, 10000);
    ASSERT_EQ(first[0], 0x82);
    std::vector<uint8_t> length(first[0] & 0x07);
    socket.Receive(length, 10000);
    std::vector<uint8_t> content(length[0] * 256u + length[1]);
    socket.Receive(content, 10000);
    EXPECT_EQ(content, body);

    // Connecting again closes the first connection, which ends the peer.
    socket.Connect();
    server.reset();
    EXPECT_EQ(received, request);
}

TEST(Socket, SilentPeerTimesOutAndTheDescriptorIsClosed) {
    std::promise<bool> clientClosed;
    LocalTcpServer server([&](int connection) { clientClosed.set_value(LocalTcpServer::WaitForClientClose(connection, 10000)); });
    Socket socket(kLocalHost, server.Port());
    socket.Connect();
    std::vector<uint8_t> buffer(4);
    const auto start = Clock::now();
    ExpectTerminalError([&] { socket.Receive(buffer, 300); }, -3, "Timeout when receiving data to the socket.");
    EXPECT_GE(Clock::now() - start, 300ms);
    auto closed = clientClosed.get_future();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(closed.get());

    // Without a descriptor every transfer fails once its own time-out has passed.
    const auto lost = Clock::now();
    ExpectTerminalError([&] { socket.Receive(buffer, 50); }, -3, "Connection lost when receiving data to the socket.");
    ExpectTerminalError([&] { socket.Send({1, 2, 3}, 50); }, -3, "Connection lost when sending data to the socket.");
    EXPECT_GE(Clock::now() - lost, 100ms);
}

TEST(Socket, PeerClosingEarlyKeepsTheBytesAndDoesNotSpin) {
    LocalTcpServer server([](int connection) { SendAll(connection, {0x30, 0x31, 0x32}); });
    Socket socket(kLocalHost, server.Port());
    socket.Connect();
    std::vector<uint8_t> buffer(8, 0xEE);
    const auto start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    ExpectTerminalError([&] { socket.Receive(buffer, 500); }, -3, "Timeout when receiving data to the socket.");
    const double cpu = ThreadCpuSeconds() - cpuStart;
    EXPECT_GE(Clock::now() - start, 500ms);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x30, 0x31, 0x32, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // Waiting for the time-out after the peer's close must not keep a core busy.
    EXPECT_LT(cpu, 0.25) << "CPU seconds spent waiting";
}

TEST(Socket, RefusedAndUnresolvableConnections) {
    // A bound port without a listener refuses, and stays ours while the test runs.
    const BoundPort reserved;
    Socket refused(kLocalHost, reserved.Port());
    ExpectTerminalError([&] { refused.Connect(); }, -3, "Cannot connect to the socket. Error code: 111");

    Socket unnamed("", 80);
    ExpectTerminalError([&] { unnamed.Connect(); }, -3, "unknown ost name");
}

TEST(Socket, PeerClosedBeforeASendFailsWithoutASignal) {
    std::promise<void> serverClosed;
    LocalTcpServer server([&](int connection) {
        ::close(connection);
        server.MarkClosed();
        serverClosed.set_value();
    });
    Socket socket(kLocalHost, server.Port());
    socket.Connect();
    ASSERT_EQ(serverClosed.get_future().wait_for(10s), std::future_status::ready);
    // The first segments reach the closed peer, which resets the connection; the
    // sends after that fail. Without suppressing the broken-pipe signal the test
    // process would end here.
    try {
        socket.Send(Pattern(8 * 1024 * 1024), 10000);
        ADD_FAILURE() << "the send to a closed peer succeeded";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.GetCode(), -3);
        const std::string prefix = "Cannot send data to the socket. Error code: ";
        ASSERT_EQ(e.GetMessage().substr(0, prefix.size()), prefix) << e.GetMessage();
        const std::string number = e.GetMessage().substr(prefix.size());
        EXPECT_TRUE(number == "32" || number == "104") << number;  // broken pipe or reset
    }
}

TEST(Socket, EmptyTransfersReturnAtOnceEvenWithoutAConnection) {
    Socket socket(kLocalHost, 1);
    std::vector<uint8_t> empty;
    const auto start = Clock::now();
    socket.Receive(empty, 10000);
    socket.Send({}, 10000);
    EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Socket, ConnectWithinATimeLimit) {
    // A connection made in time transfers as the untimed one does.
    LocalTcpServer server([](int connection) {
        std::vector<uint8_t> request(3);
        if (LocalTcpServer::Readable(connection, 10000)) ::recv(connection, request.data(), request.size(), MSG_WAITALL);
        SendAll(connection, request);
        LocalTcpServer::WaitForClientClose(connection, 10000);
    });
    Socket socket(kLocalHost, server.Port());
    socket.Connect(5000);
    socket.Send({7, 8, 9}, 5000);
    std::vector<uint8_t> echo(3);
    socket.Receive(echo, 5000);
    EXPECT_EQ(echo, (std::vector<uint8_t>{7, 8, 9}));

    // A refusal comes at once with its own error number.
    const BoundPort reserved;
    Socket refused(kLocalHost, reserved.Port());
    const auto start = Clock::now();
    ExpectTerminalError([&] { refused.Connect(5000); }, -3, "Cannot connect to the socket. Error code: 111");
    EXPECT_LT(Clock::now() - start, 2s);

    // A listener that drops every further connection request: the connect
    // ends at its limit, and the socket is closed.
    const HeldBackListener heldBack;
    Socket held(kLocalHost, heldBack.Port());
    const auto heldStart = Clock::now();
    ExpectTerminalError([&] { held.Connect(200); }, -3, "Cannot connect to the socket. Error code: 110");
    const auto elapsed = Clock::now() - heldStart;
    EXPECT_GE(elapsed, 200ms);
    EXPECT_LT(elapsed, 2s);
    std::vector<uint8_t> buffer(1);
    ExpectTerminalError([&] { held.Receive(buffer, 20); }, -3, "Connection lost when receiving data to the socket.");
}
