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

// A portrait of that size, drawn now, as PNG bytes; each look (0 to
// PortraitLooks() - 1) is another holder's.
SimBytes DrawPortrait(int width, int height, int look = 0);
int PortraitLooks();

// The holder's name as the description's identity lines give it (first name,
// a blank, last name), or "Demo Holder" when they give none.
std::string HolderName(const std::string& text);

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
    // A PKCS#12 file of a new RSA 2048 key and its certificate for that use,
    // issued now, protected by the password (the library's default
    // encryption); the authority's certificate goes with them.
    SimBytes IssuePkcs12(const std::string& use, const std::string& password);

private:
    std::string holderName_;
    void* caKey_ = nullptr;   // EVP_PKEY
    void* caCert_ = nullptr;  // X509
};

}  // namespace DemoCard
