#pragma once

// A small HTTP/1.1 server for the service tests, plain or over TLS: it
// listens on 127.0.0.1 only, on a port the system picks, reads each request
// whole (Content-Length or chunked body), hands it to the test's handler and
// writes the handler's reply, one request per connection. Every wait in it
// is bounded, and the destructor stops the listener and joins its thread.
// Written on sockets and OpenSSL's libssl alone, apart from the middleware.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "simulators/services/SimTcpListener.h"

struct SimHttpRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    std::string raw;  // the request bytes as they came (head and body)

    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> Header(const std::string& name) const;
};

struct SimHttpReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length and Connection are added
    std::string body;
    // When set, exactly these bytes are written instead (a cut-off or broken reply).
    std::optional<std::string> raw;
    // Answer nothing: keep the connection open until the client gives up or the
    // server stops (a silent service).
    bool silent = false;
    // After the reply's bytes, these again and again until the client stops
    // taking them or kEndlessBound bytes have gone (a body that keeps coming).
    std::string endless;

    static SimHttpReply Text(int status, std::string reason, std::string contentType, std::string body);
};

class SimHttpServer {
public:
    using Handler = std::function<SimHttpReply(const SimHttpRequest&)>;

    // PEM files of the server's certificate chain and private key, and the
    // TLS versions it offers (OpenSSL's TLS1_x_VERSION values; 0 as the
    // highest leaves the library's). Below TLS 1.2 is never offered.
    struct Tls {
        std::string certificateFile;
        std::string keyFile;
        int minVersion = 0x0303;  // TLS 1.2
        int maxVersion = 0;
    };

    explicit SimHttpServer(Handler handler, std::optional<Tls> tls = std::nullopt);
    ~SimHttpServer();
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    uint16_t Port() const;
    bool UsesTls() const { return tls_ != nullptr; }

    // Every request read whole, in order.
    std::vector<SimHttpRequest> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds bound) const;
    // Connections accepted, and why the last TLS handshake failed (empty when none did).
    size_t Connections() const;
    std::string LastTlsError() const;

    // Bound of each wait for the client (reading a request, writing a reply).
    static constexpr std::chrono::milliseconds kIoBound{10000};
    static constexpr size_t kEndlessBound = size_t{64} << 20;
    // Bytes of endless bodies written so far.
    size_t EndlessBytesSent() const { return endlessSent_.load(); }

private:
    void Serve(int connection, int stop);

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX
    std::unique_ptr<SimTcpListener> listener_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<SimHttpRequest> requests_;
    std::string lastTlsError_;
    std::atomic<size_t> endlessSent_{0};
};
