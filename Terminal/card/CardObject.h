#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

namespace Zor::Middleware::Terminal {

class Card;

// Optional card-object fields: null means absent, which is not the same as an
// empty value (an absent value is never written to a card). AssignOptional
// (Utilities.h) makes a value present.
using OptionalByte = std::unique_ptr<uint8_t>;
using OptionalBytes = std::unique_ptr<std::vector<uint8_t>>;

// Root of every typed object read from or written to a card. The demangled
// class names become action and cache keys, so they must not change.
class CardObject {
public:
    explicit CardObject(const std::string& identifier);
    virtual ~CardObject();

    CardObject(const CardObject&) = delete;
    CardObject& operator=(const CardObject&) = delete;

    // Appends the slot behind every slot already connected.
    boost::signals2::connection Connect(const std::function<void(std::string)>& slot);
    // Marks the object modified, then runs the slots on this thread in connection order.
    void NotifyChanged(const std::string& propertyName);
    bool IsModified() const { return modified_; }

    // File path, PIN or object number as hexadecimal text; empty for objects without one.
    const std::string Identifier;
    boost::signals2::signal<void(std::string)> Changed;

private:
    bool modified_ = false;  // only ever goes from false to true
};

// An object bound to one card. It never owns the card: the card owns its cache
// and so its objects, while objects handed out may outlive the card.
class ComplexCardObject : public CardObject {
public:
    ComplexCardObject(std::weak_ptr<Card> card, const std::string& identifier);
    ~ComplexCardObject() override;

    // The card, for an operation that talks to it; -13 when the card has gone.
    std::shared_ptr<Card> GetOwnerCard() const;

    const std::weak_ptr<Card> OwnerCard;
};

// Header values shared by the applet's security data objects.
class SecurityDataObject : public ComplexCardObject {
public:
    SecurityDataObject(std::weak_ptr<Card> card, const std::string& identifier,
                       const std::vector<uint8_t>& accessRules, uint8_t maxTries, uint8_t remainingTries,
                       uint16_t headerWord9C, uint16_t headerWord9D);
    ~SecurityDataObject() override;

    std::vector<uint8_t> AccessRules;
    uint8_t MaxTries;
    uint8_t RemainingTries;
    uint16_t HeaderWord9D;
    uint16_t HeaderWord9C;
};

class KeyBase : public SecurityDataObject {
public:
    KeyBase(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
            uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D);
    ~KeyBase() override;

    uint16_t KeySize;  // bytes
    OptionalByte ValueAttribute;
};

// RSA private key in Chinese-remainder form; the parts are present only once a
// key has been imported into the object.
class PrivateKey : public KeyBase {
public:
    PrivateKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
               uint16_t keySize, uint8_t headerByte9E, uint16_t headerWord9C, uint16_t headerWord9D);
    ~PrivateKey() override;

    uint8_t HeaderByte9E;
    OptionalBytes P;
    OptionalBytes Q;
    OptionalBytes QInv;
    OptionalBytes DP;
    OptionalBytes DQ;
};

class PublicKey : public KeyBase {
public:
    PublicKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
              uint16_t keySize);
    ~PublicKey() override;

    OptionalBytes Modulus;
    OptionalBytes Exponent;
    OptionalBytes Prime;
    OptionalBytes CoefficientA;
    OptionalBytes CoefficientB;
    OptionalBytes BasePoint;
    OptionalBytes Order;
    OptionalBytes PublicPoint;
    OptionalBytes Cofactor;
    OptionalBytes HolderAuthorization;
    OptionalBytes HolderReference;
};

// A symmetric key pair.
class SecretKey : public KeyBase {
public:
    SecretKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
              uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D);
    ~SecretKey() override;

    OptionalBytes MacKey;
    OptionalBytes EncKey;
};

// A PIN or PUK object.
class Pin : public SecurityDataObject {
public:
    Pin(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
        uint8_t maxTries, uint8_t remainingTries, uint16_t headerWord9C, uint16_t headerWord9D, uint8_t attribute1,
        uint8_t attribute2, uint8_t attribute3);
    ~Pin() override;

