/*
 * Personalizes one card from a job's chip data, following the ordered steps of a profile.
 * ConfigureCard walks those steps twice through one Configuration object: the check walk refuses
 * unusable input and collects keys and PINs, and the run builds the objects and has the card's
 * typed actions create and update them. What passes between steps lives in maps keyed by the
 * addresses of profile rows and job entries, so profile and job must stay in place and unchanged
 * throughout. Within the run, a step that writes a file, or fills a key created earlier, relies on
 * the step that prepared or created it.
 */
#include "Terminal/cardtypes/CardProfile.h"

#include <openssl/bn.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/crypto/LibraryError.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/KeySettings.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"
#include "Terminal/foundation/Utilities.h"
#include "services/JobBinding.h"

namespace Zor::Middleware::Terminal {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kTransparentFile = 0x01;
constexpr int kFolder = 0x38;
constexpr uint16_t kHeaderWord = 0xFF00;
// Length in bytes of the ENC key and of the MAC key alike. It bounds the job's keys, is the length
// asked for when keys are read from the settings, and is the size given to the secret key object.
constexpr uint16_t kSecretKeyLength = 16;
// EF.SN takes the eight characters from offset 12 of the serial number.
constexpr size_t kSerialDigitsOffset = 12;
// These eight characters are hex digits, so they become four bytes. Together with the offset they
// make 20 the shortest serial number SerialNumberContent accepts.
constexpr size_t kSerialDigitsCount = 8;
// TLV 02 or 03 around a picture or certificate, counted into its file's size.
constexpr uint16_t kWrappedAllowance = 4;
constexpr const char* kSerialNumberPrefix = "43524F0000";

// Being noreturn, it lets callers use a pointer straight after the test that calls it, as
// CheckCertificates does with its row.
[[noreturn]] void Fail(ErrorCode code, const char* message) { throw TerminalException(code, message, ""); }

// The security environments the profiles draw from: the A5/01 bytes of each
// and, from SE#6 on, the control reference templates its update writes.
struct SecurityEnvironmentRow {
    const char* attributes;
    // Null means the environment is only created; WriteSecurityEnvironments then sends no update
    // for it.
    const char* templates;
};
// A row's position is its number: SE#1 is index 0 and SE#15 the last, so rows must not be
// reordered or removed from the middle. The numbers a profile lists have to lie within 1 to 15,
// because they index this table directly.
constexpr SecurityEnvironmentRow kSecurityEnvironments[] = {
    {"01", nullptr},
    {"02", nullptr},
    {"03", nullptr},
    {"04", nullptr},
    {"05", nullptr},
    {"0102030405", "A40980018C8301109501C0"},
    {"0102030405", "A40980018C83010C9501C0A40A80019E5F4C0100950180"},
    {"03", "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108"},
    {"04", "A40980018C83010C9501C0A40A80019E5F4C0100950180"},
    {"04", "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108"},
    {"04", "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830101950108"},
    {"04", "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830105950108"},
    {"0102030405", "A40980018C83010A9501C0A40A80019E5F4C0101950180"},
    {"03", "A40980018C83010A9501C0A40A80019E5F4C0101950180"},
    {"04", "A40980018C83010A9501C0A40A80019E5F4C0101950180"},
};
constexpr const char* kSecurityEnvironmentRules = "83FF2783FF2D";

// Null text gives no bytes, so a table row may leave an optional hex column null.
Bytes Hex(const char* text) { return text == nullptr ? Bytes() : StringToBytes(text, Encoding::Hex); }

// Only the low eight bits count. The result is hex, not decimal: number 10 is identified by the
// byte 0A, not by the digits 10.
std::string HexByte(int value) { return BytesToString({static_cast<uint8_t>(value)}, Encoding::Hex); }

// Copies a job blob. A null pointer or a size of zero or less gives an empty vector, so callers
// that must tell absent from empty have to test the job's pointer themselves.
Bytes BytesOf(const xsd__hexBinary& blob) {
    if (blob.__ptr == nullptr || blob.__size <= 0) return {};
    return Bytes(blob.__ptr, blob.__ptr + blob.__size);
}

// A secret the job holds, copied into a buffer that wipes it.
SecretBuffer SecretOf(const xsd__hexBinary& blob) {
    // Same rule as BytesOf: a missing or empty blob becomes an empty buffer, not an error. The
    // checks that a secret is present are made in the check walk.
    if (blob.__ptr == nullptr || blob.__size <= 0) return {};
    return SecretBuffer(blob.__ptr, static_cast<size_t>(blob.__size));
}

// An optional field given a secret; the field is the object's, which its
// write action wipes once sent.
void SetSecret(OptionalBytes& field, const SecretBuffer& secret) {
    // The old bytes are wiped before the field is replaced, since releasing a plain vector would
    // leave them in memory. The new copy is a plain vector too, so whoever calls this must see
    // that the field is wiped later. An empty secret still gives a present field, holding no
    // bytes.
    WipeOptional(field);
    field = std::make_unique<Bytes>(secret.View());
}

// The entries of the job's lists; an absent list has none.
template <typename Entry>
const std::vector<Entry>& NoEntries() {
    // Static, because the list accessors below return references; a local vector would be gone
    // when they return. There is one such empty list per entry type.
    static const std::vector<Entry> none;
    return none;
}
const std::vector<Job_Card_ContactChipData_Certificates_Certificate>& Certificates(const Job_Card_ContactChipData& c) {
    return c.Certificates ? c.Certificates->Certificate : NoEntries<Job_Card_ContactChipData_Certificates_Certificate>();
}
const std::vector<Job_Card_ContactChipData_Pins_Pin>& Pins(const Job_Card_ContactChipData& c) {
    return c.Pins ? c.Pins->Pin : NoEntries<Job_Card_ContactChipData_Pins_Pin>();
}
// Returns the job's own list by reference, and this must stay so: CheckPrivateKeys files the
// decoded parts under each entry's address and WritePrivateKey looks them up by it. With a copied
// list the addresses would differ and the lookup would fail.
const std::vector<Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey>& AsymmetricKeys(
    const Job_Card_ContactChipData& c) {
    return c.AsymmetricKeys ? c.AsymmetricKeys->AsymmetricKey
                            : NoEntries<Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey>();
}
const std::vector<Job_Card_ContactChipData_SymmetricKeys_SymmetricKey>& SymmetricKeys(
    const Job_Card_ContactChipData& c) {
    return c.SymmetricKeys ? c.SymmetricKeys->SymmetricKey
                           : NoEntries<Job_Card_ContactChipData_SymmetricKeys_SymmetricKey>();
}

// Which job text each record field takes, and its setter.
template <typename File>
struct FieldMapping {
    // Pairs a pointer to a job member with a pointer to the setter of the file class. The job
    // member is itself a pointer, and null there means the job does not give the value, in which
    // case the setter is not called.
    std::string* Job_Card_ContactChipData::*job;
    void (File::*set)(const std::string&);
};

// In the order of IdentityField.
const FieldMapping<FileIdentity> kIdentityFields[] = {
    {&Job_Card_ContactChipData::FirstName, &FileIdentity::SetFirstName},
    {&Job_Card_ContactChipData::LastName, &FileIdentity::SetLastName},
    {&Job_Card_ContactChipData::BirthDate, &FileIdentity::SetBirthDate},
    {&Job_Card_ContactChipData::BirthPlace, &FileIdentity::SetBirthPlace},
    {&Job_Card_ContactChipData::Gender, &FileIdentity::SetGender},
    {&Job_Card_ContactChipData::Residence, &FileIdentity::SetResidence},
    {&Job_Card_ContactChipData::Oib, &FileIdentity::SetOib},
    {&Job_Card_ContactChipData::Employer, &FileIdentity::SetEmployer},
    {&Job_Card_ContactChipData::Department, &FileIdentity::SetDepartment},
    {&Job_Card_ContactChipData::Function, &FileIdentity::SetFunction},
    {&Job_Card_ContactChipData::ReferenceNumber, &FileIdentity::SetReferenceNumber},
    {&Job_Card_ContactChipData::Additional, &FileIdentity::SetAdditional},
    {&Job_Card_ContactChipData::Nationality, &FileIdentity::SetNationality},
};

// Unlike the identity fields, which the profile selects, these are tried in full for each card
// info file, so no enumeration depends on their order.
const FieldMapping<FileCardInfo> kCardInfoFields[] = {
    {&Job_Card_ContactChipData::CardNumber, &FileCardInfo::SetCardNumber},
    {&Job_Card_ContactChipData::IssueDate, &FileCardInfo::SetIssueDate},
    {&Job_Card_ContactChipData::ExpirationDate, &FileCardInfo::SetExpirationDate},
    {&Job_Card_ContactChipData::Issuer, &FileCardInfo::SetIssuer},
    {&Job_Card_ContactChipData::IssuingState, &FileCardInfo::SetIssuingState},
};

// The most a file can take: its size, and what the file system writes.
void CheckFits(const File& file) {
    // Also catches a size that was cut to 16 bits. Content of 70000 bytes gives a File size of
    // 70000 - 65536 = 4464, and 70000 is more than 4464, so the file is refused.
    if (file.Content.size() > file.Size || file.Content.size() > kMaxFileContentLength)
        Fail(ErrorCode::InvalidArgument, "File content too large.");
}

// A value that cannot fit, refused before an encoder meets it.
void CheckValueFits(size_t length, size_t limit) {
    // Measures the raw value, before tags and lengths are added, so passing here is not enough:
    // CheckFits still has to look at the finished content.
    if (length > limit || length > kMaxFileContentLength) Fail(ErrorCode::InvalidArgument, "File content too large.");
}

// The modulus of the key parts loaded into the object, without leading
// zeros; empty without parts.
Bytes Modulus(const PrivateKey& key) {
    // Multiplies P by Q, which spares the key object from carrying a modulus. The caller treats
    // the empty result as a size mismatch, since it counts as zero bits.
    if (!key.P || !key.Q) return {};
    using Number = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
    // The factors are secret, so each number is released with BN_clear_free, which overwrites it
    // first. BN_bin2bn reads the bytes as big-endian.
    const auto number = [](const Bytes& bytes) {
        return Number(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr), BN_clear_free);
    };
    const Number p = number(*key.P);
    const Number q = number(*key.Q);
    Number n(BN_new(), BN_clear_free);
    // A secure context, because the multiplication may leave parts of the factors in its
    // temporaries.
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_secure_new(), BN_CTX_free);
    // One test covers failed allocations and a failed multiplication. The null checks come first,
    // so BN_mul is not reached with a null number.
    if (!p || !q || !n || !context || BN_mul(n.get(), p.get(), q.get(), context.get()) != 1)
        ThrowLibraryError("Error getting private key from passed data.");
    // BN_num_bytes counts significant bytes only, which is why the result has no leading zeros and
    // can be compared directly in CheckPublicKey.
    Bytes modulus(static_cast<size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), modulus.data());
    return modulus;
}

