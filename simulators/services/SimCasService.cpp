/*
 * Answers SOAP requests the way a card-management service would, and keeps a record of each
 * exchange for later inspection. The server hands a request to Answer, which has ParseCall check
 * it, offers it to an override if one is set, and otherwise lets Compute produce the reply. The
 * canned answers, the action queue and the call record are shared between the server's handler and
 * the callers of the public setters and getters, so they are touched only under mutex_. That mutex
 * is not recursive: Compute takes it itself, and Answer must not hold it when calling Compute or
 * an override. The two authentication computations read only the constant keys and need no lock.
 */
#include "simulators/services/SimCasService.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "simulators/card/SimCrypto.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/services/SimXml.h"

namespace {

using Bytes = SimBytes;
using Generation = SimMutualAuthentication::Generation;

const char* const kEnvelope11 = "http://schemas.xmlsoap.org/soap/envelope/";

// The fields of each operation's request, in the order they must come.
const std::map<std::string, std::vector<std::string>>& RequestFields() {
    // This table is also the list of known operations. ParseCall stores every field named here,
    // which is what lets Compute read them with at(). An operation added here without its own
    // branch in Compute would get the GetCVC answer.
    static const std::map<std::string, std::vector<std::string>> fields = {
        {"MutualAuthenticate", {"terminalAuthenticationToken"}},
        {"VerifyMutualAuthenticate", {"encryptedCardAuthenticationToken"}},
        {"GetCVC", {}},
        {"Encrypt", {"authenticationToken"}},
        {"GenerateRandom", {"size"}},
        {"GetCardAction", {"cardNumber", "cardStatus"}},
        {"ConfirmCardAction", {"actionId", "result"}},
    };
    return fields;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool LowerStarts(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// xsd:hexBinary: whole bytes, either case.
std::optional<Bytes> FromHexBinary(const std::string& text) {
    // An empty text is valid and gives zero bytes, which differs from nullopt; "ABC" is refused
    // for its half byte.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Both characters are checked first because std::stoi alone would accept pairs such as
        // "+5" or " 5".
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || !std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// A decimal in [low, high], as the schema types xsd:int and xsd:unsignedByte read.
std::optional<long> FromDecimal(const std::string& text, long low, long high) {
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    // Refuses an empty text and a lone sign. Eleven characters leave room for a sign and ten
    // digits, as in -2147483648. Leading zeros pass, so "007" reads as 7.
    if (i == text.size() || text.size() > 11) return std::nullopt;
    for (size_t k = i; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    }
    const long value = std::stol(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

// The text goes in unescaped so that elements can be nested; a caller with plain text must escape
// it first.
std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + text + "</" + name + ">";
}

// Random ASCII letters and digits, each equally likely (bytes from 248 up are
// drawn again, so that 62 divides what is kept).
Bytes RandomLettersAndDigits(size_t count) {
    static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    Bytes out;
    while (out.size() < count) {
        // Each round asks only for the bytes still lacking, so the result never exceeds count, and
        // a count of zero draws nothing.
        for (uint8_t byte : SimRandomBytes(count - out.size())) {
            // 248 is 4 times 62, so each character has exactly four byte values: 0, 62, 124 and
            // 186 all give '0', and 247 gives 'z'.
            if (byte < 248) out.push_back(static_cast<uint8_t>(kAlphabet[byte % 62]));
        }
    }
    return out;
}

}  // namespace

SimCasService::Keys SimCasService::TestKeys(size_t gen2KeySize) {
    const auto gen1 = SimMutualAuthentication::TestKeys(Generation::First, SimMutualAuthentication::kGen1RemoteKey);
    const auto gen2 =
        SimMutualAuthentication::TestKeys(Generation::Second, SimMutualAuthentication::kGen2RemoteKey, gen2KeySize);
    // The values are matched by position, so this order must follow the member order of Keys. The
    // size argument affects only the second generation's pair.
    return {gen1.encKey, gen1.macKey, gen2.encKey, gen2.macKey};
}

// The handler captures this. As server_ is the last member, the keys, the mutex and the state that
// Answer uses are already constructed when the server receives the handler.
SimCasService::SimCasService(Keys keys, std::optional<SimHttpServer::Tls> tls)
    : keys_(std::move(keys)), server_([this](const SimHttpRequest& request) { return Answer(request); }, std::move(tls)) {
    // First-generation keys must be 16 bytes; second-generation keys may be 16 or 32. Each key is
    // checked by itself, so a 16-byte encryption key may be paired with a 32-byte MAC key.
    const auto sized = [](const Bytes& key, bool aes) { return key.size() == 16 || (aes && key.size() == 32); };
    if (!sized(keys_.gen1EncKey, false) || !sized(keys_.gen1MacKey, false) || !sized(keys_.gen2EncKey, true) ||
        !sized(keys_.gen2MacKey, true)) {
        throw std::invalid_argument("simulated service: bad key sizes");
    }
}

std::vector<SimCasService::Call> SimCasService::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while further requests are
    // being recorded.
    return calls_;
}

bool SimCasService::WaitForCalls(size_t count, std::chrono::milliseconds bound) const {
    // Waits on the server's own count and does not hold mutex_, which Answer needs in order to
    // finish a request.
    return server_.WaitForRequests(count, bound);
}

void SimCasService::SetOverride(Override override) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty function removes the override. Answer works on its own copy, so a request already
    // under way keeps the override it started with.
    override_ = std::move(override);
}

void SimCasService::SetCardAction(std::string actionContent) {
    std::lock_guard<std::mutex> lock(mutex_);
    // This is inserted into the "action" element as it stands, so it must already be well-formed,
    // escaped XML content.
    cardAction_ = std::move(actionContent);
}

void SimCasService::QueueCardAction(const CardAction& action) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The content is rendered now, so later changes to the caller's action have no effect. The id
    // is kept unescaped beside it, because it is compared with the parsed actionId of a
    // confirmation.
    queuedActions_.push_back({action.id, CardActionContent(action)});
}

void SimCasService::SetKeepsActionsUntilConfirmed(bool keeps) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepsActionsUntilConfirmed_ = keeps;
}

