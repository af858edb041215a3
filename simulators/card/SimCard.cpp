/*
 * Simulates a smart card at the level of command and answer bytes. Transmit logs a command, lets a
 * scripted answer or a pending GET RESPONSE take it, and otherwise sends it through the wrappers
 * to Dispatch, which parses it and calls the handler registered for its instruction. Long answers
 * are cut and their rest is kept for the next command. One recursive mutex guards the state and is
 * held during handlers, wrappers and hooks, so these may call back into the card on the same
 * thread.
 */
#include "simulators/card/SimCard.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

SimBytes SimResponse::Bytes() const {
    SimBytes out = data;
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw & 0xFF));
    return out;
}

// The low half of 8A announces ten historical bytes, the length of "ZorSimCard", so another text
// needs another value there. The check byte is the XOR of everything after the first byte, here
// 2F.
SimBytes SimCard::DefaultAtr() {
    SimBytes atr = {0x3B, 0x8A, 0x80, 0x01};
    for (char c : std::string("ZorSimCard")) atr.push_back(static_cast<uint8_t>(c));
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

SimBytes SimCard::DefaultUid() { return {0x04, 0x5A, 0x6F, 0x72, 0x53, 0x69, 0x6D}; }

SimCard::SimCard(SimBytes atr, SimBytes uid) : atr_(std::move(atr)), uid_(std::move(uid)) {
    // Registered for class FF, so FF CA 00 00 returns the UID while the same instruction in
    // another class goes to the card's own handlers.
    RegisterReaderInstruction(0xCA, [](SimCard& card, const SimApdu& command) {
        if (command.p1 != 0x00 || command.p2 != 0x00) return SimResponse::Status(0x6A86);
        return SimResponse{card.uid_, 0x9000};
    });
}

SimBytes SimCard::Atr() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return atr_;
}

void SimCard::SetAtr(const SimBytes& atr) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    atr_ = atr;
}

// A second handler for the same instruction replaces the first.
void SimCard::RegisterInstruction(uint8_t ins, Handler handler) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    handlers_[ins] = std::move(handler);
}

void SimCard::RegisterReaderInstruction(uint8_t ins, Handler handler) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    readerHandlers_[ins] = std::move(handler);
}

void SimCard::AddWrapper(Wrapper wrapper) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    wrappers_.push_back(std::move(wrapper));
}

void SimCard::OnReset(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    resetHooks_.push_back(std::move(hook));
}

// Creates an empty entry if there is none, after which HasSession is true for the key. The lock
// ends with the call, and Reset invalidates the reference, so it must not be kept across a reset.
SimBytes& SimCard::Session(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return session_[key];
}

bool SimCard::HasSession(const std::string& key) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return session_.count(key) != 0;
}

// passing is the number of matching commands that go through to the card before the answer is
// used.
void SimCard::ScriptAnswer(SimBytes answer, std::optional<uint8_t> ins, size_t passing) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    scripted_.push_back({ins, std::move(answer), passing});
}

void SimCard::SetCommandObserver(std::function<void(const SimBytes&)> observer) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    observer_ = std::move(observer);
}

std::vector<SimBytes> SimCard::CommandLog() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return log_;
}

void SimCard::ClearLog() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    log_.clear();
}

size_t SimCard::ResetCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return resets_;
}

// Counts what the log holds now, so ClearLog restarts the count. The wait releases one level of
// the mutex: called from a handler, it would still block other threads' commands.
bool SimCard::WaitForCommands(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::recursive_mutex> lock(mutex_);
    return logged_.wait_for(lock, bound, [&] { return log_.size() >= count; });
}

// Ends what a card forgets without power: session values and the rest of a cut answer. Handlers,
// wrappers, scripted answers and the log stay.
void SimCard::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    session_.clear();
    pending_.clear();
    ++resets_;
    for (const auto& hook : resetHooks_) hook();
}

