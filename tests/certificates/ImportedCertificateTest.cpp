#include <gtest/gtest.h>
#include <openssl/evp.h>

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

void ExpectFilledFrom(const ImportedCertificate& imported, const std::string& certificate, const std::string& key) {
    ASSERT_NE(imported.GetCertificate(), nullptr);
    EXPECT_EQ(imported.GetCertificate()->GetDer(), ReadFixture(certificate + ".der"));
    EXPECT_EQ(imported.GetCertificate()->GetSubject(), ReadFixtureLine(certificate + ".subject"));
    // openssl rsa -traditional writes the PKCS#1 structure the card loader expects.
    EXPECT_EQ(imported.GetPrivateKey(), ReadFixture(key + ".pkcs1.der"));
}

}  // namespace

TEST(ImportedCertificate, FilesThatImport) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImportedCertificate imported;
        imported.Load(FixturePath(c.file), CertificateFormat::Pkcs12, Password(c.password));
        ExpectFilledFrom(imported, c.certificate, c.certificate);
        EXPECT_EQ(imported.GetCertificate()->GetKeySize(), c.keySize);
        EXPECT_EQ(imported.GetPrivateKey().at(0), 0x30);
    }
}

TEST(ImportedCertificate, FilesThatAreRefused) {
    const std::string missing = FixturePath("missing.p12");
    const std::string directory = FixturePath("");
    const struct {
        std::string path;
        std::string password;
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
        {FixturePath("nokey.p12"), kPassword, -18, "Error parsing PFX file. User certificate not found."},
        {FixturePath("nocert.p12"), kPassword, -18, "Error parsing PFX file. User certificate not found."},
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
        ImportedCertificate imported;
        try {
            imported.Load(c.path, CertificateFormat::Pkcs12, Password(c.password));
            ADD_FAILURE() << "imported";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), c.code) << e.what();
            EXPECT_EQ(e.GetDetail(), "");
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
        EXPECT_NE(e.GetMessage().find("mac verify failure"), std::string::npos) << e.what();
        EXPECT_TRUE(std::string(e.what()).ends_with(" Error code [-16]")) << e.what();
    }
}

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
    ASSERT_NE(imported.GetCertificate(), nullptr);

    EXPECT_THROW(imported.Load(FixturePath("rsa2048.p12"), CertificateFormat::Pkcs12, Password("wrong horse")),
                 TerminalException);
    EXPECT_EQ(imported.GetCertificate(), nullptr);
    EXPECT_TRUE(imported.GetPrivateKey().empty());

    imported.Load(FixturePath("rsa1024.p12"), CertificateFormat::Pkcs12, Password(kPassword));
    ExpectFilledFrom(imported, "rsa1024", "rsa1024");
}

TEST(ImportedCertificate, OnlyPkcs12IsRead) {
    ImportedCertificate imported;
    ExpectTerminalError(
        [&] { imported.Load(FixturePath("rsa2048.p12"), static_cast<CertificateFormat>(1), Password(kPassword)); }, -4,
        "Certificate format is not supported.");
    EXPECT_EQ(imported.GetCertificate(), nullptr);
    EXPECT_TRUE(imported.GetPrivateKey().empty());
}

TEST(ImportedCertificate, LegacyCiphersStayInsideTheImport) {
    // Only meaningful when the process's own providers lack RC2 (the usual set-up).
    EVP_CIPHER* before = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EVP_CIPHER_free(before);
    if (before != nullptr) GTEST_SKIP() << "the legacy provider is active process-wide";

    ImportedCertificate imported;
    imported.Load(FixturePath("legacy.p12"), CertificateFormat::Pkcs12, Password(kPassword));
    EVP_CIPHER* after = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_EQ(after, nullptr);
    EVP_CIPHER_free(after);
    // The certificate was parsed outside the import's library context and
    // stays usable after it is gone.
    EXPECT_EQ(imported.GetCertificate()->GetKeyType(), Certificate::KeyTypeRsa);
    EXPECT_FALSE(imported.GetCertificate()->GetSubjectDer().empty());
}

TEST(ImportedCertificate, ImportsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> results(8, 0);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] {
            ImportedCertificate imported;
            try {
                imported.Load(FixturePath(i % 2 == 0 ? "legacy.p12" : "rsa2048.p12"), CertificateFormat::Pkcs12,
                              Password(kPassword));
                results[i] = imported.GetCertificate()->GetKeySize();
            } catch (const TerminalException& e) {
                results[i] = e.GetCode();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 2048);
}
