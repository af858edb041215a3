/*
 * Checks how Certificate reads X.509 certificates: fixtures are parsed and their fields compared
 * with companion fixture files or with values in tables. The object works in two steps. Its
 * constructor takes DER or an OpenSSL X509, and Parse() fills the fields, so refusals are expected
 * from Parse(), and the getters are also tried on an object whose parsing failed. A small DER
 * reader and writer makes the certificates that have no fixture by swapping the subject inside an
 * existing one.
 */
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <tuple>

#include "Fixtures.h"
#include "Terminal/certificates/Certificate.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

// Two directions under one name, chosen by the argument: hex text to bytes, and bytes to hex text.
// The texts compared with the second are uppercase without separators.
Bytes Hex(const std::string& text) { return StringToBytes(text, Encoding::Hex); }
std::string Hex(const Bytes& bytes) { return BytesToString(bytes, Encoding::Hex); }

std::shared_ptr<Certificate> Parsed(const std::string& name) {
    auto certificate = std::make_shared<Certificate>(ReadFixture(name + ".der"));
    certificate->Parse();
    return certificate;
}

// OpenSSL's error texts vary between releases; the fixed part is compared.
void ExpectTerminalErrorPrefix(const std::function<void()>& f, int code, const std::string& prefix) {
    try {
        f();
        // Reached when f() returns without throwing. An exception of another type is not caught
        // here and fails the test through GoogleTest.
        ADD_FAILURE() << "expected TerminalException " << code << " \"" << prefix << "...\"";
    } catch (const TerminalException& e) {
        EXPECT_EQ(e.GetCode(), code) << e.what();
        EXPECT_EQ(e.GetMessage().substr(0, prefix.size()), prefix) << e.what();
        EXPECT_GT(e.GetMessage().size(), prefix.size()) << "no OpenSSL error text: " << e.what();
    }
}

// make_tuple copies the values, so the result is a snapshot that can still be compared after the
// same object has been parsed again. A field missing here is not covered by that comparison.
auto Fields(const Certificate& c) {
    return std::make_tuple(c.GetDer(), c.GetKeyType(), c.GetKeySize(), c.GetModulus(), c.GetExponent(), c.GetCurveP(),
                           c.GetCurveA(), c.GetCurveB(), c.GetPointX(), c.GetPointY(), c.GetSubject(), c.GetIssuer(),
                           c.GetNotBefore(), c.GetNotAfter(), c.GetFingerprint(), c.GetVersion(), c.GetSerialNumber(),
                           c.GetCurveName());
}

// Minimal DER editing, to build certificates that openssl will not issue.
size_t HeaderSize(const Bytes& der, size_t pos, size_t& length) {
    // Returns the bytes taken by tag and length and stores the value's length in the reference;
    // the tag is taken as one byte. Below 0x80 the second byte is the length itself, otherwise its
    // low seven bits count the length bytes. For 30 82 01 0A the length is 0x010A = 266 and the
    // result 4.
    const uint8_t first = der.at(pos + 1);
    if (first < 0x80) {
        length = first;
        return 2;
    }
    length = 0;
    for (size_t i = 0; i < (first & 0x7Fu); ++i) length = (length << 8) | der.at(pos + 2 + i);
    return 2 + (first & 0x7Fu);
}

Bytes Tlv(uint8_t tag, const Bytes& value) {
    Bytes out{tag};
    if (value.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(value.size()));
    } else {
        Bytes length;
        // Inserting at the front leaves the high byte first, as DER wants, without leading zeros.
        // 300000 is 0x0493E0, so its header is the tag, 83, 04 93 E0.
        for (size_t n = value.size(); n != 0; n >>= 8) length.insert(length.begin(), static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// The elements inside the constructed element that starts at pos.
std::vector<Bytes> Elements(const Bytes& der, size_t pos) {
    size_t length = 0;
    size_t at = pos + HeaderSize(der, pos, length);
    const size_t end = at + length;
    std::vector<Bytes> elements;
    while (at < end) {
        size_t inner = 0;
        const size_t size = HeaderSize(der, at, inner) + inner;
        // The slice keeps its own header, so it can go back through Sequence() unchanged.
        elements.emplace_back(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + size));
        at += size;
    }
    return elements;
}

// Takes complete elements and computes the outer length anew, so one of them may be replaced by a
// longer or shorter one.
Bytes Sequence(const std::vector<Bytes>& elements) {
    Bytes value;
    for (const auto& e : elements) value.insert(value.end(), e.begin(), e.end());
    return Tlv(0x30, value);
}

// The certificate with its subject name replaced (the signature no longer fits,
// which parsing does not check).
Bytes WithSubject(const Bytes& der, const Bytes& subject) {
    std::vector<Bytes> certificate = Elements(der, 0);
    std::vector<Bytes> tbs = Elements(certificate[0], 0);
    // Position 5 holds while the version field is present. A version 1 certificate leaves it out,
    // which would put the subject at 4, so der has to be of a later version, as rsa2048 is. The
    // new subject must be a complete name with its header.
    tbs[5] = subject;  // version, serial, signature, issuer, validity, subject
    certificate[0] = Sequence(tbs);
    return Sequence(certificate);
}

}  // namespace

