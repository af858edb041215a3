/*
 * Holds the in-memory objects that describe what is on a card: keys, PINs, files, versions and
 * status entries. Construction runs up a chain in which each level stores its own values and hands
 * the rest to its base, so a derived class differs mainly in what it fixes or passes through.
 * Objects built on ComplexCardObject keep a weak reference to their card and turn it into a usable
 * one through GetOwnerCard, which throws once the card is gone. The constructors send nothing to
 * the card; they record values the caller already has.
 */
#include "Terminal/CardObject.h"

#include <utility>

#include "Terminal/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {
// Passed as both header words by the types whose constructors take none: PublicKey, DiffieHellman
// and SecurityEnvironment.
constexpr uint16_t kDefaultHeaderWord = 0xFF00;
// The file descriptor that FileIdentity fixes for itself, since its constructor has no parameter
// for one.
constexpr int kTransparentFile = 1;
}  // namespace

CardObject::CardObject(const std::string& identifier) : Identifier(identifier) {}

// Connections that subscribers still hold report themselves as disconnected after this; they do
// not keep the signal's slots alive.
CardObject::~CardObject() { Changed.disconnect_all_slots(); }

// Slots connected here run in the order they were connected. Dropping the returned connection does
// not unsubscribe; a caller who wants to stop listening has to keep it and call disconnect on it.
boost::signals2::connection CardObject::Connect(const std::function<void(std::string)>& slot) {
    return Changed.connect(slot, boost::signals2::at_back);
}

// The flag is set before the signal fires, so it is already true while the slots run and remains
// true if one of them throws. The slots run on the calling thread, before this method returns.
void CardObject::NotifyChanged(const std::string& propertyName) {
    modified_ = true;
    Changed(std::string(propertyName));
}

// The card reference is weak because Card keeps its cached objects by shared_ptr; a strong
// reference back would form a cycle and neither side would be freed. It is taken by value and
// moved down the constructor chain, which saves reference-count updates.
ComplexCardObject::ComplexCardObject(std::weak_ptr<Card> card, const std::string& identifier)
    : CardObject(identifier), OwnerCard(std::move(card)) {}

ComplexCardObject::~ComplexCardObject() = default;

// Locking first and testing the result leaves no gap in which the card could vanish between check
// and use. The returned pointer keeps the card alive for as long as the caller holds it, so it
// should not be stored for long.
std::shared_ptr<Card> ComplexCardObject::GetOwnerCard() const {
    std::shared_ptr<Card> card = OwnerCard.lock();
    if (!card) throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    return card;
}

// The 9C word comes before the 9D word in the parameters, and both are uint16_t, so swapping them
// at a call site compiles without complaint. The same holds for maxTries and remainingTries. The
// values are stored as given, with no comparison between them.
SecurityDataObject::SecurityDataObject(std::weak_ptr<Card> card, const std::string& identifier,
                                       const std::vector<uint8_t>& accessRules, uint8_t maxTries,
                                       uint8_t remainingTries, uint16_t headerWord9C, uint16_t headerWord9D)
    : ComplexCardObject(std::move(card), identifier),
      AccessRules(accessRules),
      MaxTries(maxTries),
      RemainingTries(remainingTries),
      HeaderWord9D(headerWord9D),
      HeaderWord9C(headerWord9C) {}

SecurityDataObject::~SecurityDataObject() = default;

// Keys have no try counters of their own, so both counters are passed up as 0; for a key this does
// not mean that its tries are used up.
KeyBase::KeyBase(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                 uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D)
    : SecurityDataObject(std::move(card), identifier, accessRules, 0, 0, headerWord9C, headerWord9D),
      KeySize(keySize) {}

KeyBase::~KeyBase() = default;

// The one-byte 9E value stands before the two header words here. An argument order copied from
// SecretKey, which has no such parameter, would not fit.
PrivateKey::PrivateKey(std::weak_ptr<Card> card, const std::string& identifier,
                       const std::vector<uint8_t>& accessRules, uint16_t keySize, uint8_t headerByte9E,
                       uint16_t headerWord9C, uint16_t headerWord9D)
    : KeyBase(std::move(card), identifier, accessRules, keySize, headerWord9C, headerWord9D),
      HeaderByte9E(headerByte9E) {}

PrivateKey::~PrivateKey() = default;

