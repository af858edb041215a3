#pragma once

#include <signal.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "services/EIDWebServiceBinding.h"

namespace Zor::Middleware::Cas {

class CasConfiguration;

// The fault text of the last call on a SOAP context: the fault string, ". ",
// the detail and "." (without a detail the fault string and "."); empty when
// there is no context or no fault string.
std::string GetSoapFaultText(struct soap* context);

// The most bytes one reply of the service may carry, HTTP head and body
// together: far above any card action, far below what would strain memory.
constexpr size_t MaxReplyBytes = size_t{1} << 20;

// Bounds every receive on the context to `limit` bytes: a reply whose
// Content-Length announces more is refused before its body is read or
// allocated, and one that sends more is cut off there; either fails the
// receive with the runtime's out-of-memory error. It wraps the context's
// receive and header-parsing hooks as they are, so set any of its own before.
void BoundReceive(struct soap* context, size_t limit = MaxReplyBytes);

// Whether the context's last receive was refused by BoundReceive.
bool ReceiveWasTooLarge(struct soap* context);

// Keeps SIGPIPE from the calling thread while it lives: a write to a
// connection the peer has closed then fails with EPIPE instead of ending the
// program. TLS writes go through OpenSSL, which cannot be told MSG_NOSIGNAL.
// A SIGPIPE raised meanwhile is taken off the thread before the old signal
// mask comes back.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t previousMask_;
    bool wasPending_ = false;
};

// The client of the card-management web service. It owns one SOAP context,
// sets up TLS for it and turns failed calls into TerminalException -1 whose
// message is the operation's text followed by the call's fault text.
//
// Fill the fields and call Initialize, or use a constructor that does both.
// TLS is the default: the service must present a certificate chain that
// verifies against the CA file CaCertificate (nothing else is trusted) and
// that is issued for HostName, over TLS 1.2 or later. Plain HTTP is used only
// when UseSsl is cleared, and every such set-up logs a warning.
//
// Every connect, send and receive waits at most Timeout seconds, and a reply
// larger than MaxReplyBytes fails its call. One thread
// uses a client at a time; it is never copied.
class SecureChannelWS {
public:
    static constexpr int DefaultTimeout = 30;

    // An empty client with a new SOAP context of its own.
    SecureChannelWS();
    // A client for this service, initialised. When Initialize fails, the
    // context is released before the exception leaves.
    SecureChannelWS(const std::string& hostName, long port, bool useSsl, const std::string& caFilePath,
                    int timeoutSeconds = DefaultTimeout);
    // The same from a configuration record (its SslCaCertificate and Timeout).
    explicit SecureChannelWS(const CasConfiguration& configuration);
    ~SecureChannelWS();
    SecureChannelWS(const SecureChannelWS&) = delete;
    SecureChannelWS& operator=(const SecureChannelWS&) = delete;

    // Sets up TLS on the context (when UseSsl) and builds Endpoint:
    // "https://" or "http://", HostName, ":", Port in decimal. Throws -1
    // "Unable to create SSL context." followed by the fault text when the TLS
    // set-up fails (a missing or unreadable CA file among others); Endpoint
    // then stays as it was.
    void Initialize();

    // Each sends the bytes in its operation and replaces them by the bytes
    // returned; on failure they stay unchanged.
    void MutualAuthenticate(std::vector<uint8_t>& bytes);
    void VerifyMutualAuthenticate(std::vector<uint8_t>& bytes);

    // `size` random bytes from the service.
    std::vector<uint8_t> GenerateRandom(int size);

    // The card's pending action; type 0 when there is none. Its certificates
    // and request live in this client's context: they stay valid until the
    // client is destroyed, and a caller copies what it keeps longer.
    EIDWebService::cardAction GetCardAction(const std::string& cardNumber, int cardStatus);

    // Reports an action's result (0 carried out, 1 failed, 3 not carried out;
    // the low 8 bits are sent). Fails when the request cannot be sent, or
    // when the service answers with an HTTP error status or a SOAP Fault; an
    // accepting answer, a connection closed without one, or no answer within
    // Timeout after the request was sent all count as delivered.
    void ConfirmCardAction(const std::string& actionId, int result);

    // For calls made through the binding directly; Endpoint is empty until
    // Initialize.
    struct soap* Context() const { return context_.get(); }

    std::string HostName;
    long Port = 0;
    bool UseSsl = true;
    std::string CaCertificate;
    int Timeout = DefaultTimeout;
    std::string Endpoint;

private:
    struct ContextDeleter {
        void operator()(struct soap* context) const noexcept;
    };

    // Runs one exchange on the context; a non-zero result of it, or a port
    // the runtime cannot reach, throws -1 with the operation's text.
    template <typename Exchange>
    void Call(const char* operation, Exchange exchange);
    template <typename Operation>
    void ExchangeBytes(const char* operation, std::vector<uint8_t>& bytes, Operation call);

    std::unique_ptr<struct soap, ContextDeleter> context_;
};

}  // namespace Zor::Middleware::Cas
