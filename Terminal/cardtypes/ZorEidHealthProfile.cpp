// The profile of the health card: the application directory made again with
// the applet and its cryptographic-information application, the CIA files,
// the data folder with identity and card information (no picture), the
// certificate folder with two certificate files of 3072 bytes, one PIN object
// with a default value, two RSA key pairs whose private and public halves both
// go to the card, three secret keys and thirteen security environments (no
// SE#11, SE#12). EF.SN and EF.DIR are on the card before and are deleted and
// created again. A card configured without a symmetric key gets the
// administration key of the settings, which every such card shares.
//
// The built-in file contents are written as they stand, also where they
// disagree with what the profile builds: cards in the field carry them. EF.OD
// names a public-key directory 7004 that is never made, and EF.AOD describes
// the PIN with reference 01 and the lengths 6 and 8 while SDO.PinCH is
// reference 02 with 10 and 5.

#include "Terminal/cardtypes/CardProfile.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/ProfileRows.h"

namespace Zor::Middleware::Terminal {

namespace {

using Kind = ProfileStepKind;
using namespace ProfileRows;

constexpr const char* kPrivateKeyRules = "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD";
constexpr const char* kPublicKeyRules = "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD";
constexpr uint16_t kCertificateFileSize = 3072;

// The bytes under tag 88 of the FCP: the short file identifiers 1E, 1C, 12
// and 11 in its high five bits.
constexpr uint8_t kDirSfi = 0xF0;
constexpr uint8_t kSerialNumberSfi = 0xE0;
constexpr uint8_t kCiaInfoSfi = 0x90;
constexpr uint8_t kObjectDirectorySfi = 0x88;

// Two application templates: the applet, and the CIA application with the
// applet's identifier in its discretionary template.
constexpr const char* kDirContent =
    "61194F0FA0000005016961736563632E6170705006494153454343"
    "61384F0FE828BD080F6961736563632E617070501243494120666F72204941534543432061707073114F0FA0000005016961736563"
    "632E617070";
constexpr const char* kObjectDirectoryContent =
    "A006300404027002A106300404027004A306300404027003A406300404027005A706300404027006A806300404027001";
constexpr const char* kAuthenticationObjectsContent =
    "302530090C0550494E434830003003040101A1133011030304C0500A0105020106020108800101";
constexpr const char* kPrivateKeysContent =
    "3056300E0C06434850724B31030207803000300C040101030205600201013000A10B3009300304010102020400"
    "300E0C06434850724B33030207803000300C040103030205600201033000A10B3009300304010302020800";
constexpr const char* kCertificatesContent =
    "303A300B0C0743484365727431300030040402C001A108300630040402C001"
    "300B0C0743484365727433300030040402C003A108300630040402C003";

constexpr ProfileFile kDir{"EF.DIR", "2F00", ProfileContent::Fixed, kPlainFileRules, 0, kDirContent, 0, kDirSfi};
// EF.SN with its short identifier.
constexpr ProfileFile kShortSerialNumber{
    "EF.SN", "D003", ProfileContent::SerialNumber, kPlainFileRules, 0, nullptr, 0, kSerialNumberSfi};
constexpr ProfileFile kCiaInfo{"EF.CIAInfo", "5032", ProfileContent::Fixed, kPlainFileRules, 0, kCiaInfoContent, 0,
                               kCiaInfoSfi};
constexpr ProfileFile kObjectDirectory{"EF.OD", "5031", ProfileContent::Fixed, kPlainFileRules, 0,
                                       kObjectDirectoryContent, 0, kObjectDirectorySfi};
constexpr ProfileFile kAuthenticationObjects{"EF.AOD", "7001", ProfileContent::Fixed, kPlainFileRules, 0,
                                             kAuthenticationObjectsContent};
constexpr ProfileFile kPrivateKeyDirectory{"EF.PrKD", "7002", ProfileContent::Fixed, kDirectoryFileRules, 0,
                                           kPrivateKeysContent};
constexpr ProfileFile kCertificateDirectory{"EF.CD", "7005", ProfileContent::Fixed, kDirectoryFileRules, 0,
                                            kCertificatesContent};
constexpr ProfileFile kCertificate1{"EF.CertCH1", "C000C001",          ProfileContent::Certificate,
                                    kCertificateFileRules, kCertificateFileSize, nullptr, 1};
constexpr ProfileFile kCertificate3{"EF.CertCH3", "C000C003",          ProfileContent::Certificate,
                                    kCertificateFileRules, kCertificateFileSize, nullptr, 3};
constexpr const ProfileFile* kCertificateFiles[] = {&kCertificate1, &kCertificate3};

constexpr ProfilePin kHolderPin{
    "SDO.PinCH", "02", "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 10, {1, 2, 2}, 10, 5, 5, "DefaultPin"};

constexpr ProfilePublicKey kPublicKey1{"SDO.PuKCH1", "01", kPublicKeyRules};
constexpr ProfilePublicKey kPublicKey3{"SDO.PuKCH3", "03", kPublicKeyRules};
constexpr ProfilePrivateKey kKeyPairs[] = {
    {"SDO.PrKCH1", "01", kPrivateKeyRules, 128, 0x00, 1, &kPublicKey1},
    {"SDO.PrKCH3", "03", kPrivateKeyRules, 256, 0x00, 3, &kPublicKey3},
};

// The personalisation key is the eID card's; the administration key has defaults.
constexpr ProfileSecretKey kEidPersonalisationKey{"SDO.DevPerso", "10", kPersonalisationKeyRules, "PersoEncKey",
                                                  "PersoMacKey", "ZorEidCard"};
constexpr ProfileSecretKey kDefaultAdministrationKey{"SDO.DevAdmin", "0A", kDeviceKeyRules, "AdminEncKey",
                                                     "AdminMacKey"};

constexpr ProfileStep kSteps[] = {
    FileStep(Kind::PrepareFile, kDir),
    FileStep(Kind::PrepareFile, kShortSerialNumber),
    FileStep(Kind::PrepareFile, kCiaInfo),
    FileStep(Kind::PrepareFile, kObjectDirectory),
    FileStep(Kind::PrepareFile, kAuthenticationObjects),
    FileStep(Kind::PrepareFile, kPrivateKeyDirectory),
    FileStep(Kind::PrepareFile, kSecretKeyDirectory),
    // The public-key directory that EF.OD names is not made.
    {Kind::Log, nullptr, nullptr, nullptr, "Prepare EF.PuKD file."},
    FileStep(Kind::PrepareFile, kCertificateDirectory),
    FileStep(Kind::PrepareFile, kDataObjectDirectory, "Prepare and personalize EF.DCOD file."),
    FileStep(Kind::PrepareFile, kIdentity),
    FileStep(Kind::PrepareFile, kCardInfo),
    {Kind::PrepareCertificates},
    FileStep(Kind::DeleteFile, kShortSerialNumber),
    FileStep(Kind::CreateFile, kShortSerialNumber),
    FileStep(Kind::UpdateFile, kShortSerialNumber),
    FileStep(Kind::DeleteFile, kDir),
    FileStep(Kind::CreateFile, kDir),
    FileStep(Kind::UpdateFile, kDir),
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
    FileStep(Kind::CreateFile, kCardInfo),
    FileStep(Kind::UpdateFile, kCardInfo),
    FileStep(Kind::CreateFile, kCertificateFolder),
    FileStep(Kind::CreateFile, kCertificate1),
    FileStep(Kind::UpdateFile, kCertificate1),
    FileStep(Kind::CreateFile, kCertificate3),
    FileStep(Kind::UpdateFile, kCertificate3),
    PinStep(Kind::JobPinValue, kHolderPin),
    {Kind::CreatePrivateKeys},
    {Kind::JobPrivateKeyValues},
    KeyStep(Kind::SettingsSecretKey, kEidPersonalisationKey),
    KeyStep(Kind::ChannelSecretKey, kUserKey),
    KeyStep(Kind::JobOrDefaultSecretKey, kDefaultAdministrationKey),
    {Kind::SecurityEnvironments},
    {Kind::SetConfigured},
};

constexpr CardProfile kHealthProfile{.steps = kSteps,
                                     .identityFields = kAllIdentityFields,
                                     .certificateFiles = kCertificateFiles,
                                     .privateKeys = kKeyPairs,
                                     .privateKeyUpdateText = nullptr,
                                     .securityEnvironments = kEnvironmentsWithoutPinSignAndPuk,
                                     .symmetricKeyType = 3,
                                     .privateKeyTypeCode = -4,
                                     .privateKeyTypeMessage = "Asymmetric key type not supported.",
                                     .logsKeyExtraction = true};

}  // namespace

void ZorEidHealthCard::Configure(const Job_Card_ContactChipData& chipData) {
    ConfigureCard(*this, GetKeySection(), chipData, kHealthProfile);
}

}  // namespace Zor::Middleware::Terminal
