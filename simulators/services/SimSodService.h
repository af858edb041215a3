#pragma once

// A local stand-in for the signing service of the eID card's document
// security object, for the tests: plain TCP on 127.0.0.1, a port the system
// picks, one connection at a time. It reads the BER-framed request with its
// own parsing, checks that the announced length is the body's, that the form
// holds exactly its fields in order with the fixed values and strict Base64,
// and keeps the decoded data groups. A well-formed request is answered with a
// framed content: a header block ending in an empty line, then an object of
// the service's own (77 82, a two-byte length, and for each of the seven
// groups 02 01 <number> 04 20 <SHA-256 of the group>). Options give the
// failing answers the client must survive. Every wait is bounded; the
// destructor stops the listener and joins its thread. Written on sockets and
// OpenSSL alone, apart from the middleware.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulators/services/SimTcpListener.h"

class SimSodService {
public:
    using Bytes = std::vector<uint8_t>;
    using DataGroups = std::array<Bytes, 7>;

    enum class Answer {
        Sign,           // the framed header and object (and `trailing` after it)
        Silent,         // read the request, then say nothing until the client goes
        CloseMidReply,  // the length field and half the content, then close
        Raw,            // exactly the bytes of `raw`, then wait for the client to go
    };
    struct Options {
        Answer answer = Answer::Sign;
        Bytes raw;
        Bytes trailing;
    };

    SimSodService();
    explicit SimSodService(Options options);
    ~SimSodService();
    SimSodService(const SimSodService&) = delete;
    SimSodService& operator=(const SimSodService&) = delete;

    uint16_t Port() const;

    // One request as the service read it.
    struct Request {
        Bytes frame;        // the bytes received, length field included
        std::string body;   // the form body as the length field delimits it
        std::string error;  // why it was refused (then no answer was sent); empty when well-formed
        DataGroups dataGroups;
        Bytes object;       // the object it answered with (Sign only)
    };
    std::vector<Request> Requests() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds bound) const;
    size_t Connections() const;
    // Connections the client closed while the service waited on it.
    size_t ClientCloses() const;

    // The service's reading of a form body: "" and the decoded groups when it
    // is well-formed, else why not.
    static std::string ParseRequestBody(const std::string& body, DataGroups& dataGroups);

    // The object the service issues over these groups.
    static Bytes ObjectFor(const DataGroups& dataGroups);
    // The header block that precedes the object.
    static const std::string kHeader;

    static constexpr std::chrono::milliseconds kIoBound{10000};

private:
    // Every wait also ends when `stop` becomes readable.
    void Serve(int connection, int stop);
    bool ReadExactly(int connection, int stop, Bytes& out, size_t count) const;
    bool WriteAll(int connection, int stop, const Bytes& bytes) const;
    void WaitForClientClose(int connection, int stop) const;  // counts a close it sees

    Options options_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Request> requests_;
    mutable size_t clientCloses_ = 0;
    std::unique_ptr<SimTcpListener> listener_;  // last: its thread uses the members above
};
