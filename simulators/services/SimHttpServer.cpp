/*
 * Serves HTTP requests for tests, one per accepted connection, plain or over TLS. The listener
 * calls Serve with a socket and a stop descriptor; Serve makes the handshake when tls_ is set,
 * ReadRequest turns the bytes into a SimHttpRequest, the handler makes the reply and Render gives
 * it its wire form. The request is stored under mutex_ before the reply is written, so a client
 * that has its reply can count on the request being in Requests(). Failed handshakes leave only
 * their reason in lastTlsError_.
 */
#include "simulators/services/SimHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// Both limits are tested before a read, so raw can pass them by up to one 4096-byte read.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 4 * 1024 * 1024;

// The sizes are compared first because std::equal would otherwise run past the end of a shorter b.
// tolower is undefined for negative values, hence the casts.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone must stop here: substr throws when its start is npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Empties this thread's OpenSSL error queue, oldest entry first. The queue can be empty after a
// failure, for instance when the client just closed, and then the fixed text stands in.
std::string OpenSslError() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "handshake failed" : text;
}

// One accepted connection, plain or TLS, with bounded reads and writes that a
// stop of the server interrupts.
class Connection {
public:
    Connection(int socket, SSL* ssl, int stop) : socket_(socket), ssl_(ssl), stop_(stop) {}

    // Waits for the socket; false on stop, time-out or error.
    bool Wait(short events) const {
        // Polling both descriptors together lets a stop end the wait at once, and a stop wins when
        // both are ready. A hang-up or socket error also counts as ready; the read or write that
        // follows then reports it.
        pollfd entries[2] = {{socket_, events, 0}, {stop_, POLLIN, 0}};
        const int ready = ::poll(entries, 2, static_cast<int>(SimHttpServer::kIoBound.count()));
        return ready > 0 && entries[1].revents == 0 && entries[0].revents != 0;
    }

    // Some bytes appended to out; false at the end of the stream or on failure.
    bool Read(std::string& out) {
        char buffer[4096];
        for (;;) {
            // OpenSSL may hold decrypted bytes already taken off the socket. Polling then would
            // wait for data that has arrived, so the wait is skipped.
            if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
                if (!Wait(POLLIN)) return false;
            }
            const int n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer)
                               : static_cast<int>(::recv(socket_, buffer, sizeof buffer, 0));
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                return true;
            }
            // What arrived held no complete application data yet, so wait again with a fresh
            // bound.
            if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ) continue;
            return false;
        }
    }

    // Sends the bytes in as many pieces as the socket takes, with a separate bounded wait before
    // each piece.
    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            if (!Wait(POLLOUT)) return false;
            const int n = ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                               : static_cast<int>(::send(socket_, bytes.data() + done, bytes.size() - done,
                                                         MSG_NOSIGNAL));
            if (n <= 0) {
                // done is unchanged here, so the retry passes the same pointer and length, as
                // OpenSSL requires of a repeated SSL_write.
                if (ssl_ && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_WRITE) continue;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Waits until the client closes or gives up (for a silent reply).
    void Drain() {
        // Read also fails after kIoBound without a byte, so a quiet client ends the drain too.
        std::string ignored;
        while (Read(ignored)) ignored.clear();
    }

private:
    int socket_;
    SSL* ssl_;
    int stop_;
};

// Reads one request whole; false when the client sent no complete request.
bool ReadRequest(Connection& connection, SimHttpRequest& request) {
    std::string& raw = request.raw;
    size_t headEnd;
    // The search covers raw from its start after each read, so an end mark split between two reads
    // is still found.
    while ((headEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        if (raw.size() > kMaxHead || !connection.Read(raw)) return false;
    }
    const std::string head = raw.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t space1 = requestLine.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the target as the 2 characters
    // from position 4.
    const size_t space2 = requestLine.find(' ', space1 == std::string::npos ? 0 : space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return false;
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    request.version = requestLine.substr(space2 + 1);
    // lineEnd is the line break before the next header. head was cut before its closing empty
    // line, so the last header has no break after it and the search gives npos, which ends the
    // loop.
    while (lineEnd != std::string::npos && lineEnd < head.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        // Splitting at the first colon keeps later ones in the value, such as the port in a Host
        // header.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return false;
        request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }

    size_t at = headEnd + 4;
    // Reads until count bytes from at on are in raw. at is captured by reference, so the same
    // lambda serves each chunk as at moves on.
    const auto need = [&](size_t count) {
        while (raw.size() < at + count) {
            if (raw.size() > kMaxHead + kMaxBody || !connection.Read(raw)) return false;
        }
        return true;
    };
    // A chunked body is read by its chunk sizes alone; Content-Length is not looked at then.
    const auto encoding = request.Header("Transfer-Encoding");
    if (encoding && SameText(*encoding, "chunked")) {
        for (;;) {
            size_t lineStop;
            while ((lineStop = raw.find("\r\n", at)) == std::string::npos) {
                if (raw.size() > kMaxHead + kMaxBody || !connection.Read(raw)) return false;
            }
            size_t size = 0;
            const std::string sizeText = raw.substr(at, lineStop - at);
            size_t digits = 0;
            // "1a;x" gives 1 * 16 + 10 = 26: the digits end at the first character that is not
            // hex, so chunk extensions are passed over.
            for (char c : sizeText) {
                if (!std::isxdigit(static_cast<unsigned char>(c))) break;
                size = size * 16 + static_cast<size_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                            : std::tolower(c) - 'a' + 10);
                // Seven hex digits keep size below 2^28, so the sums with at cannot overflow.
                if (++digits > 7) return false;
            }
            if (digits == 0) return false;
            at = lineStop + 2;
            // The 2 extra bytes are the line break after the chunk's data, or the closing empty
            // line after the zero chunk.
            if (!need(size + 2)) return false;
            request.body.append(raw, at, size);
            at += size + 2;
            if (size == 0) return true;  // trailers are not spoken here
            if (request.body.size() > kMaxBody) return false;
        }
    }
    size_t length = 0;
    if (const auto declared = request.Header("Content-Length")) {
        // Nine digits fit an unsigned long, so stoul cannot throw, and the digit test refuses the
        // signs and blanks that stoul would accept.
        if (declared->empty() || declared->size() > 9 ||
            !std::all_of(declared->begin(), declared->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            return false;
        }
        length = std::stoul(*declared);
    }
    if (length > kMaxBody || !need(length)) return false;
    // Bytes beyond the declared length stay in raw only.
    request.body = raw.substr(at, length);
    return true;
}

std::string Render(const SimHttpReply& reply) {
    // A raw reply goes out as it is, without a status line or added headers.
    if (reply.raw) return *reply.raw;
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    return out + reply.body;
}

}  // namespace

std::optional<std::string> SimHttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (SameText(key, name)) return value;
    }
    return std::nullopt;
}

