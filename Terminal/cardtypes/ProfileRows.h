#pragma once

// The rows that several card profiles share: access rules, the files and
// secret keys that are the same wherever a profile has them, and helpers to
// write steps. A step names its row by address, so a shared row is one object.

#include <cstdint>

#include "Terminal/cardtypes/CardProfile.h"

namespace Zor::Middleware::Terminal::ProfileRows {

inline constexpr const char* kPlainFileRules = "7BFFFFFFFFA600";
inline constexpr const char* kFolderRules = "7AFFFFFFFFAD";
inline constexpr const char* kDataFileRules = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
inline constexpr const char* kDirectoryFileRules = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
inline constexpr const char* kCertificateFileRules = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
inline constexpr const char* kPersonalisationKeyRules = "ABFF0201A7ABFFFFFFAD";
inline constexpr const char* kDeviceKeyRules = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";
inline constexpr uint16_t kRecordSize = 260;

inline constexpr ProfileFile kSerialNumber{"EF.SN", "D003", ProfileContent::SerialNumber, kPlainFileRules};
inline constexpr ProfileFile kDataFolder{"DF.Data", "CD00", ProfileContent::Folder, kFolderRules};
inline constexpr ProfileFile kIdentity{"EF.Identity", "CD00CD01", ProfileContent::Identity, kDataFileRules,
                                       kRecordSize};
inline constexpr ProfileFile kCardInfo{"EF.CardInfo", "CD00CD03", ProfileContent::CardInfo, kDataFileRules,
                                       kRecordSize};
inline constexpr ProfileFile kCertificateFolder{"DF.Cert", "C000", ProfileContent::Folder, kFolderRules};

// Built-in bytes the eID and the health card carry alike: the CIA information
// (version 1, a serial number the same on every card, manufacturer IASECC),
// the secret keys DevAdmin 0A and DevUser 0C, and the data object EF.SN.
inline constexpr const char* kCiaInfoContent =
    "3029020101041400000000000000000000000030303030303834310C06494153454343030206C030003000";
inline constexpr ProfileFile kSecretKeyDirectory{
    "EF.SKD", "7003", ProfileContent::Fixed, kPlainFileRules, 0,
    "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000301B300B0C07446576557365723000300C04010C"
    "0302000102010C3000"};
inline constexpr ProfileFile kDataObjectDirectory{"EF.DCOD", "7006", ProfileContent::Fixed, kPlainFileRules, 0,
                                                  "301D30090C0545462E534E300030080C06494153454343A10630040402D003"};

// SDO.DevPerso from the card type's PersoEncKey and PersoMacKey.
inline constexpr ProfileSecretKey kPersonalisationKey{"SDO.DevPerso", "10", kPersonalisationKeyRules, "PersoEncKey",
                                                      "PersoMacKey"};
inline constexpr ProfileSecretKey kUserKey{"SDO.DevUser", "0C", kDeviceKeyRules};
// SDO.DevAdmin from the job alone.
inline constexpr ProfileSecretKey kAdministrationKey{"SDO.DevAdmin", "0A", kDeviceKeyRules};

inline constexpr IdentityField kAllIdentityFields[] = {
    IdentityField::FirstName,  IdentityField::LastName,        IdentityField::BirthDate,
    IdentityField::BirthPlace, IdentityField::Gender,          IdentityField::Residence,
    IdentityField::Oib,        IdentityField::Employer,        IdentityField::Department,
    IdentityField::Function,   IdentityField::ReferenceNumber, IdentityField::Additional,
    IdentityField::Nationality,
};

// The environments of the profiles without the signature PIN and the PUK.
inline constexpr int kEnvironmentsWithoutPinSignAndPuk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15};

constexpr ProfileStep FileStep(ProfileStepKind kind, const ProfileFile& file, const char* text = nullptr) {
    return {kind, &file, nullptr, nullptr, text};
}
constexpr ProfileStep PinStep(ProfileStepKind kind, const ProfilePin& pin) { return {kind, nullptr, &pin}; }
constexpr ProfileStep KeyStep(ProfileStepKind kind, const ProfileSecretKey& key) {
    return {kind, nullptr, nullptr, &key};
}

}  // namespace Zor::Middleware::Terminal::ProfileRows
