#pragma once

// The card side of both secure-messaging generations, for the simulated card.
// Written against OpenSSL's EVP interfaces alone, apart from the middleware, so
// that tests compare two implementations.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SimSecureMessaging {
public:
    enum class Generation { First, Second };

    // A command as the card sees it once its protection is removed.
    struct Command {
        uint8_t cla = 0;
        uint8_t ins = 0;
        uint8_t p1 = 0;
        uint8_t p2 = 0;
        std::vector<uint8_t> data;
        uint8_t le = 0;       // the value of the Le object
        bool hasLe = false;   // whether the command carried one
    };

    // Session keys and starting counter (8 bytes first generation, 16 second).
    SimSecureMessaging(Generation generation, const std::vector<uint8_t>& kEnc, const std::vector<uint8_t>& kMac,
                       const std::vector<uint8_t>& ssc);

    // Fixed test sessions: first generation with 16-byte keys; second with
    // keySize-byte keys (16 or 32).
    static SimSecureMessaging WithTestKeys(Generation generation, size_t keySize = 16);
    static std::vector<uint8_t> TestEncKey(Generation generation, size_t keySize = 16);
    static std::vector<uint8_t> TestMacKey(Generation generation, size_t keySize = 16);
    static std::vector<uint8_t> TestSsc(Generation generation);

    // Checks and deciphers one protected command APDU as it came over the wire.
    // false when it is refused: status then holds what the card answers (6987
    // objects missing, 6988 objects incorrect) and LastError() says why.
    bool UnwrapCommand(const std::vector<uint8_t>& apdu, Command& plain, uint16_t& status);

    // Protects a response; the result is the response APDU: data objects, then
    // SW1 SW2. The cryptogram goes in 85 for odd INS and 87 for even INS.
    std::vector<uint8_t> WrapResponse(const std::vector<uint8_t>& data, uint16_t status, bool oddIns);

    // A response built piece by piece, for responses a correct card would not
    // send; it still carries a correct MAC under the next counter value.
    struct ResponseDescription {
        uint8_t cryptogramTag = 0;         // 0: no cryptogram object; else 85 or 87
        std::vector<uint8_t> plain;        // enciphered as it stands: whole blocks, no padding added
        std::vector<uint8_t> extraBytes;   // appended to the cryptogram after enciphering
        uint8_t lengthForm = 0;            // 0 shortest; 0x81 or 0x82 forces that form for the cryptogram
        bool statusObject = true;          // whether the 99 object is there
        std::vector<uint8_t> statusValue;  // value of 99; empty: the status word
        uint16_t status = 0x9000;
    };
    std::vector<uint8_t> WrapResponse(const ResponseDescription& description);

    const std::vector<uint8_t>& Ssc() const { return ssc_; }
    const std::string& LastError() const { return lastError_; }
    Generation GetGeneration() const { return generation_; }

private:
    size_t BlockSize() const { return generation_ == Generation::First ? 8 : 16; }
    void Step();
    std::vector<uint8_t> Mac(const std::vector<uint8_t>& input) const;
    std::vector<uint8_t> Cipher(const std::vector<uint8_t>& data, bool encrypt) const;
    bool Refuse(uint16_t code, const std::string& why, uint16_t& status);

    Generation generation_;
    std::vector<uint8_t> kEnc_;
    std::vector<uint8_t> kMac_;
    std::vector<uint8_t> ssc_;
    std::string lastError_;
};

class SimCard;

// Puts the card side on a simulated card: while a session is open, protected
// commands (class byte with 0C) are checked and deciphered, dispatched as
// plain commands, and their answers protected; plain commands pass through.
// A refused command is answered in plain with the refusal status and ends the
// session, as a card drops secure messaging after an error. A reset of the
// card ends it too. The channel opening of the card types opens sessions here.
class SimSecureMessagingDoor {
public:
    explicit SimSecureMessagingDoor(SimCard& card);

    void Open(const SimSecureMessaging& session);
    void Close();
    bool IsOpen() const;
    // The open session's counter; empty when none is open.
    std::vector<uint8_t> Ssc() const;
    // Why the last protected command was refused; empty when none was.
    std::string LastRefusal() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
