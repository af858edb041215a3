#pragma once

// A simulated card stated in a few lines: its files with contents and access
// rules, its security data objects, its PINs, the applet's status and version.
// The same description has a small text form, so a card process (simcard_vpcd
// --card <file>) carries exactly the card an in-process test builds:
//
//   atr 3B8A8001...                      answer-to-reset (default: SimCard's)
//   uid 045A6F72                         what FF CA 00 00 answers
//   application A000000167455349474E     AID that SELECT by name accepts
//   application A0... reset-deselects=yes  ... its files are reached only once it
//                                        is selected, and a reset deselects it
//   applet-status 2 write=always         what 80 81 answers, 80 80 sets
//   applet-status 4 lock-on-block=yes    ... and 5 once a VERIFY has blocked the
//                                        last PIN object whose A5/03 byte is 2
//   applet-status 3 ignore-writes=yes    80 80 is answered 9000 and the status kept
//   applet-version 01 00 07              the data 80 26 answers (none: 6D00)
//   authentication generation=2 key-size=16   device authentication with the test keys
//   authentication generation=1 keys=objects  ... with the keys of its secret-key objects
//   mf create=always attributes=<hex>    the master file (always there)
//   objects create=always                who may PUT DATA a new object's header
//   created-files create=always read=always update=always delete=always
//   created-objects read=always update=always
//   df CD00 attributes=<hex> create=pin:03 delete=never
//   ef CD00CD01 content=<hex> size=1000 sfi=05 open-size read=pin:01 update=never
//   pin 01 value=1234 tries=2/3 length=4-8 a5=010201 reset=pin:05
//   object BF8A0C A00A9A009B00A1008002 0010 read=always
//   log 00A4000C023F0000                 a command received (state dumps only)
//
// A blank chip (see SimChip) instead of an applet:
//
//   chip transport-key=<hex> state=delivery atr=blank   (state: delivery, booted,
//                                        protected, fused; atr=written: after PROTECT
//                                        and a reset it answers with the bytes of C0030A/B)
//   chip-memory C005B6 <hex>             bytes written at a chip address
//   package aid=<hex> components=<hex>   a loaded package
//   installed package=<hex> module=<hex> applet=<hex> privileges=<hex> parameters=<hex>
//   store-data <hex>                     data of a STORE DATA received
//
// A chip's other lines describe its installed applet, once there is one.
// Words without '=' after an object's reference are hex, joined. Blank lines
// and lines starting with '#' are skipped. Paths name files from the master
// file down, four hex digits per level, the master file left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "simulators/card/SimCard.h"

// Who may use a file or object: everybody, nobody, or a session in which a
// PIN has been verified. Refused commands are answered 6982.
struct SimAccessRule {
    enum class Kind { Always, Never, Pin };
    Kind kind = Kind::Always;
    uint8_t pin = 0;

    static SimAccessRule Always() { return {}; }
    static SimAccessRule Never() { return {Kind::Never, 0}; }
    static SimAccessRule AfterPin(uint8_t reference) { return {Kind::Pin, reference}; }

    bool Allows(SimCard& card) const;
    std::string ToText() const;                // "always", "never", "pin:05"
    static SimAccessRule Parse(const std::string& text);

    bool operator==(const SimAccessRule&) const = default;
};

// The verified state of a PIN: session state of the card, gone with a reset.
bool SimPinVerified(SimCard& card, uint8_t reference);
void SimSetPinVerified(SimCard& card, uint8_t reference, bool verified);

struct SimFileDescription {
    std::string path;                 // "CD00CD01"
    bool folder = false;              // a DF; else a transparent EF
    SimBytes content;                 // an EF's bytes
    std::optional<uint16_t> size;     // an EF's allocated size; content padded with 00 (default: content size)
    bool sizeInFcp = true;            // false: the FCP has no 80 (size left open)
    SimBytes descriptor;              // FCP 82 value; default 01 (EF) or 38 (DF)
    std::optional<uint8_t> sfi;       // FCP 88 value of an EF; none gives 88 00
    SimBytes securityAttributes;      // FCP A1/8C value, stored as it is
    SimAccessRule read, update, remove, create;  // READ/UPDATE BINARY, DELETE FILE, CREATE FILE inside

    static SimFileDescription Ef(std::string path, SimBytes content) {
        SimFileDescription file;
        file.path = std::move(path);
        file.content = std::move(content);
        return file;
    }
    static SimFileDescription Df(std::string path) {
        SimFileDescription file;
        file.path = std::move(path);
        file.folder = true;
        return file;
    }
};

