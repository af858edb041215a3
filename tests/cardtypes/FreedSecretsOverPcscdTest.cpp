// No key part, PIN or session key stays behind in freed memory. Every heap
// block the test program frees while a configuration, a PIN operation under a
// secure channel, a PKCS#12 import or a chip initialisation runs is kept, and
// afterwards looked through for every secret that went through it: the job's
// keys and PIN, the deployment keys, built-in key and default PINs of the
// settings (also as the settings file's hex text), the PINs the card
// generated, the session keys, the card-manager keys. The card is a process
// of its own behind a private pcscd and vpcd, so every block seen is the
// middleware's (or the PC/SC client's); the card reports its PINs and
// session keys in its state when it leaves.
#include <gtest/gtest.h>
#include <winscard.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/certificates/ImportedCertificate.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/crypto/CryptoHelper.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"
#include "cardtypes/ProfileJob.h"
#include "common/FreedMemoryWatch.h"
#include "common/TempDir.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimFreshCards.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;
using Secrets = std::vector<FreedMemoryWatch::Secret>;

namespace {

constexpr const char* kYarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

// The program's settings for every profiled card type, beside the test program.
struct World {
    World() {
        settings.logFile = dir.File("Terminal.txt");
        settings.ForEveryProfile();
        settings.Write(GetModulePath() + ".cfg");
        LogManager::Instance().Initialize();
        LogManager::Instance().ConfigureLogger(LogManager::Instance().GetLogger("Terminal"));
    }
    TempDir dir;
    Settings settings;
};

World& TheWorld() {
    static World world;
    return world;
}

void Add(Secrets& secrets, const std::string& name, const Bytes& bytes) { secrets.push_back({name, bytes}); }

// A setting's value, and the hex text the settings file (or the caller) holds it in.
void AddSetting(Secrets& secrets, const std::string& name, const Bytes& bytes) {
    Add(secrets, name, bytes);
    const std::string text = Hex(bytes);
    Add(secrets, name + " as text", Bytes(text.begin(), text.end()));
}

// The private numbers of an RSA key, as `openssl rsa -text` names them.
void AddKey(Secrets& secrets, const std::string& name, const std::map<std::string, Bytes>& parts) {
    for (const char* part : {"privateExponent", "prime1", "prime2", "exponent1", "exponent2", "coefficient"})
        Add(secrets, name + " " + part, parts.at(part));
}

void AddDeploymentKeys(Secrets& secrets) {
    const Settings& s = TheWorld().settings;
    AddSetting(secrets, "PersoEncKey", s.persoEncKey);
    AddSetting(secrets, "PersoMacKey", s.persoMacKey);
    AddSetting(secrets, "ScEncKey", s.scEncKey);
    AddSetting(secrets, "ScMacKey", s.scMacKey);
    for (const auto& [section, values] : s.more) {
        for (const auto& [name, value] : values) AddSetting(secrets, "[" + section + "] " + name, value);
    }
}

// The job's keys, PIN and administration keys.
void AddJob(Secrets& secrets, const TestJob& job) {
    AddKey(secrets, "authentication key", Keys().authenticationParts);
    AddKey(secrets, "signature key", Keys().signatureParts);
    AddKey(secrets, "short key", Keys().shortParts);
    for (const JobPin& pin : job.pins) {
        if (pin.initialValue) Add(secrets, "job PIN", *pin.initialValue);
    }
    for (const JobSymmetricKey& key : job.symmetricKeys) {
        Add(secrets, "job EncKey", key.encKey);
        Add(secrets, "job MacKey", key.macKey);
    }
}

// The PIN values and the last session's keys in a card process's state.
void AddCardState(Secrets& secrets, const std::string& state) {
    std::istringstream lines(state);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, first;
        words >> first;
        std::string session;
        if (first == "#") words >> session;
        while (words >> word) {
            if (first == "pin" && word.rfind("value=", 0) == 0) {
                Add(secrets, "card PIN " + line.substr(4, 2), TextBytes(word.substr(6)));
            } else if (session == "session" && (word.rfind("enc=", 0) == 0 || word.rfind("mac=", 0) == 0)) {
                Add(secrets, "session " + word.substr(0, 3) + " key", SimHex(word.substr(4)));
            }
        }
    }
}

