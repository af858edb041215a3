#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/certificates/Certificate.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// Formats of a certificate file given for import.
enum class CertificateFormat : int {
    Pkcs12 = 0,  // PKCS#12 (PFX) file with a certificate and its private key
};

// A certificate with its RSA private key read from a file, ready to be written
// into a card's certificate slot. The key bytes are wiped when they are dropped.
class ImportedCertificate {
public:
    ImportedCertificate() = default;
    ~ImportedCertificate();

    ImportedCertificate(const ImportedCertificate&) = delete;
    ImportedCertificate& operator=(const ImportedCertificate&) = delete;

    // Reads the file and fills the object; throws TerminalException on any
    // failure. Starts from an empty result each time.
    // The password is the file's, as the bytes of its text.
    void Load(const std::string& path, CertificateFormat format, const SecretBuffer& password);

    // DER of the PKCS#1 RSAPrivateKey structure.
    const std::vector<uint8_t>& GetPrivateKey() const { return privateKey_.View(); }
    const std::shared_ptr<Certificate>& GetCertificate() const { return certificate_; }

private:
    void Clear();

    SecretBuffer privateKey_;
    std::shared_ptr<Certificate> certificate_;
};

}  // namespace Zor::Middleware::Terminal
