/*
 * Loads PKCS#12 files into ImportedCertificate and checks what a good file leaves in the object
 * and which TerminalException a bad one raises. Two tables hold most cases, one row per file and
 * password, with SCOPED_TRACE naming the row that fails. Expected certificates and keys are read
 * from the fixture directory, where a helper here also writes the files whose key and certificate
 * do not match. The remaining tests cover reuse of one object, the state left by a failed load,
 * OpenSSL's process-wide ciphers and parallel loads.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <thread>

#include "Fixtures.h"
#include "Terminal/certificates/ImportedCertificate.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kPassword = "correct horse";

SecretBuffer Password(const std::string& text) { return SecretBuffer::FromText(text); }

// Takes base names, not paths: "rsa2048" is compared with rsa2048.der, rsa2048.subject and
// rsa2048.pkcs1.der. The ASSERT ends only this helper, so a missing certificate is reported here
// and the calling test goes on.
void ExpectFilledFrom(const ImportedCertificate& imported, const std::string& certificate, const std::string& key) {
    ASSERT_NE(imported.GetCertificate(), nullptr);
    EXPECT_EQ(imported.GetCertificate()->GetDer(), ReadFixture(certificate + ".der"));
    EXPECT_EQ(imported.GetCertificate()->GetSubject(), ReadFixtureLine(certificate + ".subject"));
    // openssl rsa -traditional writes the PKCS#1 structure the card loader expects.
    EXPECT_EQ(imported.GetPrivateKey(), ReadFixture(key + ".pkcs1.der"));
}

// The 2048-bit key beside the 1024-bit key's certificate, with or without a
// MAC: the openssl command line refuses to write such a file, so the
// library's own writer puts the command line's key and certificate together.
std::string MismatchedFile(bool mac) {
    const std::string path = FixturePath(mac ? "mismatch.p12" : "mismatch-nomac.p12");
    BIO* keyFile = BIO_new_file(FixturePath("rsa2048.key").c_str(), "r");
    BIO* certificateFile = BIO_new_file(FixturePath("rsa1024.pem").c_str(), "r");
    EVP_PKEY* key = keyFile != nullptr ? PEM_read_bio_PrivateKey(keyFile, nullptr, nullptr, nullptr) : nullptr;
    X509* other = certificateFile != nullptr ? PEM_read_bio_X509(certificateFile, nullptr, nullptr, nullptr) : nullptr;
    STACK_OF(X509)* certificates = sk_X509_new_null();
    PKCS12* file = nullptr;
    // The conditions run left to right, so the push happens only once the key, the certificate and
    // the stack all exist. If any is missing, file stays null and the EXPECT below reports it.
    if (key != nullptr && other != nullptr && certificates != nullptr && sk_X509_push(certificates, other) > 0) {
        // After the push the stack owns the certificate. Without clearing the pointer,
        // sk_X509_pop_free and X509_free below would both free it.
        other = nullptr;
        // The certificate goes in through the list of extra certificates and the main one is null,
        // because PKCS12_create refuses a main certificate that does not fit the key. A MAC
        // iteration count of -1 leaves the MAC out, while 0 writes one with the default count.
        file = PKCS12_create(kPassword.c_str(), nullptr, key, nullptr, certificates, 0, 0, 0, mac ? 0 : -1, 0);
    }
    BIO* out = file != nullptr ? BIO_new_file(path.c_str(), "wb") : nullptr;
    // A non-fatal check, so the clean-up below runs after a failed write as well. The free
    // functions accept null, which lets every failed step share this one path.
    EXPECT_TRUE(out != nullptr && i2d_PKCS12_bio(out, file) == 1) << "cannot write " << path;
    BIO_free(out);
    PKCS12_free(file);
    sk_X509_pop_free(certificates, X509_free);
    X509_free(other);
    EVP_PKEY_free(key);
    BIO_free(certificateFile);
    BIO_free(keyFile);
    return path;
}

}  // namespace

TEST(ImportedCertificate, FilesThatImport) {
    // A row names the file, the password and the base name of the expected certificate and key. In
    // chain.p12 that name is rsa2048, so picking the CA certificate instead would fail the DER
    // comparison.
    const struct {
        const char* file;
        std::string password;
        const char* certificate;
        int keySize;
    } cases[] = {
        {"rsa2048.p12", kPassword, "rsa2048", 2048},
        {"rsa1024.p12", kPassword, "rsa1024", 1024},
        {"chain.p12", kPassword, "rsa2048", 2048},   // the CA certificate beside it is dropped
        {"legacy.p12", kPassword, "rsa2048", 2048},  // RC2-40 certificate bag, 3DES key bag
        {"nopass.p12", "", "rsa2048", 2048},
        // Without a MAC the password is checked by what it decrypts.
        {"nomac.p12", kPassword, "rsa2048", 2048},
        {"nomac-legacy.p12", kPassword, "rsa2048", 2048},
        {"nomac-nopass.p12", "", "rsa2048", 2048},
        // Nothing encrypted and no MAC: nothing to check a password against.
        {"nomac-plain.p12", kPassword, "rsa2048", 2048},
        {"nomac-plain.p12", "", "rsa2048", 2048},
        {"nomac-plain.p12", "any other", "rsa2048", 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        ImportedCertificate imported;
        imported.Load(FixturePath(c.file), CertificateFormat::Pkcs12, Password(c.password));
        ExpectFilledFrom(imported, c.certificate, c.certificate);
        EXPECT_EQ(imported.GetCertificate()->GetKeySize(), c.keySize);
        // 0x30 is the DER tag of a SEQUENCE, the outer element of a PKCS#1 key. With an empty key,
        // at(0) throws instead of reading out of bounds.
        EXPECT_EQ(imported.GetPrivateKey().at(0), 0x30);
    }
}

TEST(ImportedCertificate, FilesThatAreRefused) {
    const std::string missing = FixturePath("missing.p12");
    // An empty name gives the fixture directory itself with a trailing slash. The path exists but
    // is no file, and the table expects the same -14 as for a missing one.
    const std::string directory = FixturePath("");
    // Building this table also writes the two mismatched files, since MismatchedFile is called in
    // its rows, so they are on disk before the loop loads anything.
    const struct {
        std::string path;
        std::string password;
        // Several causes share the beginning "Error parsing PFX file.", so the code is what
        // separates them: -16 for a wrong password, -17 for no key, -18 for no fitting
        // certificate, -19 for the key type, -20 for its size. A damaged RSA key gives -15, the
        // code also used for a file that is not PKCS#12.
        int code;
        std::string message;  // the whole message, or its fixed beginning when it ends in "Error: "
    } cases[] = {
        {missing, kPassword, -14, "Unable to open file " + missing},
        {directory, kPassword, -14, "Unable to open file " + directory},
        {FixturePath("empty.p12"), kPassword, -1, "Exception while writing data to openssl buffer. Error: "},
        {FixturePath("text.p12"), kPassword, -15, "Error reading PFX file. Error: "},
        {FixturePath("rsa2048.der"), kPassword, -15, "Error reading PFX file. Error: "},
        {FixturePath("rsa2048.p12"), "wrong horse", -16, "Error parsing PFX file. Error: "},
        {FixturePath("rsa2048.p12"), "", -16, "Error parsing PFX file. Error: "},
        {FixturePath("legacy.p12"), "wrong horse", -16, "Error parsing PFX file. Error: "},
        {FixturePath("nopass.p12"), kPassword, -16, "Error parsing PFX file. Error: "},
        {FixturePath("nomac.p12"), "wrong horse", -16, "Error parsing PFX file. Error: "},
        {FixturePath("nomac.p12"), "", -16, "Error parsing PFX file. Error: "},
        {FixturePath("nomac-legacy.p12"), "wrong horse", -16, "Error parsing PFX file. Error: "},
        {FixturePath("nomac-nopass.p12"), kPassword, -16, "Error parsing PFX file. Error: "},
        // A certificate without its key lacks the key; a key without its
        // certificate, or no certificate at all, lacks the certificate.
        {FixturePath("nokey.p12"), kPassword, -17, "Error parsing PFX file. Private key not found."},
        {FixturePath("certs-only.p12"), kPassword, -17, "Error parsing PFX file. Private key not found."},
        {FixturePath("nomac-nokey.p12"), kPassword, -17, "Error parsing PFX file. Private key not found."},
        {FixturePath("nomac-nokey.p12"), "wrong horse", -16, "Error parsing PFX file. Error: "},
        {FixturePath("nocert.p12"), kPassword, -18, "Error parsing PFX file. User certificate not found."},
        {FixturePath("nomac-nocert.p12"), kPassword, -18, "Error parsing PFX file. User certificate not found."},
        {MismatchedFile(true), kPassword, -18, "Error parsing PFX file. User certificate not found."},
        {MismatchedFile(false), kPassword, -18, "Error parsing PFX file. User certificate not found."},
        {FixturePath("p256.p12"), kPassword, -19, "Error parsing PFX file. Private key type is not valid."},
        {FixturePath("rsa4096.p12"), kPassword, -20, "Error parsing PFX file. Private key size is not valid."},
        // Keys whose public half fits the certificate but which are no keys.
        {FixturePath("broken-p.p12"), kPassword, -15, "Error parsing PFX file. Error: "},
        {FixturePath("broken-d.p12"), kPassword, -15, "Error parsing PFX file. Error: "},
        {FixturePath("broken-dp.p12"), kPassword, -15, "Error parsing PFX file. Error: "},
        {FixturePath("broken-qinv.p12"), kPassword, -15, "Error parsing PFX file. Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.password);
        // A new object for each row, so that nothing from an earlier load can influence the
        // result.
        ImportedCertificate imported;
        try {
            imported.Load(c.path, CertificateFormat::Pkcs12, Password(c.password));
            // Non-fatal, so one file that wrongly imports does not keep the later rows from
            // running.
            ADD_FAILURE() << "imported";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << e.what();
            EXPECT_EQ(e.GetDetail(), "");
            // OpenSSL's own text follows "Error: ", so only the beginning is compared there. The
            // length check then demands that something follows: a message of exactly "Error
            // reading PFX file. Error: " passes the first check and fails the second.
            if (c.message.ends_with("Error: ")) {
                EXPECT_TRUE(e.GetMessage().starts_with(c.message)) << e.what();
                EXPECT_GT(e.GetMessage().size(), c.message.size()) << "no OpenSSL error text";
            } else {
                EXPECT_EQ(e.GetMessage(), c.message);
            }
        }
    }
}

TEST(ImportedCertificate, WrongPasswordNamesTheMacFailure) {
    ImportedCertificate imported;
    try {
        imported.Load(FixturePath("rsa2048.p12"), CertificateFormat::Pkcs12, Password("wrong horse"));
        FAIL() << "imported";
    } catch (const TerminalException& e) {
        // The table above accepts whatever OpenSSL text follows the prefix; here the text must
        // name the MAC, which shows that the reason for the failure reaches the caller.
        EXPECT_NE(e.GetMessage().find("mac verify failure"), std::string::npos) << e.what();
        // The code is part of what() but not of the message compared elsewhere, so its format is
        // checked here.
        EXPECT_TRUE(std::string(e.what()).ends_with(" Error code [-16]")) << e.what();
    }
}

// A load refused for key size throws only after filling the object, so the certificate and the key
// of the refused file can still be read. A wrong password, by contrast, leaves both empty, as the
// next test shows.
TEST(ImportedCertificate, TooLargeKeyIsRefusedAfterTheCertificateIsRead) {
    ImportedCertificate imported;
    ExpectTerminalError([&] { imported.Load(FixturePath("rsa4096.p12"), CertificateFormat::Pkcs12, Password(kPassword)); },
                        -20, "Error parsing PFX file. Private key size is not valid.");
    ExpectFilledFrom(imported, "rsa4096", "rsa4096");
    EXPECT_EQ(imported.GetCertificate()->GetKeySize(), 4096);
}

TEST(ImportedCertificate, EveryLoadStartsEmpty) {
    ImportedCertificate imported;
    imported.Load(FixturePath("rsa2048.p12"), CertificateFormat::Pkcs12, Password(kPassword));
    // Makes sure there is a certificate to lose; otherwise the null check after the failed load
    // would prove nothing.
    ASSERT_NE(imported.GetCertificate(), nullptr);

    EXPECT_THROW(imported.Load(FixturePath("rsa2048.p12"), CertificateFormat::Pkcs12, Password("wrong horse")),
                 TerminalException);
    EXPECT_EQ(imported.GetCertificate(), nullptr);
    EXPECT_TRUE(imported.GetPrivateKey().empty());

    // The same object must accept another file after a failure, and hold that file's values only.
    imported.Load(FixturePath("rsa1024.p12"), CertificateFormat::Pkcs12, Password(kPassword));
    ExpectFilledFrom(imported, "rsa1024", "rsa1024");
}

TEST(ImportedCertificate, OnlyPkcs12IsRead) {
    ImportedCertificate imported;
    // The same file and password import in the first test, so the format value alone causes this
    // refusal.
    ExpectTerminalError(
        [&] { imported.Load(FixturePath("rsa2048.p12"), static_cast<CertificateFormat>(1), Password(kPassword)); }, -4,
        "Certificate format is not supported.");
    EXPECT_EQ(imported.GetCertificate(), nullptr);
    EXPECT_TRUE(imported.GetPrivateKey().empty());
}

TEST(ImportedCertificate, LegacyCiphersStayInsideTheImport) {
    // Only meaningful when the process's own providers lack RC2 (the usual set-up).
    EVP_CIPHER* before = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    // Freed before the skip, because GTEST_SKIP returns from the test at once.
    EVP_CIPHER_free(before);
    if (before != nullptr) GTEST_SKIP() << "the legacy provider is active process-wide";

    ImportedCertificate imported;
    imported.Load(FixturePath("legacy.p12"), CertificateFormat::Pkcs12, Password(kPassword));
    EVP_CIPHER* after = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    // A cipher found here would mean that the import had made the legacy algorithms available in
    // the default library context, and so to the whole process. The check is non-fatal, so the
    // cipher is still freed in that case.
    EXPECT_EQ(after, nullptr);
    EVP_CIPHER_free(after);
    // The certificate was parsed outside the import's library context and
    // stays usable after it is gone.
    EXPECT_EQ(imported.GetCertificate()->GetKeyType(), Certificate::KeyTypeRsa);
    EXPECT_FALSE(imported.GetCertificate()->GetSubjectDer().empty());
}

TEST(ImportedCertificate, ImportsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<int> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&results, i] {
            ImportedCertificate imported;
            try {
                // Even indices load the file that needs the legacy ciphers and odd ones the
                // ordinary file, so four imports of each kind can overlap.
                imported.Load(FixturePath(i % 2 == 0 ? "legacy.p12" : "rsa2048.p12"), CertificateFormat::Pkcs12,
                              Password(kPassword));
                results[i] = imported.GetCertificate()->GetKeySize();
            } catch (const TerminalException& e) {
                // An exception leaving a thread would end the process. Keeping the code instead
                // lets a refused import show up below as, for example, -16 where 2048 was
                // expected.
                results[i] = e.GetCode();
            }
        });
    }
    // The results are read only after all joins, which makes the threads' writes visible here.
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 2048);
}
