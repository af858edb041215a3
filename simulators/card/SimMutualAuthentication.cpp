/*
 * Plays the card's side of device authentication as three commands: MSE SET picks the key set, GET
 * CHALLENGE hands out RND.ICC, and MUTUAL AUTHENTICATE checks the terminal's cryptogram, answers
 * with the card's own and opens secure messaging with keys derived from both secrets. They must
 * come in that order. Progress between them lives in the card's session store, while
 * configuration, fault and the record for tests live in a shared State. SimSerialNumberFile is
 * independent of this: it serves one file, D003, for SELECT and READ BINARY.
 */
#include "simulators/card/SimMutualAuthentication.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "simulators/card/SimCrypto.h"

namespace {

using Bytes = SimBytes;
using Generation = SimMutualAuthentication::Generation;

// Session store keys: forgotten by a reset of the card.
const char* const kKeyReference = "auth.keyReference";
const char* const kChallenge = "auth.challenge";

// Sizes of the device authentication: RND 8 or 16, SN 8, K 32.
struct Sizes {
    size_t rnd;
    size_t token;  // RND.IFD || SN.IFD || RND.ICC || SN.ICC || K
    size_t mac;    // the MAC after the cryptogram
};

// First generation: 8 + 8 + 8 + 8 + 32 = 64 bytes and an 8-byte MAC. Second: 16 + 8 + 16 + 8 + 32
// = 80 bytes and a 16-byte MAC.
Sizes SizesOf(Generation generation) {
    return generation == Generation::First ? Sizes{8, 64, 8} : Sizes{16, 80, 16};
}

Bytes Slice(const Bytes& bytes, size_t start, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// SHA-256 of the secret and a 32-bit counter, cut to length.
Bytes DeriveKey(const Bytes& secret, uint8_t counter, size_t length) {
    // The counter goes in as four big-endian bytes, 00 00 00 01 for the encryption key and 00 00
    // 00 02 for the MAC key, so one secret gives two different keys. length may be at most 32, the
    // size of the digest.
    Bytes input = secret;
    Append(input, {0x00, 0x00, 0x00, counter});
    Bytes key = SimSha256(input);
    key.resize(length);
    return key;
}

}  // namespace

// What the handlers and the SimMutualAuthentication object share. The handlers do not run under
// the mutex, unlike those made by SimBind; each step locks for the moments when it touches the
// guarded fields.
struct SimMutualAuthentication::State {
    State(SimCard& card, Config c) : door(card), config(std::move(c)) {}

    // Records the reason for the tests and answers with the status word. It takes the mutex
    // itself, so it must not be called with the mutex held; this is why the steps keep their locks
    // in small scopes.
    SimResponse Refuse(uint16_t sw, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        record.refusal = why;
        return SimResponse::Status(sw);
    }

    // The key set of the reference as the card holds it now.
    std::optional<KeySet> KeysFor(uint8_t reference) const {
        // A key source, when set, replaces the table altogether, and it is asked again at each
        // step that needs keys.
        if (config.keySource) return config.keySource(reference);
        const auto found = config.keys.find(reference);
        if (found == config.keys.end()) return std::nullopt;
        return found->second;
    }

    SimResponse ManageSecurityEnvironment(SimCard& card, const SimApdu& c);
    SimResponse GetChallenge(SimCard& card, const SimApdu& c);
    SimResponse MutualAuthenticate(SimCard& card, const SimApdu& c);

