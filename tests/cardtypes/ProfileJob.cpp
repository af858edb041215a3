/*
 * Makes the key material, job data and settings text that the card tests run on. RSA and EC keys
 * come from openssl commands whose output is read into memory once per process, and test jobs are
 * assembled from those keys, fixed texts and random symmetric keys. A job is turned into XML,
 * written to a temporary file and loaded again, so tests see chip data that has passed through the
 * real loader. Settings text is built from the same keys, with byte values in hex throughout.
 */
#include "cardtypes/ProfileJob.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/TempDir.h"
#include "services/JobBinding.h"
#include "services/JobFileLoader.h"

namespace ProfileTest {

namespace {

// Error output of the command is discarded, so a failure shows only as a non-zero exit status; the
// exception then names the command without the redirection.
void Run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The numbers of `openssl rsa -text -noout`: a name line ("prime1:") and
// indented lines of colon-separated hex bytes.
std::map<std::string, Bytes> ParseKeyText(const std::string& text) {
    std::map<std::string, Bytes> numbers;
    std::istringstream lines(text);
    std::string line, name;
    while (std::getline(lines, line)) {
        // A name line starts at the left margin and ends in a colon, like "prime1:". The entry is
        // made at once, so a name with no bytes after it still appears, with an empty value.
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            name = line.substr(0, line.size() - 1);
            numbers[name];
            continue;
        }
        // Other unindented lines, such as "publicExponent: 65537 (0x10001)", end the current
        // number. Without the reset, indented lines after them would be added to the number
        // before.
        if (line.empty() || line[0] != ' ' || name.empty()) {
            name.clear();
            continue;
        }
        std::string digits;
        for (char c : line) {
            if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        }
        // Two digits make one byte: "00:c3:" leaves "00c3" and gives 00 and C3. Writing the bound
        // as i + 1 also holds for a line without digits, where size() - 1 would wrap around.
        for (size_t i = 0; i + 1 < digits.size(); i += 2)
            numbers[name].push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    // OpenSSL prints a 00 before a number whose top bit is set. Dropping it leaves the plain
    // magnitude, so callers that need a fixed width must pad; a number of zeros only becomes
    // empty.
    for (auto& [key, value] : numbers) {
        const auto first = std::find_if(value.begin(), value.end(), [](uint8_t b) { return b != 0; });
        value.erase(value.begin(), first);
    }
    return numbers;
}

// Works in one pass over the input, so the ampersand of a replacement is not escaped again.
// Apostrophes stay as they are, which is enough because attributes are written in double quotes.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

// Neither argument is escaped here. Callers pass hex or decimal digits, nested elements, or text
// that has been through Escape.
std::string Element(const std::string& name, const std::string& text) { return "<" + name + ">" + text + "</" + name + ">"; }

}  // namespace

// Two upper-case digits for each byte, high half first, so 0x0A becomes "0A" and leading zeros are
// kept. No bytes give an empty string.
std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A count of zero skips the call and gives an empty vector. The count goes to OpenSSL as an int,
// so it has to fit one.
Bytes RandomBytes(size_t count) {
    Bytes bytes(count);
    if (count != 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("RAND_bytes");
    return bytes;
}

// The static is filled on the first call, which runs all the openssl commands and is therefore
// slow; later calls return the same object. If a command fails the exception leaves the static
// unset, and the next call tries again.
const KeyMaterial& Keys() {
    static const KeyMaterial material = [] {
        TempDir dir;
        const auto file = [&](const char* name) { return dir.File(name); };
        KeyMaterial made;
        // One row for each RSA key, pointing at the fields of the result that the loop fills. A
        // null certificate means that none is made, as for "builtin".
        struct Made {
            const char* name;
            int bits;
            Bytes* key;
            Bytes* certificate;
            std::map<std::string, Bytes>* parts;
            Bytes* publicKey;
        };
        const Made keys[] = {{"auth", 2048, &made.authenticationKey, &made.authenticationCertificate,
                              &made.authenticationParts, &made.authenticationPublicKey},
                             {"sign", 2048, &made.signatureKey, &made.signatureCertificate, &made.signatureParts,
                              &made.signaturePublicKey},
                             {"short", 1024, &made.shortKey, &made.caCertificate, &made.shortParts,
                              &made.shortPublicKey},
                             {"builtin", 2048, &made.builtInKey, nullptr, &made.builtInParts, &made.builtInPublicKey}};
        for (const Made& k : keys) {
            const std::string pem = file(k.name) + ".pem";
            Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(k.bits) + " -out " + pem);
            // The -traditional option gives the bare PKCS#1 key; without it, OpenSSL 3 would write
            // PKCS#8, which wraps the key in a further structure.
            Run("openssl rsa -in " + pem + " -traditional -outform DER -out " + pem + ".der");
            *k.key = ReadBytes(pem + ".der");
            Run("openssl pkey -in " + pem + " -pubout -outform DER -out " + pem + ".pub");
            *k.publicKey = ReadBytes(pem + ".pub");
            if (k.certificate) {
                // Giving the subject on the command line keeps openssl from asking for it and
                // waiting for input. For "auth" the holder is "Holder-auth".
                Run("openssl req -x509 -new -key " + pem + " -subj /CN=Holder-" + k.name + " -days 30 -outform DER -out " +
                    pem + ".crt");
                *k.certificate = ReadBytes(pem + ".crt");
            }
            if (k.parts) {
                // With -noout the PEM block is left out, so the file holds only the lines that
                // ParseKeyText reads.
                Run("openssl rsa -in " + pem + " -text -noout -out " + pem + ".txt");
                *k.parts = ParseKeyText(ReadFileText(pem + ".txt"));
            }
        }
        const std::string ec = file("ec.pem");
        Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + ec);
        Run("openssl pkey -in " + ec + " -pubout -outform DER -out " + ec + ".pub");
        made.ecPublicKey = ReadBytes(ec + ".pub");
        return made;
    }();
    return material;
}

