#include "Terminal/cardtypes/CardActions.h"

#include "Terminal/card/CardFileActions.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/cardtypes/Gen2BaseCard.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"

namespace Zor::Middleware::Terminal {

// Both generations register the same 48 keys in the same order; the order is
// the numbering below, each action bound to the card it is registered on.
//
//  1 Get CardManager             25 Update SecretKey
//  2 Get AppletVersion           26 Create FileIdentity
//  3 Get AppletStatus            27 Get FileIdentity
//  4 Create File                 28 Update FileIdentity
//  5 Get File                    29 Delete FileIdentity
//  6 Update File                 30 Create FilePicture
//  7 Delete File                 31 Get FilePicture
//  8 Create Pin                  32 Unknown FilePicture (presence test)
//  9 Get Pin                     33 Update FilePicture
// 10 Update Pin                  34 Delete FilePicture
// 11 Create PublicKey            35 Create FileSerialNumber
// 12 Get PublicKey               36 Get FileSerialNumber
// 13 Update PublicKey            37 Update FileSerialNumber
// 14 Create PrivateKey           38 Delete FileSerialNumber
// 15 Get PrivateKey              39 Create FileCardInfo
// 16 Update PrivateKey           40 Get FileCardInfo
// 17 Create DiffieHellman        41 Update FileCardInfo
// 18 Get DiffieHellman           42 Delete FileCardInfo
// 19 Update DiffieHellman        43 Create FileCertificate
// 20 Create SecurityEnvironment  44 Get FileCertificate
// 21 Get SecurityEnvironment     45 Get SmartObjectCollection<FileCertificate>
// 22 Update SecurityEnvironment  46 Update FileCertificate
// 23 Create SecretKey            47 Delete FileCertificate
// 24 Get SecretKey               48 Get CertificatesVersion

namespace {

// One list for both generations; the bodies that differ between them are
// told the generation.
void RegisterActions(Card& card, int generation) {
    RegisterAppletActions(card);                       // 1-3
    RegisterFileActions(card);                         // 4-7
    RegisterPinActions(card);                          // 8-10
    RegisterPublicKeyActions(card, generation);        // 11-13
    RegisterPrivateKeyActions(card, generation);       // 14-16
    RegisterDiffieHellmanActions(card);                // 17-19
    RegisterSecurityEnvironmentActions(card);          // 20-22
    RegisterSecretKeyActions(card);                    // 23-25
    RegisterFileIdentityActions(card);                 // 26-29
    RegisterFilePictureActions(card);                  // 30-34
    RegisterFileSerialNumberActions(card);             // 35-38
    RegisterFileCardInfoActions(card);                 // 39-42
    RegisterFileCertificateActions(card, generation);  // 43-47
    RegisterCertificatesVersionAction(card);           // 48
}

}  // namespace

void RegisterFirstGenerationActions(ZorEidBaseCard& card) { RegisterActions(card, 1); }

void RegisterSecondGenerationActions(Gen2BaseCard& card) { RegisterActions(card, 2); }

}  // namespace Zor::Middleware::Terminal
