// The web-service client against a real local server: what goes on the wire,
// how replies, faults, broken and silent services come back, and TLS.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/AllocationHooks.h"
#include "common/TestHelpers.h"
#include "services/CasConfiguration.h"
#include "services/SecureChannelWS.h"
#include "simulators/services/SimHttpServer.h"
#include "simulators/services/SimTestPki.h"


namespace {

using namespace Zor::Middleware;
using Cas::SecureChannelWS;
using Bytes = std::vector<uint8_t>;

// Every call gives up after this many seconds; the silent-server cases wait for it.
constexpr int TestTimeout = 1;

// The trailing newline matters: Soap() puts this text before its envelope, and RequestsOnTheWire
// compares it byte for byte with the start of what the client sends.
const char* const XmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The message of the TerminalException that f throws (code -1, empty detail).
std::string CallError(const std::function<void()>& f) {
    // Only TerminalException is caught; any other type leaves the helper and fails the test in the
    // framework. The code and detail checks do not stop the test, so the message still comes back
    // for the caller to compare.
    try {
        f();
    } catch (const Terminal::TerminalException& e) {
        EXPECT_EQ(e.GetCode(), -1) << e.what();
        EXPECT_EQ(e.GetDetail(), "") << e.what();
        return e.GetMessage();
    }
    // Reached only when f returned normally. The empty string that follows lets the caller's own
    // check of the message run on without a second exception.
    ADD_FAILURE() << "the call did not fail";
    return {};
}

// With a start position of 0, rfind can match only at the very beginning, so a mismatch does not
// search the rest of a long text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Canned replies of the service.
SimHttpReply Http(int status, const std::string& body = "", const std::string& contentType = "text/plain") {
    // The reason phrase follows from the status: 202 gives "Accepted", while a status that is not
    // listed, such as 301, gives the placeholder "Status".
    const char* reason = status == 200 ? "OK" : status == 202 ? "Accepted" : status == 204 ? "No Content"
                       : status == 404 ? "Not Found" : status == 500 ? "Internal Server Error"
                       : status == 503 ? "Service Unavailable" : "Status";
    return SimHttpReply::Text(status, reason, contentType, body);
}

// The content goes into the Body as it is, without escaping. Callers must pass markup, and can
// therefore also pass values that are meant to fail in the client's parser.
SimHttpReply Soap(const std::string& bodyContent, int status = 200) {
    return Http(status,
                std::string(XmlDeclaration) +
                    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                    "<SOAP-ENV:Body>" + bodyContent + "</SOAP-ENV:Body></SOAP-ENV:Envelope>",
                "text/xml; charset=utf-8");
}

// An absent detail leaves the element out altogether, while a present but empty string would still
// write an empty one. The status is separate from the fault, so a test can also deliver a fault in
// a 200 reply.
SimHttpReply Fault(const std::string& faultString, const std::optional<std::string>& detail = {}, int status = 500) {
    std::string fault = "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" + faultString +
                        "</faultstring>";
    if (detail) fault += "<detail>" + *detail + "</detail>";
    return Soap(fault + "</SOAP-ENV:Fault>", status);
}

SimHttpReply ActionReply(const std::string& actionContent) {
    return Soap("<GetCardActionResponse><action>" + actionContent + "</action></GetCardActionResponse>");
}

// The bytes stand for the whole reply, status line and headers included, which lets a test send a
// cut-off head or a Content-Length that does not match what follows.
SimHttpReply Raw(const std::string& bytes) {
    SimHttpReply reply;
    reply.raw = bytes;
    return reply;
}

SimHttpReply CloseWithoutReply() { return Raw(""); }

SimHttpReply Silent() {
    SimHttpReply reply;
    reply.silent = true;
    return reply;
}

// Answers the requests with these replies in turn, then with HTTP 500.
SimHttpServer::Handler InTurn(std::vector<SimHttpReply> replies) {
    // The handler is a std::function and must be copyable, which a mutex is not. Holding the queue
    // through a shared pointer solves this, and makes every copy of the handler advance the same
    // position.
    struct Queue {
        std::mutex mutex;
        std::vector<SimHttpReply> replies;
        size_t next = 0;
    };
    auto queue = std::make_shared<Queue>();
    queue->replies = std::move(replies);
    return [queue](const SimHttpRequest&) {
        // The lock covers the end check, the read and the step to the next reply, so two requests
        // handled at once can neither get the same reply nor run past the end.
        std::lock_guard<std::mutex> lock(queue->mutex);
        // With two canned replies, next goes 0, 1, 2 and the third request gets this 500. A client
        // that sends more requests than planned thus meets an error instead of a read beyond the
        // vector.
        if (queue->next == queue->replies.size()) return Http(500, "no canned reply");
        return queue->replies[queue->next++];
    };
}

// A plain-HTTP client of a local test server.
std::unique_ptr<SecureChannelWS> ClientOf(const SimHttpServer& server) {
    return std::make_unique<SecureChannelWS>("localhost", server.Port(), false, "", TestTimeout);
}

// A test CA, a server certificate for "localhost" and one for another name
// from it, and a server certificate for "localhost" from a CA nobody trusts.
class TestPki {
public:
    // Both authorities write into one directory, so their file names must differ: "test" and
    // "unknown" for the authorities, "localhost" and "unknown-localhost" for the two certificates
    // that carry the same host name.
    TestPki()
        : pki_(dir_.Path().string(), "test", "Zor Test CA"),
          unknown_(dir_.Path().string(), "unknown", "Unknown Test CA"),
          localhost_(pki_.IssueServer("localhost", {"localhost"}, false)),
          otherHost_(pki_.IssueServer("other", {"cms.other.test"}, false)),
          unknownLocalhost_(unknown_.IssueServer("unknown-localhost", {"localhost"}, false)) {}

