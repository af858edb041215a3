#pragma once

// The configuration procedure of the first-generation card types: a card in
// applet status 1 gets its type's file system, PIN objects, keys and security
// environments from the chip data of a job card, and ends in status 2.
//
// A profile is a set of tables: its files, PIN objects, private keys and
// secret keys as rows, and the steps that write them as one ordered list.
// ConfigureCard walks that list twice. The first walk checks every value the
// steps will use, in the order the steps meet them, reads the settings and
// sends nothing: a job that would fail is refused while the card is still
// untouched, because a half-configured card cannot be configured again (the
// run begins by deleting EF.SN, whose new access rules never allow that). The
// second walk logs each step on the "Terminal" logger and writes the card.
// Nothing written is undone when the card refuses a command mid-run.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class Job_Card_ContactChipData;

namespace Zor::Middleware::Terminal {

class ZorEidBaseCard;

// What a file row holds.
enum class ProfileContent {
    Folder,        // a DF: created, never written
    Fixed,         // the row's built-in bytes
    SerialNumber,  // 5A 0A 43 52 4F 00 00, characters 12 to 19 of SerialNumber as four bytes, FF
    Identity,      // the identity record from the job fields the profile maps
    CardInfo,      // the card-data record
    Picture,       // TLV 02 with the job's Picture; every step of the row is skipped without one
    Certificate,   // TLV 03 with the job's certificate of the row's type; empty without one
    SecurityObject,  // the document security object the profile's signing service issues
};

// One file of a profile. A size of 0 means "from the content": the built-in
// bytes' length, EF.SN's length, a picture's or certificate's length + 4 (low
// 16 bits), 4 for an empty certificate file.
struct ProfileFile {
    const char* logName;      // "EF.SN"
    const char* path;         // "D003", "CD00CD01"
    ProfileContent content;
    const char* accessRules;  // hex
    uint16_t size = 0;
    const char* fixedContent = nullptr;  // hex, for ProfileContent::Fixed
    int certificateType = 0;             // for ProfileContent::Certificate
    uint8_t shortFileId = 0;
};

// A PIN object with its header attributes and the lengths its update writes.
struct ProfilePin {
    const char* logName;      // "SDO.PinCH"
    const char* identifier;   // "02"
    const char* accessRules;  // hex
    uint8_t tries;            // maximum and remaining tries
    uint8_t attributes[3];    // A5/01, A5/02, A5/03
    uint8_t maxLength;
    uint8_t minLength;
    int generatedLength;      // characters of a generated value, or bytes of the default setting
    // The setting of the card type's section whose value stands in for a job
    // PIN (ASCII digits, generatedLength of them); none: a generated value.
    const char* defaultSetting = nullptr;
};

// The public half of a key pair that goes to the card with its private key.
struct ProfilePublicKey {
    const char* logName;  // "SDO.PuKCH1"
    const char* identifier;
    const char* accessRules;
};

// A private-key object and the job type that fills it.
struct ProfilePrivateKey {
    const char* logName;  // "SDO.PrKCHAuth"
    const char* identifier;
    const char* accessRules;
    uint16_t keySize;  // bytes, also of the public half
    uint8_t byte9E;
    int jobType;
    const ProfilePublicKey* publicKey = nullptr;  // the job entry's PublicKey goes there
};

// A private key held by settings of the card type's section in CRT form,
// each part half the key object's size.
struct ProfileBuiltInKey {
    const char* p;
    const char* q;
    const char* dP;
    const char* dQ;
    const char* qInv;
};

// A secret-key object (key length 16). For a key from settings (also the
// default of a job key), the names of its two settings and their section
// (none: the card type's).
struct ProfileSecretKey {
    const char* logName;  // "SDO.DevPerso"
    const char* identifier;
    const char* accessRules;
    const char* encSetting = nullptr;
    const char* macSetting = nullptr;
    const char* section = nullptr;
};

enum class ProfileStepKind {
    PrepareFile,           // "Prepare <name> file.": the file built in memory
    PrepareCertificates,   // each job certificate in order, "Prepare <name> file."; then the empty files, unlogged
    DeleteFile,            // "Delete existing <name> file.": DELETE FILE of the row's path
    CreateFile,            // "Create <name> file." or "Create <name> folder.": CREATE FILE
    UpdateFile,            // "Personalize <name> file.": UPDATE BINARY of the content
    JobPin,                // the PIN from each Pins entry, logged; without one a generated or default value, unlogged
    JobPinValue,           // one PIN: "Set value from XML." and the value of each Pins entry in turn (the last
                           // stays), without one the default setting; then created and written, logged
    GeneratedPin,          // a PIN with a generated value, logged
    JobPrivateKeys,        // for each AsymmetricKeys entry the key of its type, created and loaded
    CreatePrivateKeys,     // every private key created, and its public half; with the profile's built-in
                           // key, the private key written with it (unlogged)
    JobPrivateKeyValues,   // for each AsymmetricKeys entry the created key of its type loaded and written,
                           // "Personalize <name> object."; its public half after it
    SettingsSecretKey,     // a secret key from the row's two settings
    ChannelSecretKey,      // the key pair the card type's local channel opens with
    JobSecretKey,          // a secret key from the SymmetricKeys entry, when the job has one
    JobOrDefaultSecretKey, // "Retrieve <name> object from XML." for each SymmetricKeys entry, the first
                           // one's keys; without one the row's two settings; always written
    SecurityEnvironments,  // the profile's security environments, in its order
    SetConfigured,         // "Set applet status to CONFIGURED.": applet status 2
    RequestSecurityObject,  // the step's text; the row's document security object from the signing service
    Log,                   // the step's text, nothing else
};

struct ProfileStep {
    ProfileStepKind kind;
    const ProfileFile* file = nullptr;
    const ProfilePin* pin = nullptr;
    const ProfileSecretKey* secretKey = nullptr;
    // A file step's own log line, in place of the one its kind makes; a Log step's line.
    const char* text = nullptr;
};

// The document security object of a profile: the rows whose prepared
// contents it covers, data group 1 first (a skipped row gives an empty
// group), and the service that issues it. The service's settings are read in
// the check walk; the request is made once, in the run, where its step
// stands, which must be before the first card command.
struct ProfileSecurityObject {
    std::span<const ProfileFile* const> dataGroups;
    void (*checkSettings)();
    std::vector<uint8_t> (*request)(ZorEidBaseCard& card, const std::vector<std::vector<uint8_t>>& dataGroups);
};

// The identity fields a profile writes, in the order of their setters.
enum class IdentityField {
    FirstName, LastName, BirthDate, BirthPlace, Gender, Residence, Oib, Employer, Department, Function,
    ReferenceNumber, Additional, Nationality,
};

struct CardProfile {
    std::span<const ProfileStep> steps;
    std::span<const IdentityField> identityFields;
    std::span<const ProfileFile* const> certificateFiles;  // the rows of ProfileContent::Certificate
    std::span<const ProfilePrivateKey> privateKeys;
    const char* privateKeyUpdateText;  // the line before a job key's update (JobPrivateKeys)
    std::span<const int> securityEnvironments;  // SE numbers, 1 to 15
    int symmetricKeyType;                       // the only SymmetricKeys type taken
    // When set: a job with a certificate for `requiresCa` but none for
    // `caCertificate` is refused with -11 "CA certificate missing", once the
    // certificates are prepared.
    const ProfileFile* caCertificate = nullptr;
    const ProfileFile* requiresCa = nullptr;
    const ProfileSecurityObject* securityObject = nullptr;  // for a profile with a SecurityObject row
    const ProfileBuiltInKey* builtInKey = nullptr;  // first content of every private key (CreatePrivateKeys)
    // An AsymmetricKeys entry of a type no row takes.
    int privateKeyTypeCode = -7;
    const char* privateKeyTypeMessage = "Private key type not supported.";
    bool logsKeyExtraction = false;  // "Extract <name> object from XML." before a job key is loaded
};

// Configures the card with the profile (see the top of this file). Settings
// are read from `settingsSection`; every failure is a TerminalException, and
// one of the check walk leaves the card as it was.
void ConfigureCard(ZorEidBaseCard& card, const std::string& settingsSection, const Job_Card_ContactChipData& chip,
                   const CardProfile& profile);

// A job entry's type text as a number: leading white space and a sign are
// allowed, reading stops at the first character that is no digit, a text
// without digits is 0; the low 8 bits of the number are compared ("257" is 1).
uint8_t JobTypeNumber(const std::string& text);

}  // namespace Zor::Middleware::Terminal
