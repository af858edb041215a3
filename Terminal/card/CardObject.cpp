/*
 * Implements the objects that stand for what a card holds: PINs, keys, files and applet
 * information. Record files keep their fields and the encoded Content in step: a setter stores the
 * text, re-encodes the whole record and then notifies listeners, and decoding runs through the
 * same setters. PIN operations send their command and bring RemainingTries in line with the card's
 * answer. Objects that talk to the card hold it weakly and lock it for each command, so they can
 * outlive it and then fail with CardRemoved.
 */
#include "Terminal/card/CardObject.h"

#include <utility>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {
// Passed as both header words by the constructors that take none from their caller.
constexpr uint16_t kDefaultHeaderWord = 0xFF00;
constexpr int kTransparentFile = 1;

// A record file's content: the constructed outer tag holding one primitive
// item per field, tags 01, 02, ... in field order, every field always written.
template <size_t N>
std::vector<uint8_t> EncodeRecord(const char* outerTag, const std::string* const (&fields)[N]) {
    TlvBuilder builder;
    builder.OpenTag(outerTag);
    // The tag follows from the position alone, so inserting or moving a field renumbers those
    // after it and changes the file format. A first field "AB" is written as 01 02 41 42.
    uint8_t tag = 0x01;
    for (const std::string* field : fields)
        builder.AddTagBytes({tag++}, std::vector<uint8_t>(field->begin(), field->end()));
    builder.CloseTag();
    return builder.GetData();
}

// Builds a single item without an outer tag: tag 02 with three bytes of value gives 02 03 and the
// three bytes.
std::vector<uint8_t> EncodeItem(uint8_t tag, const std::vector<uint8_t>& value) {
    TlvBuilder builder;
    builder.AddTagBytes({tag}, value);
    return builder.GetData();
}

// The setters' rule: only a different text is taken; the field goes back when
// the content cannot be encoded, and the notice follows the new content.
template <typename Object>
void SetField(Object& object, std::string& field, const std::string& value, const char* propertyName) {
    // An equal text causes neither encoding nor a notice, and the object is not marked as
    // modified.
    if (field == value) return;
    // Equal texts have already returned, so value cannot be the field itself and moving the field
    // out does not empty it.
    std::string previous = std::move(field);
    field = value;
    try {
        // Encode reads the fields from the object, so the new text must be in place first. The
        // record encoders assign Content only once encoding has succeeded, so after a failure the
        // old Content matches the restored field.
        object.Encode();
    } catch (...) {
        field = std::move(previous);
        throw;
    }
    // Outside the try block, so an exception from a listener does not undo a change that is
    // already encoded.
    object.NotifyChanged(propertyName);
}

// Feeds each field's value at "<outer>/<nn>" to its setter, in field order.
template <typename Object, size_t N>
void DecodeRecord(Object& object, const std::vector<uint8_t>& content, const std::string& outerTag,
                  void (Object::*const (&setters)[N])(const std::string&)) {
    // Counts as EncodeRecord does, so the setters must stand in the same order as the fields
    // there.
    uint8_t tag = 0x01;
    // Each setter that sees a new text re-encodes the record and notifies at once. A listener
    // called in the middle of decoding therefore still finds the old values in the later fields.
    for (auto setter : setters) {
        // The tag is written as two hex digits: the tenth field of outer tag 01 is looked up at
        // "01/0A".
        const std::vector<uint8_t> value = FindTlvValue(content, outerTag + "/" + BytesToString({tag++}, Encoding::Hex));
        (object.*setter)(std::string(value.begin(), value.end()));
    }
}
}  // namespace

CardObject::CardObject(const std::string& identifier) : Identifier(identifier) {}

CardObject::~CardObject() { Changed.disconnect_all_slots(); }

// Listeners are called in the order in which they connected. The returned connection lets the
// caller disconnect its own slot.
boost::signals2::connection CardObject::Connect(const std::function<void(std::string)>& slot) {
    return Changed.connect(slot, boost::signals2::at_back);
}

void CardObject::NotifyChanged(const std::string& propertyName) {
    // Set before the listeners run, so they already see the object as modified.
    modified_ = true;
    Changed(std::string(propertyName));
}

ComplexCardObject::ComplexCardObject(std::weak_ptr<Card> card, const std::string& identifier)
    : CardObject(identifier), OwnerCard(std::move(card)) {}

