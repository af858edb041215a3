#pragma once

// A local stand-in for the card-management web service, for the tests: SOAP
// 1.1 document/literal over HTTP or HTTPS on 127.0.0.1. It reads each request
// with its own XML reader and checks it strictly (POST to "/", text/xml in
// UTF-8, no SOAPAction, an unqualified operation element with exactly its
// fields in order, hexBinary of whole bytes), and answers a request that
// breaks a rule with a SOAP Fault that says which.
//
// MutualAuthenticate and VerifyMutualAuthenticate are computed for real with
// the remote key sets of the simulated cards (first generation: 64-byte
// tokens, Triple-DES and the retail MAC; second generation: 80-byte tokens,
// AES and CMAC, whose card MAC is checked). GenerateRandom hands out random
// ASCII letters and digits, or raw random bytes when asked to. GetCardAction
// hands out a queue of pending actions, each once, and then the canned answer
// (no action); GetCVC and Encrypt give canned answers, and ConfirmCardAction
// is recorded and acknowledged.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulators/card/SimCard.h"
#include "simulators/services/SimHttpServer.h"

class SimCasService {
public:
    // The service's copies of the cards' remote key sets.
    struct Keys {
        SimBytes gen1EncKey, gen1MacKey;  // 16 bytes each
        SimBytes gen2EncKey, gen2MacKey;  // 16 or 32 bytes each
    };
    // The simulated cards' test keys of references 0A and 02.
    static Keys TestKeys(size_t gen2KeySize = 32);

    explicit SimCasService(Keys keys, std::optional<SimHttpServer::Tls> tls = std::nullopt);

    uint16_t Port() const { return server_.Port(); }
    bool UsesTls() const { return server_.UsesTls(); }
    SimHttpServer& Server() { return server_; }

    // One request as the service understood it.
    struct Call {
        std::string operation;                      // local name of the body's element; empty when unreadable
        std::map<std::string, std::string> fields;  // child element texts as received
        SimHttpRequest http;
        std::string fault;                          // the fault string it answered with; empty on success
    };
    std::vector<Call> Calls() const;
    bool WaitForCalls(size_t count, std::chrono::milliseconds bound) const;

    // Lets a test answer in place of the service: a reply is sent as it is,
    // nullopt lets the service answer. Runs on the server's thread.
    using Override = std::function<std::optional<SimHttpReply>(const Call&)>;
    void SetOverride(Override override);

    // Canned answers: the content of GetCardActionResponse's "action" element
    // (default: id empty, type 0), and the bytes of GetCVC and Encrypt.
    void SetCardAction(std::string actionContent);
    void SetCvc(SimBytes bytes);
    void SetSignature(SimBytes bytes);

    // A pending card action: its identifier, its type (1 unlocks the card)
    // and the request behind it.
    struct ActionRequest {
        std::string id, officeName, officeContact, officer, cardId, userName, userOib;
    };
    struct CardAction {
        std::string id;
        int type = 1;
        std::optional<ActionRequest> request;
    };
    // GetCardAction answers the queued actions one per call, in order, each
    // once; with none left it answers SetCardAction's content. The same id may
    // be queued more than once (a service that hands an action out again).
    void QueueCardAction(const CardAction& action);
    size_t QueuedCardActions() const;
    void ClearQueuedCardActions();
    // On: a service that keeps each action pending until a ConfirmCardAction
    // names it; GetCardAction answers the first pending action however often
    // it is asked. Off (the default): each queued action is answered once.
    void SetKeepsActionsUntilConfirmed(bool keeps);
    // The content of GetCardActionResponse's "action" element for the action.
    static std::string CardActionContent(const CardAction& action);

    // What GenerateRandom answers: ASCII letters and digits, or any bytes.
    enum class RandomKind { LettersAndDigits, RawBytes };
    void SetRandomKind(RandomKind kind);

    // The ConfirmCardAction requests the service accepted, in order.
    struct Confirmation {
        std::string actionId;
        int result = -1;
        bool operator==(const Confirmation&) const = default;
    };
    std::vector<Confirmation> Confirmations() const;

    // Message builders, for overrides and for tests that check the client.
    static std::string Envelope(const std::string& bodyContent);
    static SimHttpReply Xml(int status, const std::string& bodyContent);
    static SimHttpReply Fault(const std::string& faultString, const std::optional<std::string>& detail = std::nullopt,
                              const std::string& faultCode = "SOAP-ENV:Client");

    // The computations of the two authentication operations, without HTTP.
    // nullopt with the reason in why when the input is refused.
    std::optional<SimBytes> MutualAuthenticate(const SimBytes& terminalToken, std::string& why) const;
    std::optional<SimBytes> VerifyMutualAuthenticate(const SimBytes& cardCryptogram, std::string& why) const;

    // Reads and checks one SOAP request; nullopt with the reason otherwise.
    // Public for the fuzz target.
    static std::optional<Call> ParseCall(const SimHttpRequest& request, std::string& why);

private:
    SimHttpReply Answer(const SimHttpRequest& request);
    SimHttpReply Compute(const Call& call, std::string& fault);

    const Keys keys_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    Override override_;
    std::string cardAction_ = "<id></id><type>0</type>";
    struct QueuedAction {
        std::string id;
        std::string content;
    };
    std::deque<QueuedAction> queuedActions_;
    bool keepsActionsUntilConfirmed_ = false;
    RandomKind randomKind_ = RandomKind::LettersAndDigits;
    SimBytes cvc_;
    SimBytes signature_;
    SimHttpServer server_;  // last: it stops before the rest goes
};