// The simulated card as a process of its own in a reader, and the middleware
// card the reader builds.
class CardProcess {
public:
    CardProcess(PcscdHarness& pcscd, const std::string& description, const std::string& name, int reader = 0)
        : pcscd_(pcscd), cardFile_(Dir().File(name + ".card")), stateFile_(Dir().File(name + ".state")) {
        std::ofstream(cardFile_) << description;
        pid_ = pcscd_.InsertCardProcess(reader, {"--card", cardFile_, "--state-out", stateFile_});
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC context");
        reader_ = std::make_unique<WinSCard::CardReader>(context_, PcscdHarness::ReaderName(reader), true, false,
                                                         CardRegistry::ReaderCardFactory());
        card = reader_->GetCard();
        if (!card) throw std::runtime_error("no card in the reader");
    }
    ~CardProcess() {
        if (pid_ > 0) Stop();
    }

    // Ends the card process and returns the card as it left.
    std::string Stop() {
        card.reset();
        reader_.reset();
        SCardReleaseContext(context_);
        pcscd_.StopCardProcess(pid_);
        pid_ = -1;
        std::ifstream in(stateFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::shared_ptr<Card> card;

private:
    static TempDir& Dir() {
        static TempDir dir;
        return dir;
    }

    PcscdHarness& pcscd_;
    std::string cardFile_, stateFile_;
    pid_t pid_ = -1;
    SCARDCONTEXT context_ = 0;
    std::unique_ptr<WinSCard::CardReader> reader_;
};

void ExpectNoneLeft(const FreedMemoryWatch& watch, const Secrets& secrets) {
    ASSERT_TRUE(watch.Complete()) << "the watch could not keep every freed block";
    EXPECT_GT(watch.BlocksSeen(), 0u);
    const auto findings = watch.Find(secrets);
    EXPECT_TRUE(findings.empty()) << findings.size() << " freed blocks held secrets:\n"
                                  << FreedMemoryWatch::Describe(findings);
}

std::string Fresh(SimCardDescription description) { return description.ToText(); }

std::string FreshCorporateCard() {
    SimCardDescription fresh = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    fresh.atr = SimHex(kYarvAtr);
    return fresh.ToText();
}

struct ProfileCase {
    const char* name;
    std::string (*card)();
    TestJob (*job)();
};

const ProfileCase kProfiles[] = {
    {"Corporate", FreshCorporateCard, [] { return TestJob::Full(); }},
    // Without a PIN in the job: the default PIN of the settings.
    {"FennCorporate", [] { return Fresh(SimFreshFennCorporateCard()); },
     [] {
         TestJob job = TestJob::Full();
         job.pins.clear();
         return job;
     }},
    {"Health", [] { return Fresh(SimFreshHealthCard()); },
     [] {
         TestJob job = TestJob::Health();
         job.pins.clear();
         return job;
     }},
};

class FreedSecretsOfAConfiguration : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(FreedSecretsOfAConfiguration, NoKeyOrPinIsLeftInFreedMemory) {
    TheWorld();
    const TestJob job = GetParam().job();
    const LoadedJob loaded(job);
    PcscdHarness pcscd;
    CardProcess process(pcscd, GetParam().card(), GetParam().name);
    process.card->BeginTransaction();
    process.card->SetSecureChannel(SecureChannelType::None);
    FreedMemoryWatch watch;
    process.card->Configure(loaded.Chip());
    process.card->EndTransaction();
    watch.Stop();

    Secrets secrets;
    AddDeploymentKeys(secrets);
    AddJob(secrets, job);
    AddCardState(secrets, process.Stop());
    ExpectNoneLeft(watch, secrets);
}

INSTANTIATE_TEST_SUITE_P(Profiles, FreedSecretsOfAConfiguration, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A PKCS#12 file of the authentication key, made with the openssl command line.
std::string Pkcs12File(const std::string& password) {
    static TempDir dir;
    const std::string key = dir.File("key.der"), certificate = dir.File("certificate.der"), file = dir.File("key.p12");
    std::ofstream(key, std::ios::binary).write(reinterpret_cast<const char*>(Keys().authenticationKey.data()),
                                               static_cast<std::streamsize>(Keys().authenticationKey.size()));
    std::ofstream(certificate, std::ios::binary)
        .write(reinterpret_cast<const char*>(Keys().authenticationCertificate.data()),
               static_cast<std::streamsize>(Keys().authenticationCertificate.size()));
    const std::string command = "openssl rsa -inform DER -in " + key + " -out " + key + ".pem 2>/dev/null && " +
                                "openssl x509 -inform DER -in " + certificate + " -out " + certificate +
                                ".pem 2>/dev/null && openssl pkcs12 -export -in " + certificate + ".pem -inkey " +
                                key + ".pem -passout pass:" + password + " -out " + file + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl pkcs12 failed");
    return file;
}

// On a configured corporate card: the local channel opened with the
// deployment keys, the job's PIN verified and changed, a PKCS#12 file's key
// imported into the authentication key and the channel closed.
TEST(FreedSecrets, PinOperationsSessionKeysAndAnImportLeaveNothing) {
    TheWorld();
    const TestJob job = TestJob::Full();
    const LoadedJob loaded(job);
    const std::string password = "Horse7Battery";
    const std::string p12 = Pkcs12File(password);
    const SecretBuffer passwordBytes = SecretBuffer::FromText(password);
    const std::string newPin = "731942";
    PcscdHarness pcscd;
    std::string configured;
    {
        CardProcess process(pcscd, FreshCorporateCard(), "to-configure");
        process.card->BeginTransaction();
        process.card->SetSecureChannel(SecureChannelType::None);
        process.card->Configure(loaded.Chip());
        process.card->EndTransaction();
        configured = process.Stop();
    }

    CardProcess process(pcscd, configured, "configured", 1);
    const std::shared_ptr<Card>& card = process.card;
    FreedMemoryWatch watch;
    card->BeginTransaction();
    card->SetSecureChannel(SecureChannelType::Local);
    const auto pin = card->Get<Pin>("02", ReadBehaviour::CacheAndCard);
    pin->Verify("482915");
    pin->Change("482915", newPin);
    {
        ImportedCertificate imported;
        imported.Load(p12, CertificateFormat::Pkcs12, passwordBytes);
        const auto key = card->Get<PrivateKey>("01", ReadBehaviour::CacheAndCard);
        CryptoHelper::LoadRsaPrivateKey(imported.GetPrivateKey(), {}, *key, 256);
        card->Update<PrivateKey>(key);
    }
    card->SetSecureChannel(SecureChannelType::None);
    card->EndTransaction();
    watch.Stop();

    Secrets secrets;
    AddDeploymentKeys(secrets);
    AddJob(secrets, job);
    Add(secrets, "new PIN", TextBytes(newPin));
    Add(secrets, "PKCS#12 password", TextBytes(password));
    const std::string state = process.Stop();
    ASSERT_NE(state.find("# session "), std::string::npos) << "no session was opened";
    AddCardState(secrets, state);
    ExpectNoneLeft(watch, secrets);
}

TEST(FreedSecrets, ChipInitialisationLeavesNoCardManagerKey) {
    TheWorld();
    const struct {
        const char* name;
        Bytes value;
    } keys[] = {{"transport key", RandomBytes(16)},
                {"card-manager key 1", RandomBytes(16)},
                {"card-manager key 2", RandomBytes(16)},
                {"card-manager key 3", RandomBytes(16)}};
    std::vector<std::string> texts;
    for (const auto& key : keys) texts.push_back(Hex(key.value));
    PcscdHarness pcscd;
    CardProcess process(pcscd, "chip transport-key=" + texts[0] + "\n", "chip");
    const auto manager = process.card->Get<CardManager>("", ReadBehaviour::CacheAndCard);
    ASSERT_TRUE(manager);
    FreedMemoryWatch watch;
    manager->InitializeChip(texts[0], texts[1], texts[2], texts[3], "", "", "", "", false);
    watch.Stop();

    Secrets secrets;
    for (const auto& key : keys) AddSetting(secrets, key.name, key.value);
    process.Stop();
    ExpectNoneLeft(watch, secrets);
}

}  // namespace
