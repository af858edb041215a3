/*
 * Plays a card-activation service that speaks JSON over HTTP, for tests. Answer receives each
 * request from the server, checks path, method, headers and body, lets Serve work out the reply,
 * and then puts a failure set for that endpoint in its place. An activation runs through
 * check_card, which opens a transaction, start_card, which marks its code as sent, exec_card2,
 * which checks the code's digest and returns the encrypted PIN, and finish_card, which closes it.
 * The settings, transactions and recorded calls are shared between the server and the test under
 * mutex_. Refused requests are recorded too, with the reason in problem.
 */
#include "simulators/services/SimRestService.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "simulators/card/SimCrypto.h"

namespace {

const char* const kJson = "application/json";

// The members each request must carry, exactly. finish_card has two forms:
// the end of an activation and the card-status report.
const std::map<std::string, std::vector<std::set<std::string>>>& RequestMembers() {
    // Each inner set is one accepted form. Sets compare without regard to the order in which the
    // members came.
    static const std::map<std::string, std::vector<std::set<std::string>>> members = {
        {"check_card", {{"card_type", "card_serial", "pin", "pin_country"}}},
        {"start_card", {{"act_trans", "lang"}}},
        {"exec_card2", {{"act_trans", "value"}}},
        {"finish_card",
         {{"act_trans"},
          {"card_type", "card_status", "card_serial", "pin", "pin_country", "platform", "version", "machine_id"}}},
        {"check_version", {{"installed_version", "product_code", "platform", "machine_id"}}},
    };
    return members;
}

// The key under which each activation reply carries its object.
std::string ResponseKey(const std::string& endpoint) {
    if (endpoint == "check_card") return "checkCardResponse";
    if (endpoint == "start_card") return "startCardResponse";
    if (endpoint == "exec_card2") return "execCardResponse";
    if (endpoint == "finish_card") return "finishCardResponse";
    return "checkVersionResponse";  // check_version has none: used to wrap its object wrongly
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// Returns the raw digest. The buffer has the largest size OpenSSL knows and is cut to the real one
// afterwards; an unknown name gives a null md and throws.
std::vector<uint8_t> Digest(const char* name, const std::string& text) {
    const EVP_MD* md = EVP_get_digestbyname(name);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (md == nullptr || EVP_Digest(text.data(), text.size(), out.data(), &size, md, nullptr) != 1) {
        throw std::runtime_error(std::string("digest ") + name + " failed");
    }
    out.resize(size);
    return out;
}

std::string Base64(const std::vector<uint8_t>& bytes) {
    // Four characters for each started group of 3 bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. 16 bytes need 4 * 6 + 1 = 25, and the resize to the 24 written drops the NUL.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

// Empty text passes, so the caller has to check the length itself.
bool IsLowerHex(const std::string& text) {
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    }
    return true;
}

// Appends one code point in one to four bytes. U+010D takes two: 0xC0 | 4 = 0xC4, then 0x80 | 0x0D
// = 0x8D. Surrogates are not tested here; String refuses lone ones and joins pairs before it calls
// this.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A reader of one JSON object of string members (RFC 8259 syntax).
class MemberReader {
public:
    // Only a reference is kept, so the text must outlive the reader. at_ is not set back, so one
    // reader serves one Read.
    explicit MemberReader(const std::string& text) : text_(text) {}

    // Gives the members, or nullopt with the reason in why. An empty object is valid and gives an
    // empty map.
    std::optional<std::map<std::string, std::string>> Read(std::string& why) {
        std::map<std::string, std::string> members;
        SkipSpace();
        if (!Take('{')) return Fail(why, "the body is not a JSON object");
        SkipSpace();
        if (!Take('}')) {
            for (;;) {
                SkipSpace();
                std::string name, value;
                // After a comma the loop comes back here and needs another name, so a trailing
                // comma is refused.
                if (!String(name, why)) return std::nullopt;
                SkipSpace();
                if (!Take(':')) return Fail(why, "a member without ':'");
                SkipSpace();
                // A number, literal, array or nested object as value gets a reason that names the
                // member. At the end of the text, String reports the failure instead.
                if (at_ < text_.size() && text_[at_] != '"') return Fail(why, "member " + name + " is not a string");
                if (!String(value, why)) return std::nullopt;
                // emplace keeps the first value and reports the duplicate, so a repeated name is
                // refused rather than overwritten.
                if (!members.emplace(name, value).second) return Fail(why, "member " + name + " given twice");
                SkipSpace();
                if (Take(',')) continue;
                if (Take('}')) break;
                return Fail(why, "members not separated by ','");
            }
        }
        SkipSpace();
        if (at_ != text_.size()) return Fail(why, "text after the object");
        return members;
    }

private:
    // The nullopt_t result lets Read return a failure directly. String returns bool, so it calls
    // this for the reason and gives false through the comma operator.
    static std::nullopt_t Fail(std::string& why, const std::string& reason) {
        why = reason;
        return std::nullopt;
    }

    // These four are the only blanks JSON allows; isspace would also accept form feed and vertical
    // tab.
    void SkipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // Steps over c only when it is next, so a failed try leaves the position as it was and another
    // character can be tried.
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Reads exactly four digits of either case, highest first: "010d" gives 0x010D. On failure
    // value and at_ may have moved already, which does no harm because the caller gives up the
    // whole text.
    bool Hex4(uint32_t& value) {
        if (at_ + 4 > text_.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads a quoted string and decodes its escapes. It appends to out without clearing it, so
    // callers pass an empty string.
    bool String(std::string& out, std::string& why) {
        if (!Take('"')) return Fail(why, "a string was expected"), false;
        for (;;) {
            if (at_ >= text_.size()) return Fail(why, "an unterminated string"), false;
            const char c = text_[at_++];
            if (c == '"') return true;
            // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
            // characters, where char is signed.
            if (static_cast<unsigned char>(c) < 0x20) return Fail(why, "a control character in a string"), false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return Fail(why, "an unterminated escape"), false;
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!Hex4(code)) return Fail(why, "a malformed \\u escape"), false;
                    // A code point above U+FFFF comes as two escapes, and the second must follow
                    // directly. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        uint32_t low = 0;
                        if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                            return Fail(why, "a lone surrogate"), false;
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return Fail(why, "a lone surrogate"), false;
                    }
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    return Fail(why, "an unknown escape"), false;
            }
        }
    }

    const std::string& text_;
    size_t at_ = 0;
};

SimHttpReply JsonReply(int status, std::string reason, std::string body) {
    return SimHttpReply::Text(status, std::move(reason), kJson, std::move(body));
}

// {"<key>": {<members>}} with the members written as they come (already JSON).
std::string Wrapped(const std::string& key, const std::string& members) {
    // Only the key is quoted here, so callers must pass texts inside members through Quote first.
    return "{\n    " + SimRestService::Quote(key) + ": {" + members + "}\n}\n";
}

}  // namespace