    SimSecureMessagingDoor door;
    const Config config;
    mutable std::mutex mutex;  // guards what follows (tests read it from their own thread)
    Record record;
    AnswerFault fault = AnswerFault::None;
    std::optional<Bytes> nextChallenge;
};

SimResponse SimMutualAuthentication::State::ManageSecurityEnvironment(SimCard& card, const SimApdu& c) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        record.mseData = c.data;
        record.mseLe = c.le;
    }
    // A new authentication ends the session of the last one.
    door.Close();
    // Done before the checks: even a refused MSE SET loses the key reference and challenge of
    // before. It also means that GET CHALLENGE has to follow MSE SET, not precede it.
    card.Session(kKeyReference).clear();
    card.Session(kChallenge).clear();
    if (c.cla != 0x00) return Refuse(0x6E00, "MSE SET: class byte");
    if (c.p1 != 0xC1 || c.p2 != 0xA4) return Refuse(0x6A86, "MSE SET: P1 P2 must be C1 A4");

    // Exactly: 80 <algorithm> 83 01 <key reference>.
    const Bytes& d = c.data;
    // First generation: 80 01 8C 83 01 reference is 2 + 1 + 3 = 6 bytes. Second: 80 04 FF 40 10 8C
    // 83 01 reference is 2 + 4 + 3 = 9. Since the total must match exactly, the three bytes read
    // after the algorithm lie within the data.
    if (d.size() < 2 || d[0] != 0x80 || d[1] > 0x7F || d.size() != 2u + d[1] + 3u) {
        return Refuse(0x6A80, "MSE SET: data must be 80 L algorithm 83 01 reference");
    }
    const Bytes algorithm = Slice(d, 2, d[1]);
    const size_t at = 2u + d[1];
    if (d[at] != 0x83 || d[at + 1] != 0x01) return Refuse(0x6A80, "MSE SET: key reference object must be 83 01");
    const uint8_t reference = d[at + 2];
    const std::optional<KeySet> keys = KeysFor(reference);
    if (!keys) return Refuse(0x6A88, "MSE SET: unknown key reference");

    if (config.generation == Generation::First) {
        if (algorithm != Bytes{0x8C}) return Refuse(0x6A80, "MSE SET: algorithm must be 8C");
    } else {
        const size_t keySize = keys->encKey.size();
        const uint8_t expected = keySize == 16 ? 0x4C : 0x8C;  // AES-128 or AES-256
        if (algorithm != Bytes{0xFF, 0x40, 0x10, expected}) {
            return Refuse(0x6A80, "MSE SET: algorithm must be FF 40 10 " + std::string(keySize == 16 ? "4C" : "8C") +
                                      " for this key set");
        }
    }
    // Stored only after all checks, so MUTUAL AUTHENTICATE can take its presence as a finished MSE
    // SET.
    card.Session(kKeyReference) = {reference};
    std::lock_guard<std::mutex> lock(mutex);
    record.refusal.clear();
    return SimResponse::Status(0x9000);
}

SimResponse SimMutualAuthentication::State::GetChallenge(SimCard& card, const SimApdu& c) {
    const Sizes sizes = SizesOf(config.generation);
    if (c.cla != 0x00) return Refuse(0x6E00, "GET CHALLENGE: class byte");
    if (c.p1 != 0x00 || c.p2 != 0x00) return Refuse(0x6A86, "GET CHALLENGE: P1 P2 must be 00 00");
    if (!c.data.empty() || c.le != sizes.rnd) return Refuse(0x6700, "GET CHALLENGE: no data and Le of the RND length");
    Bytes challenge;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A preset challenge is used once and brought to the RND length, cut or filled with zeros.
        // The random bytes are drawn either way, as value_or evaluates its argument.
        challenge = nextChallenge.value_or(SimRandomBytes(sizes.rnd));
        nextChallenge.reset();
        challenge.resize(sizes.rnd);
        record.challenge = challenge;
        record.refusal.clear();
    }
    card.Session(kChallenge) = challenge;
    return SimResponse{challenge, 0x9000};
}

