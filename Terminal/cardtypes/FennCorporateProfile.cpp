// The profile of the Fenn corporate card: the serial-number file, the data
// folder with identity and card information, the certificate folder with two
// certificate files of 3072 bytes, the picture after them, one PIN object with
// a default value, both private keys first written with a built-in key that
// job keys then replace, three secret keys and thirteen security environments
// (no SE#11, SE#12). The card has no EF.DIR. A slot without a job key keeps the
// built-in key, which every such card shares.

#include "Terminal/cardtypes/CardProfile.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/ProfileRows.h"

namespace Zor::Middleware::Terminal {

namespace {

using Kind = ProfileStepKind;
using namespace ProfileRows;

constexpr const char* kCertificateRules = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF";
constexpr const char* kPrivateKeyRules = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEADFBFFFFFFFFAFFF";
constexpr uint16_t kCertificateFileSize = 3072;

constexpr ProfileFile kPicture{"EF.Picture", "CD00CD02", ProfileContent::Picture, kDataFileRules};
constexpr ProfileFile kAuthenticationCertificate{"EF.CertCHAuth", "C000C001",     ProfileContent::Certificate,
                                                 kCertificateRules, kCertificateFileSize, nullptr, 1};
constexpr ProfileFile kSignatureCertificate{"EF.CertCHSign", "C000C002",     ProfileContent::Certificate,
                                            kCertificateRules, kCertificateFileSize, nullptr, 2};
constexpr const ProfileFile* kCertificateFiles[] = {&kAuthenticationCertificate, &kSignatureCertificate};

constexpr ProfilePin kHolderPin{
    "SDO.PinCH", "02", "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 6, {1, 2, 2}, 8, 6, 6, "DefaultPin"};

constexpr ProfilePrivateKey kPrivateKeys[] = {
    {"SDO.PrKCHAuth", "01", kPrivateKeyRules, 256, 0x00, 1},
    {"SDO.PrKCHSign", "02", kPrivateKeyRules, 256, 0x00, 2},
};
constexpr ProfileBuiltInKey kBuiltInKey{"DefaultKeyP", "DefaultKeyQ", "DefaultKeyDP", "DefaultKeyDQ",
                                        "DefaultKeyQInv"};

constexpr ProfileStep kSteps[] = {
    FileStep(Kind::PrepareFile, kSerialNumber),
    FileStep(Kind::PrepareFile, kIdentity),
    FileStep(Kind::PrepareFile, kCardInfo),
    {Kind::PrepareCertificates},
    FileStep(Kind::DeleteFile, kSerialNumber),
    FileStep(Kind::CreateFile, kSerialNumber),
    FileStep(Kind::UpdateFile, kSerialNumber),
    FileStep(Kind::CreateFile, kDataFolder),
    FileStep(Kind::CreateFile, kIdentity),
    FileStep(Kind::UpdateFile, kIdentity),
    FileStep(Kind::CreateFile, kCardInfo),
    FileStep(Kind::UpdateFile, kCardInfo),
    FileStep(Kind::CreateFile, kCertificateFolder),
    FileStep(Kind::CreateFile, kAuthenticationCertificate),
    FileStep(Kind::UpdateFile, kAuthenticationCertificate),
    FileStep(Kind::CreateFile, kSignatureCertificate),
    FileStep(Kind::UpdateFile, kSignatureCertificate),
    FileStep(Kind::PrepareFile, kPicture),
    FileStep(Kind::CreateFile, kPicture),
    FileStep(Kind::UpdateFile, kPicture),
    PinStep(Kind::JobPin, kHolderPin),
    {Kind::CreatePrivateKeys},
    {Kind::JobPrivateKeyValues},
    KeyStep(Kind::SettingsSecretKey, kPersonalisationKey),
    KeyStep(Kind::ChannelSecretKey, kUserKey),
    KeyStep(Kind::JobSecretKey, kAdministrationKey),
    {Kind::SecurityEnvironments},
    {Kind::SetConfigured},
};

constexpr CardProfile kFennProfile{.steps = kSteps,
                                   .identityFields = kAllIdentityFields,
                                   .certificateFiles = kCertificateFiles,
                                   .privateKeys = kPrivateKeys,
                                   .privateKeyUpdateText = nullptr,
                                   .securityEnvironments = kEnvironmentsWithoutPinSignAndPuk,
                                   .symmetricKeyType = 3,
                                   .builtInKey = &kBuiltInKey};

}  // namespace

void FennCorporateCard::Configure(const Job_Card_ContactChipData& chipData) {
    ConfigureCard(*this, GetKeySection(), chipData, kFennProfile);
}

}  // namespace Zor::Middleware::Terminal