// The bit length of a big-endian number.
int NumberBits(const Bytes& number) {
    // Counts whole bytes from the first non-zero one, then takes off the zero bits at its top. For
    // 00 01 00 two bytes remain, so 16 bits; 01 needs seven shifts before its top bit is set, and
    // 16 - 7 = 9.
    const auto first = std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; });
    if (first == number.end()) return 0;
    int bits = static_cast<int>(number.end() - first) * 8;
    // Ends because the byte is not zero: a set bit reaches the top after seven shifts at most. The
    // early return above for an all-zero number is what guarantees that.
    for (uint8_t top = *first; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1)) --bits;
    return bits;
}

// Brings a modulus that carries a leading 00 into the form Modulus produces. A number of zeros
// alone becomes empty.
Bytes WithoutLeadingZeros(const Bytes& number) {
    return Bytes(std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; }), number.end());
}

// The cast is unchecked, so T must be the class BuildFile made for the row's content. Create<T>
// and Update<T> then select the card's action for that class.
template <typename T>
void CreateOrUpdate(Card& card, bool create, const std::shared_ptr<File>& file) {
    const std::shared_ptr<T> typed = std::static_pointer_cast<T>(file);
    if (create) {
        card.Create<T>(typed);
    } else {
        card.Update<T>(typed);
    }
}

// Writes a file through the typed action of its class.
void WriteFile(Card& card, const ProfileFile& row, const std::shared_ptr<File>& file, bool create) {
    // The cases must match the classes BuildFile constructs. Folders, fixed content, the serial
    // number and the security object are plain File objects and take the default branch; a new
    // content kind with a class of its own needs a case in both places.
    switch (row.content) {
        case ProfileContent::Identity:
            return CreateOrUpdate<FileIdentity>(card, create, file);
        case ProfileContent::CardInfo:
            return CreateOrUpdate<FileCardInfo>(card, create, file);
        case ProfileContent::Picture:
            return CreateOrUpdate<FilePicture>(card, create, file);
        case ProfileContent::Certificate:
            return CreateOrUpdate<FileCertificate>(card, create, file);
        default:
            return CreateOrUpdate<File>(card, create, file);
    }
}

struct KeyPair {
    SecretBuffer enc;
    SecretBuffer mac;
};