TEST(Certificate, RsaKeysMatchOpenSsl) {
    const struct {
        const char* name;
        int bits;
    } cases[] = {{"rsa1024", 1024}, {"rsa2048", 2048}, {"rsa4096", 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = Parsed(c.name);
        EXPECT_EQ(certificate->GetKeyType(), Certificate::KeyTypeRsa);
        EXPECT_EQ(certificate->GetKeySize(), c.bits);
        // 2048 bits give 256 bytes: the modulus comes without the leading 00 that DER puts before
        // a number whose top bit is set.
        EXPECT_EQ(certificate->GetModulus().size(), static_cast<size_t>(c.bits / 8));
        EXPECT_EQ(Hex(certificate->GetModulus()), ReadFixtureLine(std::string(c.name) + ".modulus"));
        EXPECT_EQ(certificate->GetExponent(), Hex("010001"));
        EXPECT_EQ(certificate->GetCurveNid(), 0);
        EXPECT_EQ(certificate->GetCurveName(), "");
        EXPECT_TRUE(certificate->GetPointX().empty() && certificate->GetCurveP().empty());
        EXPECT_NE(certificate->GetPublicKey(), nullptr);
    }
}

TEST(Certificate, EcKeysDecodedWhateverThePointForm) {
    const struct {
        const char* name;
        const char* point;  // the key's point as openssl writes it uncompressed
        // Counted in whole bytes: a P-521 coordinate needs 66 of them, so the size is 528 and not
        // 521.
        int bits;
        const char* curve;
        int nid;
        uint8_t firstByte;
    } cases[] = {
        {"p256", "p256.point", 256, "prime256v1", NID_X9_62_prime256v1, 0x04},
        {"p256c", "p256.point", 256, "prime256v1", NID_X9_62_prime256v1, 0x02},  // or 03
        {"p521", "p521.point", 528, "secp521r1", NID_secp521r1, 0x04},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = Parsed(c.name);
        const Bytes point = ReadFixture(c.point);
        // An uncompressed point is 04, X, Y with equally long coordinates: 65 bytes give 32 each,
        // 133 give 66. The compressed p256c is held against the same point as p256, so its Y has
        // to be computed from X.
        const size_t half = (point.size() - 1) / 2;
        EXPECT_EQ(certificate->GetKeyType(), Certificate::KeyTypeEc);
        EXPECT_EQ(certificate->GetKeySize(), c.bits);
        EXPECT_EQ(certificate->GetCurveName(), c.curve);
        EXPECT_EQ(certificate->GetCurveNid(), c.nid);
        EXPECT_EQ(certificate->GetPointX(), Bytes(point.begin() + 1, point.begin() + 1 + static_cast<long>(half)));
        EXPECT_EQ(certificate->GetPointY(), Bytes(point.begin() + 1 + static_cast<long>(half), point.end()));
        EXPECT_EQ(certificate->GetCurveP().size() * 8, static_cast<size_t>(c.bits));
        // The key bits stay in the form the certificate stores, even though X and Y come out
        // decoded. A compressed point starts with 02 or 03 depending on the parity of Y; the mask
        // turns both into 02 and leaves 04 as it is.
        EXPECT_EQ(certificate->GetPublicKeyBits().at(0) & 0xFE, c.firstByte);
        EXPECT_TRUE(certificate->GetModulus().empty() && certificate->GetExponent().empty());
    }
    // The P-256 domain parameters as published (SEC 2, FIPS 186).
    const auto p256 = Parsed("p256");
    EXPECT_EQ(Hex(p256->GetCurveP()), "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
    EXPECT_EQ(Hex(p256->GetCurveA()), "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC");
    EXPECT_EQ(Hex(p256->GetCurveB()), "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B");
}

TEST(Certificate, OtherKeyTypesParseWithoutKeyData) {
    // An Ed25519 key is neither RSA nor EC here. Parsing still succeeds, and fields that do not
    // depend on the key type, such as the fingerprint, are filled.
    const auto certificate = Parsed("ed25519");
    EXPECT_EQ(certificate->GetKeyType(), Certificate::KeyTypeNone);
    EXPECT_EQ(certificate->GetKeySize(), 0);
    EXPECT_TRUE(certificate->GetModulus().empty() && certificate->GetPointX().empty() && certificate->GetCurveP().empty());
    EXPECT_EQ(certificate->GetCurveName(), "");
    EXPECT_EQ(Hex(certificate->GetFingerprint()), ReadFixtureLine("ed25519.sha1"));
}

TEST(Certificate, NamesValidityAndFingerprintMatchOpenSsl) {
    for (const char* name : {"ca", "rsa2048", "p256c", "p521", "v1", "ku-sclogon", "serial-long"}) {
        SCOPED_TRACE(name);
        const std::string base(name);
        const auto certificate = Parsed(base);
        EXPECT_EQ(certificate->GetDer(), ReadFixture(base + ".der"));
        EXPECT_EQ(certificate->GetSubject(), ReadFixtureLine(base + ".subject"));
        EXPECT_EQ(certificate->GetIssuer(), ReadFixtureLine(base + ".issuer"));
        EXPECT_EQ(certificate->GetNotBefore(), ReadFixtureLine(base + ".times", 0));
        EXPECT_EQ(certificate->GetNotAfter(), ReadFixtureLine(base + ".times", 1));
        EXPECT_EQ(certificate->GetFingerprint().size(), 20u);
        EXPECT_EQ(Hex(certificate->GetFingerprint()), ReadFixtureLine(base + ".sha1"));
        // The encoding holds one less than this number: 2 for version 3, and no version field for
        // version 1.
        EXPECT_EQ(certificate->GetVersion(), base == "v1" ? 1 : 3);
    }
    // Validity ending after 2049 is a GeneralizedTime, kept as stored.
    const auto longLived = Parsed("rsa2048");
    // 15 characters are YYYYMMDDHHMMSSZ and 13 are YYMMDDHHMMSSZ. One certificate can hold both
    // forms, so a reader of these texts has to tell them apart.
    EXPECT_EQ(longLived->GetNotAfter().size(), 15u);
    EXPECT_EQ(longLived->GetNotBefore().size(), 13u);
    EXPECT_EQ(longLived->GetSubject(), "/C=HR/O=Test Holders/CN=Holder rsa2048/serialNumber=PNOHR-1");
    EXPECT_EQ(longLived->GetIssuer(), "/C=HR/O=Test Issuer/CN=Test Root CA");
}

TEST(Certificate, SerialNumbers) {
    const struct {
        const char* name;
        // The text drops what DER adds: 80 has its top bit set, so DER writes 00 80 to keep it
        // positive. Zero has no significant byte, so its text is empty while its DER is 02 01 00.
        const char* text;
        const char* der;
    } cases[] = {
        {"v1", "", "020100"},
        {"rsa2048", "01", "020101"},
        {"serial-80", "80", "02020080"},      // DER carries a leading 00
        {"serial-ff00", "FF00", "020300FF00"},
        {"serial-long", "7F1122334455667788990011223344556677", "02127F1122334455667788990011223344556677"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = Parsed(c.name);
        EXPECT_EQ(certificate->GetSerialNumber(), c.text);
        EXPECT_EQ(Hex(certificate->GetSerialNumberDer()), c.der);
    }
}

TEST(Certificate, KeyUsagePredicates) {
    const struct {
        const char* name;
        bool digitalSignature, nonRepudiation, keyEncipherment, keyAgreement, clientAuth;
        // These answers are derived and differ from the bits. Key encipherment use is false when
        // non-repudiation stands beside the bit (ku-keyencnonrep), yet true for smart card logon
        // without the bit (ku-sclogon). Signature use is true even with no usage stated (ku-noku)
        // and false in one row, ku-sclogon.
        bool keyEnciphermentUse, keyAgreementUse, nonRepudiationUse, digitalSignatureUse;
    } cases[] = {
        // name                 DS     NR     KE     KA     TLS    | KEuse  KAuse  NRuse  DSuse
        {"ku-noku",             false, false, false, false, false, false, false, false, true},
        {"ku-keyenc",           false, false, true,  false, false, true,  false, false, true},
        {"ku-nonrep",           false, true,  false, false, false, false, false, true,  true},
        {"ku-keyencnonrep",     false, true,  true,  false, false, false, false, true,  true},
        {"ku-sclogon",          false, false, false, false, false, true,  true,  false, false},
        {"ku-clientauth",       true,  false, false, false, true,  false, false, false, true},
        {"ku-keyagree",         false, false, false, true,  false, false, true,  false, true},
        {"ku-keyagreesclogon",  false, true,  false, true,  false, true,  true,  true,  true},
        {"v1",                  false, false, false, false, false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto certificate = Parsed(c.name);
        EXPECT_EQ(certificate->HasKeyUsage(Certificate::DigitalSignatureBit), c.digitalSignature);
        EXPECT_EQ(certificate->HasKeyUsage(Certificate::NonRepudiationBit), c.nonRepudiation);
        EXPECT_EQ(certificate->HasKeyUsage(Certificate::KeyEnciphermentBit), c.keyEncipherment);
        EXPECT_EQ(certificate->HasKeyUsage(Certificate::KeyAgreementBit), c.keyAgreement);
        // Neither -1 nor 3 is one of the four bits above; both give false here and no exception.
        EXPECT_FALSE(certificate->HasKeyUsage(-1));
        EXPECT_FALSE(certificate->HasKeyUsage(3));
        EXPECT_EQ(certificate->HasClientAuthUsage(), c.clientAuth);
        // The expectation comes from the fixture's name, so a new fixture with this usage needs
        // "sclogon" in its name, and one without it must not have it.
        EXPECT_EQ(certificate->HasExtendedKeyUsage(NID_ms_smartcard_login),
                  std::string(c.name).find("sclogon") != std::string::npos);
        EXPECT_EQ(certificate->IsKeyEnciphermentUse(), c.keyEnciphermentUse);
        EXPECT_EQ(certificate->IsKeyAgreementUse(), c.keyAgreementUse);
        EXPECT_EQ(certificate->IsNonRepudiationUse(), c.nonRepudiationUse);
        EXPECT_EQ(certificate->IsDigitalSignatureUse(), c.digitalSignatureUse);
    }
}

TEST(Certificate, SubjectEntriesByAnyName) {
    const auto certificate = Parsed("rsa2048");
    const std::pair<const char*, const char*> cases[] = {
        {"CN", "Holder rsa2048"}, {"commonName", "Holder rsa2048"}, {"2.5.4.3", "Holder rsa2048"},
        {"serialNumber", "PNOHR-1"}, {"O", "Test Holders"}, {"L", ""}, {"no such entry", ""},
    };
    // Short name, long name and dotted OID lead to the same entry. An attribute the subject lacks
    // (L) and a name that is no attribute both give an empty text, not an error.
    for (const auto& [entry, text] : cases) EXPECT_EQ(certificate->GetSubjectEntry(entry), text) << entry;
}

TEST(Certificate, NameEncodings) {
    const auto user = Parsed("rsa2048");
    const auto ca = Parsed("ca");
    EXPECT_EQ(user->GetIssuerDer(), ca->GetSubjectDer());
    EXPECT_NE(user->GetSubjectDer(), user->GetIssuerDer());
    // The encodings are those inside the certificate.
    const Bytes& der = user->GetDer();
    for (const Bytes& name : {user->GetSubjectDer(), user->GetIssuerDer()}) {
        ASSERT_FALSE(name.empty());
        // 30 is the tag of a SEQUENCE: the name comes with its header, the form in which
        // WithSubject() takes it further down.
        EXPECT_EQ(name[0], 0x30);
        EXPECT_NE(std::search(der.begin(), der.end(), name.begin(), name.end()), der.end());
    }
}

TEST(Certificate, InvalidDerIsRefusedAndLeavesTheObjectUnparsed) {
    // Well-formed DER, a SEQUENCE holding the integer 5, but no certificate. Empty input fails one
    // step earlier, when it is written to the OpenSSL buffer, and so has another message.
    const Bytes notCertificate = Hex("3003020105");
    const struct {
        Bytes der;
        const char* prefix;
    } cases[] = {
        {{}, "Exception while writing data to openssl buffer. Error:"},
        {notCertificate, "Unable to load certificate into BIO buffer. Error: "},
        {Hex("00"), "Unable to load certificate into BIO buffer. Error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.der));
        Certificate certificate(c.der);
        ExpectTerminalErrorPrefix([&] { certificate.Parse(); }, -4, c.prefix);
        // After the failure the object keeps its DER. Plain getters give empty values, signature
        // use is true as for a certificate without usages, and the three getters below that encode
        // parsed parts throw -12.
        EXPECT_EQ(certificate.GetDer(), c.der);
        EXPECT_EQ(certificate.GetKeyType(), 0);
        EXPECT_EQ(certificate.GetSubject(), "");
        EXPECT_FALSE(certificate.HasKeyUsage(0));
        EXPECT_TRUE(certificate.IsDigitalSignatureUse());
        EXPECT_EQ(certificate.GetSubjectEntry("CN"), "");
        ExpectTerminalError([&] { certificate.GetSubjectDer(); }, -12, "Unable to convert subject to DER format.");
        ExpectTerminalError([&] { certificate.GetIssuerDer(); }, -12, "Unable to convert issuer to DER format.");
        ExpectTerminalError([&] { certificate.GetSerialNumberDer(); }, -12,
                            "Unable to convert serial number to DER format.");
    }
}

TEST(Certificate, ParsingAgainOrFromAnX509GivesTheSameFields) {
    const Bytes der = ReadFixture("p256c.der");
    Certificate once(der);
    once.Parse();
    const auto first = Fields(once);
    // A second Parse() has to replace the fields; one that appended to them would no longer match
    // the snapshot.
    once.Parse();
    EXPECT_EQ(Fields(once), first);

    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a separate one.
    const unsigned char* p = der.data();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(x509, nullptr);
    Certificate taken(x509);
    taken.Parse();
    // Fields() includes the DER, so the bytes obtained from the X509 have to equal the fixture's
    // as well.
    EXPECT_EQ(Fields(taken), first);

    // The cast names the X509 constructor. A null pointer gets through it and is refused by
    // Parse(), with the message that empty DER gets.
    Certificate none(static_cast<X509*>(nullptr));
    ExpectTerminalErrorPrefix([&] { none.Parse(); }, -4, "Exception while writing data to openssl buffer. Error:");
}

TEST(Certificate, NameOpenSslCannotGiveFailsWithInvalidOperation) {
    // One entry of 300 000 control characters: its one-line text (each shown as
    // \xNN) is longer than OpenSSL will write.
    const Bytes value(300000, 0x01);
    const Bytes entry = Sequence({Hex("0603550403"), Tlv(0x0C, value)});
    const Bytes name = Sequence({Tlv(0x31, entry)});
    Certificate certificate(WithSubject(ReadFixture("rsa2048.der"), name));
    try {
        certificate.Parse();
        ADD_FAILURE() << "a subject OpenSSL cannot write was accepted";
    } catch (const TerminalException& e) {
        // The certificate is still well-formed, so it loads, and the refusal comes when the name
        // is turned into text: -12, not the -4 of bytes that cannot be loaded.
        EXPECT_EQ(e.GetCode(), -12) << e.what();
    } catch (...) {
        ADD_FAILURE() << "Parse failed with an exception of another type";
    }
    // The same surgery with an ordinary name parses, so the refusal is the name's.
    Certificate ordinary(WithSubject(ReadFixture("rsa2048.der"), Parsed("ca")->GetSubjectDer()));
    ordinary.Parse();
    // The text is the CA's name and not the holder's, so the replaced bytes are the ones that were
    // read.
    EXPECT_EQ(ordinary.GetSubject(), "/C=HR/O=Test Issuer/CN=Test Root CA");
}
