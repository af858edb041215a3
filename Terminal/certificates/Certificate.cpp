/*
 * Turns a certificate, given either as DER bytes or as a parsed X509 object, into plain byte
 * vectors, texts and numbers that callers read without touching OpenSSL. Construction only stores
 * the input; Parse then obtains whichever form is missing, extracts the public key, and fills
 * names, validity, version, sizes, fingerprint and serial number. Those stored values stay empty
 * or zero until it has run, while the usage tests, subject lookup and DER getters query the X509
 * object directly and need only that to be loaded. Failing OpenSSL calls in the loading path
 * become TerminalException, whereas the usage tests and the subject lookup answer false or empty
 * instead.
 */
#include "Terminal/certificates/Certificate.h"

#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <climits>

#include "Terminal/certificates/OpenSslHandles.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

// Big-endian without leading zero bytes, so 65537 becomes 01 00 01. Zero has no bytes at all and
// yields an empty vector.
std::vector<uint8_t> MinimalBytes(const BIGNUM* number) {
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(number)));
    if (!bytes.empty()) BN_bn2bin(number, bytes.data());
    return bytes;
}

// A coordinate at the full width of the field, as an uncompressed point holds it.
std::vector<uint8_t> FieldBytes(const BIGNUM* number, int width) {
    // BN_bn2binpad pads on the left: with a width of 32, a coordinate of 31 significant bytes gets
    // one leading 00. It reports a number too large for the width by returning something other
    // than the width, and the minimal form is used then.
    std::vector<uint8_t> bytes(static_cast<size_t>(width));
    if (width > 0 && BN_bn2binpad(number, bytes.data(), width) != width) return MinimalBytes(number);
    return bytes;
}

[[noreturn]] void ThrowPublicKeyError() {
    throw TerminalException(ErrorCode::InternalError,
                            "Error getting public key from certificate. Error: " + TakeOpenSslErrorText(), "");
}

// Given a null buffer, X509_NAME_oneline allocates the text itself, so it is copied into the
// result and then released with OPENSSL_free.
std::string NameText(const X509_NAME* name, const char* what) {
    char* text = name == nullptr ? nullptr : X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr) {
        throw TerminalException(ErrorCode::InvalidOperation,
                                std::string("Unable to read the certificate ") + what + ". Error: " +
                                    TakeOpenSslErrorText(),
                                "");
    }
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

// Copies the ASN.1 characters unconverted. UTCTime has a two-digit year (YYMMDDHHMMSSZ) and
// GeneralizedTime a four-digit one, so texts of the two kinds cannot be ordered by comparing
// strings.
std::string TimeText(const ASN1_TIME* time, const char* what) {
    if (time == nullptr || time->data == nullptr || time->length < 0) {
        throw TerminalException(ErrorCode::InvalidOperation,
                                std::string("Unable to read the certificate validity ") + what + ".", "");
    }
    return std::string(reinterpret_cast<const char*>(time->data), static_cast<size_t>(time->length));
}

