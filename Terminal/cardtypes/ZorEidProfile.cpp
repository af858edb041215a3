// The profile of the first-generation eID card: the serial-number file, the
// application directory, the cryptographic-information files, the data
// folder with identity, portrait, card data and the document security object,
// the certificate folder with the authentication, signature and CA
// certificates, three PIN objects, the holder's private keys, three secret
// keys and all fifteen security environments. Every file is prepared before
// anything is written, because the signing service issues the security object
// over the final contents of seven of them; it is asked once, after the check
// walk and the CA rule and before the first card command.
//
// The built-in contents are written as they stand, as the cards in the field
// carry them, also where they disagree with the objects the profile creates:
// EF.CD names the CA certificate's path C010 (it is written at C000C006) and
// labels C001 "CHCertSign" (it holds the authentication certificate); EF.PrKD
// labels key 01 "CHSignPrK" (it is the authentication key); EF.AOD gives the
// PUK the lengths 6 and 8 (its object has 10 and 10).

#include <algorithm>

#include "Terminal/cardtypes/CardProfile.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/ProfileRows.h"
#include "Terminal/cardtypes/SodSigningClient.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

using Kind = ProfileStepKind;
using namespace ProfileRows;

constexpr const char* kDirContent =
    "61114F0FA0000005016961736563632E617070";
constexpr const char* kOdContent =
    "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001";
constexpr const char* kAodContent =
    "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101302530090C0550494E"
    "434830003003040102A1133011030304C0500A0105020106020108800102302330070C0350554B30003003040105A1133011"
    "030304C2500A0105020106020108800105";
constexpr const char* kPrkdContent =
    "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B300930030401010202080030"
    "2B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800";
constexpr const char* kCdContent =
    "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001301D300B0C0743484365727431300030"
    "040402C002A108300630040402C002301E300C0C084348436572744341300030040402C010A108300630040402C010";

constexpr ProfileFile kDirectory{"EF.DIR", "2F00", ProfileContent::Fixed, kPlainFileRules, 0, kDirContent};
constexpr ProfileFile kCiaInfo{"EF.CIAInfo", "5032", ProfileContent::Fixed, kPlainFileRules, 0, kCiaInfoContent};
constexpr ProfileFile kObjectDirectory{"EF.OD", "5031", ProfileContent::Fixed, kPlainFileRules, 0, kOdContent};
constexpr ProfileFile kAuthenticationObjects{"EF.AOD", "7001", ProfileContent::Fixed, kPlainFileRules, 0, kAodContent};
constexpr ProfileFile kPrivateKeyDirectory{"EF.PrKD", "7002", ProfileContent::Fixed, kDirectoryFileRules, 0,
                                           kPrkdContent};
constexpr ProfileFile kCertificateDirectory{"EF.CD", "7005", ProfileContent::Fixed, kDirectoryFileRules, 0, kCdContent};
constexpr ProfileFile kPicture{"EF.Picture", "CD00CD02", ProfileContent::Picture, kDataFileRules};
constexpr ProfileFile kSecurityObject{"EF.SOD", "CD00CD10", ProfileContent::SecurityObject, kDataFileRules};
constexpr ProfileFile kAuthenticationCertificate{"EF.CertCHAuth", "C000C001", ProfileContent::Certificate,
                                                 kCertificateFileRules, 0, nullptr, 1};
constexpr ProfileFile kSignatureCertificate{"EF.CertCHSign", "C000C002", ProfileContent::Certificate,
                                            kCertificateFileRules, 0, nullptr, 2};
constexpr ProfileFile kCaCertificate{"EF.CertCHCA", "C000C006", ProfileContent::Certificate, kCertificateFileRules, 0,
                                     nullptr, 6};
constexpr const ProfileFile* kCertificateFiles[] = {&kAuthenticationCertificate, &kSignatureCertificate,
                                                    &kCaCertificate};

