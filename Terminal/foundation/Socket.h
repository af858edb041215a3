#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// A small blocking TCP client over IPv4. Each transfer moves an exact number of
// bytes within a time-out that bounds the whole call. Every failure is a
// TerminalException with code -3. Used by one thread at a time.
class Socket {
public:
    Socket(const std::string& host, int port);
    ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects to the host and port; an open connection is closed first.
    void Connect();
    // The same, but a connection not made within the time-out closes the
    // socket and fails as the system's own connect time-out does (error 110).
    // The host name is resolved before the time-out starts.
    void Connect(unsigned long timeoutMs);
    // Sends every byte, or fails.
    void Send(const std::vector<uint8_t>& data, unsigned long timeoutMs);
    // Fills the whole buffer, whose size the caller sets to the bytes it expects, or fails.
    void Receive(std::vector<uint8_t>& buffer, unsigned long timeoutMs);

private:
    enum class Direction { Sending, Receiving };
    void Transfer(Direction direction, uint8_t* data, size_t size, unsigned long timeoutMs);
    void Close();
    // Closes an open connection and creates a new socket.
    void CreateDescriptor();

    std::string host_;
    int port_;
    int descriptor_ = -1;
};

}  // namespace Zor::Middleware::Terminal