size_t SimCasService::QueuedCardActions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // While actions are kept until confirmed, this still counts those already handed out but not
    // yet confirmed.
    return queuedActions_.size();
}

void SimCasService::ClearQueuedCardActions() {
    std::lock_guard<std::mutex> lock(mutex_);
    queuedActions_.clear();
}

std::string SimCasService::CardActionContent(const CardAction& action) {
    // An action with id "A1", type 1 and no request gives <id>A1</id><type>1</type>; the "request"
    // element is then left out entirely rather than sent empty.
    std::string content = Element("id", SimXmlEscape(action.id)) + Element("type", std::to_string(action.type));
    if (action.request) {
        const ActionRequest& r = *action.request;
        std::string fields;
        // The list order is the order of the elements sent. The pairs refer to the strings in r
        // without copying them, and an empty string still produces its element.
        for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"id", r.id},
                                          {"officeName", r.officeName},
                                          {"officeContact", r.officeContact},
                                          {"officer", r.officer},
                                          {"cardId", r.cardId},
                                          {"userName", r.userName},
                                          {"userOib", r.userOib}}) {
            fields += Element(name, SimXmlEscape(value));
        }
        content += Element("request", fields);
    }
    return content;
}

void SimCasService::SetRandomKind(RandomKind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    randomKind_ = kind;
}

std::vector<SimCasService::Confirmation> SimCasService::Confirmations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Confirmation> out;
    for (const Call& call : calls_) {
        // Refused confirmations are skipped. Answer leaves the fault empty when an override
        // replied, so confirmations answered that way are counted too.
        if (call.operation != "ConfirmCardAction" || !call.fault.empty()) continue;
        out.push_back({call.fields.at("actionId"), std::stoi(call.fields.at("result"))});
    }
    return out;
}

void SimCasService::SetCvc(SimBytes bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    cvc_ = std::move(bytes);
}

void SimCasService::SetSignature(SimBytes bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    signature_ = std::move(bytes);
}