// The five private parts of an RSA key as the key object takes them.
struct KeyParts {
    // Held in wiping buffers, because the parts outlive the key object they were decoded into:
    // they wait here from the check walk until the run writes them.
    SecretBuffer p, q, dP, dQ, qInv;
    void Wipe() {
        for (SecretBuffer* part : {&p, &q, &dP, &dQ, &qInv}) part->Clear();
    }
    // Copies the parts out of a key object without changing it, so the caller still has to wipe
    // the object. An absent part becomes an empty buffer.
    static KeyParts Of(const PrivateKey& key) {
        const auto part = [](const OptionalBytes& field) { return field ? SecretBuffer(*field) : SecretBuffer(); };
        return {part(key.P), part(key.Q), part(key.DP), part(key.DQ), part(key.QInv)};
    }
    // Sets all five fields, also those whose buffer is empty, so after Wipe it would give the
    // object five present but empty parts.
    void FillInto(PrivateKey& key) const {
        SetSecret(key.P, p);
        SetSecret(key.Q, q);
        SetSecret(key.DP, dP);
        SetSecret(key.DQ, dQ);
        SetSecret(key.QInv, qInv);
    }
};

using AsymmetricKeyEntry = Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey;

// One configuration of one card: the check walk, then the run.
class Configuration {
public:
    // Keeps references to the card, the job data and the profile, so they must outlive this
    // object. Only the section name is copied.
    Configuration(ZorEidBaseCard& card, const std::string& section, const Job_Card_ContactChipData& chip,
                  const CardProfile& profile)
        : card_(card),
          section_(section),
          chip_(chip),
          profile_(profile),
          log_(LogManager::Instance().GetLogger("Terminal")) {}

    void Log(const std::string& text) const { log_->Log(6, text); }

    // Goes through the same steps as Run, in the same order, so a step's demands on the job and
    // the settings are met or refused before the run starts.
    void Check() {
        for (const ProfileStep& step : profile_.steps) CheckStep(step);
    }

    // Must follow Check. It dereferences rows and job pointers that Check has proved present, and
    // takes keys, default PINs and decoded key parts from the maps Check filled.
    void Run() {
        for (const ProfileStep& step : profile_.steps) RunStep(step);
    }

private:
    // Loaded on first use, so a profile whose steps need no settings does not require the
    // configuration file. Later calls return the same loaded copy, and both walks see the same
    // values.
    const IniFile& Settings() {
        if (!settings_) settings_ = IniFile::Load(GetModulePath() + ".cfg");
        return *settings_;
    }

    // The steps that check, prepare, create and update a file all ask this, so a job without a
    // picture leaves the picture file out altogether. If only one of them asked, Prepared would
    // fail for a file that was not built. A picture that is present but empty is not skipped.
    bool Skipped(const ProfileFile& row) const {
        return row.content == ProfileContent::Picture && chip_.Picture == nullptr;
    }

    // The first row with the type's number wins, and null means the profile has no file for it.
    // CheckCertificates refuses that case, which lets PrepareCertificates use the result untested.
    const ProfileFile* CertificateRow(const std::string& type) const {
        const uint8_t number = JobTypeNumber(type);
        for (const ProfileFile* row : profile_.certificateFiles) {
            if (row->certificateType == number) return row;
        }
        return nullptr;
    }

    // Returns the profile's own row, not a copy, because its address is the key of the created-key
    // maps. Null is refused by CheckPrivateKeys, so the run dereferences the result directly.
    const ProfilePrivateKey* PrivateKeyRow(const std::string& type) const {
        const uint8_t number = JobTypeNumber(type);
        for (const ProfilePrivateKey& row : profile_.privateKeys) {
            if (row.jobType == number) return &row;
        }
        return nullptr;
    }

    // A weak reference, so the objects kept in the maps do not hold the card alive. It is empty
    // when the card is not owned by a shared_ptr.
    std::weak_ptr<Card> Owner() const { return card_.weak_from_this(); }

    // The file objects, as they are built in memory before anything is written.
    std::shared_ptr<File> BuildFile(const ProfileFile& row) const {
        // Both walks call this: the check walk to measure the content and drop the object, the run
        // to keep it. It must therefore give the same result each time and change no state of the
        // configuration.
        const Bytes rules = Hex(row.accessRules);
        switch (row.content) {
            case ProfileContent::Folder:
                return std::make_shared<File>(Owner(), row.path, kFolder, row.shortFileId, rules, 0);
            case ProfileContent::Fixed:
            case ProfileContent::SerialNumber: {
                Bytes content = row.content == ProfileContent::Fixed ? Hex(row.fixedContent) : SerialNumberContent();
                // A row size of zero means as large as the content; any other value reserves that
                // much, and CheckFits refuses content that exceeds it.
                const uint16_t size = row.size != 0 ? row.size : static_cast<uint16_t>(content.size());
                auto file = std::make_shared<File>(Owner(), row.path, kTransparentFile, row.shortFileId, rules, size);
                file->Content = std::move(content);
                return file;
            }
            case ProfileContent::Identity: {
                auto file = std::make_shared<FileIdentity>(Owner(), row.path, row.shortFileId, rules, row.size);
                for (const IdentityField field : profile_.identityFields) {
                    // The enumerator's value is the index into the mapping table, so the table and
                    // IdentityField must be changed together. Otherwise a job text would go into
                    // another field without an error.
                    const FieldMapping<FileIdentity>& mapping = kIdentityFields[static_cast<int>(field)];
                    // A text the job leaves out is simply not set; it does not fail the file.
                    if (const std::string* value = chip_.*mapping.job) ((*file).*mapping.set)(*value);
                }
                return file;
            }
            case ProfileContent::CardInfo: {
                auto file =
                    std::make_shared<FileCardInfo>(Owner(), row.path, kTransparentFile, row.shortFileId, rules, row.size);
                for (const FieldMapping<FileCardInfo>& mapping : kCardInfoFields) {
                    if (const std::string* value = chip_.*mapping.job) ((*file).*mapping.set)(*value);
                }
                return file;
            }
            case ProfileContent::Picture: {
                // The null test matters although a skipped picture does not normally get here,
                // since BuildFile itself does not ask Skipped.
                const Bytes image = chip_.Picture ? BytesOf(*chip_.Picture) : Bytes();
                auto file = std::make_shared<FilePicture>(Owner(), row.path, kTransparentFile, row.shortFileId, rules,
                                                          WrappedSize(row, image.size()));
                file->Image = image;
                file->Encode();
                return file;
            }
            case ProfileContent::SecurityObject:
                // Its content comes from the signing service, in the run.
                return std::make_shared<File>(Owner(), row.path, kTransparentFile, row.shortFileId, rules, 0);
            case ProfileContent::Certificate:
                break;
        }
        // Reached for a certificate row only, as the other kinds return above. The file is empty
        // here; the job's certificates come in through CheckCertificates and PrepareCertificates,
        // which call BuildCertificate with an entry.
        return BuildCertificate(row, nullptr);
    }