// Verifies in the order MAC, RND.ICC, SN.ICC, then builds the answer, derives the session keys and
// opens the door. The refusals all lie before the door is opened, so a failed attempt starts no
// session.
SimResponse SimMutualAuthentication::State::MutualAuthenticate(SimCard& card, const SimApdu& c) {
    const Generation generation = config.generation;
    const Sizes sizes = SizesOf(generation);
    {
        std::lock_guard<std::mutex> lock(mutex);
        record.authLc = c.data.size();
        record.authLe = c.le;
    }
    if (c.cla != 0x00) return Refuse(0x6E00, "MUTUAL AUTHENTICATE: class byte");
    if (c.p1 != 0x00 || c.p2 != 0x00) return Refuse(0x6A86, "MUTUAL AUTHENTICATE: P1 P2 must be 00 00");
    const Bytes reference = card.HasSession(kKeyReference) ? card.Session(kKeyReference) : Bytes{};
    const Bytes rndIcc = card.HasSession(kChallenge) ? card.Session(kChallenge) : Bytes{};
    if (reference.empty() || rndIcc.empty()) {
        return Refuse(0x6985, "MUTUAL AUTHENTICATE: no MSE SET and GET CHALLENGE before it");
    }
    // Cleared before the length and MAC are checked, so a wrong attempt costs the challenge, while
    // the key reference stays for another GET CHALLENGE. rndIcc is a copy and remains usable.
    card.Session(kChallenge).clear();  // one attempt per challenge

    const size_t answerLength = sizes.token + sizes.mac;
    if (c.data.size() != answerLength || c.le != answerLength) {
        return Refuse(0x6700, "MUTUAL AUTHENTICATE: Lc and Le must be " + std::to_string(answerLength));
    }
    // Looked up again, because a key source may have dropped the set since MSE SET.
    const std::optional<KeySet> found = KeysFor(reference[0]);
    if (!found) return Refuse(0x6A88, "MUTUAL AUTHENTICATE: the key set is gone");
    const KeySet& keys = *found;
    const Bytes cryptogram = Slice(c.data, 0, sizes.token);
    // The MAC covers the cryptogram, not the plaintext, so altered data is turned away before it
    // is decrypted.
    if (SimMutualAuthentication::CryptogramMac(generation, keys.macKey, cryptogram) != Slice(c.data, sizes.token, sizes.mac)) {
        return Refuse(0x6300, "MUTUAL AUTHENTICATE: wrong terminal MAC");
    }
    const Bytes plain = SimMutualAuthentication::Encipher(generation, keys.encKey, cryptogram, false);
    const Bytes serial = config.serialNumberFile ? config.serialNumberFile() : Bytes{};
    if (serial.size() < 8) return Refuse(0x6985, "MUTUAL AUTHENTICATE: serial number file shorter than 8 bytes");
    const Bytes snIcc = Slice(serial, serial.size() - 8, 8);
    // Skips RND.IFD and SN.IFD: 16 bytes in the first generation, 24 in the second. RND.ICC starts
    // here, and SN.ICC after it, at 24 or 40.
    const size_t atIcc = sizes.rnd + 8;
    if (Slice(plain, atIcc, sizes.rnd) != rndIcc) return Refuse(0x6300, "MUTUAL AUTHENTICATE: wrong RND.ICC");
    if (Slice(plain, atIcc + sizes.rnd, 8) != snIcc) return Refuse(0x6300, "MUTUAL AUTHENTICATE: wrong SN.ICC");

    const Bytes rndIfd = Slice(plain, 0, sizes.rnd);
    const Bytes snIfd = Slice(plain, sizes.rnd, 8);
    const Bytes kIfd = Slice(plain, sizes.token - 32, 32);
    const Bytes kIcc = SimRandomBytes(32);
    AnswerFault fault;
    {
        std::lock_guard<std::mutex> lock(mutex);
        fault = this->fault;
    }

    // The answer has the terminal's layout with the sides exchanged: the card's values first, the
    // terminal's second. So atIcc, which marked RND.ICC in the received token, marks RND.IFD in
    // this one, and the next two faults hit the terminal's values.
    Bytes token = rndIcc;
    Append(token, snIcc);
    Append(token, rndIfd);
    Append(token, snIfd);
    Append(token, kIcc);
    if (fault == AnswerFault::WrongRndIfd) token[atIcc] ^= 0x01;
    if (fault == AnswerFault::WrongSnIfd) token[atIcc + sizes.rnd] ^= 0x01;
    // The two faults above precede encryption, so the MAC still fits and the terminal has to
    // notice by comparing values. WrongMac spoils the finished answer, and ShortAnswer leaves 63
    // of 72 or 87 of 96 bytes. The status stays 9000 and the session opens all the same.
    Bytes answer = SimMutualAuthentication::Encipher(generation, keys.encKey, token, true);
    Append(answer, SimMutualAuthentication::CryptogramMac(generation, keys.macKey, answer));
    if (fault == AnswerFault::WrongMac) answer.back() ^= 0x01;
    if (fault == AnswerFault::ShortAnswer) answer.resize(answer.size() - 9);

    Bytes secret(32);
    for (size_t i = 0; i < 32; ++i) secret[i] = kIfd[i] ^ kIcc[i];
    const size_t encLength = generation == Generation::First ? 16 : keys.encKey.size();
    const size_t macLength = generation == Generation::First ? 16 : keys.macKey.size();
    const Bytes kEnc = DeriveKey(secret, 1, encLength);
    const Bytes kMac = DeriveKey(secret, 2, macLength);
    // The counter starts from the second half of each RND, the card's first: 4 + 4 = 8 bytes in
    // the first generation, 8 + 8 = 16 in the second.
    const size_t half = sizes.rnd / 2;
    Bytes ssc = Slice(rndIcc, half, half);
    Append(ssc, Slice(rndIfd, half, half));
    door.Open(SimSecureMessaging(generation, kEnc, kMac, ssc));

    std::lock_guard<std::mutex> lock(mutex);
    record.refusal.clear();
    // A refused attempt does not get this far, so the record then still shows the keys of the last
    // session.
    record.keyReference = reference[0];
    record.rndIfd = rndIfd;
    record.sessionEncKey = kEnc;
    record.sessionMacKey = kMac;
    record.ssc = ssc;
    ++record.sessions;
    return SimResponse{answer, 0x9000};
}