template <typename Encode>
std::vector<uint8_t> EncodeDer(Encode encode, const char* failure) {
    // The pointer must start as null: that makes the i2d functions allocate the buffer and store
    // its address here. With a non-null pointer they would write to that address instead.
    unsigned char* der = nullptr;
    const int length = encode(&der);
    if (length <= 0 || der == nullptr) {
        ERR_clear_error();
        throw TerminalException(ErrorCode::InvalidOperation, failure, "");
    }
    std::vector<uint8_t> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace

void Certificate::X509Free::operator()(X509* x509) const noexcept { X509_free(x509); }

Certificate::Certificate(const std::vector<uint8_t>& der) : der_(der) {}

// der_ stays empty until Parse encodes the object. With a null x509 both forms are missing, and
// Parse ends in the InvalidArgument exception of LoadX509.
Certificate::Certificate(X509* x509) : x509_(x509) {}

Certificate::~Certificate() = default;

void Certificate::Parse() {
    // An X509 object already held is reused, so calling Parse again does not decode der_ a second
    // time.
    if (!x509_) LoadX509();
    if (der_.empty()) {
        der_ = EncodeDer([this](unsigned char** out) { return i2d_X509(x509_.get(), out); },
                         "Unable to convert certificate to DER format.");
    }
    // Has to come before the key size below, which is derived from the modulus or the curve prime
    // loaded here.
    LoadPublicKey();

    subject_ = NameText(X509_get_subject_name(x509_.get()), "subject");
    issuer_ = NameText(X509_get_issuer_name(x509_.get()), "issuer");
    notBefore_ = TimeText(X509_get0_notBefore(x509_.get()), "start");
    notAfter_ = TimeText(X509_get0_notAfter(x509_.get()), "end");

    // X.509 encodes the version counting from zero: version 3 is stored as 2 and becomes 3 here. A
    // value outside the checked range gives 0.
    const long encodedVersion = X509_get_version(x509_.get());
    version_ = encodedVersion >= 0 && encodedVersion < INT_MAX ? static_cast<int>(encodedVersion) + 1 : 0;
    if (keyType_ == KeyTypeRsa) {
        // Counted in whole bytes of the minimal form: a modulus of 256 bytes gives 2048.
        keySize_ = static_cast<int>(modulus_.size()) * 8;
    } else if (keyType_ == KeyTypeEc) {
        keySize_ = static_cast<int>(curveP_.size()) * 8;
    } else {
        keySize_ = 0;
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest covers the whole encoded certificate, signature included, and SHA-1 yields
    // exactly 20 bytes.
    if (X509_digest(x509_.get(), EVP_sha1(), digest, &digestLength) != 1 || digestLength != 20) {
        ERR_clear_error();
        throw TerminalException(ErrorCode::InvalidOperation, "Failed to calculate fingerprint", "");
    }
    fingerprint_.assign(digest, digest + digestLength);

    // Going through a BIGNUM drops the 00 that DER puts before a high first bit, so content 00 9A
    // is shown from the single byte 9A. The sign is dropped as well; GetSerialNumberDer keeps the
    // exact encoding.
    BigNumHandle serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509_.get()), nullptr));
    if (!serial) {
        throw TerminalException(ErrorCode::InvalidOperation,
                                "Unable to read the certificate serial number. Error: " + TakeOpenSslErrorText(), "");
    }
    serialNumber_ = BytesToString(MinimalBytes(serial.get()), Encoding::Hex);
}

// Decodes der_ into a new X509 object. The object held before is replaced only after decoding has
// succeeded, so an exception leaves it and its key fields as they were.
void Certificate::LoadX509() {
    // Old entries in OpenSSL's error queue would otherwise show up in the messages built below.
    ERR_clear_error();
    BioHandle bio(BIO_new(BIO_s_mem()));
    // BIO_write takes its length as an int, hence the INT_MAX bound ahead of the cast.
    if (!bio || der_.empty() || der_.size() > static_cast<size_t>(INT_MAX) ||
        BIO_write(bio.get(), der_.data(), static_cast<int>(der_.size())) < 1) {
        throw TerminalException(ErrorCode::InvalidArgument,
                                "Exception while writing data to openssl buffer. Error:" + TakeOpenSslErrorText(), "");
    }
    X509* x509 = d2i_X509_bio(bio.get(), nullptr);
    if (x509 == nullptr) {
        throw TerminalException(ErrorCode::InvalidArgument,
                                "Unable to load certificate into BIO buffer. Error: " + TakeOpenSslErrorText(), "");
    }
    // The key view and the cached key bits belonged to the certificate replaced here.
    ClearPublicKey();
    publicKeyBits_.clear();
    x509_.reset(x509);
}

// The key pointer is only dropped, not freed, because the X509 object owns it. publicKeyBits_ is
// left alone: it depends on the certificate, not on the key view, and LoadX509 clears it when the
// certificate changes.
void Certificate::ClearPublicKey() {
    publicKey_ = nullptr;
    keyType_ = KeyTypeNone;
    curveNid_ = 0;
    modulus_.clear();
    exponent_.clear();
    curveP_.clear();
    curveA_.clear();
    curveB_.clear();
    pointX_.clear();
    pointY_.clear();
}

