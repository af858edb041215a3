#pragma once

// Job data and settings for the configuration tests and the benchmark, made at
// run time: RSA keys and certificates with the openssl command line, random
// deployment keys, and the job itself as an XML job file read back through the
// program's job-file loader.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Job_Card_ContactChipData;

namespace ProfileTest {

using Bytes = std::vector<uint8_t>;

// Made once per process in a temporary directory.
struct KeyMaterial {
    Bytes authenticationKey;  // RSA-2048, DER (PKCS#1)
    Bytes signatureKey;       // RSA-2048, DER (PKCS#1)
    Bytes shortKey;           // RSA-1024, DER (PKCS#1)
    // The public halves of the three, DER SubjectPublicKeyInfo, and one of
    // an EC key (P-256).
    Bytes authenticationPublicKey, signaturePublicKey, shortPublicKey, ecPublicKey;
    Bytes authenticationCertificate;  // DER, self-signed with authenticationKey
    Bytes signatureCertificate;       // DER, self-signed with signatureKey
    Bytes caCertificate;              // DER, self-signed with shortKey
    // The CRT parts as `openssl rsa -text` prints them ("prime1", "prime2",
    // "exponent1", "exponent2", "coefficient"), leading zeros dropped.
    std::map<std::string, Bytes> authenticationParts;
    std::map<std::string, Bytes> signatureParts;
    std::map<std::string, Bytes> shortParts;
    // One more RSA-2048 key, for the built-in key settings.
    Bytes builtInKey, builtInPublicKey;
    std::map<std::string, Bytes> builtInParts;
};
const KeyMaterial& Keys();

// The settings DefaultKeyP, DefaultKeyQ, DefaultKeyDP, DefaultKeyDQ and
// DefaultKeyQInv of a built-in key: the parts of Keys().builtInParts, 128 bytes each.
std::map<std::string, Bytes> BuiltInKeySettings();

// The DER RSA private key (PKCS#1) with bit 1 of one of its numbers flipped,
// named as OpenSSL names the key's parameters ("rsa-factor1" for p, "d",
// "rsa-exponent1" for dP, ...): its public half stays, but it is no key.
Bytes BrokenKey(const Bytes& der, const char* part);

struct JobCertificate {
    std::string type;
    Bytes der;
};
struct JobPin {
    std::string type = "1";
    std::optional<Bytes> initialValue;
    std::optional<int> minimumSize, maximumSize;
};
struct JobAsymmetricKey {
    std::string type;
    std::optional<Bytes> privateKey;
    std::optional<Bytes> publicKey = std::nullopt;
};
struct JobSymmetricKey {
    int type = 3;
    Bytes encKey, macKey;
};

// One card's chip data, written as an XML job file.
struct TestJob {
    Bytes serialNumber;                         // the bytes of SerialNumber
    std::map<std::string, std::string> texts;   // element name -> text: FirstName, CardNumber, ...
    std::optional<Bytes> picture;
    std::vector<JobCertificate> certificates;
    std::vector<JobPin> pins;
    std::vector<JobAsymmetricKey> asymmetricKeys;
    std::vector<JobSymmetricKey> symmetricKeys;

    // Every field: all nineteen texts, a picture, two certificates, a PIN,
    // both private keys and a symmetric key (random, made now).
    static TestJob Full();
    // A job of the health card: its certificate types 1 and 3, a 1024-bit pair 1
    // and a 2048-bit pair 3, each with its public half.
    static TestJob Health();
    // A job file of this card alone, its Id "card-1".
    std::string ToXml() const;
    // This card's element in a job file: <Card Id="id"><ContactChipData>...</ContactChipData></Card>.
    std::string CardXml(const std::string& id) const;
};

// A job file of these Card elements, in this order.
std::string JobXml(const std::vector<std::string>& cards);

Bytes TextBytes(const std::string& text);
std::string Hex(const Bytes& bytes);
Bytes RandomBytes(size_t count);

// The job read back by the job-file loader; the chip data lives as long as this.
class LoadedJob {
public:
    explicit LoadedJob(const TestJob& job);
    ~LoadedJob();
    const Job_Card_ContactChipData& Chip() const;

private:
    struct Holder;
    std::unique_ptr<Holder> holder_;
};

// The deployment keys of the card types (one set, in each of `sections`,
// with the further keys of each section), any further text, and the Terminal
// log, written beside the program. Keys are random per object; a long value
// goes on in indented lines.
struct Settings {
    Bytes persoEncKey = RandomBytes(16);
    Bytes persoMacKey = RandomBytes(16);
    Bytes scEncKey = RandomBytes(16);
    Bytes scMacKey = RandomBytes(16);
    // Further keys by section, then name; a section not in `sections` is written after them.
    std::map<std::string, std::map<std::string, Bytes>> more;
    std::string logFile;                  // the Terminal logger's file; none: no [Log] section
    std::vector<std::string> leftOut;     // names of keys not written
    std::vector<std::string> sections = {"YarvCorporateCard"};
    std::string extra;                    // written after the key sections as it is

    std::string Text() const;  // the file's lines
    void Write(const std::string& path) const;

    // The sections of every profiled card type, with the default PIN, the
    // built-in key of the Fenn card and the administration keys of the
    // health card (default PINs ASCII digits, the rest random).
    void ForEveryProfile();
};

}  // namespace ProfileTest