// A security data object: its three-byte reference (class tag and reference
// byte) and the templates inside it (A0 header, value templates), as TLV.
struct SimObjectDescription {
    SimBytes reference;               // BF 8A 0C
    SimBytes templates;               // A0 {...} A2 {...}
    SimAccessRule read, update;       // GET DATA; PUT DATA of a value template
    SimAccessRule change, reset;      // PINs: CHANGE REFERENCE DATA, RESET RETRY COUNTER
};

// A PIN object (class BF81) in the card's terms; turned into its object with
// A0 {9A, 9B, 9C FF00, 9D FF00, A1 {8C}, A5 {01, 02, 03}} and 7F41 {80, 81, 82}.
struct SimPinDescription {
    uint8_t reference = 0x01;
    std::string value;                // the PIN's characters
    uint8_t maxTries = 3;
    uint8_t triesLeft = 3;
    uint8_t minLength = 4;
    uint8_t maxLength = 8;
    SimBytes a5 = {0x01, 0x02, 0x01}; // values of A5/01, A5/02, A5/03
    SimBytes securityAttributes;
    SimAccessRule read, update, change, reset;

    SimObjectDescription ToObject() const;
};

// The device authentication that opens secure messaging, with the test keys
// of the generation (second generation: AES key size 16 or 32). SN.ICC comes
// from the card's file D003, or the test serial number when it has none.
// With keys=objects (first generation) the card has no keys of its own: each
// opening takes the ENC key (A2/91) and MAC key (A2/90) of the secret-key
// object the MSE SET names (BF8A0C, BF8A0A), as a freshly configured card does.
struct SimAuthenticationDescription {
    uint8_t generation = 1;
    size_t keySize = 32;  // second generation only
    bool keysFromObjects = false;
    bool operator==(const SimAuthenticationDescription&) const = default;
};

// Rules for what the host creates on the card (CREATE FILE, PUT DATA of a header).
struct SimCreatedFileRules {
    SimAccessRule read, update, remove, create;
};
struct SimCreatedObjectRules {
    SimAccessRule read, update, change, reset;
};

// The blank chip's lasting state: what it has been given, as the card holds it.
struct SimChipDescription {
    enum class State { Delivery, Booted, Protected, Fused };
    struct Package {
        SimBytes aid;
        SimBytes components;  // the value of the load file's C4
        bool operator==(const Package&) const = default;
    };
    struct Applet {
        SimBytes package, module, aid, privileges, parameters;
        bool operator==(const Applet&) const = default;
    };

    SimBytes transportKey;
    State state = State::Delivery;
    bool writtenAtr = false;               // after PROTECT and a reset: the ATR from C0030A/B
    std::map<uint32_t, SimBytes> memory;   // chip address (CLA P1 P2) -> bytes
    std::vector<Package> packages;
    std::vector<Applet> applets;
    std::vector<SimBytes> storedData;

    static const char* StateName(State state);
    // The answer-to-reset of a chip fresh from its maker (the first of the
    // blank-chip answers the card registry knows).
    static SimBytes BlankAtr();
    bool operator==(const SimChipDescription&) const = default;
};

struct SimCardDescription {
    SimBytes atr = SimCard::DefaultAtr();
    SimBytes uid = SimCard::DefaultUid();
    SimBytes application;                        // AID; empty: SELECT by name finds nothing
    // A card that reaches its files (everything but the master file) only
    // while the application is selected by name, and that forgets the
    // selection at a reset, as cards commonly do. Off: the files are reached
    // from the start and after any reset.
    bool resetDeselectsApplication = false;
    uint8_t appletStatus = 1;
    std::optional<SimBytes> appletVersion;       // response data of 80 26
    std::optional<SimAuthenticationDescription> authentication;
    SimAccessRule createFile;                    // CREATE FILE in the master file
    SimBytes masterAttributes;                   // the master file's FCP A1/8C
    SimAccessRule createObject;                  // PUT DATA of a new object's header
    SimAccessRule appletStatusWrite;             // 80 80
    // The VERIFY that blocks the last PIN object whose A5/03 byte is 2 sets
    // the status to 5 (locked); a status written later stands.
    bool lockOnBlock = false;
    // A status write (80 80) that the write rule allows is answered 9000 but
    // changes nothing: the applet keeps its status.
    bool appletStatusIgnoresWrites = false;
    SimCreatedFileRules createdFiles;
    SimCreatedObjectRules createdObjects;
    std::vector<SimFileDescription> files;              // parents before their children
    std::vector<SimObjectDescription> objects;
    std::vector<SimPinDescription> pins;
    std::vector<SimBytes> log;                   // commands received (state dumps)
    std::optional<SimChipDescription> chip;      // a blank chip; the rest is its applet once installed

    // Throws std::invalid_argument naming the line for text it cannot take.
    static SimCardDescription Parse(const std::string& text);
    static SimCardDescription Load(const std::string& path);
    std::string ToText() const;
    void Save(const std::string& path) const;
};