// ---------------------------------------------------------------------------

SimBytes SimMutualAuthentication::Encipher(Generation generation, const SimBytes& key, const SimBytes& data,
                                           bool encrypt) {
    if (generation == Generation::First) return SimCipher("DES-EDE-CBC", key, Bytes(8, 0), data, encrypt);
    return SimAesCbc(key, data, encrypt);
}

SimBytes SimMutualAuthentication::CryptogramMac(Generation generation, const SimBytes& key, const SimBytes& cryptogram) {
    if (generation == Generation::Second) return SimCmac(key, cryptogram);
    // The retail MAC wants whole 8-byte blocks, and the padding is added even to whole ones: a
    // 64-byte cryptogram becomes 72. CMAC deals with the last block by itself.
    Bytes padded = cryptogram;
    SimPad(padded, 8);
    return SimRetailMac(key, padded);
}

// Fixed keys for tests. keySize matters in the second generation alone, where the 16-byte key is
// the first half of the 32-byte one. Throws std::invalid_argument for an unknown reference.
SimMutualAuthentication::KeySet SimMutualAuthentication::TestKeys(Generation generation, uint8_t keyReference,
                                                                  size_t keySize) {
    if (generation == Generation::First) {
        if (keyReference == kGen1LocalKey) {
            return {SimHex("0C1D2E3F40516273 8495A6B7C8D9EAFB"), SimHex("F1E2D3C4B5A69788 796A5B4C3D2E1F00")};
        }
        if (keyReference == kGen1RemoteKey) {
            return {SimHex("A0B1C2D3E4F50617 28394A5B6C7D8E9F"), SimHex("1F2E3D4C5B6A7988 97A6B5C4D3E2F101")};
        }
        throw std::invalid_argument("no first-generation test key for this reference");
    }
    if (keySize != 16 && keySize != 32) throw std::invalid_argument("second-generation test keys are 16 or 32 bytes");
    KeySet keys;
    if (keyReference == kGen2LocalKey) {
        keys = {SimHex("2B7E151628AED2A6ABF7158809CF4F3C 603DEB1015CA71BE2B73AEF0857D7781"),
                SimHex("8E73B0F7DA0E6452C810F32B809079E5 62F8EAD2522C6B7B1F352C0A6E2D1F55")};
    } else if (keyReference == kGen2RemoteKey) {
        keys = {SimHex("00112233445566778899AABBCCDDEEFF 102132435465768798A9BACBDCEDFE0F"),
                SimHex("F0E1D2C3B4A5968778695A4B3C2D1E0F 0F1E2D3C4B5A69788796A5B4C3D2E1F0")};
    } else {
        throw std::invalid_argument("no second-generation test key for this reference");
    }
    keys.encKey.resize(keySize);
    keys.macKey.resize(keySize);
    return keys;
}

