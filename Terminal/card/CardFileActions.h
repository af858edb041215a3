#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Terminal/card/CardObject.h"

namespace Zor::Middleware::Terminal {

class Card;

// The card's fixed files.
inline constexpr const char* kSerialNumberPath = "D003";
inline constexpr const char* kIdentityPath = "CD00CD01";
inline constexpr const char* kPicturePath = "CD00CD02";
inline constexpr const char* kCardInfoPath = "CD00CD03";

// The holder's certificate files (not the CA certificate, C000C006), in order.
inline constexpr const char* kCertificatePaths[] = {"C000C001", "C000C002", "C000C003", "C000C004", "C000C005"};

// Every certificate file that is present, decoded, in path order. A file the
// card does not have (6A82) or will not serve as a file (6986) is left out; any
// other failure ends the read. Second-generation certificates carry Generation 2.
std::shared_ptr<SmartObjectCollection<FileCertificate>> ReadCertificateCollection(Card& card,
                                                                                 const std::string& identifier,
                                                                                 int generation);

// One byte over the hex text of the last bytes of each present certificate
// file's content, so a change of any certificate shows without reading them whole.
std::shared_ptr<CertificatesVersion> ReadCertificatesVersion(Card& card, const std::string& identifier);

// The byte the version takes from that text: 0 for an empty text.
uint8_t CertificatesVersionHash(const std::string& text);

// The named actions on files, bound to the card they are registered on, one
// group per object type: Create, Get, Update and Delete of File, FileIdentity,
// FilePicture (with its presence test), FileSerialNumber, FileCardInfo and
// FileCertificate (with the collection), and Get of CertificatesVersion.
void RegisterFileActions(Card& card);
void RegisterFileIdentityActions(Card& card);
void RegisterFilePictureActions(Card& card);
void RegisterFileSerialNumberActions(Card& card);
void RegisterFileCardInfoActions(Card& card);
void RegisterFileCertificateActions(Card& card, int generation);
void RegisterCertificatesVersionAction(Card& card);

}  // namespace Zor::Middleware::Terminal