constexpr ProfilePin kHolderPin{"SDO.PinCH", "02", "F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, {1, 2, 1}, 8, 6, 8};
constexpr ProfilePin kSignaturePin{"SDO.PinSign", "01", "F3A9A9BCA6A7F3FFFFB8AEAD", 6, {1, 2, 1}, 8, 6, 8};
constexpr ProfilePin kPuk{"SDO.PUK", "05", "F3A9A7BCA6A7F3FFADB8AEAD", 6, {1, 2, 2}, 10, 10, 10};

constexpr ProfilePrivateKey kPrivateKeys[] = {
    {"SDO.PrKCHAuth", "01", "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 256, 0x00, 1},
    {"SDO.PrKCHSign", "02", "FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD", 256, 0x01, 2},
};

constexpr int kSecurityEnvironments[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Data groups 1 to 7 of the security object.
constexpr const ProfileFile* kDataGroups[] = {&kSerialNumber,           &kIdentity,
                                              &kPicture,                &kCardInfo,
                                              &kAuthenticationCertificate, &kSignatureCertificate,
                                              &kCaCertificate};

std::string ConfigurationPath() { return GetModulePath() + ".cfg"; }

void CheckSodSettings() { ReadSodServiceSettings(ConfigurationPath()); }

std::vector<uint8_t> RequestSod(ZorEidBaseCard& card, const std::vector<std::vector<uint8_t>>& groups) {
    SodDataGroups dataGroups;
    std::copy_n(groups.begin(), std::min(groups.size(), dataGroups.size()), dataGroups.begin());
    // Only ZorEidCard::Configure runs this profile.
    return static_cast<ZorEidCard&>(card).RequestSod(dataGroups);
}

constexpr ProfileSecurityObject kSod{kDataGroups, CheckSodSettings, RequestSod};


constexpr ProfileStep kSteps[] = {
    FileStep(Kind::PrepareFile, kSerialNumber),
    FileStep(Kind::PrepareFile, kDirectory),
    FileStep(Kind::PrepareFile, kCiaInfo),
    FileStep(Kind::PrepareFile, kObjectDirectory),
    FileStep(Kind::PrepareFile, kAuthenticationObjects),
    FileStep(Kind::PrepareFile, kPrivateKeyDirectory),
    FileStep(Kind::PrepareFile, kSecretKeyDirectory),
    FileStep(Kind::PrepareFile, kCertificateDirectory),
    FileStep(Kind::PrepareFile, kDataObjectDirectory, "Prepare and personalize EF.DCOD file."),
    FileStep(Kind::PrepareFile, kIdentity),
    FileStep(Kind::PrepareFile, kPicture),
    FileStep(Kind::PrepareFile, kCardInfo),
    {Kind::PrepareCertificates},
    FileStep(Kind::RequestSecurityObject, kSecurityObject, "Prepare EF.SDO file."),
    FileStep(Kind::DeleteFile, kSerialNumber),
    FileStep(Kind::CreateFile, kSerialNumber),
    FileStep(Kind::UpdateFile, kSerialNumber),
    FileStep(Kind::UpdateFile, kDirectory),
    FileStep(Kind::CreateFile, kCiaInfo),
    FileStep(Kind::UpdateFile, kCiaInfo),
    FileStep(Kind::CreateFile, kObjectDirectory),
    FileStep(Kind::UpdateFile, kObjectDirectory),
    FileStep(Kind::CreateFile, kAuthenticationObjects),
    FileStep(Kind::UpdateFile, kAuthenticationObjects),
    FileStep(Kind::CreateFile, kPrivateKeyDirectory),
    FileStep(Kind::UpdateFile, kPrivateKeyDirectory),
    FileStep(Kind::CreateFile, kSecretKeyDirectory),
    FileStep(Kind::UpdateFile, kSecretKeyDirectory),
    FileStep(Kind::CreateFile, kCertificateDirectory),
    FileStep(Kind::UpdateFile, kCertificateDirectory),
    FileStep(Kind::CreateFile, kDataObjectDirectory, "Create and personalize EF.DCOD file."),
    FileStep(Kind::UpdateFile, kDataObjectDirectory),
    FileStep(Kind::CreateFile, kDataFolder),
    FileStep(Kind::CreateFile, kIdentity),
    FileStep(Kind::UpdateFile, kIdentity),
    FileStep(Kind::CreateFile, kPicture),
    FileStep(Kind::UpdateFile, kPicture),
    FileStep(Kind::CreateFile, kCardInfo),
    FileStep(Kind::UpdateFile, kCardInfo),
    FileStep(Kind::CreateFile, kSecurityObject),
    FileStep(Kind::UpdateFile, kSecurityObject),
    FileStep(Kind::CreateFile, kCertificateFolder),
    FileStep(Kind::CreateFile, kAuthenticationCertificate),
    FileStep(Kind::UpdateFile, kAuthenticationCertificate),
    FileStep(Kind::CreateFile, kSignatureCertificate),
    FileStep(Kind::UpdateFile, kSignatureCertificate),
    FileStep(Kind::CreateFile, kCaCertificate),
    FileStep(Kind::UpdateFile, kCaCertificate),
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

// Only an authentication certificate needs the CA certificate beside it.
constexpr CardProfile kEidProfile{kSteps,
                                  kAllIdentityFields,
                                  kCertificateFiles,
                                  kPrivateKeys,
                                  "Personalize SDO.PrK* object.",
                                  kSecurityEnvironments,
                                  3,
                                  &kCaCertificate,
                                  &kAuthenticationCertificate,
                                  &kSod};

}  // namespace

void ZorEidCard::Configure(const Job_Card_ContactChipData& chipData) {
    ConfigureCard(*this, GetKeySection(), chipData, kEidProfile);
}

std::vector<uint8_t> ZorEidCard::RequestSod(const SodDataGroups& dataGroups) const {
    return RequestSecurityObject(ConfigurationPath(), dataGroups);
}

}  // namespace Zor::Middleware::Terminal
