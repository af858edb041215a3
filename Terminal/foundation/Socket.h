#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct gaicb;
struct sigevent;
struct timespec;

namespace Zor::Middleware::Terminal {

// The C library's asynchronous host lookup as the timed connect uses it, one
// request at a time: start (getaddrinfo_a without waiting, notifying
// through the sigevent when done), wait (gai_suspend), cancel (gai_cancel)
// and state (gai_error).
struct HostLookupCalls {
    int (*start)(gaicb* request, sigevent* notification);
    int (*wait)(const gaicb* request, const timespec* timeout);
    int (*cancel)(gaicb* request);
    int (*state)(gaicb* request);
};

// A seam for the tests, which run without a name service: the lookup calls
// every timed connect makes from now on; null goes back to the library's.
void SetHostLookupCalls(const HostLookupCalls* calls) noexcept;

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
    // The same, but the host name is looked up and the connection made
    // within the time-out: a lookup not answered in time fails as an unknown
    // host, and a connection not made in time closes the socket and fails as
    // the system's own connect time-out does (error 110).
    void Connect(unsigned long timeoutMs);
    // Sends every byte, or fails.
    void Send(const std::vector<uint8_t>& data, unsigned long timeoutMs);
    // Fills the whole buffer, whose size the caller sets to the bytes it
    // expects, or fails. A peer that closes the connection first ends the call
    // at once: the socket is closed, and what came stays in the buffer.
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
