/*
 * Issues the demo holder's certificates with OpenSSL under an authority that exists only as long
 * as its CertificateIssuer. The constructor makes the authority's key and self-signed certificate;
 * Issue and IssuePkcs12 then each make a new holder key and have HolderCertificate sign for it.
 * Issue returns the certificate alone, IssuePkcs12 also the private key. A library call that fails
 * becomes an exception through Check.
 */
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "simulators/demo/DemoCard.h"

namespace DemoCard {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("demo certificates: ") + what);
}

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    Check(key != nullptr, "no RSA key");
    return key;
}

// A length of -1 makes OpenSSL measure the string, and the last two arguments append the entry as
// a component of its own, so the order of calls is the order in the name. OpenSSL also limits
// field sizes: a common name over 64 characters is refused and Check throws.
void AddName(X509_NAME* name, const char* field, const std::string& value) {
    Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                     -1, -1, 0) == 1,
          "name");
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives access to both certificates, from which "hash" and "keyid" are computed.
    // The subject's public key, and the issuer's own key identifier, must therefore be in place
    // before those extensions are added.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A version 3 certificate for key with a random positive serial number,
// valid from a day ago for the given number of days.
Cert NewCertificate(EVP_PKEY* key, long days) {
    Cert owned(X509_new(), X509_free);
    X509* cert = owned.get();
    Check(cert != nullptr, "X509_new");
    unsigned char serial[16];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the number positive, and setting 10 keeps the first byte from
    // being zero, so the serial is always 16 bytes long: 8A becomes 1A, 00 becomes 10.
    serial[0] = static_cast<unsigned char>((serial[0] & 0x7F) | 0x10);
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
    // Freed before the check, which may throw.
    BN_free(number);
    Check(serialSet, "serial");
    // The field counts from zero, so 2 means version 3, which extensions require.
    Check(X509_set_version(cert, 2) == 1, "version");
    Check(X509_gmtime_adj(X509_getm_notBefore(cert), -86400) != nullptr, "validity");
    // Counted from now, not from the start date: 1825 days are 157,680,000 seconds ahead.
    Check(X509_gmtime_adj(X509_getm_notAfter(cert), days * 86400) != nullptr, "validity");
    Check(X509_set_pubkey(cert, key) == 1, "public key");
    return owned;
}

SimBytes Der(X509* cert) {
    const int size = i2d_X509(cert, nullptr);
    Check(size > 0, "DER size");
    SimBytes der(static_cast<size_t>(size));
    unsigned char* out = der.data();
    // i2d_X509 moves the pointer it is given past the bytes written, hence the separate out.
    Check(i2d_X509(cert, &out) == size, "DER");
    return der;
}

// The holder's certificate for key, issued by the authority.
Cert HolderCertificate(EVP_PKEY* key, const std::string& holderName, const std::string& use, X509* ca, EVP_PKEY* caKey) {
    const bool signature = use == "signature";
    Cert owned = NewCertificate(key, 5 * 365);
    X509* cert = owned.get();
    // This is the certificate's own name object, so entries added to it need no setting back.
    X509_NAME* name = X509_get_subject_name(cert);
    AddName(name, "C", "HR");
    AddName(name, "CN", holderName + (signature ? " (Signature)" : " (Authentication)"));
    Check(X509_set_issuer_name(cert, X509_get_subject_name(ca)) == 1, "issuer");
    AddExtension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, ca, NID_key_usage, signature ? "critical,nonRepudiation" : "critical,digitalSignature,keyEncipherment");
    AddExtension(cert, ca, NID_authority_key_identifier, "keyid");
    // Signing comes last because the signature covers all fields above. It returns the signature's
    // size, not 1, on success.
    Check(X509_sign(cert, caKey, EVP_sha256()) > 0, "signing");
    return owned;
}

}  // namespace

// Key and certificate stay with local owners until nothing can throw any more, because the
// destructor does not run for a constructor that fails.
CertificateIssuer::CertificateIssuer(const std::string& holderName) : holderName_(holderName) {
    Key ownedKey(NewKey(), EVP_PKEY_free);
    Cert ownedCert = NewCertificate(ownedKey.get(), 3650);
    EVP_PKEY* key = ownedKey.get();
    X509* cert = ownedCert.get();
    X509_NAME* name = X509_get_subject_name(cert);
    AddName(name, "C", "HR");
    AddName(name, "O", "Demo Issuer");
    AddName(name, "CN", "Demo Issuing CA");
    // Copies the finished subject as issuer, which makes the certificate self-issued; names added
    // later would be missing from the copy.
    Check(X509_set_issuer_name(cert, name) == 1, "issuer");
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing the CA");
    caKey_ = ownedKey.release();
    caCert_ = ownedCert.release();
}

CertificateIssuer::~CertificateIssuer() {
    X509_free(static_cast<X509*>(caCert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
}

SimBytes CertificateIssuer::Issue(const std::string& use) {
    // The holder's key is not kept: the card holds only its header.
    Key key(NewKey(), EVP_PKEY_free);
    // The temporary certificate lives until the end of this statement, so Der has copied its bytes
    // before it is freed.
    return Der(HolderCertificate(key.get(), holderName_, use, static_cast<X509*>(caCert_), static_cast<EVP_PKEY*>(caKey_)).get());
}

SimBytes CertificateIssuer::IssuePkcs12(const std::string& use, const std::string& password) {
    Key key(NewKey(), EVP_PKEY_free);
    Cert cert = HolderCertificate(key.get(), holderName_, use, static_cast<X509*>(caCert_), static_cast<EVP_PKEY*>(caKey_));
    // The chain holds the authority without owning it.
    STACK_OF(X509)* authorities = sk_X509_new_null();
    PKCS12* file = nullptr;
    if (authorities != nullptr && sk_X509_push(authorities, static_cast<X509*>(caCert_)) > 0) {
        file = PKCS12_create(password.c_str(), holderName_.c_str(), key.get(), cert.get(), authorities, 0, 0, 0, 0, 0);
    }
    // Frees the list only; sk_X509_pop_free would destroy caCert_ as well, which later calls and
    // the destructor still use.
    sk_X509_free(authorities);
    Check(file != nullptr, "PKCS#12");
    const int size = i2d_PKCS12(file, nullptr);
    SimBytes der(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* out = der.data();
    // The result is kept so that file is freed before Check can throw; a failed size leaves der
    // empty and skips the second call.
    const bool written = size > 0 && i2d_PKCS12(file, &out) == size;
    PKCS12_free(file);
    Check(written, "PKCS#12 DER");
    return der;
}

}  // namespace DemoCard