ComplexCardObject::~ComplexCardObject() = default;

std::shared_ptr<Card> ComplexCardObject::GetOwnerCard() const {
    // The locked pointer keeps the card alive while the caller uses it. Callers fetch it anew for
    // each operation instead of storing it, which would defeat the weak reference.
    std::shared_ptr<Card> card = OwnerCard.lock();
    if (!card) throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    return card;
}

// The header words are passed as 9C, then 9D, but initialised the other way round. Both have the
// same type, so swapped arguments would compile without complaint.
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

// Keys have no retry counter of their own, so both try counts are passed as 0.
KeyBase::KeyBase(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                 uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D)
    : SecurityDataObject(std::move(card), identifier, accessRules, 0, 0, headerWord9C, headerWord9D),
      KeySize(keySize) {}

KeyBase::~KeyBase() = default;

// The 9E byte comes before the two header words. All of these are integers that convert silently,
// so the order at the call matters.
PrivateKey::PrivateKey(std::weak_ptr<Card> card, const std::string& identifier,
                       const std::vector<uint8_t>& accessRules, uint16_t keySize, uint8_t headerByte9E,
                       uint16_t headerWord9C, uint16_t headerWord9D)
    : KeyBase(std::move(card), identifier, accessRules, keySize, headerWord9C, headerWord9D),
      HeaderByte9E(headerByte9E) {}

PrivateKey::~PrivateKey() = default;

// Takes no header words from the caller; both get the default.
PublicKey::PublicKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                     uint16_t keySize)
    : KeyBase(std::move(card), identifier, accessRules, keySize, kDefaultHeaderWord, kDefaultHeaderWord) {}

PublicKey::~PublicKey() = default;

SecretKey::SecretKey(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
                     uint16_t keySize, uint16_t headerWord9C, uint16_t headerWord9D)
    : KeyBase(std::move(card), identifier, accessRules, keySize, headerWord9C, headerWord9D) {}

SecretKey::~SecretKey() = default;

// MaxLength is not among the parameters. Until it has been set, Verify refuses an empty PIN.
Pin::Pin(std::weak_ptr<Card> card, const std::string& identifier, const std::vector<uint8_t>& accessRules,
         uint8_t maxTries, uint8_t remainingTries, uint16_t headerWord9C, uint16_t headerWord9D, uint8_t attribute1,
         uint8_t attribute2, uint8_t attribute3)
    : SecurityDataObject(std::move(card), identifier, accessRules, maxTries, remainingTries, headerWord9C,
                         headerWord9D),
      Attribute1(attribute1),
      Attribute2(attribute2),
      Attribute3(attribute3) {}

Pin::~Pin() = default;

// Presents the PIN to the card and updates RemainingTries from the answer. It returns only on
// success; a wrong PIN and other refusals are reported as errors.
void Pin::Verify(const std::string& pin) {
    // The command that carries it wipes these bytes.
    std::vector<uint8_t> value(pin.begin(), pin.end());
    // By ISO 7816-4 a VERIFY without data asks for the verification state and is no attempt, so an
    // empty text is replaced by a value that cannot be a valid PIN.
    if (value.empty()) {
        if (!MaxLength)
            throw TerminalException(ErrorCode::InvalidArgument, "PIN maximum length is not known.", "");
        // One byte longer than the longest PIN: a maximum of 8 gives nine spaces.
        value.assign(static_cast<size_t>(*MaxLength) + 1, 0x20);
    }
    const uint8_t reference = SecurityObjectReference(Identifier);
    const std::shared_ptr<Card> card = GetOwnerCard();

    // The status can arrive in two ways, in the response or inside the exception Execute throws
    // for a refusal. Both end up here, so the evaluation below exists once.
    uint16_t statusWord = 0;
    try {
        statusWord = card->Execute(MakeVerifyCommand(reference, std::move(value))).StatusWord;
    } catch (const TerminalException& e) {
        const std::optional<uint16_t> refused = RefusedStatus(e);
        // No status word means that the card did not refuse the command but something else failed.
        // The error goes on unchanged and the try count stays as it was.
        if (!refused) throw;
        statusWord = *refused;
    }

    if (statusWord == kStatusSuccess) {
        // A correct PIN resets the card's counter, and the object follows without asking the card.
        RemainingTries = MaxTries;
        return;
    }
    if (IsWrongPinStatus(statusWord)) {
        // The low digit is the number of tries left: 63C2 gives 2. It is stored before the error
        // is reported, so a caller that catches the error finds the new count.
        RemainingTries = static_cast<uint8_t>(statusWord & 0x0F);
        FailWrongPin(statusWord);
    }
    // Other status words say nothing of the tries, so RemainingTries keeps its value.
    FailStatus(statusWord);
}