// The body content is inserted unescaped. No default namespace is declared, so elements without a
// prefix in it stay unqualified.
std::string SimCasService::Envelope(const std::string& bodyContent) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnvelope11 +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">"
           "<SOAP-ENV:Body>" + bodyContent + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

SimHttpReply SimCasService::Xml(int status, const std::string& bodyContent) {
    // Any status other than 200 gets the reason phrase "Internal Server Error", so a reply such as
    // 202 has to be built without this helper.
    return SimHttpReply::Text(status, status == 200 ? "OK" : "Internal Server Error", "text/xml; charset=utf-8",
                              Envelope(bodyContent));
}

SimHttpReply SimCasService::Fault(const std::string& faultString, const std::optional<std::string>& detail,
                                  const std::string& faultCode) {
    // Escaping happens here, so callers pass plain text. The default fault code uses the SOAP-ENV
    // prefix, which resolves only because Envelope declares it.
    std::string fault = Element("faultcode", SimXmlEscape(faultCode)) + Element("faultstring", SimXmlEscape(faultString));
    // No detail omits the element, whereas an empty string sends an empty one.
    if (detail) fault += Element("detail", SimXmlEscape(*detail));
    return Xml(500, "<SOAP-ENV:Fault>" + fault + "</SOAP-ENV:Fault>");
}

std::optional<SimBytes> SimCasService::MutualAuthenticate(const SimBytes& token, std::string& why) const {
    // RND.IFD || SN.IFD || RND.ICC || SN.ICC || K.IFD: 64 bytes or 80 bytes.
    if (token.size() != 64 && token.size() != 80) {
        why = "Invalid terminal authentication token length.";
        return std::nullopt;
    }
    // The length alone selects the generation, and with it the keys and algorithms; the token's
    // content is not examined.
    const Generation generation = token.size() == 64 ? Generation::First : Generation::Second;
    const Bytes& enc = generation == Generation::First ? keys_.gen1EncKey : keys_.gen2EncKey;
    const Bytes& mac = generation == Generation::First ? keys_.gen1MacKey : keys_.gen2MacKey;
    Bytes answer = SimMutualAuthentication::Encipher(generation, enc, token, true);
    // The MAC covers the enciphered token, not the plain one, and is computed before being
    // appended: the answer is the cryptogram followed by its MAC.
    const Bytes m = SimMutualAuthentication::CryptogramMac(generation, mac, answer);
    answer.insert(answer.end(), m.begin(), m.end());
    return answer;
}

std::optional<SimBytes> SimCasService::VerifyMutualAuthenticate(const SimBytes& cryptogram, std::string& why) const {
    // First generation: E.ICC alone (64 bytes). Second: E.ICC (80) and the
    // card's MAC, 1 to 16 leading bytes of the CMAC.
    if (cryptogram.size() == 64) {
        return SimMutualAuthentication::Encipher(Generation::First, keys_.gen1EncKey, cryptogram, false);
    }
    // Exactly 80 bytes is refused as well, since at least one MAC byte must follow the cryptogram.
    if (cryptogram.size() <= 80 || cryptogram.size() > 96) {
        why = "Invalid card authentication token length.";
        return std::nullopt;
    }
    const Bytes e(cryptogram.begin(), cryptogram.begin() + 80);
    const Bytes cardMac(cryptogram.begin() + 80, cryptogram.end());
    Bytes expected = SimMutualAuthentication::CryptogramMac(Generation::Second, keys_.gen2MacKey, e);
    // The computed MAC is cut to the length the card sent: an 88-byte input has 8 MAC bytes, so
    // only the first 8 are compared.
    expected.resize(cardMac.size());
    // The comparison comes before deciphering, so a cryptogram with a wrong MAC yields no
    // plaintext.
    if (expected != cardMac) {
        why = "Card authentication failed.";
        return std::nullopt;
    }
    return SimMutualAuthentication::Encipher(Generation::Second, keys_.gen2EncKey, e, false);
}