    // Presents the PIN (VERIFY) to the owning card and keeps RemainingTries up
    // to date. An empty PIN goes as MaxLength + 1 blanks, which blocks a try;
    // without MaxLength it is refused (-4). A wrong PIN is -6 "Wrong PIN value."
    // with the tries left as two hexadecimal digits in the detail.
    void Verify(const std::string& pin);
    // Changes the PIN on the owning card (VERIFY, then CHANGE REFERENCE DATA).
    // Success restores RemainingTries to MaxTries; a wrong current PIN is -6
    // "Wrong PIN value." with the tries left, which RemainingTries then holds.
    // Empty texts are refused (-4 "Passed pin empty!") before anything is sent.
    void Change(const std::string& currentPin, const std::string& newPin);
    // Gives the PIN a new value and a full count of tries (RESET RETRY
    // COUNTER); whether the card allows it depends on what was verified before.
    // An empty value is refused (-4 "Passed pin empty!").
    void ResetRetryCounter(const std::string& newPin);

    uint8_t Attribute1;
    uint8_t Attribute2;
    uint8_t Attribute3;
    OptionalByte MaxLength;
    OptionalByte MinLength;
    OptionalBytes Value;
};

class DiffieHellman : public SecurityDataObject {
public:
    DiffieHellman(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                  uint16_t keySize);
    ~DiffieHellman() override;

    uint16_t KeySize;  // bytes
    OptionalBytes Component1;
    OptionalBytes Component2;
    OptionalBytes Component3;
};

class SecurityEnvironment : public SecurityDataObject {
public:
    SecurityEnvironment(std::weak_ptr<Card> card, const std::string& identifier,
                        const std::vector<uint8_t>& accessRules, const std::vector<uint8_t>& seAttributes);
    ~SecurityEnvironment() override;

    std::vector<uint8_t> SeAttributes;
    OptionalBytes CrtTemplates;
};

// An elementary (descriptor 1) or dedicated (descriptor 0x38) file.
class File : public ComplexCardObject {
public:
    File(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
         const std::vector<uint8_t>& accessRules, uint16_t size);
    ~File() override;

    int FileDescriptor;
    uint8_t ShortFileId;  // 0: none
    std::vector<uint8_t> AccessRules;
    uint16_t Size;
    std::vector<uint8_t> Content;
};

// The serial-number file; its Content is the file's raw bytes.
class FileSerialNumber : public File {
public:
    FileSerialNumber(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                     const std::vector<uint8_t>& accessRules, uint16_t size);
    ~FileSerialNumber() override;
};

// The card-data file. The texts hold the card's bytes unchanged.
class FileCardInfo : public File {
public:
    FileCardInfo(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                 const std::vector<uint8_t>& accessRules, uint16_t size);
    ~FileCardInfo() override;

    // Rebuilds Content as tag 04 holding the tags 01 to 05 in field order;
    // Content is unchanged when the encoding fails.
    void Encode();
    // Fills the fields from card content through the setters, so every field
    // that changes is re-encoded and announced; tags other than the five and
    // bytes after the record are ignored.
    void Decode(const std::vector<uint8_t>& content);

    // Each setter assigns only a different text, rebuilds Content and then
    // announces the field by its name; when the encoding fails the field and
    // Content stay as they were.
    void SetCardNumber(const std::string& value);
    void SetIssueDate(const std::string& value);
    void SetExpirationDate(const std::string& value);
    void SetIssuer(const std::string& value);
    void SetIssuingState(const std::string& value);

    std::string CardNumber;
    std::string IssueDate;
    std::string ExpirationDate;
    std::string Issuer;
    std::string IssuingState;
};

class FilePicture : public File {
public:
    FilePicture(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                const std::vector<uint8_t>& accessRules, uint16_t size);
    ~FilePicture() override;

    // Content := tag 02 holding Image; unchanged when the encoding fails.
    void Encode();

    std::vector<uint8_t> Image;
};

class FileCertificate : public File {
public:
    FileCertificate(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                    const std::vector<uint8_t>& accessRules, uint16_t size);
    ~FileCertificate() override;

    // Content := tag 03 holding Certificate; unchanged when the encoding fails.
    void Encode();
    // Takes the certificate from either form a card may hold: the tag 03
    // record, or bare DER (first byte 30) followed by zero padding up to the
    // end of the file. Content leaves in the tag 03 form.
    void Decode(const std::vector<uint8_t>& content);

    std::vector<uint8_t> Certificate;  // DER
    int Generation = 1;                // of the card it was read from
};

// The holder's identity file: always a transparent elementary file. The texts
// hold the card's bytes unchanged, in the order of their record tags 01 to 0D.
class FileIdentity : public File {
public:
    FileIdentity(std::weak_ptr<Card> card, const std::string& path, uint8_t shortFileId,
                 const std::vector<uint8_t>& accessRules, uint16_t size);
    ~FileIdentity() override;

