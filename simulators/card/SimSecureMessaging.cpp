/*
 * Runs the card's side of secure messaging: a protected command is checked and turned into a plain
 * one, and the plain answer is enciphered and MACed on the way back. A session holds two keys and
 * a counter that steps once for the command and once for the response, so both ends must handle
 * the same messages in the same order. The door hooks a session into the card's command chain,
 * unwrapping before the next handler and wrapping after it. A command the session refuses ends
 * that session. One mutex guards the door's state and is released while the next handler runs.
 */
#include "simulators/card/SimSecureMessaging.h"

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCrypto.h"

#include <memory>
#include <stdexcept>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time, so a lone last digit is dropped.
Bytes FromHex(const char* text) {
    Bytes out;
    for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return out;
}

void AppendObject(Bytes& out, uint8_t tag, const Bytes& value) {
    out.push_back(tag);
    // Lengths up to 127 take one byte, 128 to 255 take 81 and one byte, larger ones 82 and two
    // bytes, high byte first: 300 is written as 82 01 2C.
    if (value.size() > 0xFF) {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(value.size() >> 8));
        out.push_back(static_cast<uint8_t>(value.size()));
    } else {
        if (value.size() > 0x7F) out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(value.size()));
    }
    out.insert(out.end(), value.begin(), value.end());
}

// The MAC runs over the received encoding, so whole keeps the tag and length bytes exactly as
// sent, while value holds the content alone.
struct Object {
    uint8_t tag;
    Bytes whole;
    Bytes value;
};

// Splits a body into objects with one-byte tags; false when a length runs out.
bool SplitObjects(const Bytes& body, std::vector<Object>& objects) {
    size_t pos = 0;
    while (pos < body.size()) {
        // pos never passes the end of the body, so comparing with the bytes left cannot wrap, even
        // for a large claimed length.
        if (body.size() - pos < 2) return false;
        const size_t start = pos;
        const uint8_t tag = body[pos++];
        size_t length = body[pos++];
        if (length == 0x81 || length == 0x82) {
            const size_t count = length - 0x80;
            if (body.size() - pos < count) return false;
            length = 0;
            // The length bytes come high byte first: 82 01 2C gives 1, then 1 * 256 + 44 = 300.
            for (size_t i = 0; i < count; ++i) length = length << 8 | body[pos++];
        } else if (length > 0x80) {
            return false;
        }
        if (body.size() - pos < length) return false;
        objects.push_back({tag, Bytes(body.begin() + static_cast<std::ptrdiff_t>(start),
                                      body.begin() + static_cast<std::ptrdiff_t>(pos + length)),
                           Bytes(body.begin() + static_cast<std::ptrdiff_t>(pos),
                                 body.begin() + static_cast<std::ptrdiff_t>(pos + length))});
        pos += length;
    }
    return true;
}

}  // namespace

// Throws unless the sizes fit the generation: 16-byte keys and an 8-byte counter for the first, 16
// or 32-byte keys and a 16-byte counter for the second. The second generation's two keys may
// differ in length. Mac and Cipher rely on these sizes without checking them again.
SimSecureMessaging::SimSecureMessaging(Generation generation, const Bytes& kEnc, const Bytes& kMac, const Bytes& ssc)
    : generation_(generation), kEnc_(kEnc), kMac_(kMac), ssc_(ssc) {
    const bool first = generation == Generation::First;
    const bool keysOk = first ? kEnc.size() == 16 && kMac.size() == 16
                              : (kEnc.size() == 16 || kEnc.size() == 32) && (kMac.size() == 16 || kMac.size() == 32);
    if (!keysOk || ssc.size() != (first ? 8u : 16u)) throw std::invalid_argument("simulated card: bad session");
}

// keySize is ignored for the first generation. For the second it cuts the front off a 32-byte key,
// so it must not exceed 32.
Bytes SimSecureMessaging::TestEncKey(Generation generation, size_t keySize) {
    if (generation == Generation::First) return FromHex("3DE649F8AEA41C04FB6D4CD9043E97AB");
    const Bytes key = FromHex("5E8C1A2B3D4F60718293A4B5C6D7E8F90A1B2C3D4E5F60718293A4B5C6D7E8F9");
    return Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keySize));
}

