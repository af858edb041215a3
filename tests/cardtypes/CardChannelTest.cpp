// The card types open their secure channels against the simulated card: with
// the keys of their settings (type 4) or through the simulated management
// service over HTTPS (type 5), and close personalisation. The configuration
// file beside this program is written once at start with the service's port
// and test keys; the service record is read once per process, so every test
// here runs in one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardTypeTestSupport.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/cardtypes/Gen2BaseCard.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "foundation/LogTestSupport.h"
#include "services/SecureChannelWS.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/services/SimCasService.h"
#include "simulators/services/SimTestPki.h"

using namespace Zor::Middleware;
using namespace Zor::Middleware::Terminal;
using namespace CardTypeTest;

namespace {

using Auth = SimMutualAuthentication;
using Generation = Auth::Generation;
using Bytes = std::vector<uint8_t>;

// The constants of one card type. `keySection` both names the section WriteConfiguration writes
// and is the text a missing-key error must contain, so it has to match the section the card class
// looks up.
struct CardType {
    const char* name;
    const char* atr;
    Generation generation;
    const char* keySection;  // where its local keys are set
    const char* encKey;      // 16 bytes (first generation); the second generation uses the sim's test keys
    const char* macKey;
};

// The first-generation answers-to-reset differ in one byte and in the closing check byte, the XOR
// of the bytes after the first. From this type to the next, 44 becomes 04 and 12 becomes 52, both
// a change of 40; an edited answer needs its check byte recomputed.
const CardType kZorEid{"ZorEidCard", "3BFF1300008131FE450031B9640444ECC17394018082900012", Generation::First,
                       "ZorEidCard", "404142434445464748494A4B4C4D4E4F", "505152535455565758595A5B5C5D5E5F"};
const CardType kYarv{"YarvCorporateCard", "3BFF1300008131FE450031B9640404ECC17394018082900052", Generation::First,
                     "YarvCorporateCard", "606162636465666768696A6B6C6D6E6F", "707172737475767778797A7B7C7D7E7F"};
// Shares the section and the keys of kYarv. The file gets kYarv's copy of the keys while the
// simulated card gets this one, so the two rows must be changed together.
const CardType kZeb{"ZebCorporateCard", "3BFF1300008131FE450031B9640403ECC17394018082900055", Generation::First,
                    "YarvCorporateCard", "606162636465666768696A6B6C6D6E6F", "707172737475767778797A7B7C7D7E7F"};
const CardType kHealth{"ZorEidHealthCard", "3BFF1300008131FE450031B9640402ECC17394018082900054", Generation::First,
                       "ZorEidHealthCard", "808182838485868788898A8B8C8D8E8F", "909192939495969798999A9B9C9D9E9F"};
const CardType kFenn{"FennCorporateCard", "3BFF1300008131FE450031B9640401ECC17394018082900057", Generation::First,
                     "FennCorporateCard", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF", "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF"};
// The key pointers are null because LocalKeys takes second-generation keys from the simulator.
// Both second-generation types read the one section Gen2BaseCard.
const CardType kZorEidGen2{"ZorEidGen2Card", "3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8",
                           Generation::Second, "Gen2BaseCard", nullptr, nullptr};
const CardType kPravennaGen2{"PravennaGen2Card", "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8",
                             Generation::Second, "Gen2BaseCard", nullptr, nullptr};

std::string Hex(const Bytes& bytes) { return BytesToString(bytes, Encoding::Hex); }

// Feeds both sides of the local channel: WriteConfiguration puts these keys in the settings and
// TypeRig::Config puts them in the simulated card, so they agree by construction.
Auth::KeySet LocalKeys(const CardType& type) {
    // This branch has to come first: the second-generation rows hold null pointers, which must not
    // reach StringToBytes.
    if (type.generation == Generation::Second) return Auth::TestKeys(Generation::Second, Auth::kGen2LocalKey, 32);
    return {StringToBytes(type.encKey, Encoding::Hex), StringToBytes(type.macKey, Encoding::Hex)};
}

// The management service over HTTPS with a CA made for this run, and the
// configuration file beside the program that points at it.
struct ServiceWorld {
    // The initialisers depend on each other: the directory holds the CA, the CA issues the server
    // certificate, and the service starts with that certificate. The body then writes the
    // settings, which need the port of the running service.
    ServiceWorld()
        : pki(dir.Path().string(), "channel", "Channel Test CA"),
          issued(pki.IssueServer("service", {"localhost"})),
          service(SimCasService::TestKeys(32), SimHttpServer::Tls{issued.certificateFile, issued.keyFile}) {
        const std::filesystem::path program(GetModulePath());
        // The name is derived from the program's own, so another test program in the same
        // directory does not overwrite this CA file.
        caFileName = program.filename().string() + "-ca.pem";
        // Each run makes a new CA, and the copy of an earlier run may still be there; without the
        // overwrite option copy_file would fail on it.
        std::filesystem::copy_file(pki.CaFile(), program.parent_path() / caFileName,
                                   std::filesystem::copy_options::overwrite_existing);
        // Has to be set before WriteConfiguration, which writes this path, like caFileName, into
        // the settings.
        logFile = dir.File("Terminal.txt");
        WriteConfiguration(nullptr);
        LogManager::Instance().Initialize();
        LogManager::Instance().ConfigureLogger(LogManager::Instance().GetLogger("Terminal"));
    }

    // Every card type's keys, the second generation's static keys and the
    // service section; no [CasServiceFN]. The keys of `without` are left out.
    void WriteConfiguration(const char* without) const {
        // The file is rebuilt whole on each call, so a section left out by one call comes back
        // with the next call that does not name it.
        std::string text;
        // kZeb is absent because its section is the one kYarv writes; listing it would write that
        // section twice.
        for (const CardType* type : {&kZorEid, &kYarv, &kHealth, &kFenn}) {
            // The null test comes first since a std::string must not be built from a null pointer.
            // Null means that nothing is left out.
            if (without && std::string(without) == type->keySection) continue;
            text += std::string("[") + type->keySection + "]\nScEncKey = " + type->encKey +
                    "\nScMacKey = " + type->macKey + "\n";
        }
        if (!without || std::string(without) != "Gen2BaseCard") {
            const Auth::KeySet gen2 = LocalKeys(kZorEidGen2);
            text += "[Gen2BaseCard]\nStaticKey1 = " + Hex(gen2.encKey) + "\nStaticKey2 = " + Hex(gen2.macKey) + "\n";
        }
        // Written whatever `without` says, so remote channels keep working while local keys are
        // missing. The host name must be one the server certificate was issued for, here
        // localhost.
        text += "[CasService]\nHostName = localhost\nPort = " + std::to_string(service.Port()) +
                "\nUseSsl = yes\nSslCaCertificate = " + caFileName + "\nTimeout = 10\n";
        text += "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[LogBackends]\nTerminal = " + logFile + "\n";
        WriteFileText(GetModulePath() + ".cfg", text);
    }

    // Members are initialised in the order of declaration, not of the constructor's list: dir,
    // pki, issued and service each use the one before. Reordering them would read members not yet
    // constructed.
    TempDir dir;
    SimTestPki pki;
    SimTestPki::Issued issued;
    SimCasService service;
    std::string caFileName;
    std::string logFile;
};

// Built on the first call and shared by the tests of the process. That first call must come before
// a card needs its settings, which is why TypeRig makes it in its constructor.
ServiceWorld& World() {
    static ServiceWorld world;
    return world;
}

// A simulated card with its serial-number file and authentication, and the middleware's card
// object on top. The instruction handlers capture `this`, so a rig must stay where it was built
// and not be copied or moved.
struct TypeRig {
    explicit TypeRig(const CardType& type) : file(sim, Auth::TestSerialNumberFile()), auth(sim, Config(type)) {
        World();
        // PUT DATA is accepted and its data kept. UseChannel compares the kept bytes with the
        // plain ones it sent, which shows that the secure messaging was removed correctly on the
        // card's side.
        sim.RegisterInstruction(0xDA, [this](SimCard&, const SimApdu& command) {
            putData.push_back(command.data);
            return SimResponse::Status(0x9000);
        });
        // The status write of Personalize. Another class or nonzero parameters get 6A86 and are
        // not recorded, so a malformed command shows up as a missing entry in statusWrites.
        sim.RegisterInstruction(0x80, [this](SimCard&, const SimApdu& command) {
            if (command.cla != 0x80 || command.p1 != 0 || command.p2 != 0) return SimResponse::Status(0x6A86);
            statusWrites.push_back(command.data);
            return SimResponse::Status(0x9000);
        });
        handler = std::make_shared<SimCardHandler>(sim);
        card = CardRegistry::Instance().CreateCard("Sim Reader 0", type.atr, handler, true);
        // Commands sent while the card object was being created are dropped, so a test can take an
        // empty log to mean that its own call sent nothing.
        sim.ClearLog();
    }

    // Starts from the simulator's test configuration and replaces just the entry of the local key
    // reference; the entry used for remote channels stays as the test configuration set it.
    static Auth::Config Config(const CardType& type) {
        Auth::Config config = Auth::TestConfig(type.generation, 32);
        config.keys[type.generation == Generation::First ? Auth::kGen1LocalKey : Auth::kGen2LocalKey] =
            LocalKeys(type);
        return config;
    }

    // SELECT and READ BINARY of the serial-number file and one PUT DATA under the open channel.
    void UseChannel() {
        // READ BINARY names no file here and reads the selected one, so the selection has to go
        // first.
        card->Execute(SelectSerialNumberFile());
        ApduCommand read;
        read.INS = 0xB0;
        EXPECT_EQ(card->Execute(read).Data, Auth::TestSerialNumberFile());
        ApduCommand put;
        put.INS = 0xDA;
        put.P1 = 0x01;
        put.Data = {0x01, 0x02, 0x03};
        card->Execute(put);
        // Exactly one entry is expected, so this method can be called once per rig. The assertion
        // also guards the index below; when it fails it leaves this method but not the calling
        // test.
        ASSERT_EQ(putData.size(), 1u);
        EXPECT_EQ(putData[0], Bytes({0x01, 0x02, 0x03}));
        EXPECT_TRUE(auth.Door().LastRefusal().empty()) << auth.Door().LastRefusal();
    }

    // The instruction is the second byte of a command, also under secure messaging: 00 84 00 00
    // gives 84. A command too short to have one is listed as 0, so positions still match the log.
    std::vector<uint8_t> InstructionsSent() const {
        std::vector<uint8_t> out;
        for (const SimBytes& command : sim.CommandLog()) out.push_back(command.size() > 1 ? command[1] : 0);
        return out;
    }

    // Declared before file and auth, which are constructed on a reference to it.
    SimCard sim;
    SimSerialNumberFile file;
    Auth auth;
    std::shared_ptr<SimCardHandler> handler;
    std::shared_ptr<Card> card;
    std::vector<Bytes> putData;
    std::vector<Bytes> statusWrites;
};

struct Opening {
    const CardType* type;
    SecureChannelType channel;
};

class CardTypeOpening : public ::testing::TestWithParam<Opening> {};

TEST_P(CardTypeOpening, OpensWithItsKeysOrThroughTheServiceAndReadsTheSerialOnce) {
    const Opening o = GetParam();
    TypeRig rig(*o.type);
    const bool first = o.type->generation == Generation::First;
    const bool remote = o.channel == SecureChannelType::Remote;
    // The service is shared by the whole process, so calls are counted from here; an absolute
    // count would depend on which tests ran before.
    const size_t callsBefore = World().service.Calls().size();

    rig.card->SetSecureChannel(o.channel);

    const Auth::Record record = rig.auth.Last();
    ASSERT_EQ(record.sessions, 1u) << record.refusal;
    // The key reference tells which key the card was asked to use: 0C local and 0A remote in the
    // first generation, 01 local and 02 remote in the second.
    EXPECT_EQ(record.keyReference, first ? (remote ? 0x0A : 0x0C) : (remote ? 0x02 : 0x01));
    EXPECT_EQ(record.sessionEncKey.size(), first ? 16u : 32u);
    EXPECT_EQ(rig.card->GetSecureChannelType(), o.channel);
    const std::vector<uint8_t> opening = rig.InstructionsSent();
    // Fewer than three commands would put end() - 3 before the start of the vector, so this has to
    // stop the test.
    ASSERT_GE(opening.size(), 3u);
    // Only the tail is compared, because a first opening may also select and read the
    // serial-number file. The tail is key selection (22), challenge (84) and authentication (82).
    EXPECT_EQ(std::vector<uint8_t>(opening.end() - 3, opening.end()), std::vector<uint8_t>({0x22, 0x84, 0x82}));
    const auto calls = World().service.Calls();
    // A remote opening costs two service calls and a local one none. The assertion also protects
    // the indexing below.
    ASSERT_EQ(calls.size() - callsBefore, remote ? 2u : 0u);
    if (remote) {
        EXPECT_EQ(calls[callsBefore].operation, "MutualAuthenticate");
        EXPECT_EQ(calls[callsBefore + 1].operation, "VerifyMutualAuthenticate");
    }
    rig.UseChannel();

    // The next opening takes the serial number from the card cache.
    rig.sim.ClearLog();
    rig.card->SetSecureChannel(o.channel);
    // The whole list is compared this time: a repeated selection or read of the serial-number file
    // would appear as an extra entry.
    EXPECT_EQ(rig.InstructionsSent(), std::vector<uint8_t>({0x22, 0x84, 0x82}));
    EXPECT_EQ(rig.auth.Last().sessions, 2u);
}

// Test names must be unique and made of letters and digits, hence type plus channel, such as
// ZorEidCardLocal.
std::string OpeningName(const ::testing::TestParamInfo<Opening>& info) {
    return std::string(info.param.type->name) + (info.param.channel == SecureChannelType::Local ? "Local" : "Remote");
}

// kFenn has no remote row because the configuration lacks the service section it needs;
// FennRemoteNeedsItsOwnServiceSection covers that case.
INSTANTIATE_TEST_SUITE_P(
    CardTypes, CardTypeOpening,
    ::testing::Values(Opening{&kZorEid, SecureChannelType::Local}, Opening{&kZorEid, SecureChannelType::Remote},
                      Opening{&kYarv, SecureChannelType::Local}, Opening{&kYarv, SecureChannelType::Remote},
                      Opening{&kZeb, SecureChannelType::Local}, Opening{&kHealth, SecureChannelType::Local},
                      Opening{&kHealth, SecureChannelType::Remote}, Opening{&kFenn, SecureChannelType::Local},
                      Opening{&kZorEidGen2, SecureChannelType::Local},
                      Opening{&kZorEidGen2, SecureChannelType::Remote},
                      Opening{&kPravennaGen2, SecureChannelType::Local},
                      Opening{&kPravennaGen2, SecureChannelType::Remote}),
    OpeningName);

const CardType* const kAllTypes[] = {&kZorEid, &kYarv, &kZeb, &kHealth, &kFenn, &kZorEidGen2, &kPravennaGen2};

TEST(CardTypeChannels, OtherTypesAreRefusedBeforeAnything) {
    for (const CardType* type : kAllTypes) {
        SCOPED_TRACE(type->name);
        TypeRig rig(*type);
        // 0 is refused here because there is no channel to create for None, but it is left out of
        // the SetSecureChannel loop below, where it validly closes the channel.
        for (const int value : {0, 1, 2, 3, 6}) {
            ExpectTerminalError([&] { rig.card->CreateSecureChannel(SecureChannelType{value}); }, -7,
                                "Secure channel type not supported.");
        }
        // SetSecureChannel reports its own code -8 and carries the inner -7 of CreateSecureChannel
        // in the message text.
        for (const int value : {1, 2, 3, 6}) {
            ExpectTerminalError([&] { rig.card->SetSecureChannel(SecureChannelType{value}); }, -8,
                                "Secure channel type not supported. Error code [-7]");
        }
        EXPECT_TRUE(rig.sim.CommandLog().empty());
        // Type 0 closes an open channel.
        rig.card->SetSecureChannel(SecureChannelType::Local);
        rig.card->SetSecureChannel(SecureChannelType::None);
        EXPECT_EQ(rig.card->GetSecureChannelType(), SecureChannelType::None);
        // Only the low byte is checked, so limits of 255 (00FF) and 65535 (FFFF) both pass, while
        // a limit still shortened to, say, 231 (E7) would fail.
        EXPECT_EQ(rig.card->GetMaxDataLength() & 0xFF, 0xFFu);
    }
}

TEST(CardTypeChannels, ResetUnderAChannelReopensItAndRepeatsTheCommand) {
    for (const Opening o :
         {Opening{&kZorEid, SecureChannelType::Local}, Opening{&kPravennaGen2, SecureChannelType::Remote}}) {
        SCOPED_TRACE(o.type->name);
        TypeRig rig(*o.type);
        rig.card->SetSecureChannel(o.channel);
        rig.UseChannel();
        // Another application resets the card between two commands.
        rig.handler->ResetByOther();
        ApduCommand put;
        put.INS = 0xDA;
        put.P1 = 0x01;
        put.Data = {0x04};
        rig.card->Execute(put);
        // One session from the explicit opening and one from the reopening inside Execute. Two PUT
        // DATA entries, one from UseChannel and one from here, show that the repeated command took
        // effect exactly once.
        EXPECT_EQ(rig.auth.Last().sessions, 2u);
        ASSERT_EQ(rig.putData.size(), 2u);
        EXPECT_EQ(rig.putData[1], Bytes({0x04}));
        EXPECT_EQ(rig.card->GetSecureChannelType(), o.channel);
    }
}

TEST(CardTypeChannels, FennRemoteNeedsItsOwnServiceSection) {
    TypeRig rig(kFenn);
    // The error must come from reading the settings, before the card is involved, which the empty
    // command log below confirms.
    ExpectTerminalError([&] { rig.card->CreateSecureChannel(SecureChannelType::Remote); }, -11,
                        "HostName is required");
    EXPECT_TRUE(rig.sim.CommandLog().empty());
    // The other types still open theirs.
    TypeRig other(kYarv);
    other.card->SetSecureChannel(SecureChannelType::Remote);
    EXPECT_EQ(other.auth.Last().sessions, 1u);
}

TEST(CardTypeChannels, MissingLocalKeysFailBeforeAnyCommand) {
    for (const CardType* type : {&kZorEid, &kHealth, &kZorEidGen2}) {
        SCOPED_TRACE(type->name);
        // Rewriting the file only has an effect because local keys are looked up again for an
        // opening, unlike the service record. A type that opened in an earlier test must fail now.
        World().WriteConfiguration(type->keySection);
        TypeRig rig(*type);
        try {
            rig.card->CreateSecureChannel(SecureChannelType::Local);
            ADD_FAILURE() << "opened";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -11);
            // The message is searched for the section name rather than compared whole, which is
            // why this test catches the exception itself instead of using ExpectTerminalError.
            EXPECT_NE(e.GetMessage().find(type->keySection), std::string::npos) << e.GetMessage();
        }
        EXPECT_TRUE(rig.sim.CommandLog().empty());
        // A remote channel needs no local keys.
        rig.card->SetSecureChannel(SecureChannelType::Remote);
        EXPECT_EQ(rig.auth.Last().sessions, 1u);
    }
    // The tests share this file; without the restore, the section dropped by the last round,
    // Gen2BaseCard, would stay missing for those that follow.
    World().WriteConfiguration(nullptr);
}

TEST(CardTypeChannels, ServiceWithAnUnknownCaIsRefusedBeforeMutualAuthenticate) {
    World();
    TempDir dir;
    SimTestPki stranger(dir.Path().string(), "stranger", "Stranger CA");
    // Issued for the same host name as the real service, so the unknown issuer is what sets this
    // certificate apart.
    const SimTestPki::Issued issued = stranger.IssueServer("service", {"localhost"});
    SimCasService impostor(SimCasService::TestKeys(32), SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
    for (const CardType* type : {&kZorEid, &kPravennaGen2}) {
        SCOPED_TRACE(type->name);
        TypeRig rig(*type);
        // The client is built by hand because the configured service record is read once per
        // process and cannot be pointed at another port. It trusts the CA of World, not the one
        // that signed this server's certificate.
        Cas::SecureChannelWS client("localhost", impostor.Port(), true, World().pki.CaFile(), 10);
        auto serial = rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
        try {
            if (type->generation == Generation::First)
                ZorEidBaseCard::EstablishSecureChannel(*rig.card, serial, 0x0A, {}, {}, &client);
            else
                Gen2BaseCard::EstablishSecureChannel(*rig.card, serial, 0x02, Bytes(32), Bytes(32), &client);
            ADD_FAILURE() << "opened";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -1);
            // rfind with position 0 is a prefix test; the text after the prefix is left open.
            EXPECT_EQ(e.GetMessage().rfind("Error calling MutualAuthenticate.", 0), 0u) << e.GetMessage();
        }
        // A challenge may already have been fetched from the card, but the authentication command
        // 82 needs the service's answer and must not have been sent.
        for (const uint8_t ins : rig.InstructionsSent()) EXPECT_NE(ins, 0x82);
        EXPECT_EQ(rig.auth.Last().sessions, 0u);
    }
}

TEST(CardTypeChannels, PlainHttpServiceWhenConfiguredSo) {
    World();
    SimCasService plain(SimCasService::TestKeys(32));
    for (const CardType* type : {&kYarv, &kZorEidGen2}) {
        SCOPED_TRACE(type->name);
        TypeRig rig(*type);
        Cas::SecureChannelWS client("127.0.0.1", plain.Port(), false, "", 10);
        auto serial = rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
        if (type->generation == Generation::First)
            ZorEidBaseCard::EstablishSecureChannel(*rig.card, serial, 0x0A, {}, {}, &client);
        else
            Gen2BaseCard::EstablishSecureChannel(*rig.card, serial, 0x02, Bytes(32), Bytes(32), &client);
        EXPECT_EQ(rig.auth.Last().sessions, 1u) << rig.auth.Last().refusal;
    }
    // Two types with two calls each, MutualAuthenticate and VerifyMutualAuthenticate.
    EXPECT_EQ(plain.Calls().size(), 4u);
}

TEST(CardTypeChannels, EstablishRefusesAMissingSerialNumberFile) {
    TypeRig rig(kZorEid);
    ExpectTerminalError(
        [&] {
            // A local key reference with real keys and no client, so the missing file is the one
            // thing wrong with the call.
            ZorEidBaseCard::EstablishSecureChannel(*rig.card, nullptr, 0x0C, LocalKeys(kZorEid).encKey,
                                                   LocalKeys(kZorEid).macKey, nullptr);
        },
        -5, "Serial number file missing.");
    EXPECT_TRUE(rig.sim.CommandLog().empty());
}

// The lines of the Terminal log that Personalize writes, since `from`.
std::vector<std::string> PersonalizeLines(size_t from) {
    // `from` is the message count taken before the action under test. The log file is shared by
    // all tests, so earlier lines have to be skipped, and unrelated ones are filtered out by exact
    // text.
    std::vector<std::string> lines;
    const std::vector<std::string> messages = LoggedMessages(World().logFile);
    for (size_t i = from; i < messages.size(); ++i) {
        if (messages[i] == "Terminal : Personalize..." || messages[i] == "Terminal : Set applet status to PERSONALIZED.")
            lines.push_back(messages[i]);
    }
    return lines;
}

TEST(CardTypeChannels, PersonalizeSetsStatusThreeOnEveryFirstGenerationType) {
    for (const CardType* type : {&kZorEid, &kYarv, &kZeb, &kHealth, &kFenn}) {
        SCOPED_TRACE(type->name);
        TypeRig rig(*type);
        const size_t before = LoggedMessages(World().logFile).size();
        rig.card->Personalize();
        rig.card->Personalize();
        // Personalize does not skip a card it has already closed: each of the two runs writes the
        // single byte 03.
        EXPECT_EQ(rig.statusWrites, std::vector<Bytes>({{0x03}, {0x03}}));
        std::vector<std::string> expected;
        for (int run = 0; run < 2; ++run) {
            expected.push_back("Terminal : Personalize...");
            // The health card writes the status like the others but logs only the first line.
            // Comparing addresses works because the list points at the constants themselves.
            if (type != &kHealth) expected.push_back("Terminal : Set applet status to PERSONALIZED.");
        }
        EXPECT_EQ(PersonalizeLines(before), expected);
    }
    // The lines come before the card is touched: also when it refuses.
    TypeRig refused(kZorEid);
    // Makes the card answer 6985 to the status instruction 80, so the failure comes after both
    // lines should have been logged.
    refused.sim.ScriptAnswer({0x69, 0x85}, 0x80);
    const size_t before = LoggedMessages(World().logFile).size();
    ExpectTerminalError([&] { refused.card->Personalize(); }, -5, "6985");
    EXPECT_EQ(PersonalizeLines(before).size(), 2u);
    // The second generation has no personalisation step.
    TypeRig gen2(kZorEidGen2);
    // Must return without an error and without a status write, so callers can invoke it on either
    // generation.
    gen2.card->Personalize();
    EXPECT_TRUE(gen2.statusWrites.empty());
}

}  // namespace
