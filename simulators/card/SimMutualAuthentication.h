#pragma once

// The card side of the device authentication that opens a secure channel:
// MSE SET names the static key set, GET CHALLENGE hands out RND.ICC, and
// MUTUAL AUTHENTICATE checks the terminal's cryptogram (its MAC, RND.ICC and
// SN.ICC), answers with the card's own cryptogram and then opens a session of
// the card's secure messaging with the agreed keys and counter. A reset of the
// card ends the session and forgets any half-done authentication.
//
// First-generation cards speak Triple-DES with the retail MAC, second-generation
// cards AES-128 or AES-256 with CMAC. Written with OpenSSL alone, apart from
// the middleware.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimSecureMessaging.h"

class SimMutualAuthentication {
public:
    using Generation = SimSecureMessaging::Generation;

    // One static key set of the card, named by its key reference.
    struct KeySet {
        SimBytes encKey;  // 16 bytes first generation; 16 or 32 second
        SimBytes macKey;
    };

    struct Config {
        Generation generation = Generation::First;
        std::map<uint8_t, KeySet> keys;
        // When set, the keys of a reference are asked here at each opening
        // (MSE SET and MUTUAL AUTHENTICATE) instead of taken from `keys`;
        // none: the card has no such key set (6A88).
        std::function<std::optional<KeySet>(uint8_t reference)> keySource;
        // Content of the serial-number file D003; SN.ICC is its last 8 bytes.
        // Asked at every authentication, so a file system can stand behind it.
        std::function<SimBytes()> serialNumberFile;
    };

    // Key references: local channel and channel through the management service.
    static constexpr uint8_t kGen1LocalKey = 0x0C;
    static constexpr uint8_t kGen1RemoteKey = 0x0A;
    static constexpr uint8_t kGen2LocalKey = 0x01;
    static constexpr uint8_t kGen2RemoteKey = 0x02;

    // Test keys (never deployment values). keySize matters for the second
    // generation only (16 or 32).
    static KeySet TestKeys(Generation generation, uint8_t keyReference, size_t keySize = 32);
    static SimBytes TestSerialNumberFile();
    // Both key references of the generation with test keys, and the test serial number.
    static Config TestConfig(Generation generation, size_t keySize = 32);
    // The local test keys as a program's settings file states them: one
    // section per first-generation card type and the second generation's
    // 32-byte static keys.
    static std::string TestKeySettings();

    // Registers MSE SET (22), GET CHALLENGE (84) and MUTUAL AUTHENTICATE (82)
    // on the card and puts a secure-messaging door on it.
    SimMutualAuthentication(SimCard& card, Config config);

    // What the card answers to MUTUAL AUTHENTICATE when told to misbehave;
    // holds until set back to None.
    enum class AnswerFault {
        None,
        WrongRndIfd,  // the token carries another RND.IFD (correctly enciphered and MACed)
        WrongSnIfd,
        WrongMac,     // the card's MAC has one bit flipped
        ShortAnswer,  // the answer loses its last 9 bytes
    };
    void SetAnswerFault(AnswerFault fault);
    // The next challenge (RND.ICC) is these bytes instead of random ones; once.
    void SetNextChallenge(SimBytes challenge);

    // What the card saw and agreed, for the tests to check.
    struct Record {
        SimBytes mseData;                 // data of the last MSE SET
        std::optional<unsigned> mseLe;    // its Le (1..256), none when absent
        SimBytes challenge;               // the last RND.ICC handed out
        size_t authLc = 0;                // Lc of the last MUTUAL AUTHENTICATE
        std::optional<unsigned> authLe;   // its Le
        std::string refusal;              // why the last refused command was refused; empty when none
        // The last session opened (empty before the first).
        uint8_t keyReference = 0;
        SimBytes rndIfd;
        SimBytes sessionEncKey;
        SimBytes sessionMacKey;
        SimBytes ssc;                     // starting counter
        size_t sessions = 0;              // sessions opened since construction
    };
    Record Last() const;

    // Opens a session directly with the secure-messaging test keys, as if an
    // authentication had just run; the host side builds its channel from the
    // same keys (SimSecureMessaging::TestEncKey/TestMacKey/TestSsc).
    void OpenTestSession(size_t keySize = 16);

    // The cryptograms of the opening, shared with the simulated management
    // service: Triple-DES CBC or AES CBC (after the key's length) with a zero
    // IV, and the MAC that follows a cryptogram (retail MAC over the padded
    // cryptogram, or the full 16-byte CMAC).
    static SimBytes Encipher(Generation generation, const SimBytes& key, const SimBytes& data, bool encrypt);
    static SimBytes CryptogramMac(Generation generation, const SimBytes& key, const SimBytes& cryptogram);

    SimSecureMessagingDoor& Door();
    const Config& GetConfig() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The one file SN.ICC comes from, for cards without a file system: SELECT of
// the master file and of D003 by path (P1 09, or 08 and 02 by identifier),
// with its control parameters when P2 is 04, and READ BINARY of it. Only for
// tests that do not install a full file system (which answers these itself).
class SimSerialNumberFile {
public:
    SimSerialNumberFile(SimCard& card, SimBytes content);
    SimBytes Content() const;
    void SetContent(SimBytes content);

private:
    struct State;
    std::shared_ptr<State> state_;
};
