#include "Terminal/certificates/ImportedCertificate.h"

#include <openssl/crypto.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Terminal/certificates/OpenSslHandles.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

void FreeCertificateStack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackHandle = OpenSslHandle<STACK_OF(X509), FreeCertificateStack>;

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    const auto cannotOpen = [&path] {
        return TerminalException(ErrorCode::OpenFileFailed, "Unable to open file " + path, "");
    };
    std::error_code error;
    std::ifstream file;
    // A directory opens as a stream on Linux, with a meaningless size.
    if (!std::filesystem::is_directory(path, error)) file.open(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) throw cannotOpen();
    const std::streamoff size = file.tellg();
    if (size < 0) throw cannotOpen();
    // The whole file goes through one OpenSSL buffer, whose sizes are ints.
    if (size > INT_MAX) {
        throw TerminalException(ErrorCode::InvalidFileFormat, "Error reading PFX file. Error: the file is too large.",
                                "");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!bytes.empty() && !file.read(reinterpret_cast<char*>(bytes.data()), size)) throw cannotOpen();
    return bytes;
}

// Older PKCS#12 files protect their certificates with RC2-40, which only
// OpenSSL's legacy provider offers. While an object of this class lives, the
// calling thread works in a library context of its own with the default and
// the legacy provider; nothing made inside may outlive it. The rest of the
// process keeps its own providers.
class LegacyProviderScope {
public:
    LegacyProviderScope() : context_(OSSL_LIB_CTX_new()) {
        if (context_ != nullptr) defaultProvider_ = OSSL_PROVIDER_load(context_, "default");
        if (defaultProvider_ == nullptr) Fail();
        legacyProvider_ = OSSL_PROVIDER_load(context_, "legacy");
        const std::string legacyError = legacyProvider_ == nullptr ? TakeOpenSslErrorText() : std::string();
        previous_ = OSSL_LIB_CTX_set0_default(context_);
        if (previous_ == nullptr) Fail();
        if (legacyProvider_ == nullptr) {
            try {
                LogManager::Instance().GetLogger("Terminal")->Log(
                    Severity::Warning, "OpenSSL legacy provider not available: " + legacyError);
            } catch (...) {
                // Importing goes on without older ciphers; a failed log line must not
                // leave this thread in the import's library context.
            }
        }
    }
    ~LegacyProviderScope() {
        OSSL_LIB_CTX_set0_default(previous_);
        Release();
    }

    LegacyProviderScope(const LegacyProviderScope&) = delete;
    LegacyProviderScope& operator=(const LegacyProviderScope&) = delete;

private:
    [[noreturn]] void Fail() {
        ERR_set_mark();  // keep the error text while the context is released
        Release();
        ERR_pop_to_mark();
        throw TerminalException(ErrorCode::InternalError,
                                "Unable to prepare the PKCS#12 library context. Error: " + TakeOpenSslErrorText(), "");
    }

    void Release() noexcept {
        if (legacyProvider_ != nullptr) OSSL_PROVIDER_unload(legacyProvider_);
        if (defaultProvider_ != nullptr) OSSL_PROVIDER_unload(defaultProvider_);
        OSSL_LIB_CTX_free(context_);
    }

    OSSL_LIB_CTX* context_ = nullptr;
    OSSL_PROVIDER* defaultProvider_ = nullptr;
    OSSL_PROVIDER* legacyProvider_ = nullptr;
    OSSL_LIB_CTX* previous_ = nullptr;
};

// What the PKCS#12 file holds, copied out of OpenSSL's objects.
struct Pkcs12Content {
    // Any certificate at all: without a key, a file's certificates all come
    // back as other certificates.
    bool holdsCertificates = false;
    // The key's own certificate.
    bool hasCertificate = false;
    std::vector<uint8_t> certificateDer;
    bool hasKey = false;
    int keyType = EVP_PKEY_NONE;
    SecretBuffer keyDer;  // PKCS#1 RSAPrivateKey; filled for RSA keys only
    std::string brokenKey;  // why the key is no usable key (its parts disagree); empty when whole
};

// The key checked whole (primes, modulus, exponents and CRT parts agree): a
// file whose key has a flipped bit in a prime still matches its certificate.
std::string WhyBroken(EVP_PKEY* key) {
    ERR_clear_error();
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr), EVP_PKEY_CTX_free);
    if (context && EVP_PKEY_check(context.get()) == 1) return "";
    const std::string text = TakeOpenSslErrorText();
    return text.empty() ? "the private key is not valid." : text;
}

[[noreturn]] void ThrowParseError() {
    // A wrong password shows as a MAC verification failure somewhere in the queue.
    const unsigned long first = ERR_peek_error();
    bool macFailure = false;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        if (ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE) macFailure = true;
    }
    char text[256] = {};
    ERR_error_string_n(first, text, sizeof(text));
    throw TerminalException(macFailure ? ErrorCode::InvalidPassword : ErrorCode::InvalidFileFormat,
                            std::string("Error parsing PFX file. Error: ") + text, "");
}