std::optional<SimCasService::Call> SimCasService::ParseCall(const SimHttpRequest& request, std::string& why) {
    Call call;
    call.http = request;
    // A refusal gives up the partly filled call, which is why Answer records such a request with
    // an empty operation, even when the operation's name had been read.
    const auto refuse = [&why](std::string reason) {
        why = std::move(reason);
        return std::nullopt;
    };
    if (request.method != "POST") return refuse("Only POST is served.");
    if (request.target != "/") return refuse("Unexpected path " + request.target + ".");
    const auto type = request.Header("Content-Type");
    // The media type must come first, but the charset may stand anywhere after it and in either
    // case. The match is literal, so a quoted charset="utf-8" is refused.
    if (!type || !LowerStarts(*type, "text/xml") || Lower(*type).find("charset=utf-8") == std::string::npos) {
        return refuse("Content-Type must be text/xml; charset=utf-8.");
    }
    // The header's presence is what counts, whatever its value.
    if (request.Header("SOAPAction")) return refuse("Unexpected SOAPAction header.");

    std::string error;
    const auto root = SimParseXml(request.body, error);
    if (!root) return refuse("Malformed XML: " + error + ".");
    if (root->localName != "Envelope" || root->nameSpace != kEnvelope11) return refuse("Not a SOAP 1.1 envelope.");
    const SimXmlElement* body = nullptr;
    for (const auto& child : root->children) {
        // Once body is set, any further child is refused, so a second Body or an element after it
        // fails here.
        if (child.nameSpace != kEnvelope11 || (child.localName != "Header" && child.localName != "Body") ||
            body != nullptr) {
            return refuse("Unexpected element " + child.name + " in the envelope.");
        }
        if (child.localName == "Header") return refuse("A SOAP Header is not expected.");
        body = &child;
    }
    if (body == nullptr) return refuse("No SOAP Body.");
    if (body->children.size() != 1) return refuse("The Body must hold exactly one operation element.");
    const SimXmlElement& operation = body->children.front();
    // Two conditions are needed: the namespace test catches an inherited default xmlns, and the
    // name test catches a prefix.
    if (!operation.nameSpace.empty() || operation.name != operation.localName) {
        return refuse("The operation element " + operation.name + " must be unqualified.");
    }
    call.operation = operation.localName;
    const auto known = RequestFields().find(call.operation);
    if (known == RequestFields().end()) return refuse("Unknown operation " + call.operation + ".");
    for (const auto& [name, value] : operation.attributes) {
        // Namespace declarations such as xmlns or xmlns:xsi are let through; a real attribute such
        // as xsi:type is refused.
        if (name.compare(0, 5, "xmlns") != 0) return refuse("Unexpected attribute " + name + " on the operation.");
    }
    const auto& expected = known->second;
    // This check also keeps the indexing of children in the loop below within range.
    if (operation.children.size() != expected.size()) {
        return refuse(call.operation + " must have " + std::to_string(expected.size()) + " field(s).");
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const SimXmlElement& field = operation.children[i];
        if (field.name != expected[i] || !field.nameSpace.empty() || !field.children.empty()) {
            return refuse("Field " + std::to_string(i + 1) + " of " + call.operation + " must be " + expected[i] + ".");
        }
        for (const auto& [name, value] : field.attributes) {
            if (name.compare(0, 5, "xmlns") != 0) return refuse("Unexpected attribute " + name + " on " + field.name + ".");
        }
        // The text is stored undecoded. Hex and number formats are checked later, in Compute, so
        // an override can also see malformed values.
        call.fields[field.name] = field.text;
    }
    return call;
}