    // A certificate file with the entry's DER bytes, or an empty one.
    std::shared_ptr<File> BuildCertificate(const ProfileFile& row,
                                           const Job_Card_ContactChipData_Certificates_Certificate* entry) const {
        const Bytes der = entry ? BytesOf(entry->Certificate) : Bytes();
        // With an entry the size follows WrappedSize: 1500 DER bytes in a row without a size give
        // 1504. Without an entry and without a row size, just the four bytes of the wrapping are
        // reserved.
        const uint16_t size = entry ? WrappedSize(row, der.size()) : (row.size != 0 ? row.size : kWrappedAllowance);
        auto file = std::make_shared<FileCertificate>(Owner(), row.path, kTransparentFile, row.shortFileId,
                                                      Hex(row.accessRules), size);
        // Without an entry neither the certificate nor its encoding is set, so the file is created
        // with its size alone.
        if (entry) {
            file->Certificate = der;
            file->Encode();
        }
        return file;
    }

    // The row's size wins when it has one. Otherwise the value's length plus four is used, so a
    // 300-byte picture gets 304. The sum is cut to 16 bits, which is why the check walk tests the
    // raw length before building the file.
    static uint16_t WrappedSize(const ProfileFile& row, size_t valueLength) {
        return row.size != 0 ? row.size : static_cast<uint16_t>(valueLength + kWrappedAllowance);
    }

    // The job's serial number is text held as bytes. From ABCDEFGHIJKL12345678, characters 12 to
    // 19 are 12345678, read as hex 12 34 56 78. After the five prefix bytes and before the closing
    // FF this makes the ten-byte value 43 52 4F 00 00 12 34 56 78 FF, stored under tag 5A.
    Bytes SerialNumberContent() const {
        const Bytes serial = BytesOf(chip_.SerialNumber);
        // Tested before the iterators are formed, because with fewer than 20 bytes they would run
        // past the end.
        if (serial.size() < kSerialDigitsOffset + kSerialDigitsCount)
            Fail(ErrorCode::InvalidArgument, "Serial number too short.");
        const auto first = serial.begin() + static_cast<std::ptrdiff_t>(kSerialDigitsOffset);
        const std::string digits(first, first + static_cast<std::ptrdiff_t>(kSerialDigitsCount));
        Bytes value = Hex(kSerialNumberPrefix);
        const Bytes number = StringToBytes(digits, Encoding::Hex);
        value.insert(value.end(), number.begin(), number.end());
        value.push_back(0xFF);
        TlvBuilder builder;
        builder.AddTag("5A", value);
        return builder.GetData();
    }

    // The check walk --------------------------------------------------------

    void CheckStep(const ProfileStep& step) {
        // Besides refusing input, several cases store what the run needs: default PINs, secret
        // keys, the built-in key and decoded job keys. A new step kind that depends on the job or
        // the settings needs a case here, or it falls to the default and is not checked.
        switch (step.kind) {
            case ProfileStepKind::PrepareFile:
                return CheckFile(*step.file);
            case ProfileStepKind::PrepareCertificates:
                return CheckCertificates();
            // The default PIN is read only when the job brings none, so a job with its own PIN
            // does not need that setting.
            case ProfileStepKind::JobPin:
                CheckJobPins(*step.pin);
                if (Pins(chip_).empty()) ReadDefaultPin(*step.pin);
                return;
            case ProfileStepKind::JobPinValue:
                CheckPinValues(*step.pin);
                if (Pins(chip_).empty()) ReadDefaultPin(*step.pin);
                return;
            // Both kinds take the same job entries; they differ in the run, where one also creates
            // the key objects and the other fills objects created by an earlier step.
            case ProfileStepKind::JobPrivateKeys:
            case ProfileStepKind::JobPrivateKeyValues:
                return CheckPrivateKeys();
            case ProfileStepKind::CreatePrivateKeys:
                return ReadBuiltInKey();
            case ProfileStepKind::SettingsSecretKey:
                return ReadSecretKeySettings(*step.secretKey);
            // The settings are the fallback for a job without symmetric keys and are not read
            // otherwise. RunStep makes the same choice by the same test, so the two must stay in
            // agreement.
            case ProfileStepKind::JobOrDefaultSecretKey:
                CheckSymmetricKeys(true);
                if (SymmetricKeys(chip_).empty()) ReadSecretKeySettings(*step.secretKey);
                return;
            // The object receives the card's own static keys, taken from the settings, and not
            // keys from the job. They are stored under the row like settings keys, so the run
            // writes both kinds the same way.
            case ProfileStepKind::ChannelSecretKey:
                keys_[step.secretKey].enc = card_.GetStaticEncKey(Settings());
                keys_[step.secretKey].mac = card_.GetStaticMacKey(Settings());
                return;
            case ProfileStepKind::JobSecretKey:
                return CheckSymmetricKeys(false);
            // Only the settings can be looked at now: the request needs the data groups' contents,
            // which the run's prepare steps produce.
            case ProfileStepKind::RequestSecurityObject:
                return profile_.securityObject->checkSettings();
            default:
                return;  // nothing of the job's
        }
    }

    void CheckFile(const ProfileFile& row) const {
        if (Skipped(row)) return;
        // Values too long for the file are refused before an encoder meets them.
        if (row.content == ProfileContent::Identity) {
            for (const IdentityField field : profile_.identityFields) {
                // Length is counted in bytes of the job text, not in characters.
                if (const std::string* value = chip_.*kIdentityFields[static_cast<int>(field)].job)
                    CheckValueFits(value->size(), row.size);
            }
        } else if (row.content == ProfileContent::CardInfo) {
            for (const FieldMapping<FileCardInfo>& mapping : kCardInfoFields) {
                if (const std::string* value = chip_.*mapping.job) CheckValueFits(value->size(), row.size);
            }
        } else if (row.content == ProfileContent::Picture) {
            // The picture is present here, because Skipped has returned otherwise. A negative size
            // turns into a huge unsigned number in the cast and is refused.
            CheckValueFits(static_cast<size_t>(chip_.Picture->__size), kMaxFileContentLength);
        }
        // Builds the file exactly as the run will and drops it. This also brings out failures of
        // the builders themselves, such as a serial number that is too short.
        CheckFits(*BuildFile(row));
    }

    void CheckCertificates() const {
        for (const auto& entry : Certificates(chip_)) {
            const ProfileFile* row = CertificateRow(entry.type);
            if (!row) Fail(ErrorCode::InvalidArgument, "Certificate type not known.");
            // A negative size counts as zero, which matches BytesOf, where such a blob is empty.
            CheckValueFits(static_cast<size_t>(std::max(entry.Certificate.__size, 0)), kMaxFileContentLength);
            CheckFits(*BuildCertificate(*row, &entry));
        }
    }

    void CheckJobPins(const ProfilePin& row) const {
        const auto& entries = Pins(chip_);
        for (size_t i = 0; i < entries.size(); ++i) {
            // The type is compared after JobTypeNumber, and tested before the count. A second
            // entry of another type therefore fails as not supported, and a second entry of type 1
            // as one too many.
            if (JobTypeNumber(entries[i].type) != 1) Fail(ErrorCode::NotAllowed, "PIN type not supported.");
            // Each entry would create the same object again, which the card refuses.
            if (i > 0) Fail(ErrorCode::InvalidArgument, "Only one PIN entry is supported.");
            CheckPinValue(row, entries[i]);
        }
    }

