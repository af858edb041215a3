// The simulated REST service driven with raw HTTP bytes: its request rules,
// the activation exchange it answers, the wrong answers it can be told to
// give, and its cryptography checked against OpenSSL's command line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "common/LoopbackExchange.h"
#include "common/TempDir.h"
#include "simulators/services/SimRestService.h"

namespace {

using Endpoint = SimRestService::Endpoint;
using Failure = SimRestService::Failure;

// One request over plain HTTP; reads until the server closes, each wait bounded.
Reply Post(uint16_t port, const std::string& target, const std::string& body, const std::string& method = "POST",
           const std::string& accept = "application/json", const std::string& contentType = "application/json") {
    // Written out by hand and not with a client library, so that the method, the path and both
    // media type headers can each be wrong on purpose.
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty string leaves the header out entirely, which is how a test sends a request without
    // Accept.
    if (!accept.empty()) request += "Accept: " + accept + "\r\n";
    if (!contentType.empty()) request += "Content-Type: " + contentType + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return Exchange(port, request, nullptr, "localhost", 5000);
}

// An indented JSON object of string members, as the program writes it.
std::string Body(const std::map<std::string, std::string>& members) {
    // The line breaks and the indentation matter, because the service refuses compact JSON. A map
    // with a=1 and b=2 gives an opening brace, two lines indented by four spaces and a closing
    // brace.
    std::string text = "{\n";
    // A std::map iterates in key order, so members are sent alphabetically whatever the order in
    // which a test lists them.
    for (auto it = members.begin(); it != members.end(); ++it) {
        text += "    " + SimRestService::Quote(it->first) + ": " + SimRestService::Quote(it->second);
        // The last member gets no comma, since JSON does not allow a trailing one.
        text += std::next(it) == members.end() ? "\n" : ",\n";
    }
    return text + "}\n";
}

// The value of a string member of the reply's inner object, read crudely
// (the service's own reader is what is under test elsewhere).
std::string Member(const std::string& body, const std::string& name) {
    // Matches only a name followed by a colon, exactly one space and a quote. A member that is
    // absent or not a string gives an empty result.
    const std::string marker = "\"" + name + "\": \"";
    const size_t at = body.find(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    // Reads up to the next quote without undoing escapes, so it suits only values that contain no
    // quote or backslash.
    return body.substr(start, body.find('"', start) - start);
}

// Runs a command and returns its standard output. The exit status is not looked at: if the command
// fails, its output is empty or short and the comparison in the test fails. pclose as the deleter
// also waits for the command to end.
std::string Shell(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    // Appends by the number of bytes read and not up to a zero byte, because deciphered output may
    // contain any byte value.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    return out;
}

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Through an unsigned char the shift gives 0 to 15 for each byte. A plain char may be signed,
    // and a byte from 0x80 up would then give a negative index.
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

const SimRestService::Card kCard{"112233445", "48151623425", "730561", "sms", "+385 91 *** **67"};

// googletest builds a new fixture for each test, so transactions, recorded calls and configured
// failures do not carry over from one test to the next.
class SimRestServiceTest : public ::testing::Test {
protected:
    SimRestServiceTest() {
        service_.AddCard(kCard);
        service_.SetCode("246810");
    }

    // Sends well-formed JSON to the endpoint's proper path with correct headers; tests of broken
    // requests call Post directly.
    Reply Call(Endpoint endpoint, const std::map<std::string, std::string>& members) {
        return Post(service_.Port(), "/pravennaCard/" + SimRestService::Name(endpoint), Body(members));
    }

    // Starts an activation for the known card and returns its transaction id, which the later
    // steps must send back. If the reply carries none, the result is an empty string.
    std::string CheckCard() {
        const Reply reply = Call(Endpoint::CheckCard, {{"card_type", "ZorEidCard"},
                                                       {"card_serial", kCard.cardNumber},
                                                       {"pin", kCard.oib},
                                                       {"pin_country", "HRV"}});
        EXPECT_EQ(reply.status, 200);
        return Member(reply.body, "act_trans");
    }

    SimRestService service_;
};

// Walks through check, start, exec and finish with one transaction id. The code itself is not
// sent, only its digest, and the initial PIN comes back encrypted.
TEST_F(SimRestServiceTest, ActivationExchangeHandsOutTheInitialPinForTheRightCode) {
    const std::string transaction = CheckCard();
    ASSERT_FALSE(transaction.empty());
    Reply start = Call(Endpoint::StartCard, {{"act_trans", transaction}, {"lang", "hr"}});
    EXPECT_NE(start.body.find("\"startCardResponse\""), std::string::npos);
    EXPECT_NE(start.body.find("\"result\": true"), std::string::npos);
    // Only the length is compared, 19 characters, and not the time itself.
    EXPECT_EQ(Member(start.body, "act_expire").size(), 19u);

    // This code differs from the right one in its last digit. The refusal does not end the
    // transaction, because the next request succeeds with the same id.
    const Reply wrong = Call(Endpoint::ExecCard, {{"act_trans", transaction}, {"value", SimRestService::CodeDigest("246811")}});
    EXPECT_NE(wrong.body.find("\"result\": false"), std::string::npos);
    const Reply right = Call(Endpoint::ExecCard, {{"act_trans", transaction}, {"value", SimRestService::CodeDigest("246810")}});
    EXPECT_NE(right.body.find("\"execCardResponse\""), std::string::npos);
    // The expected value comes from the service's own function, so this shows that the right
    // inputs were used. The encryption itself is checked against the openssl command in the last
    // test.
    EXPECT_EQ(Member(right.body, "encryptedValue"),
              SimRestService::EncryptInitialPin(kCard.oib, kCard.cardNumber, "246810", kCard.initialPin));

    Call(Endpoint::FinishCard, {{"act_trans", transaction}});
    // The transaction is over: a further start finds none.
    start = Call(Endpoint::StartCard, {{"act_trans", transaction}, {"lang", "en"}});
    EXPECT_NE(start.body.find("\"result\": false"), std::string::npos);
    // An answer with result false, as for the wrong code or the finished transaction, is not a
    // problem with the request. The problem text is filled only when a request breaks the
    // service's rules.
    for (const auto& call : service_.Calls()) EXPECT_EQ(call.problem, "") << call.endpoint;
}

// The card number is the known one and only the pin member, which carries the oib, differs: both
// have to match. The refusal comes with status 200 and a false result, not with an HTTP error.
TEST_F(SimRestServiceTest, UnknownCardIsDeclined) {
    const Reply reply = Call(Endpoint::CheckCard, {{"card_type", "ZorEidCard"},
                                                   {"card_serial", kCard.cardNumber},
                                                   {"pin", "00000000000"},
                                                   {"pin_country", "HRV"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\"checkCardResponse\": {\"result\": false}"), std::string::npos) << reply.body;
}

TEST_F(SimRestServiceTest, MalformedRequestsAreRefusedWithTheReason) {
    const std::string good = Body({{"installed_version", "3.9.10"},
                                   {"product_code", "pravennaMiddleware"},
                                   {"platform", "linux"},
                                   {"machine_id", "{0}"}});
    struct Case {
        const char* name;
        std::string target, body, method, accept, contentType;
        int status;
        // A part of the expected reason, or an empty string if the request must be accepted.
        const char* problem;
    };
    const std::string path = "/pravennaCard/check_version";
    // The first row is accepted and the others each break a rule. Unknown paths give 404, the
    // remaining faults 400. The row with platform twice also lacks installed_version, yet the
    // reason must name the repetition, so duplicates have to be found before the set of members is
    // compared.
    const Case cases[] = {
        {"well-formed", path, good, "POST", "application/json", "application/json", 200, ""},
        {"unknown endpoint", "/pravennaCard/check_cards", good, "POST", "application/json", "application/json", 404,
         "unknown path"},
        {"outside the base path", "/check_version", good, "POST", "application/json", "application/json", 404,
         "unknown path"},
        {"GET", path, good, "GET", "application/json", "application/json", 400, "method GET"},
        {"no Accept", path, good, "POST", "", "application/json", 400, "Accept"},
        {"form content type", path, good, "POST", "application/json", "application/x-www-form-urlencoded", 400,
         "Content-Type"},
        {"compact JSON", path,
         "{\"installed_version\":\"3.9.10\",\"product_code\":\"p\",\"platform\":\"linux\",\"machine_id\":\"m\"}", "POST",
         "application/json", "application/json", 400, "indented"},
        {"number member", path,
         "{\n \"installed_version\": 3.9,\n \"product_code\": \"p\",\n \"platform\": \"linux\",\n \"machine_id\": \"m\"\n}",
         "POST", "application/json", "application/json", 400, "installed_version is not a string"},
        {"missing member", path, Body({{"installed_version", "3.9.10"}, {"platform", "linux"}, {"machine_id", "m"}}),
         "POST", "application/json", "application/json", 400, "members"},
        {"extra member", path,
         Body({{"installed_version", "3.9.10"},
               {"product_code", "p"},
               {"platform", "linux"},
               {"machine_id", "m"},
               {"pin", "1"}}),
         "POST", "application/json", "application/json", 400, "members"},
        {"member twice", path,
         "{\n \"platform\": \"linux\",\n \"platform\": \"linux\",\n \"product_code\": \"p\",\n \"machine_id\": \"m\"\n}",
         "POST", "application/json", "application/json", 400, "twice"},
        {"text after the object", path, good + "x", "POST", "application/json", "application/json", 400, "after"},
        {"another platform", path,
         Body({{"installed_version", "3.9.10"}, {"product_code", "p"}, {"platform", "windows"}, {"machine_id", "m"}}),
         "POST", "application/json", "application/json", 400, "platform windows"},
    };
    for (const Case& c : cases) {
        // The service is shared by all rows and its list of calls grows, so the count is taken
        // before each request. Refused requests must add an entry as well.
        const size_t before = service_.Calls().size();
        const Reply reply = Post(service_.Port(), c.target, c.body, c.method, c.accept, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.name;
        const auto calls = service_.Calls();
        ASSERT_EQ(calls.size(), before + 1) << c.name;
        const std::string& problem = calls.back().problem;
        // An empty expectation needs its own comparison: searching for an empty string succeeds in
        // any text, so the other branch would accept every problem.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    }
}

TEST_F(SimRestServiceTest, StringMembersAreReadWithTheirEscapes) {
    std::string why;
    const auto members = SimRestService::ReadMembers(
        "{\n  \"a\": \"q\\\"b\\\\s\\/\\n\",\n  \"\\u017e\": \"\\ud83d\\ude00 \xc5\xbe\"\n}", why);
    ASSERT_TRUE(members) << why;
    EXPECT_EQ(members->at("a"), "q\"b\\s/\n");
    EXPECT_EQ(members->at("\xc5\xbe"), "\xf0\x9f\x98\x80 \xc5\xbe");
    // In order: half a surrogate pair, a raw line break inside a string, an object that is not
    // closed, an array, a name without a colon, an unknown escape, and a value that is not a
    // string.
    for (const char* bad : {"{\"a\": \"\\ud800\"}", "{\"a\": \"x\ny\"}", "{\"a\": \"x\"", "[\"a\"]", "{\"a\" \"b\"}",
                            "{\"a\": \"\\q\"}", "{\"a\": null}"}) {
        EXPECT_FALSE(SimRestService::ReadMembers(bad, why)) << bad;
    }
    EXPECT_EQ(SimRestService::Quote("a\"\\\x01"), "\"a\\\"\\\\\\u0001\"");
}

TEST_F(SimRestServiceTest, WrongAnswersOnRequest) {
    struct Case {
        Failure failure;
        int status;
        std::string body;
    };
    // Each body is compared in full, so these texts are fixed down to their spaces. The MissingKey
    // answer is valid JSON but holds its result under another key than checkCardResponse.
    const Case cases[] = {
        {Failure::Http500, 500, "{\"error\": \"internal\"}"},
        {Failure::NotJson, 200, "<html><body>Service unavailable</body></html>"},
        {Failure::MissingKey, 200, "{\"response\": {\"result\": true}}"},
        {Failure::ResultFalse, 200, "{\n    \"checkCardResponse\": {\"result\": false}\n}\n"},
    };
    for (const Case& c : cases) {
        // Setting a failure replaces the one set for the same endpoint by the row before.
        service_.SetFailure(Endpoint::CheckCard, c.failure);
        const Reply reply = Call(Endpoint::CheckCard, {{"card_type", "ZorEidCard"},
                                                       {"card_serial", kCard.cardNumber},
                                                       {"pin", kCard.oib},
                                                       {"pin_country", "HRV"}});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    service_.SetFailure(Endpoint::CheckCard, Failure::ResultAsText);
    // With this failure the exchange still hands out a transaction; only the type of result
    // changes, from a boolean to the string "true".
    EXPECT_NE(CheckCard(), "");
    // Empty strings for the card type and the country are accepted, so these two members do not
    // decide whether the card is found.
    const Reply text = Call(Endpoint::CheckCard, {{"card_type", ""}, {"card_serial", kCard.cardNumber},
                                                  {"pin", kCard.oib}, {"pin_country", ""}});
    EXPECT_NE(text.body.find("\"result\": \"true\""), std::string::npos) << text.body;

    // The update check has no response key: "missing" wraps its object in one.
    service_.SetFailure(Endpoint::CheckVersion, Failure::MissingKey);
    const Reply wrapped = Call(Endpoint::CheckVersion, {{"installed_version", "3.9.10"},
                                                        {"product_code", "pravennaMiddleware"},
                                                        {"platform", "linux"},
                                                        {"machine_id", "m"}});
    EXPECT_EQ(wrapped.body.rfind("{\"checkVersionResponse\": {", 0), 0u) << wrapped.body;
}

TEST_F(SimRestServiceTest, CryptographyAgreesWithOpenSslCommandLine) {
    TempDir dir;
    const std::string code = "246810";
    // Written without a line break, because the digest covers every byte of the file.
    WriteFileText(dir.File("code"), code);
    const std::string sha = Shell("openssl dgst -sha512 -r " + dir.File("code"));
    // With -r openssl prints the digest first and the file name after it. SHA-512 is 64 bytes,
    // hence 128 hex digits.
    EXPECT_EQ(SimRestService::CodeDigest(code), sha.substr(0, 128));

    struct Case {
        const char* pin;
        const char* plainHex;  // what the openssl command line decrypts, padding included
    };
    // The text is filled up to the next multiple of 16 bytes with the byte 08, however many are
    // needed. Six digits get ten of them, sixteen digits get a whole further block of sixteen, and
    // an empty PIN becomes one block of nothing else.
    const Case cases[] = {
        {"730561", "37333035363108080808080808080808"},
        {"1234567890123456", "3132333435363738393031323334353608080808080808080808080808080808"},
        {"", "08080808080808080808080808080808"},
    };
    for (const Case& c : cases) {
        const std::string encrypted = SimRestService::EncryptInitialPin(kCard.oib, kCard.cardNumber, code, c.pin);
        // The key is derived from these three values in this order, without separators.
        WriteFileText(dir.File("key-input"), kCard.oib + kCard.cardNumber + code);
        const std::string md5 = Shell("openssl dgst -md5 -r " + dir.File("key-input")).substr(0, 32);
        WriteFileText(dir.File("value"), encrypted + "\n");
        // The 32 hex characters of the MD5 are themselves the 32 bytes of the AES-256 key, so they
        // are turned into hex once more for -K. With -nopad the padding stays in the output;
        // otherwise openssl would read the last 08 as a count and strip eight bytes. -A reads the
        // base64 as a single line.
        const std::string plain = Shell("openssl enc -d -aes-256-ecb -nopad -base64 -A -K " + HexOf(md5) + " -in " +
                                      dir.File("value"));
        EXPECT_EQ(HexOf(plain), c.plainHex) << c.pin;
    }
}

}  // namespace
