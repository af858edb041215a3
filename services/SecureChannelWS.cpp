#include "services/SecureChannelWS.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "services/CasConfiguration.h"

namespace Zor::Middleware::Cas {

namespace {

using Terminal::ErrorCode;
using Terminal::TerminalException;

// The runtime's TLS library set-up is not safe to run twice or from two
// threads at once.
void InitializeTlsLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { soap_ssl_init(); });
}

// The codes a call returns when the service answered with a SOAP Fault.
bool ServiceSentFault(int error) {
    return error == SOAP_CLI_FAULT || error == SOAP_SVR_FAULT || error == SOAP_FAULT;
}

[[noreturn]] void CallFailed(struct soap* context, const char* operation) {
    // Where the service sent no Fault, the runtime describes the failure in
    // the fault record (transport, TLS, HTTP and parse errors). A Fault from
    // the service is passed on as it came, also without a fault string.
    if (!ServiceSentFault(context->error)) soap_set_fault(context);
    throw TerminalException(ErrorCode::InternalError, std::string(operation) + GetSoapFaultText(context), "");
}

// A fault text left by an earlier call must not be taken for this call's.
void ForgetFault(struct soap* context) { context->fault = nullptr; }

// The receive bound of one context, kept as a runtime plug-in so that it
// lives, is copied and dies with the context.
const char* const ReceiveBoundId = "zor-receive-bound";

struct ReceiveBound {
    size_t limit = MaxReplyBytes;
    size_t received = 0;  // bytes of the current reply so far
    bool tooLarge = false;
    // The context's hooks as they were before the bound.
    size_t (*receive)(struct soap*, char*, size_t) = nullptr;
    int (*parseHead)(struct soap*) = nullptr;
    int (*beginReceive)(struct soap*) = nullptr;
};

ReceiveBound* BoundOf(struct soap* context) {
    return static_cast<ReceiveBound*>(soap_lookup_plugin(context, ReceiveBoundId));
}

int Refuse(struct soap* context, ReceiveBound& bound) {
    bound.tooLarge = true;
    return context->error = SOAP_EOM;
}

// Each reply is counted from its first byte.
int BeginBoundReceive(struct soap* context) {
    ReceiveBound& bound = *BoundOf(context);
    bound.received = 0;
    bound.tooLarge = false;
    return bound.beginReceive != nullptr ? bound.beginReceive(context) : SOAP_OK;
}

size_t BoundedReceive(struct soap* context, char* buffer, size_t length) {
    ReceiveBound& bound = *BoundOf(context);
    if (bound.tooLarge) {
        context->error = SOAP_EOM;
        return 0;
    }
    // One byte past the bound is enough to tell a reply of exactly the bound
    // from a longer one.
    const size_t room = bound.limit - bound.received + 1;
    const size_t received = bound.receive(context, buffer, length < room ? length : room);
    bound.received += received;
    if (bound.received > bound.limit) {
        Refuse(context, bound);
        return 0;
    }
    return received;
}

// For an error status the runtime allocates the announced Content-Length at
// once to read the body into: a larger announcement ends the reply here, and
// what the runtime goes on to read is what its buffer already holds.
int ParseBoundHead(struct soap* context) {
    ReceiveBound& bound = *BoundOf(context);
    const int result = bound.parseHead(context);
    if (context->length > bound.limit) {
        context->length = 0;
        return Refuse(context, bound);
    }
    return result;
}

int CopyReceiveBound(struct soap*, struct soap_plugin* copy, struct soap_plugin* original) {
    copy->data = new (std::nothrow) ReceiveBound(*static_cast<const ReceiveBound*>(original->data));
    return copy->data != nullptr ? SOAP_OK : SOAP_EOM;
}

void DeleteReceiveBound(struct soap*, struct soap_plugin* plugin) { delete static_cast<ReceiveBound*>(plugin->data); }

int CreateReceiveBound(struct soap* context, struct soap_plugin* plugin, void* argument) {
    auto* bound = new (std::nothrow) ReceiveBound(*static_cast<const ReceiveBound*>(argument));
    if (bound == nullptr) return SOAP_EOM;
    plugin->id = ReceiveBoundId;
    plugin->data = bound;
    plugin->fcopy = CopyReceiveBound;
    plugin->fdelete = DeleteReceiveBound;
    context->frecv = BoundedReceive;
    context->fparse = ParseBoundHead;
    context->fprepareinitrecv = BeginBoundReceive;
    return SOAP_OK;
}

// A refused reply fails the call with the runtime's description of the
// error and the bound as its detail, whatever the runtime made of the part
// it read.
void ReplyTooLarge(struct soap* context) {
    ForgetFault(context);
    context->error = SOAP_EOM;
    soap_set_fault(context);
    const std::string detail = "The reply is larger than " + std::to_string(BoundOf(context)->limit) + " bytes";
    *soap_faultdetail(context) = soap_strdup(context, detail.c_str());
}