    // Rebuilds Content from the thirteen fields (tag 01 holding the tags 01 to
    // 0D in field order); Content is unchanged when the encoding fails.
    void Encode();
    // Fills the fields from card content through the setters (see FileCardInfo::Decode).
    void Decode(const std::vector<uint8_t>& content);

    // As the FileCardInfo setters: a different text is assigned, encoded and
    // announced by the field's name; a failed encoding changes nothing.
    void SetFirstName(const std::string& value);
    void SetLastName(const std::string& value);
    void SetBirthDate(const std::string& value);
    void SetBirthPlace(const std::string& value);
    void SetGender(const std::string& value);
    void SetResidence(const std::string& value);
    void SetOib(const std::string& value);
    void SetEmployer(const std::string& value);
    void SetDepartment(const std::string& value);
    void SetFunction(const std::string& value);
    void SetReferenceNumber(const std::string& value);
    void SetAdditional(const std::string& value);
    void SetNationality(const std::string& value);

    std::string FirstName;
    std::string LastName;
    std::string BirthDate;
    std::string BirthPlace;
    std::string Gender;
    std::string Residence;
    std::string Oib;
    std::string Employer;
    std::string Department;
    std::string Function;
    std::string ReferenceNumber;
    std::string Additional;
    std::string Nationality;
};

template <typename T>
class SmartObjectCollection : public ComplexCardObject {
public:
    SmartObjectCollection(std::weak_ptr<Card> card, const std::string& identifier)
        : ComplexCardObject(std::move(card), identifier) {}
    ~SmartObjectCollection() override = default;

    std::vector<std::shared_ptr<T>> Items;  // in the order of their paths
};

// A handle on the applet's life-cycle state; the state itself lives on the card.
class AppletStatus : public ComplexCardObject {
public:
    static constexpr uint8_t NotInstalled = 0;
    static constexpr uint8_t NotConfigured = 1;
    static constexpr uint8_t NotPersonalized = 2;
    static constexpr uint8_t NotActivated = 3;
    static constexpr uint8_t Activated = 4;
    static constexpr uint8_t Locked = 5;

    AppletStatus(std::weak_ptr<Card> card, const std::string& identifier);
    ~AppletStatus() override;

    // Asks the owning card every time; a card that rejects the query with 6700
    // has no applet (NotInstalled).
    uint8_t GetStatus() const;
    // Values above Locked are refused (-4) before anything is sent.
    void SetStatus(uint8_t status) const;
};

// The object on which chip initialisation and applet loading run.
class CardManager : public ComplexCardObject {
public:
    CardManager(std::weak_ptr<Card> card, const std::string& identifier);
    ~CardManager() override;

    // Prepares a blank chip: selects its root applet with the transport key,
    // boots it, writes the three card-manager keys (32 hex digits each) and
    // the optional answer-to-reset values (hex: a count byte, then that many
    // bytes; empty leaves the value as it is), protects it and, when asked,
    // fuses it. Nothing written can be undone, so every text is checked before
    // the first command. Logs each finished step on "Terminal"; never a key.
    void InitializeChip(const std::string& transportKey, const std::string& cardManagerKey1,
                        const std::string& cardManagerKey2, const std::string& cardManagerKey3,
                        const std::string& coldHistoricalBytes, const std::string& warmHistoricalBytes,
                        const std::string& coldIoBytes, const std::string& warmIoBytes, bool fuse) const;

    // Installs and makes selectable the applet of a loaded package (INSTALL
    // [for install and make selectable]); the AIDs are hex, the module AID may
    // be empty. Bad hex is refused before anything is sent.
    void InstallApplet(const std::string& packageAid, const std::string& moduleAid,
                       const std::string& appletAid) const;
};

template <typename T>
class SimpleCardObject : public CardObject {
public:
    explicit SimpleCardObject(const std::string& identifier) : CardObject(identifier), Value{} {}
    ~SimpleCardObject() override = default;

    T Value;
};

struct Version {
    std::array<int, 4> Parts{};  // most significant first
    std::string Text;

    // "1.2.3.4 text": the parts in decimal joined by dots, a blank, the text.
    std::string ToString() const;

    bool operator==(const Version&) const = default;
};

class AppletVersion : public SimpleCardObject<Version> {
public:
    explicit AppletVersion(const std::string& identifier);
    ~AppletVersion() override;
};

// One-byte digest of the certificate files.
class CertificatesVersion : public SimpleCardObject<unsigned char> {
public:
    explicit CertificatesVersion(const std::string& identifier);
    ~CertificatesVersion() override;
};

}  // namespace Zor::Middleware::Terminal
