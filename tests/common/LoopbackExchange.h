/*
 * Opens a socket to the loopback port, optionally does a TLS handshake on it, sends the request,
 * and collects bytes until the peer closes or a wait runs out. What arrived is then split into
 * head, body and status. Failed connections are reported to googletest, while failed handshakes
 * come back in the reply for the test to judge.
 */
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

// One HTTP exchange with a test server on 127.0.0.1, plain or over TLS (with
// the client's own certificate and host checks), bounded in time.

struct Reply {
    // Stays 0 when no reply long enough to hold a status came.
    int status = 0;
    std::string head;
    std::string body;
    std::string tlsError;  // the client's handshake failure, if any
};

// Writes the request and reads until the server closes; every wait is bounded.
inline Reply Exchange(uint16_t port, const std::string& request, SSL_CTX* tls = nullptr,
                      const std::string& host = "localhost", int boundMs = 10000) {
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
    timeval bound{boundMs / 1000, (boundMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot connect";
        return reply;
    }
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(tls ? SSL_new(tls) : nullptr, SSL_free);
    if (ssl) {
        // SSL_set_fd leaves the socket to its caller, so SSL_free does not close it and each way
        // out closes fd itself.
        SSL_set_fd(ssl.get(), fd);
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        SSL_set1_host(ssl.get(), host.c_str());
        if (SSL_connect(ssl.get()) != 1) {
            reply.tlsError = X509_verify_cert_error_string(SSL_get_verify_result(ssl.get()));
            ::close(fd);
            return reply;
        }
    }
    std::string all;
    const bool sent = ssl ? SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0
                          : ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char buffer[4096];
    // Zero and negative results both end the loop, so a reply cut short by a timeout keeps the
    // bytes read so far.
    for (int n; sent && (n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer)
                                 : static_cast<int>(::recv(fd, buffer, sizeof buffer, 0))) > 0;) {
        all.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t split = all.find("\r\n\r\n");
    reply.head = all.substr(0, split);
    reply.body = split == std::string::npos ? "" : all.substr(split + 4);
    // In "HTTP/1.1 200 OK" the three digits start at offset 9, giving 200.
    if (all.size() > 12) reply.status = std::stoi(all.substr(9, 3));
    return reply;
}