// Clearing first means that a failing OpenSSL call leaves KeyTypeNone rather than values of an
// earlier load. A key that is neither RSA nor EC, such as Ed25519, is no error: publicKey_ is set,
// the type stays KeyTypeNone and Parse reports size 0.
void Certificate::LoadPublicKey() {
    ClearPublicKey();
    if (!x509_) ThrowPublicKeyError();
    ERR_clear_error();
    EVP_PKEY* key = X509_get0_pubkey(x509_.get());
    if (key == nullptr) ThrowPublicKeyError();
    publicKey_ = key;

    const int type = EVP_PKEY_get_base_id(key);
    if (type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS) {
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        const bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
        // Both numbers are caller-owned copies. The handles take them before ok is tested, so n is
        // freed even when reading e failed.
        BigNumHandle modulus(n);
        BigNumHandle exponent(e);
        if (!ok) ThrowPublicKeyError();
        keyType_ = KeyTypeRsa;
        modulus_ = MinimalBytes(modulus.get());
        exponent_ = MinimalBytes(exponent.get());
    } else if (type == EVP_PKEY_EC) {
        LoadEcPublicKey();
    }
}

// The point is decoded by OpenSSL whatever its form (compressed, uncompressed
// or hybrid), so X and Y always come out at the full width of the field.
void Certificate::LoadEcPublicKey() {
    OSSL_PARAM* rawParams = nullptr;
    // Exports the domain parameters only; the point itself is taken from the certificate's own
    // bits further down.
    if (EVP_PKEY_todata(publicKey_, EVP_PKEY_KEY_PARAMETERS, &rawParams) != 1) ThrowPublicKeyError();
    OsslParamHandle params(rawParams);
    EcGroupHandle group(EC_GROUP_new_from_params(params.get(), nullptr, nullptr));
    BigNumContextHandle context(BN_CTX_new());
    EcPointHandle point(group ? EC_POINT_new(group.get()) : nullptr);
    BigNumHandle p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    if (!group || !context || !point || !p || !a || !b || !x || !y) ThrowPublicKeyError();

    // For an EC key the BIT STRING content is the encoded point itself. Decoding fails for a point
    // that is not on the curve, and the affine coordinates cannot be read for the point at
    // infinity, so both end in the exception.
    const std::vector<uint8_t> bits = GetPublicKeyBits();
    if (bits.empty() ||
        EC_POINT_oct2point(group.get(), point.get(), bits.data(), bits.size(), context.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), x.get(), y.get(), context.get()) != 1 ||
        EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), context.get()) != 1) {
        ThrowPublicKeyError();
    }
    // Rounds the field size up to bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
    const int width = (EC_GROUP_get_degree(group.get()) + 7) / 8;
    keyType_ = KeyTypeEc;
    curveNid_ = EC_GROUP_get_curve_name(group.get());
    pointX_ = FieldBytes(x.get(), width);
    pointY_ = FieldBytes(y.get(), width);
    // Unlike the coordinates, the curve parameters are not padded; curveA_ is empty for a curve
    // whose a is zero, such as secp256k1.
    curveP_ = MinimalBytes(p.get());
    curveA_ = MinimalBytes(a.get());
    curveB_ = MinimalBytes(b.get());
}

int Certificate::GetCurveNid() const { return keyType_ == KeyTypeEc ? curveNid_ : 0; }

std::string Certificate::GetCurveName() const {
    const int nid = GetCurveNid();
    if (nid == 0) return {};
    const char* name = OBJ_nid2sn(nid);
    return name == nullptr ? std::string() : std::string(name);
}

// Filled on first use and cached, which is why the method is not const. It needs only the X509
// object, so LoadEcPublicKey can call it while the key is still being loaded.
std::vector<uint8_t> Certificate::GetPublicKeyBits() {
    if (publicKeyBits_.empty() && x509_) {
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x509_.get());
        if (bits != nullptr && bits->data != nullptr && bits->length > 0) {
            publicKeyBits_.assign(bits->data, bits->data + bits->length);
        }
    }
    return publicKeyBits_;
}