SimHttpReply SimCasService::Answer(const SimHttpRequest& request) {
    std::string why;
    std::optional<Call> parsed = ParseCall(request, why);
    Call call = parsed ? std::move(*parsed) : Call{};
    // Set again because an unparsed request starts from an empty Call, and its record should still
    // carry the HTTP request.
    call.http = request;
    Override override;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The override is copied under the lock and run outside it, so it may call the setters and
        // getters without deadlocking.
        override = override_;
    }
    std::optional<SimHttpReply> reply;
    // The override also sees requests that failed parsing, with an empty operation and the fault
    // not yet set. Returning nullopt leads to the normal answer or Fault below.
    if (override) reply = override(call);
    if (!reply) {
        if (!parsed) {
            call.fault = why;
            reply = Fault(why);
        } else {
            reply = Compute(call, call.fault);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the reply is returned, so a client that has its reply will find the call in
    // Calls().
    calls_.push_back(std::move(call));
    return *reply;
}

SimHttpReply SimCasService::Compute(const Call& call, std::string& fault) {
    // Stores the reason and builds the reply from the same string, so the recorded fault matches
    // the one sent.
    const auto failed = [&fault](std::string why) {
        fault = std::move(why);
        return Fault(fault);
    };
    const auto hexField = [&call](const std::string& name) { return FromHexBinary(call.fields.at(name)); };
    const std::string& op = call.operation;
    // Held to the end, so that reading the front of the queue and removing it are one step.
    std::lock_guard<std::mutex> lock(mutex_);

    if (op == "MutualAuthenticate" || op == "VerifyMutualAuthenticate") {
        const bool first = op == "MutualAuthenticate";
        const auto input = hexField(first ? "terminalAuthenticationToken" : "encryptedCardAuthenticationToken");
        if (!input) return failed("Invalid hexBinary value.");
        std::string why;
        const auto output = first ? MutualAuthenticate(*input, why) : VerifyMutualAuthenticate(*input, why);
        if (!output) return failed(why);
        const std::string field = first ? "mac-enc" : "cardAuthenticationToken";
        return Xml(200, Element(op + "Response", Element(field, SimToHex(*output))));
    }
    if (op == "GenerateRandom") {
        // A size of 0 is allowed and gives an empty "random" element; 4097 is refused.
        const auto size = FromDecimal(call.fields.at("size"), 0, 4096);
        if (!size) return failed("Invalid size.");
        const size_t count = static_cast<size_t>(*size);
        const Bytes random = randomKind_ == RandomKind::RawBytes ? SimRandomBytes(count) : RandomLettersAndDigits(count);
        return Xml(200, Element("GenerateRandomResponse", Element("random", SimToHex(random))));
    }
    if (op == "GetCardAction") {
        // Checked before the queue is touched, so a refused request does not use up an action. The
        // card number plays no part in the choice.
        if (!FromDecimal(call.fields.at("cardStatus"), 0, 255)) return failed("Invalid cardStatus.");
        std::string action = cardAction_;
        if (!queuedActions_.empty()) {
            action = queuedActions_.front().content;
            if (!keepsActionsUntilConfirmed_) queuedActions_.pop_front();
        }
        return Xml(200, Element("GetCardActionResponse", Element("action", action)));
    }
    if (op == "ConfirmCardAction") {
        if (!FromDecimal(call.fields.at("result"), 0, 255)) return failed("Invalid result.");
        if (keepsActionsUntilConfirmed_) {
            // Only the first match is removed, so an id queued twice needs two confirmations. An
            // unknown id changes nothing and is still acknowledged.
            const auto confirmed = std::find_if(queuedActions_.begin(), queuedActions_.end(),
                                                [&call](const QueuedAction& queued) {
                                                    return queued.id == call.fields.at("actionId");
                                                });
            if (confirmed != queuedActions_.end()) queuedActions_.erase(confirmed);
        }
        // The acknowledgement has an empty body, with no SOAP envelope.
        return SimHttpReply::Text(202, "Accepted", "text/xml; charset=utf-8", "");
    }
    if (op == "Encrypt") {
        // The token is only checked for being valid hex; the signature returned does not depend on
        // it.
        if (!hexField("authenticationToken")) return failed("Invalid hexBinary value.");
        return Xml(200, Element("EncryptResponse", Element("signature", SimToHex(signature_))));
    }
    // ParseCall admits only the operations in RequestFields(), so GetCVC is the one left here.
    return Xml(200, Element("GetCVCResponse", Element("cvcCertificateAndCHR", SimToHex(cvc_))));
}