    // Every entry's value goes into the one object in turn; the last one is written.
    void CheckPinValues(const ProfilePin& row) const {
        for (const auto& entry : Pins(chip_)) {
            if (JobTypeNumber(entry.type) != 1) Fail(ErrorCode::NotAllowed, "PIN type not supported.");
            CheckPinValue(row, entry);
        }
    }

    static void CheckPinValue(const ProfilePin& row, const Job_Card_ContactChipData_Pins_Pin& entry) {
        // This refusal is what allows WriteJobPins and WritePinValue to dereference InitialValue
        // without a test.
        if (entry.InitialValue == nullptr) Fail(ErrorCode::InvalidArgument, "PIN value missing.");
        const int length = entry.InitialValue->__size;
        // Both limits are inclusive and count bytes. They are the same numbers WritePin later
        // writes into the object.
        if (length < row.minLength || length > row.maxLength)
            Fail(ErrorCode::InvalidArgument, "PIN length not supported.");
    }

    // The value that stands in for a job PIN, when the row has one.
    void ReadDefaultPin(const ProfilePin& row) {
        // A row without a setting name stores nothing here, and StandInPin then generates a value.
        // The two functions must test the same column, as StandInPin expects an entry whenever the
        // name is set.
        if (row.defaultSetting == nullptr) return;
        defaultPins_[&row] =
            ReadPinSetting(Settings(), section_, row.defaultSetting, static_cast<size_t>(row.generatedLength));
    }

    void ReadSecretKeySettings(const ProfileSecretKey& row) {
        // A row may name its own section of the configuration file; otherwise the card's section
        // is used.
        const std::string section = row.section != nullptr ? row.section : section_;
        keys_[&row].enc = ReadKeySetting(Settings(), section, row.encSetting, kSecretKeyLength);
        keys_[&row].mac = ReadKeySetting(Settings(), section, row.macSetting, kSecretKeyLength);
    }

    // The profile's built-in private key, each part half the key objects' size.
    void ReadBuiltInKey() {
        // Nothing is read when the profile has no built-in key or no private key objects. The
        // parts stay empty, and CreatePrivateKeys writes them only when the profile names the key.
        const ProfileBuiltInKey* names = profile_.builtInKey;
        if (names == nullptr || profile_.privateKeys.empty()) return;
        // keySize is in bytes, so 256 gives parts of 128 bytes. The first row decides for all,
        // because CreatePrivateKeys writes the same parts into each private key object; rows of a
        // profile with a built-in key must share one size.
        const size_t length = profile_.privateKeys.front().keySize / 2u;
        builtInKey_.p = ReadKeySetting(Settings(), section_, names->p, length);
        builtInKey_.q = ReadKeySetting(Settings(), section_, names->q, length);
        builtInKey_.dP = ReadKeySetting(Settings(), section_, names->dP, length);
        builtInKey_.dQ = ReadKeySetting(Settings(), section_, names->dQ, length);
        builtInKey_.qInv = ReadKeySetting(Settings(), section_, names->qInv, length);
        // Checked whole before the first command: a broken key would fail on the card mid-run.
        CryptoHelper::CheckRsaKeyParts(builtInKey_.p.View(), builtInKey_.q.View(), builtInKey_.dP.View(),
                                       builtInKey_.dQ.View(), builtInKey_.qInv.View());
    }

    // Each job key is decoded once, here; the run writes the parts kept.
    void CheckPrivateKeys() {
        // Holds rows, not type texts, so that different spellings of one type still count as a
        // duplicate: 1 and +1 lead to the same row.
        std::set<const ProfilePrivateKey*> seen;
        for (const auto& entry : AsymmetricKeys(chip_)) {
            const ProfilePrivateKey* row = PrivateKeyRow(entry.type);
            // The profile supplies the code and message, so the error for an unknown key type can
            // differ between card types.
            if (!row) throw TerminalException(profile_.privateKeyTypeCode, profile_.privateKeyTypeMessage, "");
            if (!seen.insert(row).second)
                Fail(ErrorCode::InvalidArgument, "Only one private key entry per key type is supported.");
            // The run relies on this: it writes the parts decoded here and does not look at the
            // job's key again.
            if (entry.PrivateKey == nullptr) Fail(ErrorCode::InvalidArgument, "Private key missing.");
            // Loaded as the run will load it, into an object that is wiped at once.
            PrivateKey scratch({}, row->identifier, {}, row->keySize, row->byte9E, kHeaderWord, kHeaderWord);
            Bytes modulus;
            // The key object's fields are plain vectors, so a failure at any point after loading
            // has to wipe them before the exception goes on. The modulus is declared outside
            // because it is public and is still needed afterwards.
            try {
                const SecretBuffer keyData = SecretOf(*entry.PrivateKey);
                CryptoHelper::LoadRsaPrivateKey(keyData.View(), {}, scratch, 0);
                modulus = Modulus(scratch);
                // Filed under the entry's address, which the run finds again as it goes through
                // the same list.
                jobKeys_[&entry] = KeyParts::Of(scratch);
            } catch (...) {
                WipeKey(scratch);
                throw;
            }
            WipeKey(scratch);
            // A shorter key would be padded into the slot and be no key at all.
            if (NumberBits(modulus) != row->keySize * 8)
                Fail(ErrorCode::InvalidArgument, "Private key size does not match the key object.");
            // The public half matters only for rows that have a public key object. For those,
            // WritePrivateKeyValues later dereferences the job's public key, which this call
            // proves present.
            if (row->publicKey != nullptr) CheckPublicKey(entry, modulus);
        }
    }

    // The public half goes to the card beside the private key: a half of
    // another key would leave a pair on the card that cannot be used.
    static void CheckPublicKey(const Job_Card_ContactChipData_AsymmetricKeys_AsymmetricKey& entry,
                               const Bytes& privateModulus) {
        if (entry.PublicKey == nullptr) Fail(ErrorCode::InvalidArgument, "Public key missing.");
        // Merely a holder for the loaded numbers; it belongs to no card and is not sent.
        PublicKey scratch({}, "01", {}, 0);
        CryptoHelper::LoadRsaPublicKey(BytesOf(*entry.PublicKey), scratch);
        // The private side has no leading zeros, so they are stripped here too; otherwise the same
        // modulus with a leading 00 would be taken for another key.
        if (!scratch.Modulus || WithoutLeadingZeros(*scratch.Modulus) != privateModulus)
            Fail(ErrorCode::InvalidArgument, "Public key does not match the private key.");
    }

    // Lists the five secret parts that KeyParts also carries. A part added to one must be added to
    // the other, or it would stay in memory after the write.
    static void WipeKey(PrivateKey& key) {
        for (OptionalBytes* part : {&key.P, &key.Q, &key.QInv, &key.DP, &key.DQ}) WipeOptional(*part);
    }

