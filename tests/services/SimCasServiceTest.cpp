// The simulated management service driven with raw HTTP(S) bytes; its
// cryptograms are checked against the terminal-side computation of the tests
// (OpenSSL directly), and a whole remote opening runs between the simulated
// card and the service.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>

#include "common/LoopbackExchange.h"
#include "common/TempDir.h"
#include "sim/TerminalSide.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/services/SimCasService.h"
#include "simulators/services/SimTestPki.h"

namespace {

using namespace TerminalSide;
using Bytes = SimBytes;
using Auth = SimMutualAuthentication;

// Returns what stands between the first open marker and the next close marker. A marker that is
// not found gives "<absent>" and not an empty string, so a comparison with "" still tells an empty
// element from one that is not there.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) return "<absent>";
    // The search for the close marker begins behind the open one. For "<a>5</a>" start is 0 and
    // end is 4, so the substring begins at 3 and is 4 - 0 - 3 = 1 character long: "5".
    const size_t end = text.find(close, start + open.size());
    return end == std::string::npos ? "<absent>" : text.substr(start + open.size(), end - start - open.size());
}

// Wraps a body in a SOAP 1.1 envelope. The ns prefix is declared here but operations are written
// without it; only the strictness case that sends a qualified operation name uses it, and without
// the declaration that case would fail as malformed XML instead.
std::string Envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:ns=\"urn:sEIDWebService\"><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds the whole request text. The extra headers are pasted directly before the blank line that
// ends the head, so each of them must bring its own CRLF; with none, the Content-Length line is
// followed by the blank line as HTTP requires.
std::string Post(const std::string& xml, const std::string& extraHeaders = "",
                 const std::string& contentType = "text/xml; charset=utf-8") {
    return "POST / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n" + extraHeaders + "\r\n" + xml;
}

// Puts one field into one unqualified operation element. The value goes in without XML escaping,
// so callers pass hex digits, numbers or other text free of markup.
std::string Operation(const std::string& name, const std::string& field, const std::string& value) {
    return Envelope("<" + name + "><" + field + ">" + value + "</" + field + "></" + name + ">");
}

Reply Call(SimCasService& service, const std::string& name, const std::string& field, const Bytes& value) {
    return Exchange(service.Port(), Post(Operation(name, field, SimToHex(value))));
}

// One generation and key length for the parameterised tests below. The name becomes part of the
// test's name, so it must be unique and hold only characters googletest accepts there.
struct KeyCase {
    const char* name;
    Generation generation;
    // In bytes. The same size goes to the service's keys and to the terminal's, since both sides
    // must hold the same key for the cryptograms to match.
    size_t keySize;
};

// The first entry has to stay the first-generation one: the test of lower-case hex and chunked
// bodies takes kKeyCases[0] and builds its plain text with an 8-byte challenge.
const KeyCase kKeyCases[] = {{"Gen1", Generation::First, 16},
                             {"Gen2Aes128", Generation::Second, 16},
                             {"Gen2Aes256", Generation::Second, 32}};

// Builds the terminal side with the key set that the service holds. The key reference depends on
// the generation, and the card's identity is the 8 bytes from offset 4 of the test serial number
// file, so the simulated card and this terminal work with the same number.
Terminal RemoteTerminal(const KeyCase& c) {
    const uint8_t reference = c.generation == Generation::First ? Auth::kGen1RemoteKey : Auth::kGen2RemoteKey;
    return Terminal{c.generation, Auth::TestKeys(c.generation, reference, c.keySize),
                    Part(Auth::TestSerialNumberFile(), 4, 8)};
}

class CryptogramTest : public ::testing::TestWithParam<KeyCase> {};

