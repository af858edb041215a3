#pragma once

// A local stand-in for the issuer's JSON REST service, for the tests and the
// demo: HTTP or HTTPS on 127.0.0.1, on the shared test HTTP server. It knows
// the endpoints of the online activation (check_card, start_card,
// exec_card2, finish_card) and of the update check (check_version) below a
// base path, and checks every request strictly: POST to <base>/<endpoint>,
// "Accept" and "Content-Type" both "application/json", an indented JSON
// object whose members are all strings, exactly the endpoint's members. A
// request that breaks a rule is recorded with the reason and answered with
// HTTP 400. Its JSON reading and writing are its own, and its cryptography is
// OpenSSL's EVP interface alone, apart from the middleware.
//
// The activation: check_card finds a card it knows by its number and
// personal identification number and opens a transaction; start_card "sends"
// the code; exec_card2 takes the SHA-512 of the code and answers the card's
// initial PIN encrypted under a key made of the card's data and the code.
// Each endpoint can be told to answer wrongly instead (HTTP 500, a body that
// is not JSON, an object without the response key, result false, result as
// the text "true", or nothing at all).

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/services/SimHttpServer.h"

class SimRestService {
public:
    enum class Endpoint { CheckCard, StartCard, ExecCard, FinishCard, CheckVersion };
    // "check_card", "start_card", "exec_card2", "finish_card", "check_version".
    static std::string Name(Endpoint endpoint);

    // A card the service activates.
    struct Card {
        std::string cardNumber;  // card_serial of check_card
        std::string oib;         // pin of check_card
        std::string initialPin;  // what exec_card2 hands out, encrypted
        std::string methodType = "sms";
        std::string methodDetails = "+385 91 *** **67";
    };

    // How an endpoint answers in place of its own reply.
    enum class Failure { None, Http500, NotJson, MissingKey, ResultFalse, ResultAsText, Silent };

    // basePath: the path of the base address, e.g. "/pravennaCard".
    explicit SimRestService(std::string basePath = "/pravennaCard",
                            std::optional<SimHttpServer::Tls> tls = std::nullopt);

    uint16_t Port() const { return server_.Port(); }
    // The base address a client is given: scheme, 127.0.0.1, the port and the base path.
    std::string BaseUrl() const;
    SimHttpServer& Server() { return server_; }

    void AddCard(Card card);
    // The activation code start_card "sends" (default "123456").
    void SetCode(std::string code);
    // The act_expire text of start_card; unset, ten minutes from the call in
    // local time, as "dd.MM.yyyy hh:mm:ss".
    void SetExpiry(std::optional<std::string> text);
    void SetFailure(Endpoint endpoint, Failure failure);
    // The encryptedValue exec_card2 answers in place of the encrypted PIN (unset: the PIN's).
    void SetEncryptedValue(std::optional<std::string> value);
    // The whole body of check_version's answer (default: the version 3.9.10, no update required).
    void SetVersionReply(std::string body);

    // One request as the service read it.
    struct Call {
        std::string endpoint;                        // the last segment of the path
        std::map<std::string, std::string> members;  // the JSON members as received
        SimHttpRequest http;
        std::string problem;                         // why it was refused; empty when well-formed
    };
    std::vector<Call> Calls() const;
    // The calls of one endpoint, in order.
    std::vector<Call> Calls(Endpoint endpoint) const;
    bool WaitForCalls(Endpoint endpoint, size_t count, std::chrono::milliseconds bound) const;

    // The service's side of the exchange, without HTTP (also for the fuzz target).
    //
    // Lower-case hexadecimal SHA-512 of the code's bytes (128 characters).
    static std::string CodeDigest(const std::string& code);
    // Base64 of AES-256-ECB over the PIN filled up with 08 bytes to whole
    // blocks (a whole block of them when it has none to fill), under the
    // 32 ASCII characters of the lower-case hexadecimal MD5 of oib,
    // cardNumber and code.
    static std::string EncryptInitialPin(const std::string& oib, const std::string& cardNumber,
                                         const std::string& code, const std::string& initialPin);
    // The members of one JSON object whose values are all strings; nullopt
    // with the reason otherwise (other value types, duplicate or malformed
    // members, text after the object).
    static std::optional<std::map<std::string, std::string>> ReadMembers(const std::string& body, std::string& why);
    // A JSON string literal of the text, quotes included.
    static std::string Quote(const std::string& text);

private:
    struct Transaction {
        Card card;
        bool codeSent = false;
    };

    SimHttpReply Answer(const SimHttpRequest& request);
    SimHttpReply Serve(const std::string& endpoint, const std::map<std::string, std::string>& members,
                       std::string& problem);
    std::string Expiry() const;

    const std::string basePath_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<Card> cards_;
    std::map<std::string, Transaction> transactions_;
    std::map<std::string, Failure> failures_;
    std::string code_ = "123456";
    std::optional<std::string> expiry_;
    std::optional<std::string> encryptedValue_;
    std::string versionReply_;
    unsigned transactionCount_ = 0;
    SimHttpServer server_;  // last: it stops before the rest goes
};