// The name is at once the last part of the request path, the key in failures_ and the endpoint
// recorded in a call.
std::string SimRestService::Name(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::CheckCard: return "check_card";
        case Endpoint::StartCard: return "start_card";
        case Endpoint::ExecCard: return "exec_card2";
        case Endpoint::FinishCard: return "finish_card";
        case Endpoint::CheckVersion: return "check_version";
    }
    return {};
}

// The version reply is a bare object, unlike the activation replies, which Wrapped puts under a
// key.
SimRestService::SimRestService(std::string basePath, std::optional<SimHttpServer::Tls> tls)
    : basePath_(std::move(basePath)),
      versionReply_("{\n    \"update_required\": false,\n    \"update_url\": \"\",\n    \"latest_version\": \"3.9.10\",\n"
                    "    \"name\": \"Pravenna Middleware\"\n}\n"),
      server_([this](const SimHttpRequest& request) { return Answer(request); }, std::move(tls)) {}

// Answer adds the "/" before the endpoint name, so basePath_ must start with a slash and not end
// with one.
std::string SimRestService::BaseUrl() const {
    return std::string(server_.UsesTls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()) + basePath_;
}

// check_card searches the cards in the order they were added, and the first match wins.
void SimRestService::AddCard(Card card) {
    std::lock_guard<std::mutex> lock(mutex_);
    cards_.push_back(std::move(card));
}