SimBytes SimCard::Transmit(const SimBytes& command) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Logged before anything looks at it, so malformed commands and those with scripted answers
    // count too.
    log_.push_back(command);
    logged_.notify_all();
    if (observer_) observer_(command);

    // The first matching entry alone decides. With instruction B0 and passing 1, the first B0
    // command lowers the count and reaches the card, and the second gets the answer and removes
    // the entry. An entry without an instruction matches any command.
    for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
        if (!it->ins || (command.size() > 1 && command[1] == *it->ins)) {
            if (it->passing > 0) {
                --it->passing;
                break;
            }
            SimBytes answer = std::move(it->answer);
            scripted_.erase(it);
            return answer;
        }
    }

    // Handled here only while a rest is waiting; otherwise the command goes on to the wrappers and
    // handlers like any other.
    if (!pending_.empty() && command.size() == 5 && command[0] == 0x00 && command[1] == 0xC0) {
        // A wrong P1 or P2 leaves the rest in place, so the reader can ask again.
        if (command[2] != 0x00 || command[3] != 0x00) return SimResponse::Status(0x6A86).Bytes();
        return TakePending(command[4] == 0 ? 256 : command[4]);
    }
    // Any other command that gets this far gives up the rest of the previous answer.
    pending_.clear();

    Next next = [this](const SimBytes& bytes) { return Dispatch(bytes); };
    // Each wrapper encloses those added before it, so the last one added sees the command first
    // and the answer last.
    for (const auto& wrapper : wrappers_) {
        next = [wrapper, inner = std::move(next)](const SimBytes& bytes) { return wrapper(bytes, inner); };
    }
    SimBytes answer = next(command);
    // A limit of 0 means no cutting. With a limit of 256, an answer of 300 data bytes returns 256
    // and 61 2C; GET RESPONSE then fetches the other 44 with the original status word.
    if (answerLimit_ == 0 || answer.size() <= 2 + answerLimit_) return answer;
    pendingSw_ = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
    pending_.assign(answer.begin(), answer.end() - 2);
    return TakePending(answerLimit_);
}

void SimCard::SetAnswerLimit(size_t limit) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    answerLimit_ = limit;
}

SimBytes SimCard::TakePending(size_t count) {
    count = std::min(count, pending_.size());
    SimBytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    // The second byte of 61xx tells how many bytes are left; 00 stands for 256 or more, as a
    // larger number does not fit.
    const uint16_t sw = pending_.empty() ? pendingSw_
                                         : static_cast<uint16_t>(0x6100 | (pending_.size() > 255 ? 0 : pending_.size()));
    out.push_back(static_cast<uint8_t>(sw >> 8));
    out.push_back(static_cast<uint8_t>(sw & 0xFF));
    return out;
}

// Tells the four short APDU cases apart by length alone; a length that fits none gives no result,
// which Dispatch answers with 6700.
std::optional<SimApdu> SimCard::Parse(const SimBytes& command) {
    if (command.size() < 4) return std::nullopt;
    SimApdu apdu;
    apdu.cla = command[0];
    apdu.ins = command[1];
    apdu.p1 = command[2];
    apdu.p2 = command[3];
    apdu.bytes = command;
    const size_t body = command.size() - 4;
    if (body == 0) return apdu;  // case 1
    const unsigned first = command[4];
    // A lone byte after the header is the expected length, where 00 asks for 256.
    if (body == 1) {  // case 2
        apdu.le = first == 0 ? 256 : first;
        return apdu;
    }
    if (first == 0) return std::nullopt;  // extended lengths are not spoken here
    // For 00 A4 00 00 02 3F 00 the body has 3 bytes, one more than the length byte 02, so no
    // expected length follows.
    if (body == 1 + first) {  // case 3
        apdu.data.assign(command.begin() + 5, command.end());
        return apdu;
    }
    if (body == 2 + first) {  // case 4
        apdu.data.assign(command.begin() + 5, command.end() - 1);
        apdu.le = command.back() == 0 ? 256 : command.back();
        return apdu;
    }
    return std::nullopt;
}

SimBytes SimCard::Dispatch(const SimBytes& command) {
    const std::optional<SimApdu> apdu = Parse(command);
    if (!apdu) return SimResponse::Status(0x6700).Bytes();
    // Beyond FF the class does not select a handler: 00 and 80 with the same instruction reach the
    // same one, which can check cla itself.
    const auto& table = apdu->cla == 0xFF ? readerHandlers_ : handlers_;
    const auto handler = table.find(apdu->ins);
    if (handler == table.end()) return SimResponse::Status(0x6D00).Bytes();
    return handler->second(*this, *apdu).Bytes();
}

// White space is skipped even between the two digits of a byte, so "0 A" gives 0A. Empty text
// gives no bytes.
SimBytes SimHex(const std::string& text) {
    SimBytes out;
    // Holds the first digit of a byte until its second arrives; -1 means none is waiting.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw std::invalid_argument("not hex: " + text);
        const int nibble = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | nibble));
            high = -1;
        }
    }
    if (high >= 0) throw std::invalid_argument("odd hex length: " + text);
    return out;
}

std::string SimToHex(const SimBytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::vector<std::string> SimLogHex(const SimCard& card) {
    std::vector<std::string> out;
    for (const SimBytes& command : card.CommandLog()) out.push_back(SimToHex(command));
    return out;
}
