#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// One X.509 certificate as the middleware shows and checks it: names, validity
// texts, version, serial number, SHA-1 fingerprint and the public key. Built
// from DER bytes (a certificate file of a card) or from a parsed certificate
// whose ownership it takes; Parse fills every field at once.
class Certificate {
public:
    // Key types of keyType.
    static constexpr int KeyTypeNone = 0;
    static constexpr int KeyTypeRsa = 1;
    static constexpr int KeyTypeEc = 2;

    // Bits of the key-usage extension tested by HasKeyUsage.
    static constexpr int DigitalSignatureBit = 0;
    static constexpr int NonRepudiationBit = 1;
    static constexpr int KeyEnciphermentBit = 2;
    static constexpr int KeyAgreementBit = 4;

    explicit Certificate(const std::vector<uint8_t>& der);
    // Takes ownership of x509 (may be null: the certificate then stays unparsed).
    explicit Certificate(X509* x509);
    ~Certificate();

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    void Parse();
    void LoadX509();
    void LoadPublicKey();

    // OpenSSL's identifier of the EC curve; 0 without an EC key or for a curve
    // without a name.
    int GetCurveNid() const;
    // OpenSSL's short name of that curve (e.g. prime256v1); empty when there is none.
    std::string GetCurveName() const;

    // Contents of the subjectPublicKey BIT STRING.
    std::vector<uint8_t> GetPublicKeyBits();

    // Text of a subject entry named by short name, long name or dotted OID, at
    // most 1023 characters; empty when absent.
    std::string GetSubjectEntry(const std::string& entry) const;

    bool HasKeyUsage(int bit) const;
    bool HasExtendedKeyUsage(int nid) const;
    bool HasClientAuthUsage() const;
    bool IsKeyEnciphermentUse() const;
    bool IsKeyAgreementUse() const;
    bool IsNonRepudiationUse() const;
    bool IsDigitalSignatureUse() const;

    std::vector<uint8_t> GetSubjectDer() const;
    std::vector<uint8_t> GetIssuerDer() const;
    std::vector<uint8_t> GetSerialNumberDer() const;

    const std::vector<uint8_t>& GetDer() const { return der_; }
    // The certificate's public key, owned by the certificate; null before Parse.
    const EVP_PKEY* GetPublicKey() const { return publicKey_; }
    const X509* GetX509() const { return x509_.get(); }
    int GetKeyType() const { return keyType_; }
    const std::vector<uint8_t>& GetModulus() const { return modulus_; }
    const std::vector<uint8_t>& GetExponent() const { return exponent_; }
    const std::vector<uint8_t>& GetCurveP() const { return curveP_; }
    const std::vector<uint8_t>& GetCurveA() const { return curveA_; }
    const std::vector<uint8_t>& GetCurveB() const { return curveB_; }
    const std::vector<uint8_t>& GetPointX() const { return pointX_; }
    const std::vector<uint8_t>& GetPointY() const { return pointY_; }
    const std::string& GetSubject() const { return subject_; }
    const std::string& GetIssuer() const { return issuer_; }
    const std::string& GetNotBefore() const { return notBefore_; }
    const std::string& GetNotAfter() const { return notAfter_; }
    const std::vector<uint8_t>& GetFingerprint() const { return fingerprint_; }
    int GetVersion() const { return version_; }
    int GetKeySize() const { return keySize_; }
    const std::string& GetSerialNumber() const { return serialNumber_; }

private:
    struct X509Free {
        void operator()(X509* x509) const noexcept;
    };

    void ClearPublicKey();
    void LoadEcPublicKey();

    std::vector<uint8_t> der_;
    EVP_PKEY* publicKey_ = nullptr;  // not owned: lives as long as x509_
    std::unique_ptr<X509, X509Free> x509_;
    int keyType_ = KeyTypeNone;
    int curveNid_ = 0;
    std::vector<uint8_t> modulus_;
    std::vector<uint8_t> exponent_;
    std::vector<uint8_t> curveP_;
    std::vector<uint8_t> curveA_;
    std::vector<uint8_t> curveB_;
    std::vector<uint8_t> pointX_;
    std::vector<uint8_t> pointY_;
    std::vector<uint8_t> publicKeyBits_;
    std::string subject_;
    std::string issuer_;
    std::string notBefore_;
    std::string notAfter_;
    std::vector<uint8_t> fingerprint_;
    int version_ = 0;
    int keySize_ = 0;
    std::string serialNumber_;
};

}  // namespace Zor::Middleware::Terminal