// The code is read when exec_card2 arrives, so a change also applies to activations already
// started.
void SimRestService::SetCode(std::string code) {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = std::move(code);
}

// The given text is sent as it is, even if it is no date; nullopt goes back to the computed time.
void SimRestService::SetExpiry(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    expiry_ = std::move(text);
}

// The mode holds for all later calls of that endpoint until it is set again; Failure::None ends
// it.
void SimRestService::SetFailure(Endpoint endpoint, Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[Name(endpoint)] = failure;
}

// Replaces the computed Base64 text in exec_card2 replies; nullopt brings the computation back.
void SimRestService::SetEncryptedValue(std::optional<std::string> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    encryptedValue_ = std::move(value);
}

// The body is not parsed or checked, so text that is not JSON goes out unchanged.
void SimRestService::SetVersionReply(std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    versionReply_ = std::move(body);
}

std::vector<SimRestService::Call> SimRestService::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<SimRestService::Call> SimRestService::Calls(Endpoint endpoint) const {
    const std::string name = Name(endpoint);
    std::vector<Call> found;
    // Works on the copy that the other Calls returns. Taking mutex_ here as well would deadlock,
    // since that call locks it and std::mutex is not recursive.
    for (const Call& call : Calls()) {
        if (call.endpoint == name) found.push_back(call);
    }
    return found;
}