Bytes SimSecureMessaging::TestMacKey(Generation generation, size_t keySize) {
    if (generation == Generation::First) return FromHex("B02F8C1D5E49A2677310FE5BC8D29A46");
    const Bytes key = FromHex("C1D2E3F405162738495A6B7C8D9EAFB0F1E2D3C4B5A697887968574635241302");
    return Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(keySize));
}

// The sixteenth step carries out of the low four bytes; at two steps per exchange, that is the
// response of the eighth.
Bytes SimSecureMessaging::TestSsc(Generation generation) {
    // Close to a carry, so the counters are seen to roll over.
    if (generation == Generation::First) return FromHex("00000000FFFFFFF0");
    return FromHex("000000000000000000000000FFFFFFF0");
}

SimSecureMessaging SimSecureMessaging::WithTestKeys(Generation generation, size_t keySize) {
    return SimSecureMessaging(generation, TestEncKey(generation, keySize), TestMacKey(generation, keySize),
                              TestSsc(generation));
}

// Adds one to a big-endian number: a byte that wraps to 00 carries into the one before it, so
// 00000000FFFFFFFF becomes 0000000100000000. A counter of all FF wraps to zero.
void SimSecureMessaging::Step() {
    for (size_t i = ssc_.size(); i-- > 0;) {
        if (++ssc_[i] != 0) break;
    }
}

// MAC over the counter followed by input.
Bytes SimSecureMessaging::Mac(const Bytes& input) const {
    // The counter is part of the message, so the same bytes get another MAC after each step and a
    // repeated command no longer matches.
    Bytes message = ssc_;
    message.insert(message.end(), input.begin(), input.end());
    SimPad(message, BlockSize());
    if (generation_ == Generation::Second) {
        Bytes mac = SimCmac(kMac_, message);
        // The MAC object carries 8 bytes, so only the first half of the 16-byte CMAC is kept.
        mac.resize(8);
        return mac;
    }
    return SimRetailMac(kMac_, message);
}

// The first generation uses a zero IV. The second enciphers the current counter, exactly one AES
// block, to get its IV; that step always encrypts, even when the data is being deciphered. Step
// must therefore have run for this message before Cipher is called.
Bytes SimSecureMessaging::Cipher(const Bytes& data, bool encrypt) const {
    if (generation_ == Generation::First) return SimCipher("DES-EDE-CBC", kEnc_, Bytes(8, 0), data, encrypt);
    const char* name = kEnc_.size() == 16 ? "AES-128-CBC" : "AES-256-CBC";
    const char* ecb = kEnc_.size() == 16 ? "AES-128-ECB" : "AES-256-ECB";
    const Bytes iv = SimCipher(ecb, kEnc_, {}, ssc_, true);
    return SimCipher(name, kEnc_, iv, data, encrypt);
}

bool SimSecureMessaging::Refuse(uint16_t code, const std::string& why, uint16_t& status) {
    lastError_ = why;
    status = code;
    return false;
}