// The RSA keys and certificates are the same for every job of the process, while the symmetric key
// is drawn anew on each call. A test that compares keys must keep the job it configured with.
TestJob TestJob::Full() {
    TestJob job;
    job.serialNumber = TextBytes("JOB-0001-CRO0A0B0C0D-77");
    // The map sorts by name, so the elements are written alphabetically, not in the order listed
    // here. "Additional" holds characters that XML must escape, and "LastName" letters outside
    // ASCII.
    job.texts = {{"CardNumber", "100200300"},     {"IssueDate", "2026-01-15"},   {"ExpirationDate", "2031-01-15"},
                 {"FirstName", "Ivana"},          {"LastName", "Kovačević"},     {"BirthDate", "1988-03-09"},
                 {"BirthPlace", "Split"},         {"Gender", "F"},               {"Residence", "Zagreb, Ilica 1"},
                 {"Oib", "12345678903"},          {"Employer", "Pravenna d.d."}, {"Department", "Sigurnost"},
                 {"Function", "Voditeljica"},     {"ReferenceNumber", "REF-42"}, {"Additional", "A & B <test>"},
                 {"Nationality", "HRV"},          {"Issuer", "Pravenna"},        {"IssuingState", "HR"}};
    Bytes picture(3000);
    // A fixed pattern: 03, 0A, 11 and so on, wrapping at 256 (index 36 gives FF, index 37 gives
    // 06). It repeats only after 256 bytes, so a chunk written at a wrong offset shows up unless
    // it is off by a multiple of 256.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + 3);
    job.picture = picture;
    job.certificates = {{"1", Keys().authenticationCertificate}, {"2", Keys().signatureCertificate}};
    JobPin pin;
    pin.initialValue = TextBytes("482915");
    pin.minimumSize = 4;
    pin.maximumSize = 12;
    job.pins = {pin};
    job.asymmetricKeys = {{"1", Keys().authenticationKey}, {"2", Keys().signatureKey}};
    job.symmetricKeys = {{3, RandomBytes(16), RandomBytes(16)}};
    return job;
}

// Starts from Full and replaces both lists as a whole, so nothing of type 2 stays. Texts, picture,
// PIN and symmetric key are kept.
TestJob TestJob::Health() {
    TestJob job = Full();
    job.certificates = {{"1", Keys().authenticationCertificate}, {"3", Keys().signatureCertificate}};
    job.asymmetricKeys = {{"1", Keys().shortKey, Keys().shortPublicKey},
                          {"3", Keys().authenticationKey, Keys().authenticationPublicKey}};
    return job;
}

std::string TestJob::ToXml() const { return JobXml({CardXml("card-1")}); }

// The cards are joined as they are, so each has to be a finished element as CardXml returns it.
std::string JobXml(const std::vector<std::string>& cards) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Job Id=\"job-1\">";
    for (const std::string& card : cards) text += card;
    return text + "</Job>\n";
}