std::string Certificate::GetSubjectEntry(const std::string& entry) const {
    if (!x509_) return {};
    // The 0 lets OBJ_txt2obj accept names as well as dotted numbers. An unknown name counts as an
    // absent entry, and its error is removed from the queue.
    OpenSslHandle<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(entry.c_str(), 0));
    if (!object) {
        ERR_clear_error();
        return {};
    }
    char text[1024] = {};
    // Finds the first matching entry only, so further values of a repeated one are not returned.
    // The length excludes the terminating zero; a negative length means no match.
    const int length = X509_NAME_get_text_by_OBJ(X509_get_subject_name(x509_.get()), object.get(), text, sizeof(text));
    if (length <= 0) return {};
    return std::string(text, static_cast<size_t>(length));
}

// Bit 0 is the highest bit of the first byte: a usage byte of A0 sets bits 0 and 2. Without a
// readable key-usage extension every bit tests false, so absence does not mean unrestricted here.
bool Certificate::HasKeyUsage(int bit) const {
    if (!x509_ || bit < 0) return false;
    OpenSslHandle<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(
        static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x509_.get(), NID_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    return usage && ASN1_BIT_STRING_get_bit(usage.get(), bit) == 1;
}

// Compares identifiers exactly; an entry for any extended usage does not match a specific nid.
bool Certificate::HasExtendedKeyUsage(int nid) const {
    if (!x509_) return false;
    OpenSslHandle<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free> usage(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x509_.get(), NID_ext_key_usage, nullptr, nullptr)));
    ERR_clear_error();
    if (!usage) return false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
        if (OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), i)) == nid) return true;
    }
    return false;
}

bool Certificate::HasClientAuthUsage() const { return HasExtendedKeyUsage(NID_client_auth); }

// Non-repudiation rules out the key-usage bit but not the smart card logon usage, which is
// sufficient by itself.
bool Certificate::IsKeyEnciphermentUse() const {
    if (HasKeyUsage(KeyEnciphermentBit) && !HasKeyUsage(NonRepudiationBit)) return true;
    return HasExtendedKeyUsage(NID_ms_smartcard_login);
}

// The counterpart of IsKeyEnciphermentUse for keys that agree on a secret, with the same exception
// for smart card logon.
bool Certificate::IsKeyAgreementUse() const {
    if (HasKeyUsage(KeyAgreementBit) && !HasKeyUsage(NonRepudiationBit)) return true;
    return HasExtendedKeyUsage(NID_ms_smartcard_login);
}

bool Certificate::IsNonRepudiationUse() const { return HasKeyUsage(NonRepudiationBit); }

// With neither signature bit set, the answer is still true unless smart card logon is listed, so a
// certificate without usage extensions counts as one for signing. The usage tests therefore do not
// exclude each other: key encipherment alone satisfies both this one and IsKeyEnciphermentUse.
bool Certificate::IsDigitalSignatureUse() const {
    if (HasKeyUsage(DigitalSignatureBit) || HasKeyUsage(NonRepudiationBit)) return true;
    return !HasExtendedKeyUsage(NID_ms_smartcard_login);
}

// Returns the complete Name structure with tag and length, unlike the display text in subject_.
std::vector<uint8_t> Certificate::GetSubjectDer() const {
    constexpr const char* failure = "Unable to convert subject to DER format.";
    if (!x509_) throw TerminalException(ErrorCode::InvalidOperation, failure, "");
    return EncodeDer([this](unsigned char** out) { return i2d_X509_NAME(X509_get_subject_name(x509_.get()), out); },
                     failure);
}

std::vector<uint8_t> Certificate::GetIssuerDer() const {
    constexpr const char* failure = "Unable to convert issuer to DER format.";
    if (!x509_) throw TerminalException(ErrorCode::InvalidOperation, failure, "");
    return EncodeDer([this](unsigned char** out) { return i2d_X509_NAME(X509_get_issuer_name(x509_.get()), out); },
                     failure);
}

// Includes the INTEGER tag and length: serial 9A gives 02 02 00 9A.
std::vector<uint8_t> Certificate::GetSerialNumberDer() const {
    constexpr const char* failure = "Unable to convert serial number to DER format.";
    if (!x509_) throw TerminalException(ErrorCode::InvalidOperation, failure, "");
    return EncodeDer(
        [this](unsigned char** out) { return i2d_ASN1_INTEGER(X509_get0_serialNumber(x509_.get()), out); }, failure);
}

}  // namespace Zor::Middleware::Terminal