// Request bytes as the binding writes them: a copy in the context's memory.
EIDWebService::xsd__hexBinary ToHexBinary(struct soap* context, const std::vector<uint8_t>& bytes) {
    EIDWebService::xsd__hexBinary value;
    value.soap_default(context);
    if (bytes.empty()) return value;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        throw TerminalException(ErrorCode::InvalidArgument, "Input size different than expected.", "");
    }
    value.__ptr = static_cast<unsigned char*>(soap_malloc(context, bytes.size()));
    if (value.__ptr == nullptr) throw TerminalException(ErrorCode::InternalError, "Unable to allocate memory.", "");
    std::memcpy(value.__ptr, bytes.data(), bytes.size());
    value.__size = static_cast<int>(bytes.size());
    return value;
}

// Tokens, cryptograms and new PIN values pass through these buffers: wipe
// them once the bytes have been taken.
void Wipe(EIDWebService::xsd__hexBinary& value) {
    if (value.__size > 0) Terminal::WipeBytes(value.__ptr, static_cast<size_t>(value.__size));
}

std::vector<uint8_t> TakeBytes(EIDWebService::xsd__hexBinary& value) {
    std::vector<uint8_t> bytes;
    if (value.__ptr != nullptr && value.__size > 0) bytes.assign(value.__ptr, value.__ptr + value.__size);
    Wipe(value);
    return bytes;
}

bool IsHttpStatus(int code) { return code >= 100 && code < 600; }

// A refusal without a SOAP Fault gets a fault text of its own.
int Refused(struct soap* context, int status) {
    const std::string detail = "HTTP status " + std::to_string(status);
    return soap_set_receiver_error(context, "HTTP Error", soap_strdup(context, detail.c_str()), status);
}

// What the service answered to a one-way message. Only an explicit refusal
// counts against it: an HTTP status outside 2xx, or a SOAP Fault in any reply.
// A 2xx reply with or without a body, a connection closed without a reply,
// and no reply within the receive time-out all mean it was delivered.
int ReadOneWayReply(struct soap* context) {
    const int begin = soap_begin_recv(context);
    if (begin != SOAP_OK) {
        if (IsHttpStatus(begin) && (begin < 200 || begin >= 300)) return Refused(context, begin);
        return SOAP_OK;
    }
    const int status = context->status;
    const bool refused = status >= 300;
    if (soap_envelope_begin_in(context) != SOAP_OK || soap_recv_header(context) != SOAP_OK ||
        soap_body_begin_in(context) != SOAP_OK) {
        return refused ? Refused(context, status) : SOAP_OK;
    }
    const int fault = soap_recv_fault(context, 1);
    if (fault != SOAP_OK) return fault;
    return refused ? Refused(context, status) : SOAP_OK;
}

}  // namespace

std::string GetSoapFaultText(struct soap* context) {
    if (context == nullptr) return "";
    const char** faultString = soap_faultstring(context);
    const char** detail = soap_faultdetail(context);
    if (faultString == nullptr || *faultString == nullptr) return "";
    std::string text = *faultString;
    if (detail != nullptr && *detail != nullptr && **detail != '\0') text += std::string(". ") + *detail;
    return text + ".";
}

void BoundReceive(struct soap* context, size_t limit) {
    if (ReceiveBound* bound = BoundOf(context)) {
        bound->limit = limit;
        return;
    }
    ReceiveBound bound;
    bound.limit = limit;
    bound.receive = context->frecv;
    bound.parseHead = context->fparse;
    bound.beginReceive = context->fprepareinitrecv;
    if (soap_register_plugin_arg(context, CreateReceiveBound, &bound) != SOAP_OK) {
        throw TerminalException(ErrorCode::InternalError, "Unable to allocate memory.", "");
    }
}

bool ReceiveWasTooLarge(struct soap* context) {
    const ReceiveBound* bound = BoundOf(context);
    return bound != nullptr && bound->tooLarge;
}