    // With `several`, every entry is one more look at the same object and
    // only the first entry's keys are written.
    void CheckSymmetricKeys(bool several) const {
        const auto& entries = SymmetricKeys(chip_);
        for (size_t i = 0; i < entries.size(); ++i) {
            // Tested for every entry, including those whose keys are not used, so one entry of
            // another type refuses the whole job.
            if (static_cast<uint8_t>(entries[i].type) != profile_.symmetricKeyType)
                Fail(ErrorCode::NotAllowed, "Symmetric key type not supported.");
            if (i > 0 && !several) Fail(ErrorCode::InvalidArgument, "Only one symmetric key entry is supported.");
            // The key lengths of later entries are not looked at, because the run takes its keys
            // from the first one.
            if (i > 0) continue;
            if (entries[i].EncKey.__size != kSecretKeyLength || entries[i].MacKey.__size != kSecretKeyLength)
                Fail(ErrorCode::InvalidArgument, "Invalid key length.");
        }
    }

    // The run ------------------------------------------------------------------

    void RunStep(const ProfileStep& step) {
        // The order comes from the profile alone. A file must be prepared before it is created or
        // updated, and a key created before its value is written; Made reports a step that comes
        // too early.
        switch (step.kind) {
            case ProfileStepKind::PrepareFile:
                if (Skipped(*step.file)) return;
                Log(step.text ? step.text : std::string("Prepare ") + step.file->logName + " file.");
                // Built in memory and kept under its row, with no command sent. Preparing the same
                // row again replaces the object.
                files_[step.file] = BuildFile(*step.file);
                return;
            case ProfileStepKind::PrepareCertificates:
                return PrepareCertificates();
            case ProfileStepKind::DeleteFile:
                Log(std::string("Delete existing ") + step.file->logName + " file.");
                card_.Delete<File>(step.file->path);
                return;
            case ProfileStepKind::CreateFile:
                return CreateFile(*step.file, step.text);
            case ProfileStepKind::UpdateFile:
                if (Skipped(*step.file)) return;
                Log(step.text ? step.text : std::string("Personalize ") + step.file->logName + " file.");
                WriteFile(card_, *step.file, Prepared(*step.file), false);
                return;
            case ProfileStepKind::JobPin:
                return WriteJobPins(*step.pin);
            case ProfileStepKind::JobPinValue:
                return WritePinValue(*step.pin);
            // The value is made for this step and passed straight on. It is neither logged nor
            // stored in the configuration.
            case ProfileStepKind::GeneratedPin:
                return WritePin(*step.pin, Generated(step.pin->generatedLength), true);
            case ProfileStepKind::JobPrivateKeys:
                return WritePrivateKeys();
            case ProfileStepKind::CreatePrivateKeys:
                return CreatePrivateKeys();
            case ProfileStepKind::JobPrivateKeyValues:
                return WritePrivateKeyValues();
            case ProfileStepKind::SettingsSecretKey:
            case ProfileStepKind::ChannelSecretKey: {
                // The check walk stored the pair under the same row; without that, at throws and
                // nothing is written.
                const KeyPair& keys = keys_.at(step.secretKey);
                return WriteSecretKey(*step.secretKey, keys.enc, keys.mac);
            }
            case ProfileStepKind::JobSecretKey: {
                const auto& entries = SymmetricKeys(chip_);
                // No entry means the object is not created at all, whereas JobOrDefaultSecretKey
                // falls back to the settings.
                if (entries.empty()) return;
                return WriteSecretKey(*step.secretKey, SecretOf(entries.front().EncKey),
                                      SecretOf(entries.front().MacKey));
            }
            case ProfileStepKind::JobOrDefaultSecretKey: {
                const auto& entries = SymmetricKeys(chip_);
                if (entries.empty()) {
                    const KeyPair& keys = keys_.at(step.secretKey);
                    return WriteSecretKey(*step.secretKey, keys.enc, keys.mac);
                }
                // One line per entry, although only the first entry's keys are written below.
                for (size_t i = 0; i < entries.size(); ++i)
                    Log(std::string("Retrieve ") + step.secretKey->logName + " object from XML.");
                return WriteSecretKey(*step.secretKey, SecretOf(entries.front().EncKey),
                                      SecretOf(entries.front().MacKey));
            }
            case ProfileStepKind::SecurityEnvironments:
                return WriteSecurityEnvironments();
            case ProfileStepKind::SetConfigured:
                return SetConfigured();
            case ProfileStepKind::RequestSecurityObject:
                return RequestSecurityObject(*step.file, step.text);
            case ProfileStepKind::Log:
                return Log(step.text);
        }
    }

    // The object an earlier step made for the row.
    template <typename Row, typename Object>
    static const Object& Made(const std::map<const Row*, Object>& objects, const Row& row, const char* what) {
        // Finds by the row's address, so the step that uses an object must name the very row the
        // earlier step used. A missing object ends the run with InvalidState and the row's log
        // name, which points to the order of the profile's steps.
        const auto found = objects.find(&row);
        if (found == objects.end())
            throw TerminalException(ErrorCode::InvalidState, std::string(row.logName) + what, "");
        return found->second;
    }

    const std::shared_ptr<File>& Prepared(const ProfileFile& row) const {
        return Made(files_, row, " was not prepared.");
    }

    void PrepareCertificates() {
        // The row is not tested because CheckCertificates has refused unknown types. Two entries
        // of the same type share one row, and the later one replaces the earlier.
        for (const auto& entry : Certificates(chip_)) {
            const ProfileFile* row = CertificateRow(entry.type);
            Log(std::string("Prepare ") + row->logName + " file.");
            files_[row] = BuildCertificate(*row, &entry);
        }
        // A certificate the job gives without the CA certificate it needs on the card.
        if (profile_.caCertificate != nullptr && files_.count(profile_.requiresCa) != 0 &&
            files_.count(profile_.caCertificate) == 0)
            Fail(ErrorCode::InvalidConfiguration, "CA certificate missing");
        // Rows the job gives no certificate for get an empty file, so that the create steps find
        // one. This has to come after the CA test: an empty CA file in the map would count as
        // present and the test could no longer fail.
        for (const ProfileFile* row : profile_.certificateFiles) {
            if (files_.count(row) == 0) files_[row] = BuildCertificate(*row, nullptr);
        }
    }