void FreeBagStack(STACK_OF(PKCS12_SAFEBAG) * stack) { sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free); }
using BagStackHandle = OpenSslHandle<STACK_OF(PKCS12_SAFEBAG), FreeBagStack>;
void FreeSafeStack(STACK_OF(PKCS7) * stack) { sk_PKCS7_pop_free(stack, PKCS7_free); }
using SafeStackHandle = OpenSslHandle<STACK_OF(PKCS7), FreeSafeStack>;
using Pkcs8Handle = OpenSslHandle<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// The password opens none of the file's encrypted parts: what a MAC
// verification failure says of a file that has a MAC.
[[noreturn]] void ThrowWrongPassword() {
    throw TerminalException(ErrorCode::InvalidPassword, "Error parsing PFX file. Error: " + TakeOpenSslErrorText(),
                            "");
}

// The keys and certificates of the bags (and of the bags nested in them),
// encrypted ones decrypted with the password. False when a bag cannot be
// read, with an OpenSSL error queued.
bool CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, std::vector<EvpPkeyHandle>& keys,
                 std::vector<X509Handle>& certificates) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        const int type = PKCS12_SAFEBAG_get_nid(bag);
        if (type == NID_keyBag || type == NID_pkcs8ShroudedKeyBag) {
            Pkcs8Handle decrypted;
            const PKCS8_PRIV_KEY_INFO* info = PKCS12_SAFEBAG_get0_p8inf(bag);
            if (type == NID_pkcs8ShroudedKeyBag) {
                decrypted.reset(PKCS12_decrypt_skey(bag, password, -1));
                if (!decrypted) ThrowWrongPassword();
                info = decrypted.get();
            }
            EvpPkeyHandle key(info != nullptr ? EVP_PKCS82PKEY(info) : nullptr);
            if (!key) return false;
            keys.push_back(std::move(key));
        } else if (type == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            X509Handle certificate(PKCS12_SAFEBAG_get1_cert(bag));
            if (!certificate) return false;
            certificates.push_back(std::move(certificate));
        } else if (type == NID_safeContentsBag) {
            if (!CollectBags(PKCS12_SAFEBAG_get0_safes(bag), password, keys, certificates)) return false;
        }
        // Other bags (CRLs, secrets) hold nothing an import takes.
    }
    return true;
}

// A file without a MAC, read as PKCS12_parse reads a file whose MAC
// verified: the first key, the first certificate that belongs to it, the
// other certificates. Nothing checks the password of a file whose parts are
// not encrypted; an encrypted part that does not open with it fails with
// -16. Returns 1, or 0 with an OpenSSL error queued.
int ParseWithoutMac(PKCS12* pkcs12, const char* password, EVP_PKEY** key, X509** certificate,
                    STACK_OF(X509) * *others) {
    SafeStackHandle safes(PKCS12_unpack_authsafes(pkcs12));
    if (!safes) return 0;
    std::vector<EvpPkeyHandle> keys;
    std::vector<X509Handle> certificates;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        BagStackHandle bags;
        if (PKCS7_type_is_data(safe)) {
            bags.reset(PKCS12_unpack_p7data(safe));
        } else if (PKCS7_type_is_encrypted(safe)) {
            bags.reset(PKCS12_unpack_p7encdata(safe, password, -1));
            if (!bags) ThrowWrongPassword();
        } else {
            continue;  // enveloped data: PKCS12_parse passes it over too
        }
        if (!bags || !CollectBags(bags.get(), password, keys, certificates)) return 0;
    }
    X509StackHandle rest(sk_X509_new_null());
    if (!rest) return 0;
    EvpPkeyHandle chosenKey = keys.empty() ? nullptr : std::move(keys.front());
    X509Handle chosenCertificate;
    for (X509Handle& candidate : certificates) {
        if (chosenKey && !chosenCertificate) {
            ERR_set_mark();
            const bool belongs = X509_check_private_key(candidate.get(), chosenKey.get()) == 1;
            ERR_pop_to_mark();
            if (belongs) {
                chosenCertificate = std::move(candidate);
                continue;
            }
        }
        if (sk_X509_push(rest.get(), candidate.get()) <= 0) return 0;
        (void)candidate.release();
    }
    *key = chosenKey.release();
    *certificate = chosenCertificate.release();
    *others = rest.release();
    return 1;
}