// Takes no header words and reports the default for both, so these values say nothing about what
// was read from a card.
PublicKey::PublicKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                     uint16_t keySize)
    : KeyBase(std::move(card), identifier, accessRules, keySize, kDefaultHeaderWord, kDefaultHeaderWord) {}

PublicKey::~PublicKey() = default;

SecretKey::SecretKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                     uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D)
    : KeyBase(std::move(card), identifier, accessRules, keySize, headerWord9C, headerWord9D) {}

SecretKey::~SecretKey() = default;

// Unlike the keys, a PIN passes real try counters up to SecurityDataObject. With maxTries 3 and
// remainingTries 2, the object keeps exactly these numbers until someone changes them; it does not
// ask the card again.
Pin::Pin(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
         uint8_t maxTries, uint8_t remainingTries, uint16_t headerWord9C, uint16_t headerWord9D, uint8_t attribute1,
         uint8_t attribute2, uint8_t attribute3)
    : SecurityDataObject(std::move(card), identifier, accessRules, maxTries, remainingTries, headerWord9C,
                         headerWord9D),
      Attribute1(attribute1),
      Attribute2(attribute2),
      Attribute3(attribute3) {}

Pin::~Pin() = default;

// Has a KeySize but derives from SecurityDataObject directly, so code that looks for keys by
// casting to KeyBase does not find it.
DiffieHellman::DiffieHellman(std::weak_ptr<Card> card, const std::string& identifier,
                             const std::vector<uint8_t>& accessRules, uint16_t keySize)
    : SecurityDataObject(std::move(card), identifier, accessRules, 0, 0, kDefaultHeaderWord, kDefaultHeaderWord),
      KeySize(keySize) {}

DiffieHellman::~DiffieHellman() = default;

SecurityEnvironment::SecurityEnvironment(std::weak_ptr<Card> card, const std::string& identifier,
                                         const std::vector<uint8_t>& accessRules,
                                         const std::vector<uint8_t>& seAttributes)
    : SecurityDataObject(std::move(card), identifier, accessRules, 0, 0, kDefaultHeaderWord, kDefaultHeaderWord),
      SeAttributes(seAttributes) {}

SecurityEnvironment::~SecurityEnvironment() = default;

// The path becomes the object's Identifier, and Card::ForgetFile compares against it to find
// cached files, so it must be spelled the way callers spell the path there. AccessRules is stored
// here because File does not pass through SecurityDataObject.
File::File(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
           const std::vector<uint8_t>& accessRules, uint16_t size)
    : ComplexCardObject(std::move(card), path),
      FileDescriptor(fileDescriptor),
      ShortFileId(shortFileId),
      AccessRules(accessRules),
      Size(size) {}

File::~File() = default;

// Adds no values to File. The separate type matters because Card::ForgetFile builds the cache keys
// of fixed files from the type name.
FileSerialNumber::FileSerialNumber(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                                   uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileSerialNumber::~FileSerialNumber() = default;

FileCardInfo::FileCardInfo(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                           uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileCardInfo::~FileCardInfo() = default;

FilePicture::FilePicture(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                         const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FilePicture::~FilePicture() = default;

FileCertificate::FileCertificate(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                                 uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileCertificate::~FileCertificate() = default;

// Leaves out the descriptor parameter the other file types take, so the short file identifier
// follows the path directly.
FileIdentity::FileIdentity(std::weak_ptr<Card> card, const std::string& path, uint8_t shortFileId,
                           const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, kTransparentFile, shortFileId, accessRules, size) {}

FileIdentity::~FileIdentity() = default;

AppletStatus::AppletStatus(std::weak_ptr<Card> card, const std::string& identifier)
    : ComplexCardObject(std::move(card), identifier) {}

AppletStatus::~AppletStatus() = default;

CardManager::CardManager(std::weak_ptr<Card> card, const std::string& identifier)
    : ComplexCardObject(std::move(card), identifier) {}

CardManager::~CardManager() = default;

// Receives only an identifier and no card, unlike AppletStatus, so there is no owner to look up
// from it.
AppletVersion::AppletVersion(const std::string& identifier) : SimpleCardObject<Version>(identifier) {}

AppletVersion::~AppletVersion() = default;

CertificatesVersion::CertificatesVersion(const std::string& identifier)
    : SimpleCardObject<unsigned char>(identifier) {}

CertificatesVersion::~CertificatesVersion() = default;

}  // namespace Zor::Middleware::Terminal