void Pin::Change(const std::string& currentPin, const std::string& newPin) {
    // Unlike Verify, which substitutes a value for an empty PIN, this refuses empty texts before
    // anything is sent.
    if (currentPin.empty() || newPin.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Passed pin empty!", "");
    const uint8_t reference = SecurityObjectReference(Identifier);
    const std::shared_ptr<Card> card = GetOwnerCard();
    try {
        card->ChangeReferenceData(currentPin, newPin, reference);
    } catch (const TerminalException& e) {
        // A wrong current PIN can show up either as this error code or as a refusal with a status
        // word, so both forms are handled. Here the error is already the right one and only the
        // count is taken from it.
        if (e.GetCode() == static_cast<int>(ErrorCode::PinVerificationFailed)) {
            // An error without a count leaves the last known one in place.
            if (const std::optional<uint8_t> tries = TriesLeft(e)) RemainingTries = *tries;
            throw;
        }
        const std::optional<uint16_t> refused = RefusedStatus(e);
        // Turns a plain refusal into the same wrong-PIN error that Verify reports, after storing
        // the count: 63C1 gives 1.
        if (refused && IsWrongPinStatus(*refused)) {
            RemainingTries = static_cast<uint8_t>(*refused & 0x0F);
            FailWrongPin(*refused);
        }
        throw;
    }
    // Reached only when the change went through, which also means that the current PIN was right.
    RemainingTries = MaxTries;
}

// Sets a new PIN and restores the tries without the old one. P1 02 says that the data holds only
// the new PIN and no resetting code, so the right to do this must come from the card's access
// conditions.
void Pin::ResetRetryCounter(const std::string& newPin) {
    if (newPin.empty()) throw TerminalException(ErrorCode::InvalidArgument, "Passed pin empty!", "");
    const uint8_t reference = SecurityObjectReference(Identifier);
    const std::shared_ptr<Card> card = GetOwnerCard();
    try {
        card->Execute(
            MakeSecretApduCommand(0x00, 0x2C, 0x02, reference, std::vector<uint8_t>(newPin.begin(), newPin.end())));
    } catch (const TerminalException& e) {
        // The count changes only if the error carries one; the error itself is passed on
        // untouched.
        if (const std::optional<uint8_t> tries = TriesLeft(e)) RemainingTries = *tries;
        throw;
    }
    RemainingTries = MaxTries;
}

// Has neither tries nor header words of its own, so the base gets zeros and the defaults.
// SecurityEnvironment below does the same.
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

// The path becomes the Identifier that UpdateCardFile and CreateCardFile later select by. Content
// is no parameter: ReadCardFile assigns it after construction.
File::File(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
           const std::vector<uint8_t>& accessRules, uint16_t size)
    : ComplexCardObject(std::move(card), path),
      FileDescriptor(fileDescriptor),
      ShortFileId(shortFileId),
      AccessRules(accessRules),
      Size(size) {}

File::~File() = default;

FileSerialNumber::FileSerialNumber(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                                   uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileSerialNumber::~FileSerialNumber() = default;

FileCardInfo::FileCardInfo(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                           uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileCardInfo::~FileCardInfo() = default;

void FileCardInfo::Encode() {
    // The order fixes the tags, from 01 for CardNumber to 05 for IssuingState, and must match the
    // setters in Decode.
    const std::string* const fields[] = {&CardNumber, &IssueDate, &ExpirationDate, &Issuer, &IssuingState};
    Content = EncodeRecord("04", fields);
}

void FileCardInfo::Decode(const std::vector<uint8_t>& content) {
    // Using the setters instead of assigning the fields means that decoding also re-encodes
    // Content and notifies listeners of each changed field.
    static void (FileCardInfo::*const setters[])(const std::string&) = {
        &FileCardInfo::SetCardNumber, &FileCardInfo::SetIssueDate, &FileCardInfo::SetExpirationDate,
        &FileCardInfo::SetIssuer, &FileCardInfo::SetIssuingState};
    DecodeRecord(*this, content, "04", setters);
}

// The name passed along is the text listeners receive, so renaming it affects whoever compares
// against it. The same holds for the setters below.
void FileCardInfo::SetCardNumber(const std::string& value) { SetField(*this, CardNumber, value, "CardNumber"); }
void FileCardInfo::SetIssueDate(const std::string& value) { SetField(*this, IssueDate, value, "IssueDate"); }
void FileCardInfo::SetExpirationDate(const std::string& value) {
    SetField(*this, ExpirationDate, value, "ExpirationDate");
}
void FileCardInfo::SetIssuer(const std::string& value) { SetField(*this, Issuer, value, "Issuer"); }
void FileCardInfo::SetIssuingState(const std::string& value) {
    SetField(*this, IssuingState, value, "IssuingState");
}

FilePicture::FilePicture(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor, uint8_t shortFileId,
                         const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FilePicture::~FilePicture() = default;

// The image is stored as one item with tag 02, without the outer tag that the record files have.
void FilePicture::Encode() { Content = EncodeItem(0x02, Image); }

FileCertificate::FileCertificate(std::weak_ptr<Card> card, const std::string& path, int fileDescriptor,
                                 uint8_t shortFileId, const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, fileDescriptor, shortFileId, accessRules, size) {}

FileCertificate::~FileCertificate() = default;

void FileCertificate::Encode() { Content = EncodeItem(0x03, Certificate); }

// Accepts a certificate either as bare DER or wrapped in an item with tag 03. Both end in the
// wrapped form, as Encode rebuilds Content at the end.
void FileCertificate::Decode(const std::vector<uint8_t>& content) {
    // 30 is the tag of the DER SEQUENCE that a certificate starts with, which tells it apart from
    // the 03 item.
    if (!content.empty() && content[0] == 0x30) {
        // Bare DER padded with zeros to the end of the file. The SEQUENCE header
        // tells where the certificate ends, so a signature ending in 00 stays
        // whole; only a header that does not fit the content falls back to
        // cutting every trailing zero.
        size_t end = 0;
        try {
            size_t fieldSize = 0;
            const size_t length =
                static_cast<size_t>(DecodeTlvLength(content.data() + 1, content.size() - 1, &fieldSize));
            // The end is tag, length field and value together: 30 82 01 00 has a field of 3 bytes
            // and a length of 256, so the certificate ends at 260. When that exceeds the content,
            // end stays 0 and the fallback below takes over.
            if (1 + fieldSize + length <= content.size()) end = 1 + fieldSize + length;
        } catch (const TerminalException&) {
            end = 0;
        }
        if (end == 0) {
            // Cuts zeros from the back but stops at the first byte, so the 30 always remains.
            end = content.size();
            while (end > 1 && content[end - 1] == 0x00) --end;
        }
        Certificate.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        // Anything that does not start with 30 comes here, empty content included.
        Certificate = FindTlvValue(content, "03");
    }
    // After bare DER, Content differs from what was passed in: it gains the 03 header and loses
    // the padding. No change notice is sent here, unlike in the record files.
    Encode();
}

// Takes no file descriptor, as this file is always transparent. CreateCardFile therefore writes
// its size and short identifier.
FileIdentity::FileIdentity(std::weak_ptr<Card> card, const std::string& path, uint8_t shortFileId,
                           const std::vector<uint8_t>& accessRules, uint16_t size)
    : File(std::move(card), path, kTransparentFile, shortFileId, accessRules, size) {}

FileIdentity::~FileIdentity() = default;

void FileIdentity::Encode() {
    // Thirteen fields take the tags 01 to 0D under the outer tag 01. A new field belongs at the
    // end, here and in Decode, so that records already on cards keep their meaning.
    const std::string* const fields[] = {&FirstName, &LastName,   &BirthDate,  &BirthPlace,      &Gender,
                                         &Residence, &Oib,        &Employer,   &Department,      &Function,
                                         &ReferenceNumber, &Additional, &Nationality};
    Content = EncodeRecord("01", fields);
}

void FileIdentity::Decode(const std::vector<uint8_t>& content) {
    // Must list the setters in exactly the order of the fields in Encode; a swap would compile and
    // put values into the wrong fields.
    static void (FileIdentity::*const setters[])(const std::string&) = {
        &FileIdentity::SetFirstName,  &FileIdentity::SetLastName,       &FileIdentity::SetBirthDate,
        &FileIdentity::SetBirthPlace, &FileIdentity::SetGender,         &FileIdentity::SetResidence,
        &FileIdentity::SetOib,        &FileIdentity::SetEmployer,       &FileIdentity::SetDepartment,
        &FileIdentity::SetFunction,   &FileIdentity::SetReferenceNumber, &FileIdentity::SetAdditional,
        &FileIdentity::SetNationality};
    DecodeRecord(*this, content, "01", setters);
}

void FileIdentity::SetFirstName(const std::string& value) { SetField(*this, FirstName, value, "FirstName"); }
void FileIdentity::SetLastName(const std::string& value) { SetField(*this, LastName, value, "LastName"); }
void FileIdentity::SetBirthDate(const std::string& value) { SetField(*this, BirthDate, value, "BirthDate"); }
void FileIdentity::SetBirthPlace(const std::string& value) { SetField(*this, BirthPlace, value, "BirthPlace"); }
void FileIdentity::SetGender(const std::string& value) { SetField(*this, Gender, value, "Gender"); }
void FileIdentity::SetResidence(const std::string& value) { SetField(*this, Residence, value, "Residence"); }
void FileIdentity::SetOib(const std::string& value) { SetField(*this, Oib, value, "Oib"); }
void FileIdentity::SetEmployer(const std::string& value) { SetField(*this, Employer, value, "Employer"); }
void FileIdentity::SetDepartment(const std::string& value) { SetField(*this, Department, value, "Department"); }
void FileIdentity::SetFunction(const std::string& value) { SetField(*this, Function, value, "Function"); }
void FileIdentity::SetReferenceNumber(const std::string& value) {
    SetField(*this, ReferenceNumber, value, "ReferenceNumber");
}
void FileIdentity::SetAdditional(const std::string& value) { SetField(*this, Additional, value, "Additional"); }
void FileIdentity::SetNationality(const std::string& value) { SetField(*this, Nationality, value, "Nationality"); }

AppletStatus::AppletStatus(std::weak_ptr<Card> card, const std::string& identifier)
    : ComplexCardObject(std::move(card), identifier) {}

AppletStatus::~AppletStatus() = default;

// Asks the card for a one-byte status. The byte is returned as it comes, without a check against
// the known states.
uint8_t AppletStatus::GetStatus() const {
    ApduResponse response;
    try {
        response = GetOwnerCard()->Execute(MakeApduCommand(0x80, 0x81, 0x00, 0x00, {}, 0x01));
    } catch (const TerminalException& e) {
        // The refusal 6700 is taken to mean that the applet is absent and becomes a normal result;
        // other failures go on to the caller.
        if (RefusedStatus(e) == 0x6700) return NotInstalled;
        throw;
    }
    if (response.Data.size() != 1)
        throw TerminalException(ErrorCode::InvalidResponse, "Invalid applet status.", "");
    return response.Data[0];
}

void AppletStatus::SetStatus(uint8_t status) const {
    // Locked is the highest value accepted; anything above it is refused before the card is
    // contacted.
    if (status > Locked)
        throw TerminalException(ErrorCode::InvalidArgument, "Invalid status code. Value:" + std::to_string(status),
                                "");
    GetOwnerCard()->Execute(MakeApduCommand(0x80, 0x80, 0x00, 0x00, {status}, 0x00));
}

CardManager::CardManager(std::weak_ptr<Card> card, const std::string& identifier)
    : ComplexCardObject(std::move(card), identifier) {}

CardManager::~CardManager() = default;

// Takes no card, unlike the objects above, and so cannot send commands; it only carries a value.
// CertificatesVersion is built the same way.
AppletVersion::AppletVersion(const std::string& identifier) : SimpleCardObject<Version>(identifier) {}

AppletVersion::~AppletVersion() = default;

CertificatesVersion::CertificatesVersion(const std::string& identifier)
    : SimpleCardObject<unsigned char>(identifier) {}

CertificatesVersion::~CertificatesVersion() = default;

// Joins the parts with dots and adds the text after a space: parts 1, 2, 3 with the text "beta"
// give "1.2.3 beta". The space is there even when Text is empty.
std::string Version::ToString() const {
    std::string text;
    for (size_t i = 0; i < Parts.size(); ++i) {
        if (i != 0) text += '.';
        text += std::to_string(Parts[i]);
    }
    return text + " " + Text;
}

}  // namespace Zor::Middleware::Terminal