SigpipeBlock::SigpipeBlock() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previousMask_);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    if (!wasPending_) {
        sigset_t pending;
        sigemptyset(&pending);
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void SecureChannelWS::ContextDeleter::operator()(struct soap* context) const noexcept {
    const SigpipeBlock block;  // closing a TLS connection writes to it
    soap_destroy(context);
    soap_end(context);
    Terminal::WipeBytes(context->buf, sizeof context->buf);
    soap_free(context);
}

SecureChannelWS::SecureChannelWS() : context_(soap_new1(SOAP_C_UTFSTRING)) {
    if (!context_) throw TerminalException(ErrorCode::InternalError, "Unable to allocate memory.", "");
    BoundReceive(context_.get());
}

SecureChannelWS::SecureChannelWS(const std::string& hostName, long port, bool useSsl, const std::string& caFilePath,
                                 int timeoutSeconds)
    : SecureChannelWS() {
    HostName = hostName;
    Port = port;
    UseSsl = useSsl;
    CaCertificate = caFilePath;
    Timeout = timeoutSeconds;
    Initialize();
}

SecureChannelWS::SecureChannelWS(const CasConfiguration& configuration)
    : SecureChannelWS(configuration.HostName, configuration.Port, configuration.UseSsl,
                      configuration.SslCaCertificate, configuration.Timeout) {}

SecureChannelWS::~SecureChannelWS() = default;

void SecureChannelWS::Initialize() {
    struct soap* context = Context();
    // 0 would wait for ever and the runtime reads a negative value as microseconds.
    const int seconds = Timeout > 0 ? Timeout : DefaultTimeout;
    context->connect_timeout = seconds;
    context->send_timeout = seconds;
    context->recv_timeout = seconds;
    context->socket_flags = MSG_NOSIGNAL;

    // A TLS context, or a session kept for resumption, from an earlier set-up
    // would keep trusting what that set-up trusted.
    soap_closesock(context);
    if (context->session != nullptr) {
        SSL_SESSION_free(context->session);
        context->session = nullptr;
    }
    if (context->ctx != nullptr) {
        SSL_CTX_free(context->ctx);
        context->ctx = nullptr;
    }

    std::string scheme = "https://";
    if (UseSsl) {
        InitializeTlsLibrary();
        ForgetFault(context);
        const unsigned short flags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_NO_DEFAULT_CA_PATH |
                                     SOAP_TLSv1_2 | SOAP_TLSv1_3;
        if (soap_ssl_client_context(context, flags, nullptr, nullptr, CaCertificate.c_str(), nullptr, nullptr) !=
            SOAP_OK) {
            throw TerminalException(ErrorCode::InternalError,
                                    "Unable to create SSL context." + GetSoapFaultText(context), "");
        }
    } else {
        scheme = "http://";
    }
    Endpoint = scheme + HostName + ":" + std::to_string(Port);
    if (!UseSsl) {
        Terminal::LogManager::Instance().GetLogger("Terminal")->Log(
            Terminal::Severity::Warning,
            "Card-management service " + Endpoint + " is reached over plain HTTP: its identity is not checked.");
    }
}

template <typename Exchange>
void SecureChannelWS::Call(const char* operation, Exchange exchange) {
    const SigpipeBlock block;
    struct soap* context = Context();
    ForgetFault(context);
    if (ReceiveBound* bound = BoundOf(context)) bound->tooLarge = false;
    // The runtime would take such a port modulo 65536 and reach another one.
    if (Port < 1 || Port > 65535) {
        soap_set_sender_error(context, "Invalid port",
                              soap_strdup(context, ("Port " + std::to_string(Port) + " is not 1 to 65535").c_str()),
                              SOAP_TCP_ERROR);
        CallFailed(context, operation);
    }
    const int result = exchange(context);
    if (ReceiveWasTooLarge(context)) {
        ReplyTooLarge(context);
        CallFailed(context, operation);
    }
    if (result != SOAP_OK) CallFailed(context, operation);
}

void SecureChannelWS::MutualAuthenticate(std::vector<uint8_t>& bytes) {
    ExchangeBytes("Error calling MutualAuthenticate.", bytes, EIDWebService::soap_call_MutualAuthenticate);
}

void SecureChannelWS::VerifyMutualAuthenticate(std::vector<uint8_t>& bytes) {
    ExchangeBytes("Error calling VerifyMutualAuthenticate.", bytes,
                  EIDWebService::soap_call_VerifyMutualAuthenticate);
}

template <typename Operation>
void SecureChannelWS::ExchangeBytes(const char* operation, std::vector<uint8_t>& bytes, Operation call) {
    EIDWebService::xsd__hexBinary request;
    EIDWebService::xsd__hexBinary response;
    try {
        Call(operation, [&](struct soap* context) {
            request = ToHexBinary(context, bytes);
            return call(context, Endpoint.c_str(), nullptr, request, response);
        });
    } catch (...) {
        Wipe(request);
        Wipe(response);
        throw;
    }
    Wipe(request);
    // What went in (a token may be plain) is wiped before the answer takes its place.
    Terminal::WipeBytes(bytes);
    bytes = TakeBytes(response);
}

std::vector<uint8_t> SecureChannelWS::GenerateRandom(int size) {
    EIDWebService::xsd__hexBinary random;
    try {
        Call("Error calling GenerateRandom.", [&](struct soap* context) {
            return EIDWebService::soap_call_GenerateRandom(context, Endpoint.c_str(), nullptr, size, random);
        });
    } catch (...) {
        Wipe(random);
        throw;
    }
    return TakeBytes(random);
}

EIDWebService::cardAction SecureChannelWS::GetCardAction(const std::string& cardNumber, int cardStatus) {
    EIDWebService::cardAction action;
    Call("Error calling GetCardAction.", [&](struct soap* context) {
        return EIDWebService::soap_call_GetCardAction(context, Endpoint.c_str(), nullptr, cardNumber,
                                                      static_cast<unsigned char>(cardStatus), action);
    });
    return action;
}

void SecureChannelWS::ConfirmCardAction(const std::string& actionId, int result) {
    Call("Error calling ConfirmCardAction.", [&](struct soap* context) {
        if (EIDWebService::soap_send_ConfirmCardAction(context, Endpoint.c_str(), nullptr, actionId,
                                                       static_cast<unsigned char>(result)) != SOAP_OK) {
            return context->error;
        }
        const int reply = ReadOneWayReply(context);
        soap_closesock(context);
        return reply;
    });
}

}  // namespace Zor::Middleware::Cas