    // Asked for before anything is written: a failing request, or an object
    // too large for its file, leaves the card untouched.
    void RequestSecurityObject(const ProfileFile& row, const char* text) {
        Log(text);
        std::vector<Bytes> groups;
        for (const ProfileFile* group : profile_.securityObject->dataGroups) {
            const auto prepared = files_.find(group);
            // A data group that was not prepared, such as a skipped picture, still takes its place
            // as an empty entry. That keeps each position in step with the profile's list of data
            // groups.
            groups.push_back(prepared == files_.end() ? Bytes() : prepared->second->Content);
        }
        Bytes object = profile_.securityObject->request(card_, groups);
        // The size must be read before the bytes are moved out below, since the vector's length
        // cannot be relied on afterwards. It is cut to 16 bits, and CheckFits then refuses an
        // object that was longer.
        auto file = std::make_shared<File>(Owner(), row.path, kTransparentFile, row.shortFileId, Hex(row.accessRules),
                                           static_cast<uint16_t>(object.size()));
        file->Content = std::move(object);
        CheckFits(*file);
        // Stored like a prepared file, so a later create step for this row finds it; that step
        // must come after the request.
        files_[&row] = std::move(file);
    }

    void CreateFile(const ProfileFile& row, const char* text) {
        if (Skipped(row)) return;
        // A folder has no content, so it is built here on the spot and needs no prepare step. The
        // other kinds must already be in the map.
        if (row.content == ProfileContent::Folder) {
            Log(text ? text : std::string("Create ") + row.logName + " folder.");
            card_.Create<File>(BuildFile(row));
            return;
        }
        Log(text ? text : std::string("Create ") + row.logName + " file.");
        WriteFile(card_, row, Prepared(row), true);
    }

    // The random text first exists in an ordinary string, so that string is wiped once the value
    // is in the wiping buffer.
    static SecretBuffer Generated(int length) {
        std::string text = GenerateRandomString(length);
        SecretBuffer value = SecretBuffer::FromText(text);
        WipeBytes(text);
        return value;
    }

    std::shared_ptr<Pin> BuildPin(const ProfilePin& row) const {
        return std::make_shared<Pin>(Owner(), row.identifier, Hex(row.accessRules), row.tries, row.tries, kHeaderWord,
                                     kHeaderWord, row.attributes[0], row.attributes[1], row.attributes[2]);
    }

    // Created, then given its lengths and value and written; the value is
    // wiped from the object once written, and on a failure too.
    void WritePin(const ProfilePin& row, const SecretBuffer& value, bool logged) {
        const std::shared_ptr<Pin> pin = BuildPin(row);
        if (logged) Log(std::string("Create ") + row.logName + " object.");
        // The object is created before it holds lengths or value, so a failed creation leaves no
        // PIN in it. The update then sends them.
        card_.Create<Pin>(pin);
        AssignOptional(row.maxLength, pin->MaxLength);
        AssignOptional(row.minLength, pin->MinLength);
        SetSecret(pin->Value, value);
        try {
            if (logged) Log(std::string("Personalize ") + row.logName + " object.");
            card_.Update<Pin>(pin);
        } catch (...) {
            WipeOptional(pin->Value);
            throw;
        }
        WipeOptional(pin->Value);
    }

    // Without a job PIN the holder's PIN is the default or a generated one, and nothing says so.
    SecretBuffer StandInPin(const ProfilePin& row) const {
        // The default is read in the check walk only if the job has no PIN, and this is called
        // only in that same case, so the entry exists whenever the row names a setting.
        if (row.defaultSetting == nullptr) return Generated(row.generatedLength);
        return defaultPins_.at(&row);
    }

    void WriteJobPins(const ProfilePin& row) {
        const auto& entries = Pins(chip_);
        if (entries.empty()) return WritePin(row, StandInPin(row), false);
        for (const auto& entry : entries) WritePin(row, SecretOf(*entry.InitialValue), true);
    }

    void WritePinValue(const ProfilePin& row) {
        const auto& entries = Pins(chip_);
        if (entries.empty()) return WritePin(row, StandInPin(row), true);
        for (size_t i = 0; i < entries.size(); ++i) Log("Set value from XML.");
        // Earlier entries have been checked and logged, but only the last value goes to the card:
        // with three entries the third is written.
        WritePin(row, SecretOf(*entries.back().InitialValue), true);
    }

    // Gives the object without key parts. They are filled in after the card has created it, so
    // creation does not handle secrets.
    std::shared_ptr<PrivateKey> BuildPrivateKey(const ProfilePrivateKey& row) const {
        return std::make_shared<PrivateKey>(Owner(), row.identifier, Hex(row.accessRules), row.keySize, row.byte9E,
                                            kHeaderWord, kHeaderWord);
    }

    // Fills the object's parts and writes them, after the line when there is
    // one; the parts are wiped from the object once written, and on a failure too.
    template <typename Fill>
    void UpdatePrivateKey(const std::shared_ptr<PrivateKey>& key, Fill&& fill, const std::string* line) {
        try {
            // Inside the try, because a failure halfway through filling would otherwise leave some
            // parts in the object.
            fill(*key);
            if (line != nullptr) Log(*line);
            card_.Update<PrivateKey>(key);
        } catch (...) {
            WipeKey(*key);
            throw;
        }
        WipeKey(*key);
    }

    // Puts the entry's key parts, decoded by the check walk, into the object
    // and writes it; the kept parts are wiped once written.
    void WritePrivateKey(const std::shared_ptr<PrivateKey>& key, const AsymmetricKeyEntry& entry,
                         const std::string& line) {
        // Looks up by address, so the entry must be the job's own element and not a copy of it.
        const auto kept = jobKeys_.find(&entry);
        if (kept == jobKeys_.end()) Fail(ErrorCode::InternalError, "Private key missing.");
        UpdatePrivateKey(
            key, [&](PrivateKey& object) { kept->second.FillInto(object); }, &line);
        // After this the kept parts are empty, so an entry can be written only once. If the write
        // throws, they stay until the configuration is destroyed, whose buffers wipe them.
        kept->second.Wipe();
    }

    // Creates and fills a key object for each job entry, so types the job leaves out get no
    // object. CreatePrivateKeys instead creates one for every row, whatever the job holds.
    void WritePrivateKeys() {
        for (const auto& entry : AsymmetricKeys(chip_)) {
            const ProfilePrivateKey& row = *PrivateKeyRow(entry.type);
            const std::shared_ptr<PrivateKey> key = BuildPrivateKey(row);
            Log(std::string("Create ") + row.logName + " object.");
            card_.Create<PrivateKey>(key);
            WritePrivateKey(key, entry, profile_.privateKeyUpdateText);
        }
    }

    void CreatePrivateKeys() {
        // All rows are created, with their public halves where they have one. The built-in parts
        // can be wiped only after the loop, because each row is filled from them.
        for (const ProfilePrivateKey& row : profile_.privateKeys) {
            const std::shared_ptr<PrivateKey> key = BuildPrivateKey(row);
            Log(std::string("Create ") + row.logName + " object.");
            card_.Create<PrivateKey>(key);
            // Kept so that WritePrivateKeyValues updates the very object created here. When the
            // job has a key for the row, that later write replaces the built-in one.
            createdKeys_[&row] = key;
            if (profile_.builtInKey != nullptr) WriteBuiltInKey(key);
            if (row.publicKey == nullptr) continue;
            const ProfilePublicKey& half = *row.publicKey;
            auto publicKey = std::make_shared<PublicKey>(Owner(), half.identifier, Hex(half.accessRules), row.keySize);
            Log(std::string("Create ") + half.logName + " object.");
            card_.Create<PublicKey>(publicKey);
            createdPublicKeys_[&row] = publicKey;
        }
        // The built-in key stays on the card only.
        builtInKey_.Wipe();
    }