// Lists without entries leave out their group element altogether. An optional that is set but
// empty still writes an empty element, so tests can tell a missing value from an empty one.
std::string TestJob::CardXml(const std::string& id) const {
    // Written even when the serial number has no bytes, unlike the optional parts below.
    std::string chip = Element("SerialNumber", Hex(serialNumber));
    for (const auto& [name, text] : texts) chip += Element(name, Escape(text));
    if (picture) chip += Element("Picture", Hex(*picture));
    if (!certificates.empty()) {
        chip += "<Certificates>";
        for (const auto& c : certificates)
            chip += "<Certificate type=\"" + Escape(c.type) + "\">" + Element("Certificate", Hex(c.der)) + "</Certificate>";
        chip += "</Certificates>";
    }
    if (!pins.empty()) {
        chip += "<Pins>";
        for (const auto& p : pins) {
            chip += "<Pin type=\"" + Escape(p.type) + "\">";
            if (p.minimumSize) chip += Element("MinimumSize", std::to_string(*p.minimumSize));
            if (p.maximumSize) chip += Element("MaximumSize", std::to_string(*p.maximumSize));
            if (p.initialValue) chip += Element("InitialValue", Hex(*p.initialValue));
            chip += "</Pin>";
        }
        chip += "</Pins>";
    }
    if (!symmetricKeys.empty()) {
        chip += "<SymmetricKeys>";
        for (const auto& k : symmetricKeys) {
            chip += "<SymmetricKey type=\"" + std::to_string(k.type) + "\">" + Element("EncKey", Hex(k.encKey)) +
                    Element("MacKey", Hex(k.macKey)) + "</SymmetricKey>";
        }
        chip += "</SymmetricKeys>";
    }
    if (!asymmetricKeys.empty()) {
        chip += "<AsymmetricKeys>";
        for (const auto& k : asymmetricKeys) {
            chip += "<AsymmetricKey type=\"" + Escape(k.type) + "\">";
            if (k.privateKey) chip += Element("PrivateKey", Hex(*k.privateKey));
            if (k.publicKey) chip += Element("PublicKey", Hex(*k.publicKey));
            chip += "</AsymmetricKey>";
        }
        chip += "</AsymmetricKeys>";
    }
    return "<Card Id=\"" + Escape(id) + "\"><ContactChipData>" + chip + "</ContactChipData></Card>";
}

// The directory is declared before the loader and so is destroyed after it.
struct LoadedJob::Holder {
    TempDir dir;
    Zor::Middleware::Terminal::JobFileLoader loader;
};

LoadedJob::LoadedJob(const TestJob& job) : holder_(std::make_unique<Holder>()) {
    const std::string path = holder_->dir.File("job.xml");
    WriteFileText(path, job.ToXml());
    holder_->loader.Load(path);
}

// Defined here because the unique_ptr needs the complete Holder to delete it, and the header only
// declares that type.
LoadedJob::~LoadedJob() = default;

// Gives the first card's chip data and throws when there is none. The reference points into the
// loader's job, so it must not outlive this object.
const Job_Card_ContactChipData& LoadedJob::Chip() const {
    const Job* job = holder_->loader.GetJob();
    if (!job || job->Card.empty() || !job->Card[0].ContactChipData) throw std::runtime_error("job without chip data");
    return *job->Card[0].ContactChipData;
}

std::map<std::string, Bytes> BuiltInKeySettings() {
    const auto& parts = Keys().builtInParts;
    const auto padded = [&](const char* name) {
        // Works on a copy, as the shared key material is const. A name that is not among the parts
        // makes at() throw.
        Bytes number = parts.at(name);
        while (number.size() > 128 && number.front() == 0) number.erase(number.begin());
        // Puts back the zeros that ParseKeyText dropped: a part of 127 bytes gets one 00 in front.
        // The primes of a 2048-bit key have 1024 bits, so every part fits in 128 bytes.
        number.insert(number.begin(), 128 - number.size(), 0x00);
        return number;
    };
    return {{"DefaultKeyP", padded("prime1")},
            {"DefaultKeyQ", padded("prime2")},
            {"DefaultKeyDP", padded("exponent1")},
            {"DefaultKeyDQ", padded("exponent2")},
            {"DefaultKeyQInv", padded("coefficient")}};
}