    const std::string& CaFile() const { return pki_.CaFile(); }
    const std::string& UnknownCaFile() const { return unknown_.CaFile(); }
    // The Tls values carry file names from the directory of this object. Tests declare their
    // TestPki before the server, so it is destroyed after the server that uses the files.
    SimHttpServer::Tls Localhost() const { return {localhost_.certificateFile, localhost_.keyFile}; }
    SimHttpServer::Tls OtherHost() const { return {otherHost_.certificateFile, otherHost_.keyFile}; }
    SimHttpServer::Tls UnknownLocalhost() const { return {unknownLocalhost_.certificateFile, unknownLocalhost_.keyFile}; }
    std::string File(const std::string& name) const { return dir_.File(name); }

private:
    // Members are built in the order of declaration, whatever the initializer list says. The
    // directory must come first because both authorities take its path, and they in turn must
    // precede the certificates they issue. Destruction runs the other way, so the directory goes
    // last.
    TempDir dir_;
    SimTestPki pki_;
    SimTestPki unknown_;
    SimTestPki::Issued localhost_;
    SimTestPki::Issued otherHost_;
    SimTestPki::Issued unknownLocalhost_;
};

TEST(SecureChannelWSSetUp, EndpointIsSchemeHostColonPort) {
    const TestPki pki;
    // The port is written out even where it is the scheme's usual one, 80 or 443. A port of -1 is
    // accepted here too: construction only builds the text, and such a port fails later, when a
    // call is made. No case makes a call, so the hosts need not exist.
    struct Case {
        std::string host;
        long port;
        bool useSsl;
        std::string endpoint;
    };
    for (const Case& c : std::vector<Case>{
             {"cms.example.test", 8080, false, "http://cms.example.test:8080"},
             {"cms.example.test", 443, true, "https://cms.example.test:443"},
             {"cms.example.test", 80, false, "http://cms.example.test:80"},
             {"10.1.2.3", -1, false, "http://10.1.2.3:-1"},
         }) {
        const SecureChannelWS client(c.host, c.port, c.useSsl, pki.CaFile());
        EXPECT_EQ(client.Endpoint, c.endpoint);
        EXPECT_EQ(client.Timeout, SecureChannelWS::DefaultTimeout);
    }
}

TEST(SecureChannelWSSetUp, FilledFieldsThenInitialize) {
    const TestPki pki;
    SecureChannelWS client;
    EXPECT_TRUE(client.UseSsl) << "TLS unless turned off";
    // Filling the fields changes nothing by itself; the endpoint is empty until Initialize derives
    // it from the host, port and scheme. With UseSsl left at its default, the result starts with
    // https.
    EXPECT_EQ(client.Endpoint, "");
    client.HostName = "cms.example.test";
    client.Port = 8443;
    client.CaCertificate = pki.CaFile();
    client.Initialize();
    EXPECT_EQ(client.Endpoint, "https://cms.example.test:8443");
}

TEST(SecureChannelWSSetUp, FromConfigurationRecord) {
    const TestPki pki;
    Cas::CasConfiguration configuration;
    configuration.HostName = "cms.example.test";
    configuration.Port = 8443;
    configuration.UseSsl = true;
    configuration.SslCaCertificate = pki.CaFile();
    configuration.Timeout = 7;
    const SecureChannelWS client(configuration);
    EXPECT_EQ(client.Endpoint, "https://cms.example.test:8443");
    EXPECT_EQ(client.CaCertificate, pki.CaFile());
    EXPECT_EQ(client.Timeout, 7);
}

TEST(SecureChannelWSSetUp, CaFileThatCannotBeReadFailsTheTlsSetUp) {
    const TempDir dir;
    const std::string notPem = dir.File("not-a-certificate.pem");
    WriteFileText(notPem, "no certificate here\n");
    // Three different failures: a file that does not exist, an empty name, and a file that can be
    // read but holds no certificate. All must fail during set-up, not at the first call.
    for (const std::string& caFile : {dir.File("missing.pem"), std::string(), notPem}) {
        SCOPED_TRACE(caFile);
        // The constructor releases the context before the failure leaves it.
        const std::string message = CallError([&] { SecureChannelWS("localhost", 443, true, caFile); });
        EXPECT_TRUE(StartsWith(message, "Unable to create SSL context.")) << message;
        // The message must be longer than the fixed sentence, which shows that the reason was
        // appended. Its wording is not compared, because it comes from the library.
        EXPECT_GT(message.size(), std::string("Unable to create SSL context.").size()) << "fault text expected";

        // The same failure is now reached through Initialize. Unlike a failed constructor, this
        // leaves an object behind, so its state can be checked: the endpoint may be set only once
        // the TLS set-up has succeeded.
        SecureChannelWS client;
        client.HostName = "localhost";
        client.Port = 443;
        client.CaCertificate = caFile;
        EXPECT_THROW(client.Initialize(), Terminal::TerminalException);
        EXPECT_EQ(client.Endpoint, "") << "the endpoint stays as it was";
    }
}

TEST(SecureChannelWSSetUp, NoContextNoFaultText) { EXPECT_EQ(Cas::GetSoapFaultText(nullptr), ""); }

TEST(SecureChannelWSCalls, RequestsOnTheWire) {
    struct Case {
        std::string name;
        std::function<void(SecureChannelWS&)> call;
        std::string operation;  // the Body's content
    };
    // Status and result travel as a single byte: 0x103 is 259, or 256 + 3, and goes out as 3. Byte
    // arrays go out as upper-case hex with two digits for each byte, so 0x0A 0xFF becomes 0AFF and
    // a leading 0x00 stays as 00. An empty array still sends its element, with nothing inside.
    const std::vector<Case> cases = {
        {"GetCardAction", [](SecureChannelWS& c) { c.GetCardAction("123", 2); },
         "<GetCardAction><cardNumber>123</cardNumber><cardStatus>2</cardStatus></GetCardAction>"},
        {"GetCardAction status low byte", [](SecureChannelWS& c) { c.GetCardAction("9", 0x103); },
         "<GetCardAction><cardNumber>9</cardNumber><cardStatus>3</cardStatus></GetCardAction>"},
        {"GetCardAction UTF-8 text", [](SecureChannelWS& c) { c.GetCardAction("\xC4\x8D\xC4\x87-1", 1); },
         "<GetCardAction><cardNumber>\xC4\x8D\xC4\x87-1</cardNumber><cardStatus>1</cardStatus></GetCardAction>"},
        {"MutualAuthenticate", [](SecureChannelWS& c) { Bytes b{0x0A, 0xFF}; c.MutualAuthenticate(b); },
         "<MutualAuthenticate><terminalAuthenticationToken>0AFF</terminalAuthenticationToken></MutualAuthenticate>"},
        {"MutualAuthenticate empty", [](SecureChannelWS& c) { Bytes b; c.MutualAuthenticate(b); },
         "<MutualAuthenticate><terminalAuthenticationToken></terminalAuthenticationToken></MutualAuthenticate>"},
        {"VerifyMutualAuthenticate", [](SecureChannelWS& c) { Bytes b{0x00, 0x12, 0xAB}; c.VerifyMutualAuthenticate(b); },
         "<VerifyMutualAuthenticate><encryptedCardAuthenticationToken>0012AB</encryptedCardAuthenticationToken>"
         "</VerifyMutualAuthenticate>"},
        {"GenerateRandom", [](SecureChannelWS& c) { c.GenerateRandom(8); },
         "<GenerateRandom><size>8</size></GenerateRandom>"},
        {"ConfirmCardAction", [](SecureChannelWS& c) { c.ConfirmCardAction("A-17", 0); },
         "<ConfirmCardAction><actionId>A-17</actionId><result>0</result></ConfirmCardAction>"},
        {"ConfirmCardAction low byte", [](SecureChannelWS& c) { c.ConfirmCardAction("A-18", 259); },
         "<ConfirmCardAction><actionId>A-18</actionId><result>3</result></ConfirmCardAction>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bare 500 ends each call quickly whatever the operation, so one canned reply serves the
        // whole table although the operations expect different responses.
        SimHttpServer server(InTurn({Http(500)}));
        auto client = ClientOf(server);
        try {
            c.call(*client);
        } catch (const Terminal::TerminalException&) {
            // The reply does not matter here, only the request.
        }
        // A fatal check is needed here, because at(0) below would throw on an empty list if the
        // request had not arrived within five seconds.
        ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5)));
        const SimHttpRequest request = server.Requests().at(0);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/");
        EXPECT_EQ(request.version, "HTTP/1.1");
        // The header must be missing altogether; one that is present but empty would also fail
        // this check.
        EXPECT_FALSE(request.Header("SOAPAction")) << request.raw;
        EXPECT_EQ(request.Header("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(request.Header("Host"), "localhost:" + std::to_string(server.Port()));

        const std::string& body = request.body;
        // The prefix stops after the envelope's name, so the namespace declarations that follow
        // can change without breaking the test. The Body and everything after it are compared
        // exactly below.
        EXPECT_TRUE(StartsWith(body, std::string(XmlDeclaration) + "<SOAP-ENV:Envelope ")) << body;
        // The runtime ends the message with a line end after the envelope.
        const std::string expectedEnd =
            "<SOAP-ENV:Body>" + c.operation + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
        // Without this guard the subtraction of two unsigned sizes would wrap around for a short
        // body, and substr would throw instead of reporting a clear failure.
        ASSERT_GE(body.size(), expectedEnd.size());
        EXPECT_EQ(body.substr(body.size() - expectedEnd.size()), expectedEnd);
        EXPECT_EQ(body.find("Header"), std::string::npos) << "no SOAP header is sent";
        EXPECT_EQ(body.find("xsi:type"), std::string::npos);
        EXPECT_EQ(body.find("encodingStyle"), std::string::npos);
    }
}

TEST(SecureChannelWSCalls, ByteOperationsReplaceTheBytes) {
    struct Case {
        std::string name;
        std::function<void(SecureChannelWS&, Bytes&)> call;
        std::string element;  // the response element and the element of the bytes
        std::string field;
    };
    const std::vector<Case> cases = {
        {"MutualAuthenticate", [](SecureChannelWS& c, Bytes& b) { c.MutualAuthenticate(b); },
         "MutualAuthenticateResponse", "mac-enc"},
        {"VerifyMutualAuthenticate", [](SecureChannelWS& c, Bytes& b) { c.VerifyMutualAuthenticate(b); },
         "VerifyMutualAuthenticateResponse", "cardAuthenticationToken"},
        {"GenerateRandom", [](SecureChannelWS& c, Bytes& b) { b = c.GenerateRandom(2); },
         "GenerateRandomResponse", "random"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = [&](const std::string& hex) {
            return Soap("<" + c.element + "><" + c.field + ">" + hex + "</" + c.field + "></" + c.element + ">");
        };
        // The three replies drive the three calls in order: "0aff" decodes to 0A FF, an empty
        // value to no bytes, and "0AF" has three digits, so its last one lacks a partner and the
        // call fails.
        SimHttpServer server(InTurn({reply("0aff"), reply(""), reply("0AF")}));
        auto client = ClientOf(server);

        // Three bytes go in and two come back, so a result written over the old content without
        // resizing would be noticed.
        Bytes bytes{1, 2, 3};
        c.call(*client, bytes);
        EXPECT_EQ(bytes, (Bytes{0x0A, 0xFF})) << "either case is read";
        // An empty value counts as success for each operation. GenerateRandom was asked for 2
        // bytes here and returns none, so the length of the reply is not held against the
        // requested size.
        c.call(*client, bytes);
        EXPECT_EQ(bytes, Bytes{});
        // A fresh value, unlike both earlier results, makes any change by the failing call
        // visible. For GenerateRandom the assignment in the lambda is simply never reached.
        bytes = {7, 7};
        const std::string message = CallError([&] { c.call(*client, bytes); });
        EXPECT_TRUE(StartsWith(message, "Error calling " + c.name + ".")) << "odd number of digits: " << message;
        EXPECT_EQ(bytes, (Bytes{7, 7})) << "failed calls leave the bytes alone";
    }
}

TEST(SecureChannelWSCalls, CardActionWithoutCertificatesOrRequest) {
    SimHttpServer server(InTurn({ActionReply("<id>A-1</id><type>0</type>")}));
    // The temporary client is gone after this statement. The id, type and certificates are read
    // afterwards from the returned object, but a non-null request would point into the destroyed
    // client, so this shortcut suits only replies without one.
    const auto action = ClientOf(server)->GetCardAction("1", 1);
    EXPECT_EQ(action.id, "A-1");
    EXPECT_EQ(action.type, 0);
    EXPECT_TRUE(action.certificates.empty());
    EXPECT_EQ(action.request, nullptr);
}

TEST(SecureChannelWSCalls, CardActionWithCertificatesAndRequestInAnyOrder) {
    // The second certificate has its children in another order, and the third has an empty key and
    // the type 255, the highest value that fits a byte. Order, empty text and the upper limit are
    // thus covered in one reply.
    const std::string certificates =
        "<certificates><privateKey>K1</privateKey><type>1</type><value>V1</value></certificates>"
        "<certificates><value>V2</value><type>2</type><privateKey>K2</privateKey></certificates>"
        "<certificates><privateKey></privateKey><type>255</type><value>V3</value></certificates>";
    // The literal is split before the "a" because a hex escape takes in every hex digit that
    // follows: \x91a would be read as one value too large for a char.
    const std::string holder = "\xC4\x90ur\xC4\x91" "a \xC5\xA0imi\xC4\x87-\xC5\xBDu\xC5\xBEi\xC4\x87 \xC4\x8D";
    const std::string request =
        "<request><id>R-9</id><officeName>Office</officeName><officeContact>+385 1 000</officeContact>"
        "<officer>Officer</officer><cardId>C-3</cardId><userName>" + holder + "</userName>"
        "<userOib>12345678901</userOib></request>";
    // As written, then reordered with an unknown child among the others.
    for (const std::string& content : {"<id>A-2</id><type>1</type>" + certificates + request,
                                       request + "<type>1</type><unknown><deep>x</deep></unknown>" + certificates +
                                           "<id>A-2</id>"}) {
        // Both contents must give the same action. In the second one the request comes first and
        // the id last, and the unknown element with its nested child has to be skipped whole
        // without disturbing its neighbours.
        SimHttpServer server(InTurn({ActionReply(content)}));
        const auto client = ClientOf(server);  // the request lives in the client's context
        const auto action = client->GetCardAction("1", 3);
        EXPECT_EQ(action.id, "A-2");
        EXPECT_EQ(action.type, 1);
        // A fatal check, since the lines below index the vector up to 2 and would read outside a
        // shorter one. The null check on the request further down serves the same purpose.
        ASSERT_EQ(action.certificates.size(), 3u);
        EXPECT_EQ(action.certificates[0].privateKey, "K1");
        EXPECT_EQ(action.certificates[0].type, 1);
        EXPECT_EQ(action.certificates[0].value, "V1");
        EXPECT_EQ(action.certificates[1].privateKey, "K2");
        EXPECT_EQ(action.certificates[1].type, 2);
        EXPECT_EQ(action.certificates[2].privateKey, "");
        EXPECT_EQ(action.certificates[2].type, 255);
        EXPECT_EQ(action.certificates[2].value, "V3");
        ASSERT_NE(action.request, nullptr);
        EXPECT_EQ(action.request->id, "R-9");
        EXPECT_EQ(action.request->officeName, "Office");
        EXPECT_EQ(action.request->officeContact, "+385 1 000");
        EXPECT_EQ(action.request->officer, "Officer");
        EXPECT_EQ(action.request->cardId, "C-3");
        EXPECT_EQ(action.request->userName, holder) << "UTF-8 in, the same bytes out: nothing is read as Latin-1";
        EXPECT_EQ(action.request->userOib, "12345678901");
    }
}

TEST(SecureChannelWSCalls, NothingPendingReadsAsTypeZero) {
    // A response without an action and an action without children both succeed, with type 0 and an
    // empty id. A caller therefore sees the same type as when the service sends an explicit 0.
    for (const char* body : {"<GetCardActionResponse/>", "<GetCardActionResponse><action/></GetCardActionResponse>"}) {
        SimHttpServer server(InTurn({Soap(body)}));
        const auto action = ClientOf(server)->GetCardAction("1", 1);
        EXPECT_EQ(action.type, 0) << body;
        EXPECT_EQ(action.id, "") << body;
    }
}

TEST(SecureChannelWSCalls, ActionTypeOutsideAByteFailsTheCall) {
    // The values lie just above and just below the range 0 to 255, or are no number at all. An
    // empty type element fails in both spellings, although a type that is missing altogether reads
    // as 0.
    for (const char* type : {"<type>256</type>", "<type>-1</type>", "<type>x</type>", "<type></type>", "<type/>"}) {
        SimHttpServer server(InTurn({ActionReply(std::string("<id>A-3</id>") + type)}));
        const std::string message = CallError([&] { ClientOf(server)->GetCardAction("1", 1); });
        EXPECT_TRUE(StartsWith(message, "Error calling GetCardAction.")) << type << ": " << message;
        EXPECT_NE(message.find("'type'"), std::string::npos) << "the runtime names the element: " << message;
    }
}

TEST(SecureChannelWSCalls, FaultsAndBrokenRepliesFailWithTheFaultText) {
    // The elements stay open on purpose. The cut-off body case announces 400 bytes, more than this
    // text holds, and then ends, so the client meets the end of the connection in the middle of
    // the document.
    const std::string envelopeStart = std::string(XmlDeclaration) +
                                      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                      "<SOAP-ENV:Body><GetCardActionResponse><action><id>7</id>";
    struct Case {
        std::string name;
        SimHttpReply reply;
        std::string message;  // exact, or empty to check only the operation's text and a non-empty fault text
    };
    // The expected text is "Error calling", the operation and a full stop, then the fault string
    // and the detail, each closed by a full stop. "Card not found" with "unknown card 42" gives
    // "Card not found. unknown card 42." after the operation. Parts that are absent add nothing,
    // so a fault with neither leaves just the first sentence. A fault counts as one under status
    // 200 as well as 500.
    const std::vector<Case> cases = {
        {"fault with detail", Fault("Card not found", std::string("unknown card 42")),
         "Error calling GetCardAction.Card not found. unknown card 42."},
        {"fault without detail", Fault("Card not found"), "Error calling GetCardAction.Card not found."},
        {"fault in a 200 reply", Fault("Refused", std::nullopt, 200), "Error calling GetCardAction.Refused."},
        {"fault without fault string",
         Soap("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode></SOAP-ENV:Fault>", 500),
         "Error calling GetCardAction."},
        {"HTTP 500 without envelope", Http(500, "broken"), ""},
        {"HTTP 404", Http(404), ""},
        {"wrong response element", Soap("<GenerateRandomResponse/>"), ""},
        {"not XML", Http(200, "hello"), ""},
        {"cut-off head", Raw("HTTP/1.1 200 OK\r\nContent-Le"), ""},
        {"cut-off body", Raw("HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n" + envelopeStart), ""},
        {"closed without reply", CloseWithoutReply(), ""},
        {"silent", Silent(), ""},
        // Read as far as a bad value inside the second certificate: what was
        // read of the certificates must still be released (the leak check).
        {"broken certificate",
         ActionReply("<id>A</id><type>1</type><certificates><privateKey>" + std::string(64, 'K') +
                     "</privateKey><type>1</type><value>" + std::string(64, 'V') + "</value></certificates>"
                     "<certificates><privateKey>" + std::string(64, 'k') + "</privateKey><type>x</type>"
                     "</certificates>"),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHttpServer server(InTurn({c.reply}));
        const std::string message = CallError([&] { ClientOf(server)->GetCardAction("1", 1); });
        // Service faults have text that the test itself supplied and can be compared exactly. For
        // transport and parse errors the wording is the runtime's, so only the prefix and the
        // presence of some further text are checked.
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message);
        } else {
            EXPECT_TRUE(StartsWith(message, "Error calling GetCardAction.")) << message;
            EXPECT_GT(message.size(), std::string("Error calling GetCardAction.").size()) << "no fault text";
        }
    }
}

// The largest single allocation the calling thread makes while one lives;
// empty where the sanitizer runtime cannot show allocations.
class LargestAllocation {
public:
    // Recording is switched on last, after the observer is in place and the maximum is back at
    // zero, so nothing from the set-up or from an earlier instance is counted.
    LargestAllocation() {
        available_ = AllocationHooks::Install();
        if (available_) AllocationHooks::AllocationObserver().store(Allocated);
        largest_ = 0;
        recording_ = true;
    }
    // The observer stays installed; clearing the flag is enough to make it ignore later
    // allocations on this thread.
    ~LargestAllocation() { recording_ = false; }
    // Where allocations cannot be observed the result is empty, not 0, because 0 would pass the
    // upper-limit check without having measured anything.
    std::optional<size_t> Bytes() const { return available_ ? std::optional<size_t>(largest_) : std::nullopt; }

private:
    // Static because the hook takes a plain function, which is also why the state is static. It
    // runs as part of an allocation and must not allocate itself.
    static void Allocated(const volatile void*, size_t size) {
        if (recording_ && size > largest_) largest_ = size;
    }