// Checks run from the outside in: length, class, object structure, MAC, and only then the content.
// On false, status holds the status word to answer and plain must not be used, as it may be partly
// filled.
bool SimSecureMessaging::UnwrapCommand(const Bytes& apdu, Command& plain, uint16_t& status) {
    lastError_.clear();
    // CLA INS P1 P2 Lc body Le: both generations send a short case-4 command.
    if (apdu.size() < 6 || apdu.size() != 6u + apdu[4]) return Refuse(0x6700, "wrong APDU length", status);
    if ((apdu[0] & 0x0C) != 0x0C) return Refuse(0x6882, "class byte without secure messaging", status);
    const Bytes body(apdu.begin() + 5, apdu.end() - 1);
    std::vector<Object> objects;
    if (!SplitObjects(body, objects)) return Refuse(0x6988, "malformed data objects", status);

    size_t i = 0;
    const Object* cryptogram = nullptr;
    const Object* expected = nullptr;
    // The order is fixed: an optional cryptogram, an optional Le object, then the MAC as the last
    // object. Anything unknown, repeated or out of order leaves i short of the last object and is
    // refused.
    if (i < objects.size() && (objects[i].tag == 0x85 || objects[i].tag == 0x87)) cryptogram = &objects[i++];
    if (i < objects.size() && objects[i].tag == 0x97) expected = &objects[i++];
    if (i + 1 != objects.size() || objects[i].tag != 0x8E) return Refuse(0x6987, "MAC object missing", status);
    if (objects[i].value.size() != 8) return Refuse(0x6988, "MAC object not 8 bytes", status);

    // The counter moves only once the structure is accepted, and before the MAC check, because the
    // terminal computed its MAC over the stepped value.
    Step();
    // The header is padded to a whole block of its own before the objects follow, which brings the
    // four plain header bytes under the MAC.
    Bytes input = {apdu[0], apdu[1], apdu[2], apdu[3]};
    SimPad(input, BlockSize());
    for (size_t k = 0; k < i; ++k) input.insert(input.end(), objects[k].whole.begin(), objects[k].whole.end());
    if (Mac(input) != objects[i].value) return Refuse(0x6988, "wrong command MAC", status);

    plain = Command{};
    plain.cla = static_cast<uint8_t>(apdu[0] & ~0x0C);
    plain.ins = apdu[1];
    plain.p1 = apdu[2];
    plain.p2 = apdu[3];
    if (expected != nullptr) {
        if (expected->value.size() != 1) return Refuse(0x6988, "Le object not one byte", status);
        plain.le = expected->value[0];
        // Kept apart from the value, so that an Le of 00 differs from no Le at all.
        plain.hasLe = true;
    }
    if (cryptogram != nullptr) {
        Bytes enciphered = cryptogram->value;
        if (cryptogram->tag == 0x87) {
            if (enciphered.empty() || enciphered[0] != 0x01) return Refuse(0x6988, "bad padding indicator", status);
            enciphered.erase(enciphered.begin());
        }
        // An odd INS goes with tag 85, an even one with 87: B0 needs 87 and its padding indicator
        // 01, B1 needs 85 without one.
        if ((cryptogram->tag == 0x85) != ((plain.ins & 1) == 1)) return Refuse(0x6988, "cryptogram tag for INS", status);
        if (enciphered.empty() || enciphered.size() % BlockSize() != 0) {
            return Refuse(0x6988, "cryptogram not whole blocks", status);
        }
        plain.data = Cipher(enciphered, false);
        if (!SimUnpad(plain.data)) return Refuse(0x6988, "bad padding", status);
    }
    return true;
}

Bytes SimSecureMessaging::WrapResponse(const Bytes& data, uint16_t status, bool oddIns) {
    ResponseDescription description;
    description.status = status;
    if (!data.empty()) {
        // The other overload enciphers plain as it stands, so the padding has to be added here.
        description.cryptogramTag = oddIns ? 0x85 : 0x87;
        description.plain = data;
        SimPad(description.plain, BlockSize());
    }
    return WrapResponse(description);
}