Bytes BrokenKey(const Bytes& der, const char* part) {
    // The decoder moves the pointer it is given past what it read, so it gets a copy of its own.
    const unsigned char* p = der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    OSSL_PARAM* params = nullptr;
    if (key == nullptr || EVP_PKEY_todata(key, EVP_PKEY_KEYPAIR, &params) != 1) throw std::runtime_error("no key");
    // The parameters are a separate copy of the key's numbers, so the key can go before they are
    // changed.
    EVP_PKEY_free(key);
    OSSL_PARAM* param = OSSL_PARAM_locate(params, part);
    BIGNUM* number = nullptr;
    if (param == nullptr || OSSL_PARAM_get_BN(param, &number) != 1) throw std::runtime_error("no key part");
    // Changes the number by two: a last byte of 07 becomes 05, and 05 becomes 07. Bit 0 is
    // untouched, so an odd prime stays odd and the damage does not show in its parity.
    if (BN_is_bit_set(number, 1)) {
        BN_clear_bit(number, 1);
    } else {
        BN_set_bit(number, 1);
    }
    // Writes into the parameter list itself, because the located entry points into it; the key
    // rebuilt below takes the changed number from there.
    OSSL_PARAM_set_BN(param, number);
    BN_clear_free(number);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* broken = nullptr;
    if (context == nullptr || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &broken, EVP_PKEY_KEYPAIR, params) != 1) {
        throw std::runtime_error("cannot rebuild the key");
    }
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer, which is why it is copied into the
    // result and then released with OPENSSL_free.
    const int length = i2d_PrivateKey(broken, &out);
    EVP_PKEY_free(broken);
    if (length <= 0) throw std::runtime_error("cannot write the key");
    Bytes result(out, out + length);
    OPENSSL_free(out);
    return result;
}

// Replaces the section list but only adds to the further keys, so entries set before under other
// names stay. The first two sections get no keys beyond the four shared ones. Calling it again
// draws new administration keys.
void Settings::ForEveryProfile() {
    sections = {"YarvCorporateCard", "ZorEidCard", "FennCorporateCard", "ZorEidHealthCard"};
    auto& fenn = more["FennCorporateCard"];
    fenn["DefaultPin"] = TextBytes("730561");
    for (const char* part : {"DefaultKeyP", "DefaultKeyQ", "DefaultKeyDP", "DefaultKeyDQ", "DefaultKeyQInv"})
        fenn[part] = BuiltInKeySettings().at(part);
    auto& health = more["ZorEidHealthCard"];
    health["DefaultPin"] = TextBytes("90817");
    health["AdminEncKey"] = RandomBytes(16);
    health["AdminMacKey"] = RandomBytes(16);
}

std::string Settings::Text() const {
    const auto line = [&](const char* name, const Bytes& value) {
        // Left-out names are matched without their section, so leaving out "ScEncKey" removes it
        // from every section.
        if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end()) return std::string();
        // Long values go on in indented lines: a line of the file holds 199 characters.
        const std::string digits = Hex(value);
        // A 16-byte key has 32 digits and fits on this line. A 128-byte key part has 256 digits
        // and takes this line and three indented ones.
        std::string text = std::string(name) + " = " + digits.substr(0, 64) + "\n";
        for (size_t at = 64; at < digits.size(); at += 64) text += "  " + digits.substr(at, 64) + "\n";
        return text;
    };
    std::string text;
    const auto keysOf = [&](const std::string& section) {
        const auto found = more.find(section);
        if (found == more.end()) return std::string();
        std::string keys;
        for (const auto& [name, value] : found->second) keys += line(name.c_str(), value);
        return keys;
    };
    for (const std::string& section : sections) {
        text += "[" + section + "]\n" + line("ScEncKey", scEncKey) + line("ScMacKey", scMacKey) +
                line("PersoEncKey", persoEncKey) + line("PersoMacKey", persoMacKey) + keysOf(section);
    }
    // Sections that have further keys but are not in the list come last, without the four shared
    // keys. Those in the list were written above and are skipped, so no section header appears
    // twice.
    for (const auto& [section, keys] : more) {
        if (std::find(sections.begin(), sections.end(), section) == sections.end())
            text += "[" + section + "]\n" + keysOf(section);
    }
    // Has to end with a line break when a log file is set, or the [Log] header would run on from
    // its last line.
    text += extra;
    if (!logFile.empty())
        text += "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[LogBackends]\nTerminal = " + logFile + "\n";
    return text;
}

// The random keys are drawn when the object is made, not here, so writing the same object again
// puts back the same settings.
void Settings::Write(const std::string& path) const { WriteFileText(path, Text()); }

}  // namespace ProfileTest