    // One copy for each thread: allocations made by other threads, such as a server thread copying
    // its reply, find the flag false there and leave the maximum alone.
    static thread_local bool recording_;
    static thread_local size_t largest_;
    bool available_ = false;
};
thread_local bool LargestAllocation::recording_ = false;
thread_local size_t LargestAllocation::largest_ = 0;

TEST(SecureChannelWSCalls, ReplyLargerThanTheBoundFailsBeforeItIsHeld) {
    // Four times the bound is well above the limit of twice the bound checked below, so a client
    // that stored such a body in one block would be caught even if its final message were right.
    const std::string tooMuch(4 * Cas::MaxReplyBytes, 'A');
    const std::string action = "<GetCardActionResponse><action><id>A</id><type>1</type></action></GetCardActionResponse>";
    // The complete action precedes the filler, so a client that stopped at the answer would report
    // success. The filler is an XML comment, which keeps the document well formed and leaves its
    // size as the only reason to refuse it.
    const auto envelope = [&](const std::string& filler) {
        return std::string(XmlDeclaration) +
               "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
               "<SOAP-ENV:Body>" + action + filler + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    };
    const std::string filler = "<!--" + tooMuch + "-->";
    // Sends the body as a single chunk: its length in hex, the data, then the closing zero chunk.
    // A body of 4194304 bytes starts with "400000". No total is announced, so the client can
    // notice the excess only while it reads.
    const auto chunked = [](const std::string& head, const std::string& body) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        return head + "Transfer-Encoding: chunked\r\n\r\n" + size + body + "\r\n0\r\n\r\n";
    };
    struct Case {
        std::string name;
        SimHttpReply reply;
    };
    // The first three replies announce far more than they send, and the number does not fit in 32
    // bits, so the refusal must come from the announced length. Of the others, one has a true
    // Content-Length, one ends with the connection and two are chunked. The error statuses are
    // included because their bodies are bounded as well.
    const std::vector<Case> cases = {
        {"404 announcing 8 GB", Raw("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                    "Content-Length: 8336778899\r\n\r\nnot here")},
        {"500 announcing 8 GB", Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\n"
                                    "Content-Length: 8336778899\r\n\r\n<html>")},
        {"200 announcing 8 GB before a whole answer",
         Raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 8336778899\r\n\r\n" + envelope(""))},
        {"200 whose Content-Length is the body's", Soap(action + filler)},
        {"200 without length until closed",
         Raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n" + envelope(filler))},
        {"200 in chunks", Raw(chunked("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n", envelope(filler)))},
        {"404 in chunks", Raw(chunked("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n", tooMuch))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHttpServer server(InTurn({c.reply}));
        auto client = ClientOf(server);
        std::string message;
        std::optional<size_t> largest;
        {
            // The recording covers just the call: the server, the client and the canned reply
            // exist already, and the checks come after the scope has closed. The maximum has to be
            // read inside it, while the object lives.
            const LargestAllocation allocation;
            message = CallError([&] { client->GetCardAction("1", 1); });
            largest = allocation.Bytes();
        }
        // One exact message for every case, whatever the HTTP status: a reply that is too large is
        // reported as such, and not as a 404 or 500.
        EXPECT_EQ(message, "Error calling GetCardAction.Out of memory. The reply is larger than 1048576 bytes.");
        if (largest) {
            EXPECT_LT(*largest, 2 * Cas::MaxReplyBytes) << "the reply was held in memory";
        }
    }

    // A reply just inside the bound is read whole, also after a refused one.
    const std::string hex(Cas::MaxReplyBytes - 4096, 'b');
    // At the bound of 1048576 bytes named in the message above, the hex text has 1044480 digits.
    // The 4096 bytes left free hold the envelope, and the extra 200 in the next check allow for
    // the HTTP head.
    const SimHttpReply nearBound = Soap("<GenerateRandomResponse><random>" + hex + "</random></GenerateRandomResponse>");
    ASSERT_LT(nearBound.body.size() + 200, Cas::MaxReplyBytes);
    // The oversized reply comes first on the same client, so a byte count or error state carried
    // over from the refused call would make the second one fail.
    SimHttpServer server(InTurn({Soap(action + filler), nearBound}));
    auto client = ClientOf(server);
    EXPECT_THROW(client->GetCardAction("1", 1), Terminal::TerminalException);
    // Each pair "bb" gives one byte 0xBB, so 1044480 digits must come back as 522240 bytes.
    // Comparing all of them shows that nothing was cut off near the limit.
    EXPECT_EQ(client->GenerateRandom(static_cast<int>(hex.size() / 2)), Bytes(hex.size() / 2, 0xBB));
}

TEST(SecureChannelWSCalls, FaultTextIsTheLastCallsOwn) {
    // The second failure is of another kind: 300 does not fit the type's byte, so the error arises
    // while reading the reply and the service sends no fault. Text left over from the first fault
    // would show up in its message.
    SimHttpServer server(InTurn({Fault("First", std::string("DETAIL-OF-FIRST")), ActionReply("<id>A</id><type>300</type>")}));
    auto client = ClientOf(server);
    EXPECT_EQ(CallError([&] { client->GetCardAction("1", 1); }), "Error calling GetCardAction.First. DETAIL-OF-FIRST.");
    const std::string second = CallError([&] { client->GetCardAction("1", 1); });
    EXPECT_EQ(second.find("First"), std::string::npos) << second;
    EXPECT_EQ(second.find("DETAIL-OF-FIRST"), std::string::npos) << second;
}

TEST(SecureChannelWSCalls, SilentServiceTimesOut) {
    SimHttpServer server(InTurn({Silent()}));
    auto client = ClientOf(server);
    // The steady clock cannot jump when the system time is adjusted, which could otherwise make
    // the measured duration wrong.
    const auto started = std::chrono::steady_clock::now();
    Bytes bytes{1};
    const std::string message = CallError([&] { client->MutualAuthenticate(bytes); });
    EXPECT_TRUE(StartsWith(message, "Error calling MutualAuthenticate.")) << message;
    // Bounded by the configured time-out, far below the 30 s default.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(SecureChannelWSCalls, PortOutsideTheTcpRangeReachesNothing) {
    SimHttpServer server(InTurn({ActionReply("<id>A</id><type>1</type>")}));
    // The runtime would take 65536 + p as p and talk to this very server.
    for (const long port : {65536L + server.Port(), -1L, 0L}) {
        // Construction succeeds and even puts the odd port into the endpoint; the range is
        // enforced when the call is made. For a server on port 40000 the first value is 105536,
        // whose low 16 bits are 40000 again.
        SecureChannelWS client("localhost", port, false, "", TestTimeout);
        EXPECT_EQ(client.Endpoint, "http://localhost:" + std::to_string(port));
        const std::string message = CallError([&] { client.GetCardAction("1", 1); });
        EXPECT_TRUE(StartsWith(message, "Error calling GetCardAction.")) << message;
    }
    // Connections are counted, not requests, so even a connection that was opened and dropped
    // before any data would fail the test.
    EXPECT_EQ(server.Connections(), 0u);
}

TEST(SecureChannelWSCalls, UninitialisedClientFailsItsCalls) {
    // Initialize is left out on purpose: the call must end in the usual exception with the
    // operation's text, like any other failed call.
    SecureChannelWS client;
    const std::string message = CallError([&] { client.GenerateRandom(4); });
    EXPECT_TRUE(StartsWith(message, "Error calling GenerateRandom.")) << message;
}

TEST(SecureChannelWSCalls, ConfirmCardActionFailsOnlyOnARefusal) {
    struct Case {
        std::string name;
        SimHttpReply reply;
        std::string message;  // empty: delivered
    };
    // The operation succeeds once the request is delivered, unless the service answers with a
    // refusal. A closed connection, silence or an unreadable 200 reply therefore pass here, while
    // the same replies fail GetCardAction. Refusals are faults, under any of the statuses tried,
    // and HTTP errors, whose message gives the status when there is no envelope.
    const std::vector<Case> cases = {
        {"202 without body", Http(202), ""},
        {"200 with a body", Soap("<ConfirmCardActionResponse/>"), ""},
        {"204", Http(204), ""},
        {"200 not XML", Http(200, "OK"), ""},
        {"closed without reply", CloseWithoutReply(), ""},
        {"silent until the time-out", Silent(), ""},
        {"fault", Fault("Unknown action", std::string("A-5")), "Error calling ConfirmCardAction.Unknown action. A-5."},
        {"fault in a 200 reply", Fault("Not now", std::nullopt, 200), "Error calling ConfirmCardAction.Not now."},
        {"500 without envelope", Http(500), "Error calling ConfirmCardAction.HTTP Error. HTTP status 500."},
        {"404", Http(404, "gone"), "Error calling ConfirmCardAction.HTTP Error. HTTP status 404."},
        {"503", Http(503), "Error calling ConfirmCardAction.HTTP Error. HTTP status 503."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimHttpServer server(InTurn({c.reply}));
        auto client = ClientOf(server);
        if (c.message.empty()) {
            EXPECT_NO_THROW(client->ConfirmCardAction("A-5", 1));
        } else {
            EXPECT_EQ(CallError([&] { client->ConfirmCardAction("A-5", 1); }), c.message);
        }
        // Needed above all for the cases that pass without a usable reply: it proves that success
        // there means the request arrived, and not that the client gave up before sending it.
        EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(5))) << "the whole request reached the service";
    }
}

TEST(SecureChannelWSCalls, ConfirmCardActionWithoutServiceFails) {
    // Port 1 is expected to have no listener, so no connection comes about. That separates this
    // case from a connection closed after the request, which counts as delivered.
    SecureChannelWS client("localhost", 1, false, "", TestTimeout);
    const std::string message = CallError([&] { client.ConfirmCardAction("A-6", 0); });
    EXPECT_TRUE(StartsWith(message, "Error calling ConfirmCardAction.")) << message;
}

TEST(SecureChannelWSCalls, OneClientManyCalls) {
    SimHttpServer server(InTurn({
        ActionReply("<id>A-7</id><type>1</type><request><id>R</id><userName>N</userName></request>"),
        Soap("<GenerateRandomResponse><random>313233343536</random></GenerateRandomResponse>"),
        Http(202),
        ActionReply("<id></id><type>0</type>"),
    }));
    auto client = ClientOf(server);
    // The request in this action points into the client's own memory. The two calls that follow
    // run before it is read again, so cleaning up after a call must not release what earlier calls
    // returned.
    const auto action = client->GetCardAction("1", 5);
    EXPECT_EQ(client->GenerateRandom(6), (Bytes{'1', '2', '3', '4', '5', '6'}));
    client->ConfirmCardAction(action.id, 0);
    // The first action's request stays readable while the client lives.
    ASSERT_NE(action.request, nullptr);
    EXPECT_EQ(action.request->userName, "N");
    EXPECT_EQ(client->GetCardAction("1", 3).type, 0);
    // Four calls, four requests: none was repeated behind the caller's back, which would also have
    // used up a canned reply meant for a later call.
    EXPECT_EQ(server.Requests().size(), 4u);
}

TEST(SecureChannelWSTls, ServiceMustProveItsIdentity) {
    const TestPki pki;
    // Each refused case breaks one condition only: the name in the certificate, the authority that
    // issued it, or the way the host is addressed. In the last case the certificate is the
    // accepted one, but it names "localhost" and not the address 127.0.0.1.
    struct Case {
        std::string name;
        SimHttpServer::Tls identity;
        std::string host;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{
             {"issued for localhost", pki.Localhost(), "localhost", true},
             {"issued for another host name", pki.OtherHost(), "localhost", false},
             {"issued by a CA not in the file", pki.UnknownLocalhost(), "localhost", false},
             {"issued for a name, reached by address", pki.Localhost(), "127.0.0.1", false},
         }) {
        SCOPED_TRACE(c.name);
        SimHttpServer server(InTurn({ActionReply("<id>T-1</id><type>1</type>")}), c.identity);
        SecureChannelWS client(c.host, server.Port(), true, pki.CaFile(), TestTimeout);
        if (c.accepted) {
            EXPECT_EQ(client.GetCardAction("1", 1).id, "T-1");
            EXPECT_EQ(server.Requests().size(), 1u);
        } else {
            const std::string message = CallError([&] { client.GetCardAction("1", 1); });
            EXPECT_TRUE(StartsWith(message, "Error calling GetCardAction.")) << message;
            // The failure has to come during the handshake. An error raised after the request was
            // sent would give the caller the same prefix, but the card number would already have
            // left the client.
            EXPECT_TRUE(server.Requests().empty()) << "nothing is sent to an unproven service";
        }
    }
}

TEST(SecureChannelWSTls, OnlyTheConfiguredCaIsTrusted) {
    const TestPki pki;
    // A server of the unknown CA is accepted with that CA's file only.
    SimHttpServer server(InTurn({ActionReply("<id>T-2</id><type>1</type>"), ActionReply("<id>T-3</id><type>1</type>")}),
                         pki.UnknownLocalhost());
    SecureChannelWS client("localhost", server.Port(), true, pki.UnknownCaFile(), TestTimeout);
    EXPECT_EQ(client.GetCardAction("1", 1).id, "T-2");

    // Set up again with the test CA's file: the earlier CA, and the TLS
    // session made under it, are trusted no more.
    client.CaCertificate = pki.CaFile();
    client.Initialize();
    // The server still has T-3 to give. If the client wrongly accepted it the call would succeed
    // and be noticed, whereas with no reply left the 500 would fail the call and hide the mistake.
    EXPECT_TRUE(StartsWith(CallError([&] { client.GetCardAction("1", 1); }), "Error calling GetCardAction."));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(SecureChannelWSTls, Tls12OrLater) {
    const TestPki pki;
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        SimHttpServer::Tls identity = pki.Localhost();
        // Setting the lower and upper limits to the same version leaves the server no choice, so a
        // successful call proves that the client can use exactly that version.
        identity.minVersion = version;
        identity.maxVersion = version;
        SimHttpServer server(InTurn({Soap("<GenerateRandomResponse><random>01</random></GenerateRandomResponse>")}),
                             identity);
        SecureChannelWS client("localhost", server.Port(), true, pki.CaFile(), TestTimeout);
        EXPECT_EQ(client.GenerateRandom(1), Bytes{1});
    }
}

TEST(SecureChannelWSTls, ServiceThatNeverCompletesTheHandshakeTimesOut) {
    const TestPki pki;
    // A plain server never answers the client's TLS hello.
    SimHttpServer server(InTurn({Silent()}));
    SecureChannelWS client("localhost", server.Port(), true, pki.CaFile(), TestTimeout);
    const auto started = std::chrono::steady_clock::now();
    Bytes bytes{1, 2};
    // The wait happens in the handshake here, before any request exists, so the time-out must
    // cover that phase as well as the wait for a reply.
    EXPECT_TRUE(StartsWith(CallError([&] { client.VerifyMutualAuthenticate(bytes); }),
                           "Error calling VerifyMutualAuthenticate."));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(bytes, (Bytes{1, 2}));
}

TEST(SecureChannelWSTls, FaultAndConfirmationOverTls) {
    const TestPki pki;
    // The two rules shown over plain HTTP must hold over TLS too: fault text and detail reach the
    // caller, and a confirmation whose connection closes without a reply counts as delivered.
    SimHttpServer server(InTurn({Fault("Key not found", std::string("slot 3")), CloseWithoutReply()}), pki.Localhost());
    SecureChannelWS client("localhost", server.Port(), true, pki.CaFile(), TestTimeout);
    Bytes bytes{1};
    EXPECT_EQ(CallError([&] { client.MutualAuthenticate(bytes); }), "Error calling MutualAuthenticate.Key not found. slot 3.");
    EXPECT_NO_THROW(client.ConfirmCardAction("A-8", 0));
}

TEST(SigpipeBlock, WriteToAClosedPeerFailsWithoutTheSignal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the only reading end closed, a write to the pipe fails with EPIPE and raises SIGPIPE,
    // whose default action would end the whole test program.
    close(fds[0]);
    sigset_t before;
    // With a null new mask the call changes nothing and just reads the current one, for the
    // comparison at the end.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    {
        // While the block lives, the signal raised by the write can only become pending. It must
        // be consumed before the old mask returns, or it would be delivered at that moment.
        const Cas::SigpipeBlock block;
        const char byte = 'x';
        EXPECT_EQ(write(fds[1], &byte, 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    close(fds[1]);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the signal was taken off the thread";
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    // The mask is compared with its earlier state and not with a fixed value, since SIGPIPE may
    // already have been blocked when the test started.
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE)) << "the mask is restored";
}

}  // namespace