// Builds the answer piece by piece from the description, so that a caller can also shape unusual
// ones. The step comes first because both the cipher and the MAC use the response's own counter
// value.
Bytes SimSecureMessaging::WrapResponse(const ResponseDescription& description) {
    Step();
    Bytes objects;
    if (description.cryptogramTag != 0) {
        Bytes value = description.plain.empty() ? Bytes{} : Cipher(description.plain, true);
        value.insert(value.end(), description.extraBytes.begin(), description.extraBytes.end());
        if (description.cryptogramTag == 0x87) value.insert(value.begin(), 0x01);
        // A nonzero lengthForm is written as the first length byte whatever the size: with 81, a
        // 17-byte value gets 81 11 where AppendObject would write 11.
        if (description.lengthForm == 0) {
            AppendObject(objects, description.cryptogramTag, value);
        } else {
            objects.push_back(description.cryptogramTag);
            objects.push_back(description.lengthForm);
            if (description.lengthForm == 0x82) objects.push_back(static_cast<uint8_t>(value.size() >> 8));
            objects.push_back(static_cast<uint8_t>(value.size()));
            objects.insert(objects.end(), value.begin(), value.end());
        }
    }
    if (description.statusObject) {
        const Bytes value = description.statusValue.empty()
                                ? Bytes{static_cast<uint8_t>(description.status >> 8),
                                        static_cast<uint8_t>(description.status)}
                                : description.statusValue;
        AppendObject(objects, 0x99, value);
    }
    Bytes response = objects;
    // The MAC covers the counter and the objects before it, not the trailing plain status word.
    // With status 9000, a status object and no data, the answer is 99 02 90 00, 8E 08 with the
    // MAC, then 90 00: 16 bytes.
    AppendObject(response, 0x8E, Mac(objects));
    response.push_back(static_cast<uint8_t>(description.status >> 8));
    response.push_back(static_cast<uint8_t>(description.status));
    return response;
}

// ---------------------------------------------------------------------------

struct SimSecureMessagingDoor::State {
    mutable std::mutex mutex;
    std::optional<SimSecureMessaging> session;
    std::string lastRefusal;
};

SimSecureMessagingDoor::SimSecureMessagingDoor(SimCard& card) : state_(std::make_shared<State>()) {
    // The card's callbacks hold only a weak reference, so they do not keep the state alive; once
    // it is gone, commands pass through unchanged.
    std::weak_ptr<State> weak = state_;
    card.AddWrapper([weak](const SimBytes& command, const SimCard::Next& next) -> SimBytes {
        const auto state = weak.lock();
        if (!state || command.empty() || (command[0] & 0x0C) != 0x0C) return next(command);
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->session) {
            // The next handler may call Open, which locks this same non-recursive mutex.
            lock.unlock();
            return next(command);
        }
        SimSecureMessaging::Command plain;
        uint16_t refusal = 0;
        if (!state->session->UnwrapCommand(command, plain, refusal)) {
            state->lastRefusal = state->session->LastError();
            // The refusal goes out as a bare status word, and later commands reach the next
            // handler unchanged until Open is called again.
            state->session.reset();
            return {static_cast<uint8_t>(refusal >> 8), static_cast<uint8_t>(refusal)};
        }
        // The plain command as a reader would have sent it.
        SimBytes inner = {plain.cla, plain.ins, plain.p1, plain.p2};
        if (!plain.data.empty()) {
            // One length byte is enough: the data came out of a body of at most 255 bytes.
            inner.push_back(static_cast<uint8_t>(plain.data.size()));
            inner.insert(inner.end(), plain.data.begin(), plain.data.end());
        }
        if (plain.hasLe) inner.push_back(plain.le);
        lock.unlock();  // the handler may open or close a session itself
        const SimBytes answer = next(inner);
        lock.lock();
        // The handler may have closed the session meanwhile; its answer then goes out plain.
        // Otherwise the session open now does the wrapping.
        if (!state->session || answer.size() < 2) return answer;
        const uint16_t sw = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
        return state->session->WrapResponse(SimBytes(answer.begin(), answer.end() - 2), sw, (plain.ins & 1) != 0);
    });
    // A reset drops the session but keeps lastRefusal, so the reason can still be read afterwards.
    card.OnReset([weak] {
        if (const auto state = weak.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->session.reset();
        }
    });
}

// Stores a copy that replaces any session already open; the counter then advances in the door's
// copy, not in the caller's object.
void SimSecureMessagingDoor::Open(const SimSecureMessaging& session) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->session = session;
    state_->lastRefusal.clear();
}

void SimSecureMessagingDoor::Close() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->session.reset();
}

bool SimSecureMessagingDoor::IsOpen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->session.has_value();
}

std::vector<uint8_t> SimSecureMessagingDoor::Ssc() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->session ? state_->session->Ssc() : std::vector<uint8_t>{};
}

// Holds the reason of the last refused command even though its session is gone; only Open clears
// it.
std::string SimSecureMessagingDoor::LastRefusal() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lastRefusal;
}
