#include <gtest/gtest.h>

#include <netdb.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/foundation/Socket.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"
#include "foundation/LocalTcpServer.h"

using Zor::Middleware::Terminal::HostLookupCalls;
using Zor::Middleware::Terminal::SetHostLookupCalls;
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

TEST(Socket, PeerClosingEarlyEndsTheReceiveAtOnceAndKeepsTheBytes) {
    LocalTcpServer server([](int connection) { SendAll(connection, {0x30, 0x31, 0x32}); });
    Socket socket(kLocalHost, server.Port());
    socket.Connect();
    std::vector<uint8_t> buffer(8, 0xEE);
    const auto start = Clock::now();
    ExpectTerminalError([&] { socket.Receive(buffer, 20000); }, -3, "Connection lost when receiving data to the socket.");
    EXPECT_LT(Clock::now() - start, 10s) << "the receive waited for its time-out";
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x30, 0x31, 0x32, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

    // The connection is closed: what follows fails as after a time-out, without spinning.
    const double cpuStart = ThreadCpuSeconds();
    ExpectTerminalError([&] { socket.Receive(buffer, 300); }, -3, "Connection lost when receiving data to the socket.");
    EXPECT_LT(ThreadCpuSeconds() - cpuStart, 0.25) << "CPU seconds spent waiting";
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

namespace {

// Stands in for the C library's asynchronous host lookup while it lives (the
// tests run without a name service). A request is answered only once the
// test releases it, or after a bound, on a thread of its own as the
// library's is: it writes the answer into the request (127.0.0.1, or the
// refusal given) and then notifies as the sigevent asks. Its cancel
// withdraws a request, unnotified, or fails as for a request in progress.
class HeldLookup {
public:
    HeldLookup(bool cancellable, int answer) : cancellable_(cancellable), answer_(answer) {
        Active() = this;
        SetHostLookupCalls(&kCalls);
    }
    ~HeldLookup() {
        Release();
        for (std::thread& thread : threads_) thread.join();
        SetHostLookupCalls(nullptr);
        Active() = nullptr;
    }
    HeldLookup(const HeldLookup&) = delete;
    HeldLookup& operator=(const HeldLookup&) = delete;

    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits, with a bound, until the answer has been written and notified.
    bool WaitNotified() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return notified_; });
    }
    int Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    static HeldLookup*& Active() {
        static HeldLookup* active = nullptr;
        return active;
    }

    static int Start(gaicb* request, sigevent* notification) {
        HeldLookup& self = *Active();
        std::lock_guard<std::mutex> lock(self.mutex_);
        ++self.requests_;
        const sigevent notify = *notification;  // the caller's copy lives on its stack
        self.threads_.emplace_back([&self, request, notify] {
            std::unique_lock<std::mutex> lock(self.mutex_);
            self.changed_.wait_for(lock, 5s, [&self] { return self.released_ || self.withdrawn_; });
            if (self.withdrawn_) return;
            self.running_ = true;
            lock.unlock();
            if (self.answer_ == 0) {
                ::getaddrinfo("127.0.0.1", nullptr, request->ar_request, &request->ar_result);
            }
            lock.lock();
            self.done_ = true;
            lock.unlock();
            notify.sigev_notify_function(notify.sigev_value);
            lock.lock();
            self.notified_ = true;
            self.changed_.notify_all();
        });
        return 0;
    }
    static int Wait(const gaicb*, const timespec* timeout) {
        HeldLookup& self = *Active();
        std::unique_lock<std::mutex> lock(self.mutex_);
        const auto bound = std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
        return self.changed_.wait_for(lock, bound, [&self] { return self.done_; }) ? 0 : EAI_AGAIN;
    }
    static int Cancel(gaicb*) {
        HeldLookup& self = *Active();
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.done_) return EAI_ALLDONE;
        if (!self.cancellable_ || self.running_) return EAI_NOTCANCELED;
        self.withdrawn_ = true;
        self.changed_.notify_all();
        return EAI_CANCELED;
    }
    static int State(gaicb*) {
        HeldLookup& self = *Active();
        std::lock_guard<std::mutex> lock(self.mutex_);
        return self.done_ ? self.answer_ : EAI_INPROGRESS;
    }

    static constexpr HostLookupCalls kCalls = {Start, Wait, Cancel, State};

    const bool cancellable_;
    const int answer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    int requests_ = 0;
    bool released_ = false, withdrawn_ = false, running_ = false, done_ = false, notified_ = false;
};

}  // namespace

// The host name is looked up within the connect's time limit. A lookup the
// library cannot withdraw goes on after the connect has failed and writes its
// answer into the request then, so the request must outlive the connect
// (freed too early, the write is caught by the sanitizer; never freed, the
// leak check at the end of the program fails).
TEST(Socket, HostLookupWithinTheConnectsTimeLimit) {
    LocalTcpServer server([](int connection) { LocalTcpServer::WaitForClientClose(connection, 10000); });
    {
        // Answered in time: connected to the address the lookup gave.
        HeldLookup lookup(true, 0);
        lookup.Release();
        Socket socket("signing.example", server.Port());
        socket.Connect(5000);
        socket.Send({1, 2, 3}, 5000);
        EXPECT_EQ(lookup.Requests(), 1);
    }
    const struct {
        const char* name;
        bool cancellable;
        int answer;
        bool released;  // answered before the connect's time limit
    } cases[] = {
        {"not answered, withdrawn", true, 0, false},
        {"not answered, cannot be withdrawn", false, 0, false},
        {"answered with no address", true, EAI_NONAME, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldLookup lookup(c.cancellable, c.answer);
        if (c.released) lookup.Release();
        Socket socket("signing.example", server.Port());
        const auto start = Clock::now();
        ExpectTerminalError([&] { socket.Connect(300); }, -3, "unknown ost name");
        const auto elapsed = Clock::now() - start;
        EXPECT_LT(elapsed, 3s) << "the connect waited for the lookup";
        if (!c.released) {
            EXPECT_GE(elapsed, 300ms);
        }
        EXPECT_EQ(lookup.Requests(), 1);
        if (!c.cancellable) {
            // The lookup ends after the connect has given up on it.
            lookup.Release();
            EXPECT_TRUE(lookup.WaitNotified());
        }
    }
}