SimBytes SimMutualAuthentication::TestSerialNumberFile() {
    // A short record whose last 8 bytes are SN.ICC.
    return SimHex("04 0A 5A 53 49 4D 31 32 33 34 35 36");
}

// Writes the local test keys as settings text: four sections share the first-generation set, and
// the last one holds the second-generation keys at 32 bytes.
std::string SimMutualAuthentication::TestKeySettings() {
    const KeySet first = TestKeys(Generation::First, kGen1LocalKey);
    const KeySet second = TestKeys(Generation::Second, kGen2LocalKey, 32);
    std::string text;
    for (const char* section : {"ZorEidCard", "FennCorporateCard", "ZorEidHealthCard", "YarvCorporateCard"}) {
        text += std::string("[") + section + "]\nScEncKey = " + SimToHex(first.encKey) +
                "\nScMacKey = " + SimToHex(first.macKey) + "\n";
    }
    text += "[Gen2BaseCard]\nStaticKey1 = " + SimToHex(second.encKey) + "\nStaticKey2 = " + SimToHex(second.macKey) + "\n";
    return text;
}

SimMutualAuthentication::Config SimMutualAuthentication::TestConfig(Generation generation, size_t keySize) {
    Config config;
    config.generation = generation;
    const uint8_t local = generation == Generation::First ? kGen1LocalKey : kGen2LocalKey;
    const uint8_t remote = generation == Generation::First ? kGen1RemoteKey : kGen2RemoteKey;
    config.keys[local] = TestKeys(generation, local, keySize);
    config.keys[remote] = TestKeys(generation, remote, keySize);
    config.serialNumberFile = [] { return TestSerialNumberFile(); };
    return config;
}

SimMutualAuthentication::SimMutualAuthentication(SimCard& card, Config config)
    : state_(std::make_shared<State>(card, std::move(config))) {
    for (const auto& [reference, keys] : state_->config.keys) {
        const bool first = state_->config.generation == Generation::First;
        const auto fits = [first](const Bytes& key) {
            return first ? key.size() == 16 : key.size() == 16 || key.size() == 32;
        };
        if (!fits(keys.encKey) || !fits(keys.macKey)) throw std::invalid_argument("simulated card: bad static key size");
    }
    // The handlers hold weak references, so they do not keep State alive; once its last owner is
    // gone they answer 6D00.
    std::weak_ptr<State> weak = state_;
    using Step = SimResponse (State::*)(SimCard&, const SimApdu&);
    const auto route = [weak](Step step) {
        return [weak, step](SimCard& card, const SimApdu& command) {
            const auto state = weak.lock();
            return state ? ((*state).*step)(card, command) : SimResponse::Status(0x6D00);
        };
    };
    card.RegisterInstruction(0x22, route(&State::ManageSecurityEnvironment));
    card.RegisterInstruction(0x84, route(&State::GetChallenge));
    card.RegisterInstruction(0x82, route(&State::MutualAuthenticate));
}

void SimMutualAuthentication::SetAnswerFault(AnswerFault fault) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fault = fault;
}

void SimMutualAuthentication::SetNextChallenge(SimBytes challenge) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->nextChallenge = std::move(challenge);
}

SimMutualAuthentication::Record SimMutualAuthentication::Last() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->record;
}

// Opens the session straight away with fixed keys, without the three commands. The record is
// filled as after a real authentication, but with key reference 0 and no RND.IFD. keySize is
// ignored for the first generation.
void SimMutualAuthentication::OpenTestSession(size_t keySize) {
    const Generation generation = state_->config.generation;
    const size_t size = generation == Generation::First ? 16 : keySize;
    state_->door.Open(SimSecureMessaging::WithTestKeys(generation, size));
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->record.keyReference = 0;
    state_->record.rndIfd.clear();
    state_->record.sessionEncKey = SimSecureMessaging::TestEncKey(generation, size);
    state_->record.sessionMacKey = SimSecureMessaging::TestMacKey(generation, size);
    state_->record.ssc = SimSecureMessaging::TestSsc(generation);
    ++state_->record.sessions;
}