    // The null line keeps this write out of the log, unlike the write of a job key.
    void WriteBuiltInKey(const std::shared_ptr<PrivateKey>& key) {
        UpdatePrivateKey(
            key,
            [&](PrivateKey& object) { builtInKey_.FillInto(object); }, nullptr);
    }

    void WritePrivateKeyValues() {
        for (const auto& entry : AsymmetricKeys(chip_)) {
            const ProfilePrivateKey& row = *PrivateKeyRow(entry.type);
            if (profile_.logsKeyExtraction) Log(std::string("Extract ") + row.logName + " object from XML.");
            // Fails with InvalidState when the profile has no earlier step that created the key
            // objects.
            WritePrivateKey(Made(createdKeys_, row, " was not created."), entry,
                            std::string("Personalize ") + row.logName + " object.");
            if (row.publicKey == nullptr) continue;
            const std::shared_ptr<PublicKey>& publicKey = Made(createdPublicKeys_, row, " was not created.");
            if (profile_.logsKeyExtraction)
                Log(std::string("Extract ") + row.publicKey->logName + " object from XML.");
            // Fills the public object created with the private key. The check walk has shown that
            // this blob is present and that its modulus matches the private half.
            CryptoHelper::LoadRsaPublicKey(BytesOf(*entry.PublicKey), *publicKey);
            Log(std::string("Personalize ") + row.publicKey->logName + " object.");
            card_.Update<PublicKey>(publicKey);
        }
    }

    void WriteSecretKey(const ProfileSecretKey& row, const SecretBuffer& enc, const SecretBuffer& mac) {
        auto key = std::make_shared<SecretKey>(Owner(), row.identifier, Hex(row.accessRules), kSecretKeyLength,
                                               kHeaderWord, kHeaderWord);
        Log(std::string("Create ") + row.logName + " object.");
        // Created without keys, like the PIN, so ENC and MAC enter the object only once the card
        // has accepted it.
        card_.Create<SecretKey>(key);
        SetSecret(key->EncKey, enc);
        SetSecret(key->MacKey, mac);
        try {
            Log(std::string("Personalize ") + row.logName + " object.");
            card_.Update<SecretKey>(key);
        } catch (...) {
            // An update that throws may have left both keys in the object, so they are wiped here
            // before the exception goes on.
            WipeOptional(key->EncKey);
            WipeOptional(key->MacKey);
            throw;
        }
        WipeOptional(key->EncKey);
        WipeOptional(key->MacKey);
    }

    void WriteSecurityEnvironments() {
        for (const int number : profile_.securityEnvironments) {
            // Profile numbers start at 1 and the table at 0, so SE#6 reads index 5, the first row
            // with templates.
            const SecurityEnvironmentRow& row = kSecurityEnvironments[number - 1];
            const std::string name = "SDO.SE#" + std::to_string(number);
            auto environment = std::make_shared<SecurityEnvironment>(Owner(), HexByte(number),
                                                                     Hex(kSecurityEnvironmentRules), Hex(row.attributes));
            Log("Create " + name + " object.");
            card_.Create<SecurityEnvironment>(environment);
            // Environments 1 to 5 have no templates, so creation completes them.
            if (row.templates == nullptr) continue;
            AssignOptional(Hex(row.templates), environment->CrtTemplates);
            Log("Personalize " + name + " object.");
            card_.Update<SecurityEnvironment>(environment);
        }
    }

    void SetConfigured() {
        Log("Set applet status to CONFIGURED.");
        // The status object is needed to change the status, so a null result is turned into an
        // error here and not dereferenced.
        const std::shared_ptr<AppletStatus> status = card_.Get<AppletStatus>("", ReadBehaviour::CacheAndCard);
        if (!status) throw TerminalException(ErrorCode::InvalidResponse, "Applet status not available.", "");
        // What the log line calls CONFIGURED is the enumerator NotPersonalized.
        status->SetStatus(AppletStatus::NotPersonalized);
    }

    ZorEidBaseCard& card_;
    const std::string section_;
    // Entry addresses in this data are keys of jobKeys_, so its lists must not be changed or
    // reallocated while the configuration exists.
    const Job_Card_ContactChipData& chip_;
    const CardProfile& profile_;
    const std::shared_ptr<Logger> log_;
    // Presence has a meaning in PrepareCertificates: until the empty files are added, a
    // certificate row is in this map only if something was prepared for it.
    std::map<const ProfileFile*, std::shared_ptr<File>> files_;
    std::map<const ProfileSecretKey*, KeyPair> keys_;  // read by the check walk, wiped with the configuration
    std::optional<IniFile> settings_;                  // the configuration file, loaded once when first needed
    std::map<const ProfilePin*, SecretBuffer> defaultPins_;  // likewise
    KeyParts builtInKey_;                                   // likewise, and once written
    std::map<const AsymmetricKeyEntry*, KeyParts> jobKeys_;  // decoded by the check walk, wiped once written
    // Filled by CreatePrivateKeys and read by WritePrivateKeyValues. The key objects kept here
    // hold no secret parts between those steps, since each write wipes them.
    std::map<const ProfilePrivateKey*, std::shared_ptr<PrivateKey>> createdKeys_;
    std::map<const ProfilePrivateKey*, std::shared_ptr<PublicKey>> createdPublicKeys_;
};

}  // namespace

// Reads leading digits and ignores what follows, so empty or non-numeric text gives 0. For 257x
// the value runs 2, 25, then 257 modulo 256 = 1, the same type as 1.
uint8_t JobTypeNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    // One sign at most is accepted; after a second one no digits are found and the result is 0.
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Only the low 8 bits count, so the number is kept modulo 256 and never overflows.
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') value = (value * 10 + (text[at++] - '0')) & 0xFF;
    // A negative number wraps as an unsigned byte does: -1 gives 256 - 1 = 255. The mask turns the
    // 256 that -0 yields back into 0.
    return static_cast<uint8_t>(negative ? (256 - value) & 0xFF : value);
}

// Throws on the first problem. A failure in the check walk means no step of the run is carried
// out; a failure in the run leaves the steps before it in effect, as nothing here undoes them.
void ConfigureCard(ZorEidBaseCard& card, const std::string& settingsSection, const Job_Card_ContactChipData& chip,
                   const CardProfile& profile) {
    // A local object, so its secret buffers are wiped when it goes out of scope, whether the call
    // returns or throws.
    Configuration configuration(card, settingsSection, chip, profile);
    configuration.Log("Configure...");
    configuration.Check();
    configuration.Run();
}

}  // namespace Zor::Middleware::Terminal