SimHttpReply SimHttpReply::Text(int status, std::string reason, std::string contentType, std::string body) {
    SimHttpReply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.headers.emplace_back("Content-Type", std::move(contentType));
    reply.body = std::move(body);
    return reply;
}

SimHttpServer::SimHttpServer(Handler handler, std::optional<Tls> tls) : handler_(std::move(handler)) {
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // The tests run in order and stop at the first failure. A minVersion below TLS 1.2 is
        // raised to it, and the last test makes sure that key and certificate belong together.
        if (context == nullptr ||
            SSL_CTX_set_min_proto_version(context, std::max(tls->minVersion, TLS1_2_VERSION)) != 1 ||
            SSL_CTX_set_max_proto_version(context, tls->maxVersion) != 1 ||
            SSL_CTX_use_certificate_chain_file(context, tls->certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context, tls->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(context) != 1) {
            const std::string why = OpenSslError();
            SSL_CTX_free(context);
            throw std::runtime_error("test HTTPS server: " + why);
        }
        tls_ = context;
    }
    // TLS writes go through OpenSSL without MSG_NOSIGNAL: the listener's
    // thread blocks SIGPIPE, so a client that has already gone (after the
    // reply, or refusing the handshake) cannot end the test program when the
    // close notice is sent.
    try {
        listener_ = std::make_unique<SimTcpListener>([this](int connection, int stop) { Serve(connection, stop); }, 8);
    } catch (const std::exception&) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        // It is null for a plain server, which SSL_CTX_free accepts.
        SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
        throw std::runtime_error("test HTTP server: cannot listen on 127.0.0.1");
    }
}

SimHttpServer::~SimHttpServer() {
    // The listener must go first: Serve uses the context, and also mutex_, changed_ and requests_,
    // which are declared after listener_ and so would be destroyed before it.
    listener_.reset();
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

uint16_t SimHttpServer::Port() const { return listener_->Port(); }

void SimHttpServer::Serve(int socket, int stop) {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
        // The handshake runs on a blocking socket with a receive bound.
        timeval bound{static_cast<time_t>(kIoBound.count() / 1000), 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
        // Errors left on this thread by an earlier connection would otherwise be reported as the
        // reason for this handshake's failure.
        ERR_clear_error();
        if (ssl == nullptr || SSL_set_fd(ssl, socket) != 1 || SSL_accept(ssl) != 1) {
            const std::string why = OpenSslError();
            SSL_free(ssl);
            std::lock_guard<std::mutex> lock(mutex_);
            lastTlsError_ = why;
            changed_.notify_all();
            return;
        }
    }
    Connection connection(socket, ssl, stop);
    SimHttpRequest request;
    // An incomplete request gets no reply and is not recorded.
    if (ReadRequest(connection, request)) {
        SimHttpReply reply;
        try {
            reply = handler_(request);
        } catch (const std::exception& e) {
            // An exception from the handler reaches the client as a 500 with its message as the
            // body.
            reply = SimHttpReply::Text(500, "Internal Server Error", "text/plain", e.what());
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            changed_.notify_all();
        }
        if (reply.silent) {
            connection.Drain();
        } else if (connection.Write(Render(reply)) && !reply.endless.empty()) {
            size_t sent = 0;
            // The bound is tested before each piece, so the total can pass it by less than one
            // piece. The counter is atomic and can be read while this loop runs.
            while (sent < kEndlessBound && connection.Write(reply.endless)) {
                sent += reply.endless.size();
                endlessSent_ += reply.endless.size();
            }
        }
    }
    if (ssl != nullptr) {
        // One call sends the close notice without waiting for the client's own.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

std::vector<SimHttpRequest> SimHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool SimHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // A count already reached returns at once. A failed handshake also wakes this wait, but it
    // adds no request, so the wait goes on.
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
}

size_t SimHttpServer::Connections() const { return listener_->Connections(); }

std::string SimHttpServer::LastTlsError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTlsError_;
}
