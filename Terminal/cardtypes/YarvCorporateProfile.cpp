// The profile of the Yarv corporate card, which the Zeb corporate card
// inherits unchanged: the serial-number and directory files, the data folder
// with identity, portrait and card data, the certificate folder with the
// authentication and signature certificates, three PIN objects, the holder's
// private keys, three secret keys and all fifteen security environments.
// Before configuration the card holds EF.SN and EF.DIR; EF.DIR is written,
// never created.

#include "Terminal/cardtypes/CardProfile.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/ProfileRows.h"

namespace Zor::Middleware::Terminal {

namespace {

using Kind = ProfileStepKind;
using namespace ProfileRows;


// The application template of the applet that chip initialisation installs.
constexpr const char* kDirectoryContent = "61114F0FA0000005016961736563632E617070";

// Fixed content: tag 61 announces 17 bytes (hex 11), made of 4F, its length 0F and a 15-byte
// identifier, so the file receives 19 bytes. A change to the identifier has to adjust both
// lengths.
constexpr ProfileFile kDirectory{"EF.DIR", "2F00", ProfileContent::Fixed, kPlainFileRules, 0, kDirectoryContent};
// The eight digits hold two identifiers: CD00, shared with EF.CardData, then the file's own CD02.
constexpr ProfileFile kPortrait{"EF.Portrait", "CD00CD02", ProfileContent::Picture, kDataFileRules};
constexpr ProfileFile kCardData{"EF.CardData", "CD00CD03", ProfileContent::CardInfo, kDataFileRules, kRecordSize};
// The closing 1 is the number that also closes the SDO.PrKCHAuth row below, as 2 links the
// signature certificate with SDO.PrKCHSign. Keep both rows of a pair on the same number.
constexpr ProfileFile kAuthenticationCertificate{"EF.CertCHAuth", "C000C001", ProfileContent::Certificate,
                                                 kCertificateFileRules, 0, nullptr, 1};
constexpr ProfileFile kSignatureCertificate{"EF.CertCHSign", "C000C002", ProfileContent::Certificate,
                                            kCertificateFileRules, 0, nullptr, 2};
// The PrepareCertificates step names no file, so the profile hands it this list. A further
// certificate needs an entry here as well as its own create and update steps.
constexpr const ProfileFile* kCertificateFiles[] = {&kAuthenticationCertificate, &kSignatureCertificate};

// Goes to the card by a JobPin step, while the signature PIN and the PUK go by GeneratedPin steps.
constexpr ProfilePin kHolderPin{"SDO.PinCH", "02", "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, {1, 2, 1}, 8, 6, 8};
constexpr ProfilePin kSignaturePin{"SDO.PinSign", "01", "F3A9A9BCA6A7F3FFFFB8AEAD", 6, {1, 2, 1}, 8, 6, 8};
constexpr ProfilePin kPuk{"SDO.PUK", "05", "F3A9A7BCA6A7F3FFADB8AEAD", 6, {1, 2, 2}, 10, 10, 10};

constexpr ProfilePrivateKey kPrivateKeys[] = {
    {"SDO.PrKCHAuth", "01", "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 256, 0x00, 1},
    {"SDO.PrKCHSign", "02", "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD", 256, 0x01, 2},
};

// A selection of its own, where the health card's profile takes kAllIdentityFields.
constexpr IdentityField kIdentityFields[] = {
    IdentityField::FirstName, IdentityField::LastName,        IdentityField::BirthDate,  IdentityField::Gender,
    IdentityField::Oib,       IdentityField::ReferenceNumber, IdentityField::Additional, IdentityField::Nationality,
};

// Includes 11 and 12, which the health card's profile leaves out.
constexpr int kSecurityEnvironments[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Most contents are prepared before EF.SN is deleted, so content that cannot be built stops the
// run while the card is still unchanged; the portrait is the exception, prepared after the
// identity file is written. Each folder precedes the files in it, and each file is created before
// it is updated. EF.CardData, for example, is prepared in step 4, but created in step 16 and
// filled in step 17. SetConfigured stays last, so a run that breaks off earlier does not mark the
// card as configured.
constexpr ProfileStep kSteps[] = {
    FileStep(Kind::PrepareFile, kSerialNumber),
    FileStep(Kind::PrepareFile, kDirectory),
    FileStep(Kind::PrepareFile, kIdentity),
    FileStep(Kind::PrepareFile, kCardData),
    {Kind::PrepareCertificates},
    FileStep(Kind::DeleteFile, kSerialNumber),
    FileStep(Kind::CreateFile, kSerialNumber),
    FileStep(Kind::UpdateFile, kSerialNumber),
    FileStep(Kind::UpdateFile, kDirectory),
    FileStep(Kind::CreateFile, kDataFolder),
    FileStep(Kind::CreateFile, kIdentity),
    FileStep(Kind::UpdateFile, kIdentity),
    FileStep(Kind::PrepareFile, kPortrait),
    FileStep(Kind::CreateFile, kPortrait),
    FileStep(Kind::UpdateFile, kPortrait),
    FileStep(Kind::CreateFile, kCardData),
    FileStep(Kind::UpdateFile, kCardData),
    FileStep(Kind::CreateFile, kCertificateFolder),
    FileStep(Kind::CreateFile, kAuthenticationCertificate),
    FileStep(Kind::UpdateFile, kAuthenticationCertificate),
    FileStep(Kind::CreateFile, kSignatureCertificate),
    FileStep(Kind::UpdateFile, kSignatureCertificate),
    PinStep(Kind::JobPin, kHolderPin),
    PinStep(Kind::GeneratedPin, kSignaturePin),
    PinStep(Kind::GeneratedPin, kPuk),
    {Kind::JobPrivateKeys},
    KeyStep(Kind::SettingsSecretKey, kPersonalisationKey),
    KeyStep(Kind::ChannelSecretKey, kUserKey),
    KeyStep(Kind::JobSecretKey, kAdministrationKey),
    {Kind::SecurityEnvironments},
    {Kind::SetConfigured},
};

// The values are positional and must follow the member order of CardProfile; the last one, 3, is
// the symmetric key type. Members after it keep their defaults, where the health card's profile
// sets its own.
constexpr CardProfile kYarvProfile{kSteps,
                                   kIdentityFields,
                                   kCertificateFiles,
                                   kPrivateKeys,
                                   "Personalize SDO.PrK* object.",
                                   kSecurityEnvironments,
                                   3};

}  // namespace

void YarvCorporateCard::Configure(const Job_Card_ContactChipData& chipData) {
    ConfigureCard(*this, GetKeySection(), chipData, kYarvProfile);
}

}  // namespace Zor::Middleware::Terminal