void ReadPkcs12(BIO* bio, const SecretBuffer& password, Pkcs12Content& content) {
    LegacyProviderScope scope;
    Pkcs12Handle pkcs12(d2i_PKCS12_bio(bio, nullptr));
    if (!pkcs12) {
        throw TerminalException(ErrorCode::InvalidFileFormat,
                                "Error reading PFX file. Error: " + TakeOpenSslErrorText(), "");
    }
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    // The library takes the password as a zero-terminated text.
    SecretBuffer text(password);
    const uint8_t terminator = 0x00;
    text.Append(&terminator, 1);
    const char* const passwordText = reinterpret_cast<const char*>(text.data());
    int parsed = 0;
    if (PKCS12_mac_present(pkcs12.get()) == 1) {
        parsed = PKCS12_parse(pkcs12.get(), passwordText, &rawKey, &rawCertificate, &rawChain);
    } else if (!password.empty()) {
        // PKCS12_parse refuses a file without a MAC for any password but an
        // empty one, although its contents open with the right one: such a
        // file is read bag by bag.
        parsed = ParseWithoutMac(pkcs12.get(), passwordText, &rawKey, &rawCertificate, &rawChain);
    } else {
        // An empty password is no password at all or an empty text; PKCS12_parse tries them in this order.
        try {
            parsed = ParseWithoutMac(pkcs12.get(), nullptr, &rawKey, &rawCertificate, &rawChain);
        } catch (const TerminalException& e) {
            if (e.GetCode() != static_cast<int>(ErrorCode::InvalidPassword)) throw;
            parsed = ParseWithoutMac(pkcs12.get(), "", &rawKey, &rawCertificate, &rawChain);
        }
    }
    EvpPkeyHandle key(rawKey);
    X509Handle certificate(rawCertificate);
    X509StackHandle chain(rawChain);  // a CA chain is not imported
    if (parsed != 1) ThrowParseError();
    content.holdsCertificates = certificate != nullptr || (chain != nullptr && sk_X509_num(chain.get()) > 0);

    if (certificate) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate.get(), &der);
        if (length <= 0 || der == nullptr) {
            throw TerminalException(ErrorCode::InvalidFileFormat,
                                    "Error parsing PFX file. Error: " + TakeOpenSslErrorText(), "");
        }
        content.hasCertificate = true;
        content.certificateDer.assign(der, der + length);
        OPENSSL_free(der);
    }
    if (key) {
        content.hasKey = true;
        content.keyType = EVP_PKEY_get_base_id(key.get());
        if (content.keyType == EVP_PKEY_RSA) {
            unsigned char* der = nullptr;
            const int length = i2d_PrivateKey(key.get(), &der);
            if (length <= 0 || der == nullptr) {
                throw TerminalException(ErrorCode::InvalidFileFormat,
                                        "Error parsing PFX file. Error: " + TakeOpenSslErrorText(), "");
            }
            content.keyDer = SecretBuffer(der, static_cast<size_t>(length));
            OPENSSL_clear_free(der, static_cast<size_t>(length));
            content.brokenKey = WhyBroken(key.get());
        }
    }
}

}  // namespace

ImportedCertificate::~ImportedCertificate() = default;

void ImportedCertificate::Clear() {
    privateKey_.Clear();
    certificate_.reset();
}

void ImportedCertificate::Load(const std::string& path, CertificateFormat format, const SecretBuffer& password) {
    Clear();
    const std::vector<uint8_t> file = ReadWholeFile(path);

    ERR_clear_error();
    BioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || file.empty() || BIO_write(bio.get(), file.data(), static_cast<int>(file.size())) < 1) {
        throw TerminalException(ErrorCode::InternalError,
                                "Exception while writing data to openssl buffer. Error: " + TakeOpenSslErrorText(), "");
    }
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    if (format != CertificateFormat::Pkcs12) {
        throw TerminalException(ErrorCode::InvalidArgument, "Certificate format is not supported.", "");
    }

    Pkcs12Content content;
    ReadPkcs12(bio.get(), password, content);

    // A certificate without a key lacks the key; a key without its own
    // certificate, or no certificate at all, lacks the user certificate.
    if (!content.hasKey && content.holdsCertificates) {
        throw TerminalException(ErrorCode::PrivateKeyMissing, "Error parsing PFX file. Private key not found.", "");
    }
    if (!content.hasCertificate) {
        throw TerminalException(ErrorCode::UserCertificateNotFound,
                                "Error parsing PFX file. User certificate not found.", "");
    }
    // Parsed here, in the process's own library context: the certificate
    // outlives the context the file was read in.
    auto certificate = std::make_shared<Certificate>(content.certificateDer);
    certificate->Parse();
    certificate_ = certificate;

    if (content.keyType != EVP_PKEY_RSA) {
        throw TerminalException(ErrorCode::InvalidPrivateKeyType,
                                "Error parsing PFX file. Private key type is not valid.", "");
    }
    privateKey_ = std::move(content.keyDer);

    const int keySize = certificate_->GetKeySize();
    if (keySize != 1024 && keySize != 2048) {
        throw TerminalException(ErrorCode::InvalidPrivateKeySize,
                                "Error parsing PFX file. Private key size is not valid.", "");
    }
    if (!content.brokenKey.empty()) {
        Clear();
        throw TerminalException(ErrorCode::InvalidFileFormat, "Error parsing PFX file. Error: " + content.brokenKey,
                                "");
    }
}

}  // namespace Zor::Middleware::Terminal
