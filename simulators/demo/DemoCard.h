#pragma once

// The card the demo puts into its reader: a simulated card's description in
// which a few readable lines stand for the holder's files, and whose portrait
// and certificates are made when the demo starts (no key or picture is kept in
// the repository). demo-card.txt says which lines these are.

#include <string>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"

namespace DemoCard {

// The description with the identity, card-data, photo and certificate lines
// turned into files at the place where they stand. Throws
// std::invalid_argument naming the line for text it cannot take.
SimCardDescription Expand(const std::string& text);

// A portrait of that size, drawn now, as PNG bytes.
SimBytes DrawPortrait(int width, int height);

// Certificates of one holder, issued now by a certification authority made
// for this run (RSA 2048, SHA-256); DER bytes.
class CertificateIssuer {
public:
    explicit CertificateIssuer(const std::string& holderName);
    ~CertificateIssuer();
    CertificateIssuer(const CertificateIssuer&) = delete;
    CertificateIssuer& operator=(const CertificateIssuer&) = delete;

    // use: "authentication" or "signature" (key usages differ).
    SimBytes Issue(const std::string& use);

private:
    std::string holderName_;
    void* caKey_ = nullptr;   // EVP_PKEY
    void* caCert_ = nullptr;  // X509
};

}  // namespace DemoCard