SimSecureMessagingDoor& SimMutualAuthentication::Door() { return state_->door; }

const SimMutualAuthentication::Config& SimMutualAuthentication::GetConfig() const { return state_->config; }

// ---------------------------------------------------------------------------

struct SimSerialNumberFile::State {
    mutable std::mutex mutex;
    Bytes content;
};

namespace {

const char* const kSelected = "file.selected";  // "D003" selected; forgotten by a reset

// For the 12-byte test file: 62 0B, then 80 02 00 0C, 82 01 01 and 83 02 D0 03.
Bytes ControlParameters(size_t size) {
    const Bytes inner = {0x80, 0x02, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size),
                         0x82, 0x01, 0x01,
                         0x83, 0x02, 0xD0, 0x03};
    Bytes fcp = {0x62, static_cast<uint8_t>(inner.size())};
    Append(fcp, inner);
    return fcp;
}

}  // namespace

// Uses instructions A4 and B0 like SimFileSystem, but knows a single file besides the master file.
// Selection is session state, so B0 needs an A4 before it in the same session.
SimSerialNumberFile::SimSerialNumberFile(SimCard& card, SimBytes content) : state_(std::make_shared<State>()) {
    state_->content = std::move(content);
    std::weak_ptr<State> weak = state_;
    card.RegisterInstruction(0xA4, [weak](SimCard& card, const SimApdu& c) {
        const auto state = weak.lock();
        if (!state) return SimResponse::Status(0x6D00);
        if (c.p2 != 0x04 && c.p2 != 0x0C) return SimResponse::Status(0x6A86);
        // From here on a failed SELECT leaves nothing selected; so does selecting the master file,
        // after which READ BINARY answers 6986.
        card.Session(kSelected).clear();
        const Bytes masterFile = {0x3F, 0x00};
        const Bytes file = {0xD0, 0x03};
        if (c.p1 == 0x00 && (c.data.empty() || c.data == masterFile)) {
            if (c.p2 == 0x0C) return SimResponse::Status(0x9000);
            return SimResponse{{0x62, 0x07, 0x82, 0x01, 0x38, 0x83, 0x02, 0x3F, 0x00}, 0x9000};
        }
        const bool byPath = (c.p1 == 0x08 || c.p1 == 0x09) && (c.data == file || c.data == Bytes{0x3F, 0x00, 0xD0, 0x03});
        const bool byIdentifier = (c.p1 == 0x00 || c.p1 == 0x02) && c.data == file;
        if (!byPath && !byIdentifier) {
            return SimResponse::Status(c.p1 <= 0x09 ? 0x6A82 : 0x6A86);
        }
        card.Session(kSelected) = file;
        if (c.p2 == 0x0C) return SimResponse::Status(0x9000);
        std::lock_guard<std::mutex> lock(state->mutex);
        return SimResponse{ControlParameters(state->content.size()), 0x9000};
    });
    card.RegisterInstruction(0xB0, [weak](SimCard& card, const SimApdu& c) {
        const auto state = weak.lock();
        if (!state) return SimResponse::Status(0x6D00);
        if (!card.HasSession(kSelected) || card.Session(kSelected).empty()) return SimResponse::Status(0x6986);
        if (c.p1 & 0x80) return SimResponse::Status(0x6A86);  // short identifiers are not spoken here
        if (!c.data.empty() || !c.le) return SimResponse::Status(0x6700);
        std::lock_guard<std::mutex> lock(state->mutex);
        const size_t offset = static_cast<size_t>(c.p1) << 8 | c.p2;
        // An offset at the very end is allowed and gives no data. From offset 8 of 12 bytes, Le 16
        // gives 4 bytes and 6282.
        if (offset > state->content.size()) return SimResponse::Status(0x6B00);
        const size_t count = std::min<size_t>(*c.le, state->content.size() - offset);
        return SimResponse{Slice(state->content, offset, count), count < *c.le ? uint16_t{0x6282} : uint16_t{0x9000}};
    });
}

SimBytes SimSerialNumberFile::Content() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->content;
}

void SimSerialNumberFile::SetContent(SimBytes content) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->content = std::move(content);
}