bool SimRestService::WaitForCalls(Endpoint endpoint, size_t count, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Looks every 10 ms. The count is tested before the deadline, so calls already made satisfy
    // even a bound of zero.
    while (Calls(endpoint).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// SHA-512 gives 64 bytes and so 128 hex digits, the length exec_card2 demands of value.
std::string SimRestService::CodeDigest(const std::string& code) { return Hex(Digest("SHA512", code)); }

std::string SimRestService::EncryptInitialPin(const std::string& oib, const std::string& cardNumber,
                                              const std::string& code, const std::string& initialPin) {
    // The key is the MD5 digest's hex text, not its bytes: 16 bytes become 32 characters, the key
    // length AES-256 needs.
    const std::string keyText = Hex(Digest("MD5", oib + cardNumber + code));
    const std::vector<uint8_t> key(keyText.begin(), keyText.end());
    std::vector<uint8_t> plain(initialPin.begin(), initialPin.end());
    // Fills up to the next multiple of 16 with bytes of 0x08, whatever their number. A PIN of 4
    // characters gets 12 of them, and one of 16 gets a whole further block. This equals PKCS#7
    // padding only for 8 fill bytes, so a general unpadding routine would not fit the other
    // lengths.
    plain.resize(plain.size() + 16 - plain.size() % 16, 0x08);
    return Base64(SimCipher("AES-256-ECB", key, {}, plain, true));
}

std::optional<std::map<std::string, std::string>> SimRestService::ReadMembers(const std::string& body,
                                                                              std::string& why) {
    return MemberReader(body).Read(why);
}

std::string SimRestService::Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // The escape is six characters and a NUL, which fit the 8 bytes.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads expiry_ without locking, because Serve calls it while Answer holds mutex_. Without a set
// text it gives the local time ten minutes from now.
std::string SimRestService::Expiry() const {
    if (expiry_) return *expiry_;
    const std::time_t at = std::time(nullptr) + 10 * 60;
    std::tm local{};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return text;
}

SimHttpReply SimRestService::Answer(const SimHttpRequest& request) {
    Call call;
    call.http = request;
    const std::string prefix = basePath_ + "/";
    SimHttpReply reply;
    // The endpoint is all that follows the prefix, a query string included, so "check_card?x"
    // counts as unknown. Without the prefix it stays empty, which matches no entry either.
    if (request.target.compare(0, prefix.size(), prefix) == 0) call.endpoint = request.target.substr(prefix.size());
    const auto expected = RequestMembers().find(call.endpoint);

    // A reference into call, so the reason is recorded with it. It must not be read after call has
    // been moved into calls_.
    std::string& problem = call.problem;
    std::optional<std::map<std::string, std::string>> members;
    if (expected == RequestMembers().end()) {
        problem = "unknown path " + request.target;
    } else if (request.method != "POST") {
        // The tests run from the path to the members and stop at the first failure, so problem
        // holds one reason.
        problem = "method " + request.method + " instead of POST";
    } else if (request.Header("Accept").value_or("") != kJson) {
        // The whole header value is compared, so one with a charset parameter is refused too.
        problem = "Accept is not application/json";
    } else if (request.Header("Content-Type").value_or("") != kJson) {
        problem = "Content-Type is not application/json";
    } else if (request.body.size() < 2 || request.body.compare(0, 2, "{\n") != 0) {
        // A line break must follow the opening brace directly, so an object written on one line is
        // refused even if it is valid JSON.
        problem = "the body is not indented JSON";
    } else if (!(members = ReadMembers(request.body, problem))) {
        // problem says why
    } else {
        call.members = *members;
        std::set<std::string> names;
        for (const auto& member : *members) names.insert(member.first);
        bool known = false;
        // The names must equal one form entirely; a missing member fails as much as an additional
        // one.
        for (const auto& form : expected->second) known = known || form == names;
        if (!known) problem = "the members are not those of " + call.endpoint;
    }

    // Held until the call is recorded. Serve and Expiry rely on it for the cards, transactions and
    // settings they use, and must not lock again.
    std::unique_lock<std::mutex> lock(mutex_);
    if (problem.empty()) {
        const auto failure = failures_.find(call.endpoint);
        const Failure mode = failure == failures_.end() ? Failure::None : failure->second;
        // Serve runs before the failure mode is applied, so its effects stay: a start_card
        // answered with Http500 has still marked the code as sent.
        reply = Serve(call.endpoint, call.members, problem);
        const std::string key = ResponseKey(call.endpoint);
        // A problem found by Serve switches the failure mode off, so the client gets the 400 reply
        // below.
        switch (problem.empty() ? mode : Failure::None) {
            case Failure::None: break;
            case Failure::Http500:
                reply = JsonReply(500, "Internal Server Error", "{\"error\": \"internal\"}");
                break;
            case Failure::NotJson:
                reply = SimHttpReply::Text(200, "OK", "text/html", "<html><body>Service unavailable</body></html>");
                break;
            case Failure::MissingKey:
                // The version reply is wrong when wrapped under a key, the other replies when
                // their key is another one.
                reply = call.endpoint == "check_version"
                            ? JsonReply(200, "OK", "{\"checkVersionResponse\": " + versionReply_ + "}")
                            : JsonReply(200, "OK", "{\"response\": {\"result\": true}}");
                break;
            case Failure::ResultFalse:
                reply = JsonReply(200, "OK", Wrapped(key, "\"result\": false"));
                break;
            case Failure::ResultAsText: {
                const std::string flag = call.endpoint == "check_version" ? "update_required" : "result";
                // Turns the flag true into the text "true" in the finished body. A reply whose
                // flag is false has no such marker and goes out unchanged.
                const std::string marker = "\"" + flag + "\": true";
                const size_t at = reply.body.find(marker);
                if (at != std::string::npos) reply.body.replace(at, marker.size(), "\"" + flag + "\": \"true\"");
                break;
            }
            case Failure::Silent:
                // A fresh reply drops the one Serve made; silent then makes the server hold the
                // connection without answering.
                reply = SimHttpReply{};
                reply.silent = true;
                break;
        }
    }
    if (!problem.empty()) {
        reply = JsonReply(expected == RequestMembers().end() ? 404 : 400,
                          expected == RequestMembers().end() ? "Not Found" : "Bad Request",
                          "{\"error\": " + Quote(problem) + "}");
    }
    // Recorded before the reply is returned, so a client that has its answer can count on the call
    // being in Calls().
    calls_.push_back(std::move(call));
    return reply;
}

// The caller must hold mutex_ and have checked the members, since at() throws on a missing one.
// Setting problem does not end the work here; Answer replaces the reply afterwards.
SimHttpReply SimRestService::Serve(const std::string& endpoint, const std::map<std::string, std::string>& m,
                                   std::string& problem) {
    const std::string key = ResponseKey(endpoint);
    if (endpoint == "check_version") {
        if (m.at("platform") != "linux") problem = "platform " + m.at("platform");
        return JsonReply(200, "OK", versionReply_);
    }
    if (endpoint == "check_card") {
        for (const Card& card : cards_) {
            // Both the card number and the pin member, compared with the card's oib, must match.
            if (card.cardNumber != m.at("card_serial") || card.oib != m.at("pin")) continue;
            uint8_t random[4];
            RAND_bytes(random, sizeof random);
            // Eight random hex digits and then a running number: 0a1b2c3d and 7 give "T0a1b2c3d7".
            // The random part has a fixed length, so the number alone keeps the ids distinct.
            const std::string id = "T" + Hex(std::vector<uint8_t>(random, random + 4)) + std::to_string(++transactionCount_);
            transactions_[id] = Transaction{card, false};
            return JsonReply(200, "OK",
                             Wrapped(key, "\"result\": true, \"act_trans\": " + Quote(id) +
                                              ", \"act_method_type\": " + Quote(card.methodType) +
                                              ", \"act_method_details\": " + Quote(card.methodDetails)));
        }
        // An unknown card is a regular answer with result false, not a problem, so the call is
        // recorded without one.
        return JsonReply(200, "OK", Wrapped(key, "\"result\": false"));
    }
    // The card-status form of finish_card carries no act_trans, so it is looked up only when
    // present.
    const auto transaction = m.count("act_trans") ? transactions_.find(m.at("act_trans")) : transactions_.end();
    if (endpoint == "start_card") {
        if (m.at("lang") != "en" && m.at("lang") != "hr") problem = "lang " + m.at("lang");
        if (transaction == transactions_.end()) return JsonReply(200, "OK", Wrapped(key, "\"result\": false"));
        // exec_card2 refuses the transaction until this is set, which enforces the order of the
        // steps.
        transaction->second.codeSent = true;
        return JsonReply(200, "OK", Wrapped(key, "\"result\": true, \"act_expire\": " + Quote(Expiry())));
    }
    if (endpoint == "exec_card2") {
        const std::string& value = m.at("value");
        // A malformed value is a problem and ends as a 400, while a well-formed digest of a wrong
        // code gets result false.
        if (value.size() != 128 || !IsLowerHex(value)) problem = "value is not 128 lower-case hex digits";
        // The test for end() comes first because the next one dereferences the iterator. An
        // unknown transaction, a code not yet sent and a wrong code all get the same answer.
        if (transaction == transactions_.end() || !transaction->second.codeSent || value != CodeDigest(code_)) {
            return JsonReply(200, "OK", Wrapped(key, "\"result\": false"));
        }
        const Card& card = transaction->second.card;
        // The transaction stays open, so exec_card2 can be repeated until finish_card removes it.
        const std::string encrypted =
            encryptedValue_ ? *encryptedValue_ : EncryptInitialPin(card.oib, card.cardNumber, code_, card.initialPin);
        return JsonReply(200, "OK", Wrapped(key, "\"result\": true, \"encryptedValue\": " + Quote(encrypted)));
    }
    // finish_card
    if (m.count("card_status")) {
        const std::string& status = m.at("card_status");
        if (status != "notActivated" && status != "activated" && status != "locked") problem = "card_status " + status;
    } else if (transaction != transactions_.end()) {
        // An act_trans that is unknown or already finished removes nothing and still gets result
        // true.
        transactions_.erase(transaction);
    }
    return JsonReply(200, "OK", Wrapped(key, "\"result\": true"));
}
