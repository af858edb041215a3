// Parses arbitrary bytes as a DER certificate and asks every question the
// application may ask of it. Only TerminalException may come out, and nothing
// may be read outside the data or leaked.
#include <openssl/obj_mac.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Terminal/certificates/Certificate.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Certificate certificate(std::vector<uint8_t>(data, data + size));
    try {
        certificate.Parse();
    } catch (const TerminalException&) {
    }
    certificate.GetCurveName();
    certificate.GetPublicKeyBits();
    certificate.GetSubjectEntry("CN");
    certificate.GetSubjectEntry("2.5.4.5");
    for (int bit = 0; bit < 9; ++bit) certificate.HasKeyUsage(bit);
    certificate.HasClientAuthUsage();
    certificate.IsKeyEnciphermentUse();
    certificate.IsKeyAgreementUse();
    certificate.IsNonRepudiationUse();
    certificate.IsDigitalSignatureUse();
    try {
        certificate.GetSubjectDer();
        certificate.GetIssuerDer();
        certificate.GetSerialNumberDer();
    } catch (const TerminalException&) {
    }
    return 0;
}
