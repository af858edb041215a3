/*
 * Builds a short-lived certificate authority with OpenSSL and lets it sign server certificates.
 * The constructor makes a self-signed CA, writes its certificate as PEM and keeps key and
 * certificate in memory, where IssueServer uses them to sign. NewCertificate fills in what both
 * kinds of certificate share; the callers then add issuer and extensions before X509_sign, since
 * the signature covers only what is set by then. A failed OpenSSL or file call ends in
 * std::runtime_error.
 */
#include "simulators/services/SimTestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) throw std::runtime_error("test PKI: no EC key");
    return key;
}

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

// The context lets OpenSSL derive values from the certificates: "hash" is taken over the subject's
// public key, which must be set by then, and "keyid:always" copies the issuer's subject key
// identifier. X509_add_ext stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
}

// A certificate for key, named commonName, valid from an hour ago for a day.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName) {
    X509* cert = X509_new();
    Check(cert != nullptr, "X509_new");
    unsigned char serial[12];
    Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Keeps the encoded serial within 12 bytes: a first byte such as 9C would need a zero in front
    // of it to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    Check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr, "serial");
    BN_free(number);
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    Check(X509_set_version(cert, 2) == 1, "version");
    Check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    Check(X509_gmtime_adj(X509_getm_notAfter(cert), 86400) != nullptr, "validity");
    Check(X509_set_pubkey(cert, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert);
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Zor Test"), -1, -1,
                                     0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1,
          "subject");
    return cert;
}

void WritePem(const std::string& path, const std::function<bool(FILE*)>& write) {
    FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "cannot write a PEM file");
    const bool ok = write(file);
    // fclose comes first in the condition so that the file is closed even when write failed, and
    // an error in the last flush counts too.
    Check(std::fclose(file) == 0 && ok, "PEM writing failed");
}

}  // namespace

SimTestPki::SimTestPki(const std::string& directory, const std::string& fileStem, const std::string& caName)
    : directory_(directory), caFile_(directory + "/" + fileStem + "-ca.pem") {
    EVP_PKEY* key = NewKey();
    X509* cert = NewCertificate(key, caName);
    caKey_ = key;
    caCert_ = cert;
    Check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer");
    AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert, cert, NID_subject_key_identifier, "hash");
    Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing the CA");
    WritePem(caFile_, [cert](FILE* f) { return PEM_write_X509(f, cert) == 1; });
}

SimTestPki::~SimTestPki() {
    X509_free(static_cast<X509*>(caCert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(caKey_));
}

SimTestPki::Issued SimTestPki::IssueServer(const std::string& fileStem, const std::vector<std::string>& dnsNames,
                                           bool loopback) {
    Check(!dnsNames.empty(), "a server certificate needs a name");
    X509* ca = static_cast<X509*>(caCert_);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(NewKey(), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(NewCertificate(key.get(), dnsNames.front()), X509_free);
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)) == 1, "issuer");
    std::string names;
    // The names a.test and b.test become "DNS:a.test,DNS:b.test"; the loopback entry then follows
    // after a comma.
    for (const auto& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    if (loopback) names += ",IP:127.0.0.1";
    AddExtension(cert.get(), ca, NID_subject_alt_name, names);
    AddExtension(cert.get(), ca, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    // Depends on the subject key identifier the constructor gave the CA; with "always", an issuer
    // without one makes the extension fail.
    AddExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    Check(X509_sign(cert.get(), static_cast<EVP_PKEY*>(caKey_), EVP_sha256()) > 0, "signing");

    Issued issued{directory_ + "/" + fileStem + ".pem", directory_ + "/" + fileStem + "-key.pem"};
    WritePem(issued.certificateFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()) == 1; });
    WritePem(issued.keyFile, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
    return issued;
}