// Asks the service for both operations and computes the same values on the terminal side with the
// same keys. No card takes part: random bytes stand for its challenge and for its answer.
TEST_P(CryptogramTest, BothOperationsComputeWithTheRemoteKeys) {
    const KeyCase& c = GetParam();
    SimCasService service(SimCasService::TestKeys(c.keySize));
    Terminal t = RemoteTerminal(c);
    const Bytes s = t.Plain(Random(t.Rnd()), t.snIcc);

    const Reply first = Call(service, "MutualAuthenticate", "terminalAuthenticationToken", s);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(first.head.find("Content-Type: text/xml; charset=utf-8"), std::string::npos);
    const Bytes e = t.Encipher(s, true);
    // The service answers with the cryptogram followed by its MAC in a single hex value. The MAC
    // is computed over the enciphered bytes, not over the plain text.
    EXPECT_EQ(Between(first.body, "<MutualAuthenticateResponse><mac-enc>", "</mac-enc>"), SimToHex(Cat({e, t.Mac(e)})));

    // The card's answer: the service deciphers it (second generation: after its MAC).
    const Bytes token = Random(s.size());
    // The token is random because the service hands back what it deciphers without looking at its
    // structure; only the length has to fit, so it is taken as long as the plain text s.
    const Bytes eIcc = t.Encipher(token, true);
    // A first-generation answer goes to the service without a MAC, a second-generation one with
    // its MAC appended.
    const Bytes sent = c.generation == Generation::First ? eIcc : Cat({eIcc, t.Mac(eIcc)});
    const Reply second = Call(service, "VerifyMutualAuthenticate", "encryptedCardAuthenticationToken", sent);
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(Between(second.body, "<VerifyMutualAuthenticateResponse><cardAuthenticationToken>",
                      "</cardAuthenticationToken>"),
              SimToHex(token));
    // An ASSERT, because the next two lines index into the list and must not run when it is
    // shorter.
    ASSERT_EQ(service.Calls().size(), 2u);
    EXPECT_EQ(service.Calls()[0].operation, "MutualAuthenticate");
    EXPECT_EQ(service.Calls()[1].fault, "");

    if (c.generation == Generation::Second) {
        // Eight leading bytes of the card's MAC do; a wrong MAC or none does not.
        const Bytes shortMac = Cat({eIcc, Part(t.Mac(eIcc), 0, 8)});
        EXPECT_EQ(Call(service, "VerifyMutualAuthenticate", "encryptedCardAuthenticationToken", shortMac).status, 200);
        Bytes wrong = sent;
        // The last byte belongs to the MAC, so flipping its lowest bit leaves the cryptogram
        // itself intact and the refusal can only come from the MAC comparison.
        wrong.back() ^= 0x01;
        const Reply refused = Call(service, "VerifyMutualAuthenticate", "encryptedCardAuthenticationToken", wrong);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(Between(refused.body, "<faultstring>", "</faultstring>"), "Card authentication failed.");
        // Without any MAC the message is refused for its length, with a different fault from the
        // one for a MAC that does not match.
        EXPECT_EQ(Between(Call(service, "VerifyMutualAuthenticate", "encryptedCardAuthenticationToken", eIcc).body,
                          "<faultstring>", "</faultstring>"),
                  "Invalid card authentication token length.");
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, CryptogramTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A remote opening as the terminal runs it: the card's challenge, the service's
// cryptogram, the card's answer deciphered by the service; both sides agree.
class RemoteOpeningTest : public ::testing::TestWithParam<KeyCase> {};

// Runs the exchange in the order the card needs: select the key, fetch the challenge, let the
// service compute the cryptogram, give that to the card, let the service decipher the answer. The
// keys derived from the deciphered token must then equal those the card derived on its own.
TEST_P(RemoteOpeningTest, CardAndServiceAgreeOverHttps) {
    const KeyCase& c = GetParam();
    // Declared ahead of the PKI and the service, so it is destroyed after them and the certificate
    // and key files exist for as long as either may use them.
    TempDir dir;
    SimTestPki pki(dir.Path().string(), "test", "Zor Test CA");
    const auto issued = pki.IssueServer("localhost", {"localhost"});
    SimCasService service(SimCasService::TestKeys(c.keySize), SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
    // The deleter frees the context on each way out of the test, including the early return of a
    // failed ASSERT.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    // An OpenSSL client does not verify the server by default. Without this line the handshake
    // would succeed with any certificate and the CA loaded below would prove nothing.
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(client.get(), pki.CaFile().c_str(), nullptr), 1);
    // Sends one operation over TLS and decodes the named element of the reply. It checks with
    // EXPECT because ASSERT returns without a value, which does not compile in a lambda that
    // returns bytes.
    const auto call = [&](const std::string& op, const std::string& field, const std::string& out, const Bytes& in) {
        const Reply r = Exchange(service.Port(), Post(Operation(op, field, SimToHex(in))), client.get());
        EXPECT_EQ(r.status, 200) << r.tlsError << r.body;
        return SimHex(Between(r.body, "<" + out + ">", "</" + out + ">"));
    };

    SimCard card;
    Auth auth(card, Auth::TestConfig(c.generation, c.keySize));
    Terminal t = RemoteTerminal(c);
    // Must be chosen as in RemoteTerminal, so that the card selects the key which the terminal and
    // the service also hold.
    const uint8_t reference = c.generation == Generation::First ? Auth::kGen1RemoteKey : Auth::kGen2RemoteKey;
    // The key has to be selected before the challenge is fetched and the cryptogram sent. 0x9000
    // is the ISO 7816 status word for success.
    ASSERT_EQ(Sw(card.Transmit(t.MseSet(reference))), 0x9000);
    const Bytes rndIcc = DataOf(card.Transmit(t.GetChallenge()));
    // The card's own challenge goes into the plain text here. The card answers only a cryptogram
    // that contains the challenge it has just given, so another GetChallenge in between would
    // break the exchange.
    const Bytes data = call("MutualAuthenticate", "terminalAuthenticationToken", "mac-enc", t.Plain(rndIcc, t.snIcc));
    // What the service returned becomes the command data unchanged; the terminal neither enciphers
    // nor adds a MAC itself.
    const Bytes answer = card.Transmit(Terminal::Command(data));
    ASSERT_EQ(Sw(answer), 0x9000) << auth.Last().refusal;
    const size_t tokenLength = t.Rnd() == 8 ? 64 : 80;
    // For the first generation only the enciphered token is passed on: with an 8-byte challenge
    // the first 64 bytes of the answer, dropping what follows. The second generation sends the
    // whole answer, because the service checks its MAC.
    const Bytes sent = c.generation == Generation::First ? Part(DataOf(answer), 0, tokenLength) : DataOf(answer);
    const Bytes token = call("VerifyMutualAuthenticate", "encryptedCardAuthenticationToken", "cardAuthenticationToken", sent);
    // The terminal side works out the session values from the token that the service deciphered,
    // so a wrong decipherment would show up as different keys in the comparisons below.
    const Agreed agreed = FromToken(t, rndIcc, token);
    EXPECT_EQ(auth.Last().sessionEncKey, agreed.kEnc);
    EXPECT_EQ(auth.Last().sessionMacKey, agreed.kMac);
    EXPECT_EQ(auth.Last().ssc, agreed.ssc);
    EXPECT_TRUE(auth.Door().IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Keys, RemoteOpeningTest, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A complete HTTP request and the exact fault text it must produce. The request is raw text so
// that a case can also break the request line or the headers.
struct StrictCase {
    const char* name;
    std::string request;
    const char* fault;
};

// 128 hex digits are 64 bytes, a token that is well-formed hex. It must be defined before kMutual,
// since objects at namespace scope in one file are initialised in the order of their definitions.
const std::string kToken = std::string(128, 'A');

class StrictnessTest : public ::testing::TestWithParam<StrictCase> {};

// Every case gets a service of its own, so exactly one recorded call is expected. Each broken
// rule, even a wrong HTTP method, is answered with status 500 and a fault.
TEST_P(StrictnessTest, AnswersAFaultThatNamesTheBrokenRule) {
    SimCasService service(SimCasService::TestKeys());
    const Reply reply = Exchange(service.Port(), GetParam().request);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(Between(reply.body, "<faultstring>", "</faultstring>"), GetParam().fault);
    ASSERT_EQ(service.Calls().size(), 1u);
    // Refused requests are recorded too, with the same text that the client received.
    EXPECT_EQ(service.Calls()[0].fault, GetParam().fault);
}

const std::string kMutual = Operation("MutualAuthenticate", "terminalAuthenticationToken", kToken);

// Each request breaks one rule and needs the earlier checks to pass. "ABC" fails as hex for its
// odd digit count, while "0AFF" is valid hex but only 2 bytes long and reaches the length check. A
// cardStatus of 256 is one above the largest unsigned byte. The Header case inserts its element by
// replacing zero characters in front of the Body tag. The Path case has no body at all, yet gets
// the fault about the path.
INSTANTIATE_TEST_SUITE_P(
    Requests, StrictnessTest,
    ::testing::Values(
        StrictCase{"SoapAction", Post(kMutual, "SOAPAction: \"\"\r\n"), "Unexpected SOAPAction header."},
        StrictCase{"NotPost", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "Only POST is served."},
        StrictCase{"Path", "POST /cas HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 0\r\n\r\n",
                   "Unexpected path /cas."},
        StrictCase{"ContentType", Post(kMutual, "", "application/soap+xml; charset=utf-8"),
                   "Content-Type must be text/xml; charset=utf-8."},
        StrictCase{"Soap12", Post("<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body/></e:Envelope>"),
                   "Not a SOAP 1.1 envelope."},
        StrictCase{"Header", Post(Envelope("").replace(Envelope("").find("<SOAP-ENV:Body>"), 0, "<SOAP-ENV:Header/>")),
                   "A SOAP Header is not expected."},
        StrictCase{"Qualified", Post(Envelope("<ns:MutualAuthenticate><terminalAuthenticationToken>" + kToken +
                                              "</terminalAuthenticationToken></ns:MutualAuthenticate>")),
                   "The operation element ns:MutualAuthenticate must be unqualified."},
        StrictCase{"WrongField", Post(Operation("MutualAuthenticate", "token", kToken)),
                   "Field 1 of MutualAuthenticate must be terminalAuthenticationToken."},
        StrictCase{"FieldOrder", Post(Envelope("<GetCardAction><cardStatus>2</cardStatus><cardNumber>1</cardNumber></GetCardAction>")),
                   "Field 1 of GetCardAction must be cardNumber."},
        StrictCase{"ExtraField", Post(Envelope("<GetCVC><x/></GetCVC>")), "GetCVC must have 0 field(s)."},
        StrictCase{"TypeAttribute", Post(Envelope("<MutualAuthenticate xsi:type=\"x\" xmlns:xsi=\"urn:x\">"
                                                  "<terminalAuthenticationToken/></MutualAuthenticate>")),
                   "Unexpected attribute xsi:type on the operation."},
        StrictCase{"OddHex", Post(Operation("MutualAuthenticate", "terminalAuthenticationToken", "ABC")),
                   "Invalid hexBinary value."},
        StrictCase{"TokenLength", Post(Operation("MutualAuthenticate", "terminalAuthenticationToken", "0AFF")),
                   "Invalid terminal authentication token length."},
        StrictCase{"Unknown", Post(Envelope("<Hello/>")), "Unknown operation Hello."},
        StrictCase{"TwoOperations", Post(Envelope("<GetCVC/><GetCVC/>")), "The Body must hold exactly one operation element."},
        StrictCase{"CardStatus", Post(Envelope("<GetCardAction><cardNumber>1</cardNumber><cardStatus>256</cardStatus></GetCardAction>")),
                   "Invalid cardStatus."},
        StrictCase{"Malformed", Post("<SOAP-ENV:Envelope>"), "Malformed XML: undeclared prefix SOAP-ENV."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimCasService, CannedOperationsAndWhatTheClientSent) {
    SimCasService service(SimCasService::TestKeys());
    // The text is placed as it is inside the action element of the reply, so it has to be
    // well-formed XML already.
    service.SetCardAction("<id>A1</id><type>1</type>");
    Reply r = Exchange(service.Port(), Post(Envelope("<GetCardAction><cardNumber>123</cardNumber>"
                                                     "<cardStatus>2</cardStatus></GetCardAction>")));
    EXPECT_EQ(Between(r.body, "<GetCardActionResponse>", "</GetCardActionResponse>"), "<action><id>A1</id><type>1</type></action>");
    r = Exchange(service.Port(), Post(Envelope("<GenerateRandom><size>5</size></GenerateRandom>")));
    // Five random bytes are ten hex digits.
    EXPECT_EQ(Between(r.body, "<random>", "</random>").size(), 10u);
    r = Exchange(service.Port(), Post(Envelope("<ConfirmCardAction><actionId>A1</actionId><result>3</result></ConfirmCardAction>")));
    // A confirmation is accepted with 202 and an empty body, not with a SOAP envelope.
    EXPECT_EQ(r.status, 202);
    EXPECT_EQ(r.body, "");
    service.SetCvc(SimHex("0AFF"));
    r = Exchange(service.Port(), Post(Envelope("<GetCVC/>")));
    EXPECT_EQ(Between(r.body, "<cvcCertificateAndCHR>", "</cvcCertificateAndCHR>"), "0AFF");

    // The list keeps the order of arrival: card action, random, confirmation, certificate. Index 2
    // below is therefore the confirmation.
    const auto calls = service.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].fields.at("cardNumber"), "123");
    EXPECT_EQ(calls[2].fields.at("result"), "3");
    EXPECT_EQ(calls[0].http.target, "/");
    // rfind with position 0 tests whether the text begins with the declaration: the recorded body
    // is what the client sent, not a rebuilt form of the XML.
    EXPECT_EQ(calls[0].http.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
}

// Asks for the next action with the same card number and status every time, so that differing
// answers in the tests below come from the service's queue and not from the request.
std::string GetCardAction(SimCasService& service) {
    const Reply r = Exchange(service.Port(), Post(Envelope("<GetCardAction><cardNumber>1</cardNumber>"
                                                           "<cardStatus>4</cardStatus></GetCardAction>")));
    return Between(r.body, "<action>", "</action>");
}

TEST(SimCasService, HandsOutQueuedActionsOnceEachThenNone) {
    SimCasService service(SimCasService::TestKeys());
    SimCasService::ActionRequest request{"R-7", "A<b>&", "", "officer", "C1", "Ana Kovačić", "48151623425"};
    service.QueueCardAction({"U1", 1, request});
    service.QueueCardAction({"U1", 1, std::nullopt});  // the same id handed out again
    service.QueueCardAction({"X2", 2, std::nullopt});
    EXPECT_EQ(service.QueuedCardActions(), 3u);

    // The request's members appear in a fixed order. "A<b>&" is escaped to "A&lt;b&gt;&amp;", the
    // empty contact is kept as an empty element, and the UTF-8 name passes through unchanged.
    EXPECT_EQ(GetCardAction(service),
              "<id>U1</id><type>1</type><request><id>R-7</id><officeName>A&lt;b&gt;&amp;</officeName>"
              "<officeContact></officeContact><officer>officer</officer><cardId>C1</cardId>"
              "<userName>Ana Kovačić</userName><userOib>48151623425</userOib></request>");
    // An action queued without a request leaves the request element out altogether.
    EXPECT_EQ(GetCardAction(service), "<id>U1</id><type>1</type>");
    EXPECT_EQ(GetCardAction(service), "<id>X2</id><type>2</type>");
    // An empty queue is not a fault: the answer is an action with an empty id and type 0, as often
    // as it is asked.
    EXPECT_EQ(GetCardAction(service), "<id></id><type>0</type>");
    EXPECT_EQ(GetCardAction(service), "<id></id><type>0</type>");
    EXPECT_EQ(service.QueuedCardActions(), 0u);
}

// A service that keeps its actions pending hands the first one out until a
// confirmation names it, whatever the confirmation's result.
TEST(SimCasService, KeepsAnActionPendingUntilItIsConfirmed) {
    SimCasService service(SimCasService::TestKeys());
    // In the default mode handing an action out already removes it; this switch ties the removal
    // to the confirmation.
    service.SetKeepsActionsUntilConfirmed(true);
    service.QueueCardAction({"U1", 1, std::nullopt});
    service.QueueCardAction({"U2", 1, std::nullopt});
    const auto confirm = [&service](const std::string& id, const std::string& result) {
        Exchange(service.Port(), Post(Envelope("<ConfirmCardAction><actionId>" + id + "</actionId><result>" + result +
                                               "</result></ConfirmCardAction>")));
    };
    EXPECT_EQ(GetCardAction(service), "<id>U1</id><type>1</type>");
    EXPECT_EQ(GetCardAction(service), "<id>U1</id><type>1</type>");
    confirm("U9", "0");  // another action: U1 stays
    EXPECT_EQ(GetCardAction(service), "<id>U1</id><type>1</type>");
    // Result 1 removes U1 here and result 0 removes U2 below: the id alone decides.
    confirm("U1", "1");
    EXPECT_EQ(GetCardAction(service), "<id>U2</id><type>1</type>");
    confirm("U2", "0");
    EXPECT_EQ(GetCardAction(service), "<id></id><type>0</type>");
    EXPECT_EQ(service.QueuedCardActions(), 0u);
}

TEST(SimCasService, RandomIsLettersAndDigitsUnlessRawBytesAreAsked) {
    SimCasService service(SimCasService::TestKeys());
    // Decodes the reply's hex, so the sizes compared below count bytes and not digits.
    const auto random = [&service](int size) {
        const Reply r = Exchange(service.Port(), Post(Operation("GenerateRandom", "size", std::to_string(size))));
        return SimHex(Between(r.body, "<random>", "</random>"));
    };
    const Bytes letters = random(400);
    ASSERT_EQ(letters.size(), 400u);
    // isalnum follows the current locale, which may count bytes above 0x7F as letters; the second
    // condition limits the result to ASCII.
    for (uint8_t c : letters) EXPECT_TRUE(std::isalnum(c) && c < 0x80) << static_cast<int>(c);
    // A size of zero is a valid request and gives an empty value.
    EXPECT_TRUE(random(0).empty());

    service.SetRandomKind(SimCasService::RandomKind::RawBytes);
    const Bytes raw = random(400);
    ASSERT_EQ(raw.size(), 400u);
    // 400 bytes all of them letters or digits by chance: about (62/256)^400.
    EXPECT_TRUE(std::any_of(raw.begin(), raw.end(), [](uint8_t c) { return !std::isalnum(c) || c >= 0x80; }));
}

TEST(SimCasService, RecordsTheConfirmationsItAccepted) {
    SimCasService service(SimCasService::TestKeys());
    // Returns only the HTTP status, which is enough to tell accepted from refused.
    const auto confirm = [&service](const std::string& id, const std::string& result) {
        return Exchange(service.Port(), Post(Envelope("<ConfirmCardAction><actionId>" + id + "</actionId><result>" +
                                                      result + "</result></ConfirmCardAction>")))
            .status;
    };
    EXPECT_EQ(confirm("U1", "0"), 202);
    EXPECT_EQ(confirm("U2", "300"), 500);  // not an unsignedByte: refused, not recorded
    EXPECT_EQ(confirm("U1", "1"), 202);
    // Both confirmations of U1 are kept, in order of arrival, with the result as a number. A
    // repeated id does not replace the earlier entry.
    EXPECT_EQ(service.Confirmations(),
              (std::vector<SimCasService::Confirmation>{{"U1", 0}, {"U1", 1}}));
}

TEST(SimCasService, ReadsLowerCaseHexAndChunkedBodies) {
    SimCasService service(SimCasService::TestKeys());
    Terminal t = RemoteTerminal(kKeyCases[0]);
    const Bytes s = t.Plain(Random(8), t.snIcc);
    std::string hex = SimToHex(s);
    // Only the request is changed to lower case. The reply is still compared with the output of
    // SimToHex, so the service's own spelling must not follow the client's.
    for (char& ch : hex) ch = static_cast<char>(std::tolower(ch));
    const std::string xml = Operation("MutualAuthenticate", "terminalAuthenticationToken", hex);
    const std::string chunked = "POST / HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                [&] {
                                    char size[16];
                                    // Chunk sizes are written in hex: a text of 300 bytes gives a
                                    // first chunk of 290, sent as "122".
                                    std::snprintf(size, sizeof size, "%zx", xml.size() - 10);
                                    // The second chunk, size "a", holds the last ten characters,
                                    // ":Envelope>". The split falls inside the closing tag, so the
                                    // XML is well-formed only after the chunks are joined. The
                                    // chunk of size 0 ends the body.
                                    return std::string(size) + "\r\n" + xml.substr(0, xml.size() - 10) + "\r\na\r\n" +
                                           xml.substr(xml.size() - 10) + "\r\n0\r\n\r\n";
                                }();
    const Reply r = Exchange(service.Port(), chunked);
    const Bytes e = t.Encipher(s, true);
    EXPECT_EQ(Between(r.body, "<mac-enc>", "</mac-enc>"), SimToHex(Cat({e, t.Mac(e)})));
}

TEST(SimCasService, OverridesStandInForTheService) {
    SimCasService service(SimCasService::TestKeys());
    std::string mode;
    // The override sees each call first, and an empty optional lets the service answer as usual.
    // The lambda captures mode by reference, so assigning to it between requests changes the
    // behaviour without installing another override.
    service.SetOverride([&mode](const SimCasService::Call& call) -> std::optional<SimHttpReply> {
        if (mode == "fault") return SimCasService::Fault("Service down", std::string("maintenance & <more>"));
        if (mode == "http500") return SimHttpReply::Text(500, "Internal Server Error", "text/plain", "boom");
        if (mode == "cut") {
            SimHttpReply reply;
            // The head promises 500 bytes but only 13 follow, as when a connection breaks off in
            // the middle of a reply.
            reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 500\r\n\r\n<SOAP-ENV:Env";
            return reply;
        }
        if (mode == "silent") {
            SimHttpReply reply;
            reply.silent = true;
            return reply;
        }
        // Reached while mode is still empty, in the first exchange. It shows that the operation's
        // name is already known when the override runs.
        EXPECT_EQ(call.operation, "GetCVC");
        return std::nullopt;
    });
    const std::string request = Post(Envelope("<GetCVC/>"));
    EXPECT_EQ(Exchange(service.Port(), request).status, 200);
    mode = "fault";
    Reply r = Exchange(service.Port(), request);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(Between(r.body, "<faultstring>", "</faultstring>"), "Service down");
    // The detail was given as plain text; the service escapes it, and Between returns it in its
    // escaped form.
    EXPECT_EQ(Between(r.body, "<detail>", "</detail>"), "maintenance &amp; &lt;more&gt;");
    mode = "http500";
    EXPECT_EQ(Exchange(service.Port(), request).body, "boom");
    mode = "cut";
    EXPECT_EQ(Exchange(service.Port(), request).body, "<SOAP-ENV:Env");
    mode = "silent";
    // A silent service sends nothing, so the client gives up after the short limit passed here.
    // Status 0 then means that no HTTP reply was read.
    r = Exchange(service.Port(), request, nullptr, "localhost", 200);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
}

TEST(SimCasService, HttpsServesOnlyClientsThatTrustItsCaAndName) {
    TempDir dir;
    SimTestPki pki(dir.Path().string(), "test", "Zor Test CA");
    // A second CA that did not issue the server's certificate. A client that trusts only this one
    // must refuse the connection.
    SimTestPki unknown(dir.Path().string(), "unknown", "Unknown CA");
    const auto issued = pki.IssueServer("localhost", {"localhost"});
    SimCasService service(SimCasService::TestKeys(), SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
    // Builds a client context that verifies the server and trusts the given CA file. The returned
    // pointer owns the context and frees it.
    const auto client = [](const std::string& ca) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // Minimum and maximum are equal, so the handshake uses exactly TLS 1.2 or fails.
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr), 1);
        return std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>(ctx, SSL_CTX_free);
    };
    const std::string request = Post(Envelope("<GetCVC/>"));
    const auto trusted = client(pki.CaFile());
    EXPECT_EQ(Exchange(service.Port(), request, trusted.get(), "localhost").status, 200);
    // The address is accepted as well as the name, although only localhost is passed to
    // IssueServer above.
    EXPECT_EQ(Exchange(service.Port(), request, trusted.get(), "127.0.0.1").status, 200);
    // The CA is trusted here but the certificate does not carry this name, so the failure is one
    // of the name alone.
    EXPECT_EQ(Exchange(service.Port(), request, trusted.get(), "cas.example").tlsError,
              "hostname mismatch");
    // The temporary context lives until the end of the full expression, hence through the whole
    // exchange.
    EXPECT_EQ(Exchange(service.Port(), request, client(unknown.CaFile()).get(), "localhost").tlsError,
              "unable to get local issuer certificate");
    // Only the two successful exchanges were recorded; a handshake that the client breaks off
    // never becomes a call.
    EXPECT_EQ(service.Calls().size(), 2u);
    // The server may note the failed handshake only after the client has returned, so the test
    // waits for it instead of reading the value once.
    EXPECT_TRUE(WaitFor([&] { return service.Server().LastTlsError() != ""; }));
    // A plain request to the TLS port is no request.
    EXPECT_EQ(Exchange(service.Port(), request).status, 0);
    EXPECT_EQ(service.Calls().size(), 2u);
}

}  // namespace
