// The corporate card profile (Yarv, inherited by Zeb) against the simulated
// card's freshly installed applet through the in-process door: the commands
// and "Terminal" log lines in their order, what the card holds afterwards
// (file control parameters, contents, PIN, key and environment templates, key
// parts against the openssl command line), what the job leaves out, every job
// that is refused before the first command, and the secrets kept out of the
// log. Job data and settings are made at run time (see ProfileJob.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/cardtypes/CardProfile.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "cardtypes/ProfileJob.h"
#include "cardtypes/ProfileRig.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"
#include "foundation/LogTestSupport.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimTlv.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

// The answer-to-reset that makes a Rig come up with the class ZebCorporateCard; the comparison
// test near the end checks that name before it relies on it.
constexpr const char* kZebAtr = "3BFF1300008131FE450031B9640403ECC17394018082900055";
// The 62 characters a generated PIN value may hold. Tests use find_first_not_of, which also
// returns npos for an empty string, so they check the length as well.
constexpr const char* kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The full job's timeline: every log line before the commands of its step.
std::vector<std::string> FullTimeline() {
    // Card operations and log lines share one list because their interleaving is what gets
    // compared. The order carries rules: D003 is deleted before it is created again, a folder
    // exists before its files, and 2F00 is updated without a create step. The portrait's Prepare
    // line comes just before its file is created, whereas the other Prepare lines stand together
    // at the start.
    std::vector<std::string> t = {
        "log Configure...",
        "log Prepare EF.SN file.",
        "log Prepare EF.DIR file.",
        "log Prepare EF.Identity file.",
        "log Prepare EF.CardData file.",
        "log Prepare EF.CertCHAuth file.",
        "log Prepare EF.CertCHSign file.",
        "log Delete existing EF.SN file.",
        "card delete D003",
        "log Create EF.SN file.",
        "card create D003",
        "log Personalize EF.SN file.",
        "card update D003",
        "log Personalize EF.DIR file.",
        "card update 2F00",
        "log Create DF.Data folder.",
        "card create CD00",
        "log Create EF.Identity file.",
        "card create CD00CD01",
        "log Personalize EF.Identity file.",
        "card update CD00CD01",
        "log Prepare EF.Portrait file.",
        "log Create EF.Portrait file.",
        "card create CD00CD02",
        "log Personalize EF.Portrait file.",
        "card update CD00CD02",
        "log Create EF.CardData file.",
        "card create CD00CD03",
        "log Personalize EF.CardData file.",
        "card update CD00CD03",
        "log Create DF.Cert folder.",
        "card create C000",
        "log Create EF.CertCHAuth file.",
        "card create C000C001",
        "log Personalize EF.CertCHAuth file.",
        "card update C000C001",
        "log Create EF.CertCHSign file.",
        "card create C000C002",
        "log Personalize EF.CertCHSign file.",
        "card update C000C002",
    };
    // The object steps come after all file steps, so the helper extends this same list in place.
    AppendObjectTimeline(t);
    return t;
}

// The whole sequence is compared at once, so a missing, extra or swapped step fails. The status
// write has to be the last command: a run that breaks off earlier then leaves the applet at status
// 1, as the refusal test at the end shows.
TEST(CorporateProfile, FullJobSendsItsCommandsAfterTheirLogLinesInOrder) {
    Rig rig;
    rig.Configure(TestJob::Full());
    EXPECT_EQ(rig.Timeline(), FullTimeline());
    // Every log line is at severity 6 on the Terminal logger.
    for (const std::string& line : ReadFileLines(TheWorld().logFile))
        EXPECT_EQ(ParseLogLine(line).severity, "Informational") << line;
    // Fatal on purpose, since back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(rig.sent.empty());
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
    // Reads the status back through the card class, while other tests ask the simulator directly.
    EXPECT_EQ(rig.card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 2);
}

// Expected access bytes, compared as they stand. kData belongs to the three files under CD00,
// kCertificate to the two under C000, kFolder to both folders, and kDevice to the secret keys
// BF8A0C and BF8A0A. A change in the profile's access rules has to be repeated here.
constexpr const char* kData = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
constexpr const char* kCertificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
constexpr const char* kFolder = "7AFFFFFFFFAD";
constexpr const char* kDevice = "ABFF03A6A6ABFF04FFA7ABFF05FFAD";

// Runs the full job once and then reads the simulator's state instead of the commands, so it shows
// what the card really holds. Expected values are built from the job, the settings and the test
// keys with the Tlv helpers.
TEST(CorporateProfile, FullJobLeavesTheProfilesObjectsOnTheCard) {
    Rig rig(kYarvAtr, [](SimCardDescription& d) {
        // EF.DIR holds something else before, so its write shows.
        d.files[1].content.assign(19, 0x00);
    });
    const TestJob job = TestJob::Full();
    rig.Configure(job);
    // A file that does not exist yields empty bytes, so the comparison fails with a readable
    // difference instead of dereferencing an empty optional.
    const auto fcp = [&](const char* path) { return rig.applet.Files().Fcp(path).value_or(SimBytes()); };
    const Bytes& authCert = Keys().authenticationCertificate;
    const Bytes& signCert = Keys().signatureCertificate;
    const size_t picture = job.picture->size();

    EXPECT_EQ(fcp("D003"), FileFcp("D003", 12, "7BFFFFFFFFA600"));
    EXPECT_EQ(rig.Content("D003", 12), SimHex("5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"));
    // The record is 19 bytes long: 61 11 announces 17 bytes, made of 4F 0F and the 15 bytes that
    // follow. The setup above filled the same 19 bytes with zeros, so a match proves that the run
    // wrote them.
    EXPECT_EQ(rig.Content("2F00", 19), SimHex("61 11 4F 0F A0 00 00 05 01 69 61 73 65 63 63 2E 61 70 70"));
    EXPECT_EQ(fcp("CD00"), FolderFcp("CD00", kFolder));
    EXPECT_EQ(fcp("C000"), FolderFcp("C000", kFolder));
    // The size is fixed at 260 bytes whatever the record needs, which is why an oversized record
    // has to be refused beforehand. The parameters carry just the file's own identifier CD01, not
    // the path CD00CD01.
    EXPECT_EQ(fcp("CD00CD01"), FileFcp("CD01", 260, kData));
    // This file is sized to its content. The four extra bytes are the one-byte tag and the length
    // form 82 plus two bytes, which BER uses for contents of 256 to 65535 bytes.
    EXPECT_EQ(fcp("CD00CD02"), FileFcp("CD02", static_cast<uint16_t>(picture + 4), kData));
    EXPECT_EQ(fcp("CD00CD03"), FileFcp("CD03", 260, kData));
    EXPECT_EQ(fcp("C000C001"), FileFcp("C001", static_cast<uint16_t>(authCert.size() + 4), kCertificate));
    EXPECT_EQ(fcp("C000C002"), FileFcp("C002", static_cast<uint16_t>(signCert.size() + 4), kCertificate));

    // The identity record: the eight mapped fields, every other one empty.
    const auto text = [&](const char* name) { return TextBytes(job.texts.at(name)); };
    // All thirteen tags from 01 to 0D appear in ascending order. A field without a value still
    // takes two bytes, its tag and a zero length, so a reader finds the same layout on every card.
    const SimBytes identity = Tlv("01", Cat({Tlv("01", text("FirstName")), Tlv("02", text("LastName")),
                                             Tlv("03", text("BirthDate")), Tlv("04", {}), Tlv("05", text("Gender")),
                                             Tlv("06", {}), Tlv("07", text("Oib")), Tlv("08", {}), Tlv("09", {}),
                                             Tlv("0A", {}), Tlv("0B", text("ReferenceNumber")),
                                             Tlv("0C", text("Additional")), Tlv("0D", text("Nationality"))}));
    // Reads just the length of the record, because the 260-byte file is longer than what was
    // written.
    EXPECT_EQ(rig.Content("CD00CD01", identity.size()), identity);
    // The same nesting as the identity record, but with outer tag 04 and five fields.
    const SimBytes cardData = Tlv("04", Cat({Tlv("01", text("CardNumber")), Tlv("02", text("IssueDate")),
                                             Tlv("03", text("ExpirationDate")), Tlv("04", text("Issuer")),
                                             Tlv("05", text("IssuingState"))}));
    EXPECT_EQ(rig.Content("CD00CD03", cardData.size()), cardData);
    // The portrait is wrapped in tag 02, and both certificates below in tag 03; the two
    // certificate files differ in content and size only.
    EXPECT_EQ(rig.Content("CD00CD02", picture + 4), Tlv("02", *job.picture));
    EXPECT_EQ(rig.Content("C000C001", authCert.size() + 4), Tlv("03", authCert));
    EXPECT_EQ(rig.Content("C000C002", signCert.size() + 4), Tlv("03", signCert));

    // PIN objects: headers, lengths 8/6 (not the job's 4/12) and values.
    EXPECT_EQ(rig.Template("BF8102", "A0"), PinHeader("F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 1));
    EXPECT_EQ(rig.Template("BF8101", "A0"), PinHeader("F3A9A9BCA6A7F3FFFFB8AEAD", 1));
    EXPECT_EQ(rig.Template("BF8105", "A0"), PinHeader("F3A9A7BCA6A7F3FFADB8AEAD", 2));
    // The job's value 482915 is stored as its six characters under tag 82, and six is also the
    // number under tag 81.
    EXPECT_EQ(rig.Template("BF8102", "7F41"), Tlv("7F41", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", TextBytes("482915"))})));
    // The values of BF8101 and BF8105 are generated during the run, so the expectation has to be
    // read back from the simulator. This proves how the template is built, not that the value is
    // good; length and alphabet are checked in the test of generated secrets. The reference is the
    // last byte of the object's name.
    const std::string pinSign = rig.applet.Objects().PinValue(0x01).value_or("");
    const std::string puk = rig.applet.Objects().PinValue(0x05).value_or("");
    EXPECT_EQ(rig.Template("BF8101", "7F41"), Tlv("7F41", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", TextBytes(pinSign))})));
    EXPECT_EQ(rig.Template("BF8105", "7F41"), Tlv("7F41", Cat({Tlv("80", {10}), Tlv("81", {10}), Tlv("82", TextBytes(puk))})));

    // Private keys: headers and the CRT parts as the openssl command line gives them.
    EXPECT_EQ(rig.Template("BF9001", "A0"), PrivateKeyHeader("FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEAD", 0x00));
    EXPECT_EQ(rig.Template("BF9002", "A0"), PrivateKeyHeader("FBA6A6FFA6A6A6FBBBBBFFBABAA7FBAEAEFFAEAEAD", 0x01));
    EXPECT_EQ(rig.Template("BF9001", "7F48"), PrivateKeyValues(Keys().authenticationParts));
    EXPECT_EQ(rig.Template("BF9002", "7F48"), PrivateKeyValues(Keys().signatureParts));

    // Secret keys: MAC key under 90, ENC key under 91.
    const Settings& s = TheWorld().settings;
    // Two of the three key sets, BF8A10 and BF8A0C, take their values from the settings. BF8A0A
    // takes them from the job, so it is missing when the job has no symmetric key.
    EXPECT_EQ(rig.Template("BF8A10", "A0"), SecretKeyHeader("AB8811F43A3594427679"));
    EXPECT_EQ(rig.Template("BF8A0C", "A0"), SecretKeyHeader(kDevice));
    EXPECT_EQ(rig.Template("BF8A0A", "A0"), SecretKeyHeader(kDevice));
    EXPECT_EQ(rig.Template("BF8A10", "A2"), Tlv("A2", Cat({Tlv("90", s.persoMacKey), Tlv("91", s.persoEncKey)})));
    EXPECT_EQ(rig.Template("BF8A0C", "A2"), Tlv("A2", Cat({Tlv("90", s.scMacKey), Tlv("91", s.scEncKey)})));
    const JobSymmetricKey& admin = job.symmetricKeys.front();
    EXPECT_EQ(rig.Template("BF8A0A", "A2"), Tlv("A2", Cat({Tlv("90", admin.macKey), Tlv("91", admin.encKey)})));

    // Security environments.
    const char* const attributes[] = {"01", "02", "03", "04", "05", "0102030405", "0102030405", "03",
                                      "04", "04", "04", "04", "0102030405", "03", "04"};
    // Expected contents of tag 7B for environments 6 to 15, ten entries indexed from zero. Adding
    // or removing one shifts the n - 6 index used below.
    const char* const templates[] = {
        "A40980018C8301109501C0",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830102950108",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830101950108",
        "A40980018C83010C9501C0A40A80019E5F4C0100950180A409800100830105950108",
        "A40980018C83010A9501C0A40A80019E5F4C0101950180",
        "A40980018C83010A9501C0A40A80019E5F4C0101950180",
        "A40980018C83010A9501C0A40A80019E5F4C0101950180",
    };
    // Environment n is the object BFFB followed by n as one byte, so 15 is BFFB0F. Its attribute
    // is attributes[n - 1] and its template templates[n - 6]: for n = 6 these are entries 5 and 0,
    // for n = 15 entries 14 and 9.
    for (int n = 1; n <= 15; ++n) {
        SCOPED_TRACE("SE#" + std::to_string(n));
        const std::string reference = "BFFB" + SimToHex({static_cast<uint8_t>(n)});
        // The value under 8C is the same for all fifteen environments; the attribute under A5 is
        // what varies.
        EXPECT_EQ(rig.Template(reference.c_str(), "A0"),
                  Tlv("A0", Cat({Tlv("A1", Tlv("8C", SimHex("83FF2783FF2D"))), Tlv("A5", Tlv("01", SimHex(attributes[n - 1])))})));
        const auto crt = rig.Template(reference.c_str(), "7B");
        // The first five environments must have no 7B template at all, which is stricter than
        // having an empty one.
        if (n < 6) {
            EXPECT_FALSE(crt.has_value());
        } else {
            EXPECT_EQ(crt, Tlv("7B", SimHex(templates[n - 6])));
        }
    }
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
}

// What a job leaves out, and what it has twice.
struct PresenceCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // Applied to a fresh full job before the card is configured, so each case differs from the
    // full job in just what it edits.
    std::function<void(TestJob&)> edit;
    // Runs after a successful Configure and receives the edited job. It looks only at what the
    // case changes; the end status is checked for all cases in the test body.
    std::function<void(Rig&, const TestJob&)> check;
};

// The cases show that leaving something out has different effects: certificate files are created
// anyway, the portrait file and the job's key objects are not, and a missing PIN is replaced by a
// generated one.
const PresenceCase kPresenceCases[] = {
    {"NoCertificates", [](TestJob& j) { j.certificates.clear(); },
     [](Rig& rig, const TestJob&) {
         // Both files are created even without a certificate. Find takes entry 80 out of template
         // 62, and its 00 04 is the usual size rule with an empty certificate: 0 + 4.
         for (const char* path : {"C000C001", "C000C002"}) {
             const SimBytes fcp = rig.applet.Files().Fcp(path).value_or(SimBytes());
             EXPECT_EQ(Find(Find(fcp, {0x62}).value_or(SimBytes()), {0x80}), SimHex("00 04")) << path;
             EXPECT_EQ(rig.Content(path, 0), SimBytes()) << path;
         }
         // The common beginning of both Prepare lines, so one check covers both files. The Create
         // and Personalize lines are still logged, as the next two checks show.
         EXPECT_FALSE(Logged(rig, "Prepare EF.CertCH"));
         EXPECT_EQ(Count(rig.LogLines(), "Create EF.CertCHAuth file."), 1u);
         EXPECT_EQ(Count(rig.LogLines(), "Personalize EF.CertCHSign file."), 1u);
     }},
    {"NoPicture", [](TestJob& j) { j.picture.reset(); },
     [](Rig& rig, const TestJob&) {
         // Unlike a certificate file, the portrait file is not created at all when the job holds
         // no picture.
         EXPECT_FALSE(rig.applet.Files().Exists("CD00CD02"));
         EXPECT_FALSE(Logged(rig, "EF.Portrait"));
     }},
    {"NoPrivateKeys", [](TestJob& j) { j.asymmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         EXPECT_FALSE(rig.HasObject("BF9001"));
         EXPECT_FALSE(rig.HasObject("BF9002"));
         EXPECT_FALSE(Logged(rig, "PrK"));
     }},
    {"SignatureKeyOnly", [](TestJob& j) { j.asymmetricKeys = {{"2", Keys().signatureKey}}; },
     [](Rig& rig, const TestJob&) {
         // The two private keys are independent: leaving out type 1 must neither stop type 2 nor
         // put its parts into BF9001.
         EXPECT_FALSE(rig.HasObject("BF9001"));
         EXPECT_EQ(rig.Template("BF9002", "7F48"), PrivateKeyValues(Keys().signatureParts));
         EXPECT_FALSE(Logged(rig, "PrKCHAuth"));
         EXPECT_EQ(Count(rig.LogLines(), "Create SDO.PrKCHSign object."), 1u);
     }},
    {"NoSymmetricKeys", [](TestJob& j) { j.symmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         EXPECT_FALSE(rig.HasObject("BF8A0A"));
         EXPECT_FALSE(Logged(rig, "DevAdmin"));
         // This key set comes from the settings, so a job without symmetric keys does not affect
         // it.
         EXPECT_TRUE(rig.HasObject("BF8A0C"));
     }},
    {"NoPins", [](TestJob& j) { j.pins.clear(); },
     [](Rig& rig, const TestJob&) {
         const std::string value = rig.applet.Objects().PinValue(0x02).value_or("");
         // A generated value has eight characters, the longest that is accepted for a PIN given in
         // a job.
         EXPECT_EQ(value.size(), 8u);
         EXPECT_EQ(value.find_first_not_of(kAlphabet), std::string::npos) << value;
         EXPECT_EQ(rig.Template("BF8102", "A0"), PinHeader("F3A7A7BCA6A6F3FFFFFFAEA7F3FFFFFFFFAD", 1));
         // Entries 80 and 81 take three bytes each (tag, length, one value byte), and entry 82
         // takes two bytes plus the eight characters, 16 in all.
         EXPECT_EQ(Find(rig.Template("BF8102", "7F41").value_or(SimBytes()), {0x7F, 0x41}).value_or(SimBytes()).size(),
                   3u + 3u + 10u);
         // Generating the PIN leaves no log line, though its two commands are sent; this is why
         // the position is checked in the operations below.
         EXPECT_FALSE(Logged(rig, "PinCH"));
         // Its two commands come right after the signature certificate's write.
         const auto ops = rig.OperationTexts();
         const auto at = std::find(ops.begin(), ops.end(), "update C000C002");
         ASSERT_LE(at + 3, ops.end());
         EXPECT_EQ(*(at + 1), "put BF8102 A0");
         EXPECT_EQ(*(at + 2), "put BF8102 7F41");
     }},
    {"TwoAuthenticationCertificates",
     [](TestJob& j) { j.certificates = {{"1", Keys().signatureCertificate}, {"1", Keys().authenticationCertificate}}; },
     [](Rig& rig, const TestJob&) {
         // The first entry holds the signature certificate under type 1 and the second the
         // authentication certificate. Finding the latter in the file shows that the last entry of
         // a type wins, although both are prepared and logged.
         const Bytes& der = Keys().authenticationCertificate;
         EXPECT_EQ(rig.Content("C000C001", der.size() + 4), Tlv("03", der));
         EXPECT_EQ(Count(rig.LogLines(), "Prepare EF.CertCHAuth file."), 2u);
         EXPECT_FALSE(Logged(rig, "Prepare EF.CertCHSign"));
         // No entry had type 2, so the signature file stays at its four-byte minimum.
         EXPECT_EQ(Find(Find(rig.applet.Files().Fcp("C000C002").value_or(SimBytes()), {0x62}).value_or(SimBytes()), {0x80}),
                   SimHex("00 04"));
     }},
    {"IdentityFieldsOutsideTheProfile",
     [](TestJob& j) {
         // Of these six names the profile maps only Oib. The other five must be ignored without an
         // error and must not end up under a neighbouring tag.
         j.texts = {{"BirthPlace", "Split"}, {"Residence", "Zagreb"}, {"Employer", "E"}, {"Department", "D"},
                    {"Function", "F"}, {"Oib", "12345678903"}};
     },
     [](Rig& rig, const TestJob&) {
         // Thirteen two-byte headers and the eleven digits under tag 07 make 26 + 11 = 37 bytes.
         // That is below 128, so the outer header takes two bytes and 39 bytes are read back.
         SimBytes record;
         for (const char* tag : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "0A", "0B", "0C", "0D"})
             record = Cat({record, Tlv(tag, tag == std::string("07") ? TextBytes("12345678903") : SimBytes())});
         EXPECT_EQ(rig.Content("CD00CD01", 2 + record.size()), Tlv("01", record));
     }},
    {"NoIdentityFieldsAtAll", [](TestJob& j) { j.texts.clear(); },
     [](Rig& rig, const TestJob&) {
         // The files are made, but nothing is written into them.
         EXPECT_EQ(rig.Content("CD00CD01", 0), SimBytes());
         EXPECT_EQ(rig.Content("CD00CD03", 0), SimBytes());
         const auto ops = rig.OperationTexts();
         EXPECT_EQ(std::count(ops.begin(), ops.end(), "update CD00CD01"), 0);
         // The Personalize line appears although no update follows, so the log alone does not
         // prove that something was written.
         EXPECT_EQ(Count(rig.LogLines(), "Personalize EF.Identity file."), 1u);
     }},
};

// An empty fixture that binds the parameter type for TEST_P. Each test makes its own Rig, so the
// cases share no card state.
class PresenceTest : public ::testing::TestWithParam<PresenceCase> {};

// Whatever the job leaves out, the run has to end like a full one: status 2, with the status write
// as its last command.
TEST_P(PresenceTest, ConfiguresWhatTheJobHolds) {
    TestJob job = TestJob::Full();
    GetParam().edit(job);
    Rig rig;
    rig.Configure(job);
    GetParam().check(rig, job);
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, PresenceTest, ::testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs refused by the check walk: nothing reaches the card, its status stays 1.
struct RefusalCase {
    const char* name;
    std::function<void(TestJob&)> edit;
    // Unsupported PIN, private key and symmetric key types give -7, but an unknown certificate
    // type gives -4. Callers can tell these apart, so the number is checked along with the
    // message.
    int code;
    const char* message;
};

// The parentheses matter: Bytes{count, value} would make a vector of two elements instead of count
// copies.
Bytes Repeated(size_t count, uint8_t value) { return Bytes(count, value); }

// Many cases sit just beyond a limit. The short serial number has 19 of the 20 characters needed,
// and PINs of 5 and 9 characters enclose the accepted 6 to 8. A text of 250 characters would fit
// in 260 bytes alone, but thirteen field headers add at least 26. The certificate of 0x8000 - 3
// bytes grows by four to 32769. A picture of 70000 bytes would come out as a mere 4464 if its size
// were cut to 16 bits, so the check must precede any narrowing.
const RefusalCase kRefusalCases[] = {
    {"CertificateType3", [](TestJob& j) { j.certificates.push_back({"3", Keys().signatureCertificate}); }, -4,
     "Certificate type not known."},
    {"PinType2", [](TestJob& j) { j.pins.front().type = "2"; }, -7, "PIN type not supported."},
    {"PrivateKeyType3", [](TestJob& j) { j.asymmetricKeys.push_back({"3", Keys().signatureKey}); }, -7,
     "Private key type not supported."},
    {"SymmetricKeyType1", [](TestJob& j) { j.symmetricKeys.front().type = 1; }, -7, "Symmetric key type not supported."},
    {"SerialNumberNotHex", [](TestJob& j) { j.serialNumber = TextBytes("JOB-0001-CRO0A0B0C0G-77"); }, -4,
     "Input value not supported."},
    {"SerialNumberTooShort", [](TestJob& j) { j.serialNumber = TextBytes("JOB-0001-CRO0A0B0C0"); }, -4,
     "Serial number too short."},
    {"PrivateKeyNoDer", [](TestJob& j) { j.asymmetricKeys.front().privateKey = Repeated(300, 0x42); }, -1,
     "Error getting private key from passed data."},
    {"PrivateKeyOneByte", [](TestJob& j) { j.asymmetricKeys.front().privateKey = Bytes{0x30}; }, -4,
     "Private key too small"},
    // Keys whose size and modulus are right but which are no keys: the card would take them and fail to sign.
    {"PrivateKeyWhosePrimeIsNone",
     [](TestJob& j) { j.asymmetricKeys.front().privateKey = BrokenKey(Keys().authenticationKey, "rsa-factor1"); }, -1,
     "Error getting private key from passed data."},
    {"PrivateKeyWithAWrongD",
     [](TestJob& j) { j.asymmetricKeys.back().privateKey = BrokenKey(Keys().signatureKey, "d"); }, -1,
     "Error getting private key from passed data."},
    {"PrivateKeyWithAWrongCrtPart",
     [](TestJob& j) { j.asymmetricKeys.back().privateKey = BrokenKey(Keys().signatureKey, "rsa-exponent2"); }, -1,
     "Error getting private key from passed data."},
    {"PrivateKeyOf1024Bits", [](TestJob& j) { j.asymmetricKeys.back().privateKey = Keys().shortKey; }, -4,
     "Private key size does not match the key object."},
    {"PrivateKeyMissing", [](TestJob& j) { j.asymmetricKeys.back().privateKey.reset(); }, -4, "Private key missing."},
    {"TwoKeysOfOneType", [](TestJob& j) { j.asymmetricKeys.back().type = "1"; }, -4,
     "Only one private key entry per key type is supported."},
    {"PinValueMissing", [](TestJob& j) { j.pins.front().initialValue.reset(); }, -4, "PIN value missing."},
    {"PinOfFiveCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("12345"); }, -4,
     "PIN length not supported."},
    {"PinOfNineCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("123456789"); }, -4,
     "PIN length not supported."},
    {"TwoPins", [](TestJob& j) { j.pins.push_back(j.pins.front()); }, -4, "Only one PIN entry is supported."},
    {"TwoSymmetricKeys", [](TestJob& j) { j.symmetricKeys.push_back(j.symmetricKeys.front()); }, -4,
     "Only one symmetric key entry is supported."},
    {"EncKeyOf15Bytes", [](TestJob& j) { j.symmetricKeys.front().encKey.pop_back(); }, -4, "Invalid key length."},
    {"MacKeyOf24Bytes", [](TestJob& j) { j.symmetricKeys.front().macKey.resize(24, 0x11); }, -4, "Invalid key length."},
    {"IdentityLargerThanItsFile", [](TestJob& j) { j.texts["Additional"] = std::string(250, 'x'); }, -4,
     "File content too large."},
    {"CardDataLargerThanItsFile", [](TestJob& j) { j.texts["Issuer"] = std::string(261, 'x'); }, -4,
     "File content too large."},
    {"PictureBeyondWhatTheFileSystemWrites", [](TestJob& j) { j.picture = Repeated(0x8000, 0x5A); }, -4,
     "File content too large."},
    {"PictureBeyondTheSixteenBitSize", [](TestJob& j) { j.picture = Repeated(70000, 0x5A); }, -4,
     "File content too large."},
    {"CertificateBeyondWhatTheFileSystemWrites",
     [](TestJob& j) { j.certificates.front().der = Repeated(0x8000 - 3, 0x30); }, -4, "File content too large."},
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The edited job has to fail in Configure with the expected code and message, before the card is
// touched. That leaves the card usable for a corrected job.
TEST_P(RefusalTest, SendsNothingAndLeavesStatusOne) {
    TestJob job = TestJob::Full();
    GetParam().edit(job);
    Rig rig;
    ExpectOutcome([&] { rig.Configure(job); }, GetParam().code, GetParam().message, "");
    EXPECT_TRUE(rig.sim.CommandLog().empty());
    // The opening line is logged before the check walk, but not even the first Prepare line may
    // follow it.
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{"Configure..."});
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(Jobs, RefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The check walk meets the values in the order the run does: of two faults the earlier one is reported.
TEST(CorporateProfile, TheFirstFaultInTheRunsOrderIsTheOneReported) {
    // Three faults are planted at once and then repaired one by one, starting with the one met
    // first, so each attempt must report the next in line.
    TestJob job = TestJob::Full();
    job.symmetricKeys.front().type = 1;         // met last
    job.pins.front().type = "2";                // met before the keys
    job.certificates.front().type = "9";        // met before the PINs
    // One rig serves all three attempts, which works because a refused job leaves the card
    // unchanged.
    Rig rig;
    ExpectTerminalError([&] { rig.Configure(job); }, -4, "Certificate type not known.");
    job.certificates.front().type = "1";
    ExpectTerminalError([&] { rig.Configure(job); }, -7, "PIN type not supported.");
    job.pins.front().type = "1";
    ExpectTerminalError([&] { rig.Configure(job); }, -7, "Symmetric key type not supported.");
    // The command log covers all three attempts, so none of them may have sent anything.
    EXPECT_TRUE(rig.sim.CommandLog().empty());
}

struct SettingCase {
    const char* name;
    // Works on a copy of the settings. Listing a name in leftOut withholds the setting, while
    // pop_back keeps it with one byte too few; the two give different messages.
    std::function<void(Settings&)> edit;
    const char* message;
};

const SettingCase kSettingCases[] = {
    {"PersoEncKeyMissing", [](Settings& s) { s.leftOut = {"PersoEncKey"}; }, "[YarvCorporateCard] PersoEncKey is required"},
    {"PersoMacKeyMissing", [](Settings& s) { s.leftOut = {"PersoMacKey"}; }, "[YarvCorporateCard] PersoMacKey is required"},
    {"PersoMacKeyShort", [](Settings& s) { s.persoMacKey.pop_back(); }, "[YarvCorporateCard] PersoMacKey must be 16 bytes"},
    {"ScEncKeyMissing", [](Settings& s) { s.leftOut = {"ScEncKey"}; }, "[YarvCorporateCard] ScEncKey is required"},
};

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, RefusedNamingTheSettingBeforeAnyCommand) {
    TestJob job = TestJob::Full();
    Rig rig;
    // A copy, so the settings that other tests use are not edited in place.
    Settings changed = TheWorld().settings;
    GetParam().edit(changed);
    // Needs a name so that it lives until the end of the test; an unnamed temporary would be
    // destroyed at the end of this line, before Configure runs.
    const SettingsChange change(changed);
    // A missing setting and one of wrong length share the code -11, so only the message tells
    // which setting is meant.
    ExpectOutcome([&] { rig.Configure(job); }, -11, GetParam().message, "");
    EXPECT_TRUE(rig.sim.CommandLog().empty());
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorporateProfile, SerialNumberFileTakesCharactersTwelveToNineteen) {
    // Positions count from zero. In JOB-0001-CRO0A0B0C0D-77 characters 12 to 19 are 0A0B0C0D and
    // become the bytes 0A 0B 0C 0D. Everything around them is fixed: 43 52 4F appears even for the
    // serial made of zeros and Fs. Lower case is accepted, exactly twenty characters are enough,
    // and characters outside the range need not be hexadecimal, as the trailing Zs show.
    const struct {
        const char* serial;
        const char* content;
    } cases[] = {
        {"JOB-0001-CRO0A0B0C0D-77", "5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"},
        {"job-0001-cro0a0b0c0d", "5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"},
        {"000000000000FFFFFFFF", "5A 0A 43 52 4F 00 00 FF FF FF FF FF"},
        {"AAAAAAAAAAAA12345678ZZZZZZZZZZ", "5A 0A 43 52 4F 00 00 12 34 56 78 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        TestJob job = TestJob::Full();
        job.serialNumber = TextBytes(c.serial);
        // Each serial needs a fresh card, because a second run cannot replace the D003 file
        // written by the first.
        Rig rig;
        rig.Configure(job);
        EXPECT_EQ(rig.Content("D003", 12), SimHex(c.content));
    }
}

TEST(CorporateProfile, EntryTypesAreReadAsDecimalNumbers) {
    // All of these count as type 1: a leading space, zero or plus sign is accepted, reading stops
    // at the x of 1x, and 257 is 256 + 1, of which the low 8 bits are 1.
    for (const char* type : {"1", " 1", "01", "+1", "257", "1x"}) {
        SCOPED_TRACE(std::string("\"") + type + "\"");
        TestJob job = TestJob::Full();
        job.pins.front().type = type;
        job.certificates.front().type = type;
        job.asymmetricKeys.front().type = type;
        Rig rig;
        rig.Configure(job);
        EXPECT_EQ(rig.applet.Objects().PinValue(0x02), "482915");
        // The object exists only if the private key entry was read as type 1 too.
        EXPECT_TRUE(rig.HasObject("BF9001"));
    }
    // None of these gives 1. The low 8 bits of -1 are 255, and 0x1 reads as 0 because decimal
    // reading stops at the x.
    for (const char* type : {"2", "", "abc", "-1", "0x1"}) {
        SCOPED_TRACE(std::string("\"") + type + "\"");
        TestJob job = TestJob::Full();
        job.pins.front().type = type;
        Rig rig;
        ExpectTerminalError([&] { rig.Configure(job); }, -7, "PIN type not supported.");
        EXPECT_TRUE(rig.sim.CommandLog().empty());
    }
    // Only the low 8 bits of the number count, whatever its size or sign.
    EXPECT_EQ(JobTypeNumber("-255"), 1);
    // 256 has its low 8 bits all zero, so it becomes 0, whereas 257 above passes as 1.
    EXPECT_EQ(JobTypeNumber("256"), 0);
    // A number too large for any integer type must still give a defined result and not a type that
    // is supported.
    EXPECT_EQ(JobTypeNumber("99999999999999999999999"), 255);
}

// Collects every secret that three runs handle and searches the log messages for each of them in
// several spellings.
TEST(CorporateProfile, GeneratedSecretsAreRandomAndNoLogLineHoldsASecret) {
    TestJob job = TestJob::Full();
    // Without a job PIN, all three PIN values are generated and can be compared between two runs.
    job.pins.clear();
    Rig first, second;
    first.Configure(job);
    second.Configure(job);
    std::vector<std::string> secrets;
    for (Rig* rig : {&first, &second}) {
        // Pairs of PIN reference and expected length: 02 and 01 have eight characters, 05 has ten.
        for (const auto& [reference, length] : std::vector<std::pair<uint8_t, size_t>>{{0x02, 8}, {0x01, 8}, {0x05, 10}}) {
            const std::string value = rig->applet.Objects().PinValue(reference).value_or("");
            EXPECT_EQ(value.size(), length);
            EXPECT_EQ(value.find_first_not_of(kAlphabet), std::string::npos) << value;
            secrets.push_back(value);
        }
    }
    // The first rig filled entries 0 to 2 and the second 3 to 5, so entries three apart belong to
    // the same reference. With 62 possible characters in at least eight places, a chance match is
    // practically ruled out.
    EXPECT_NE(secrets[0], secrets[3]);
    EXPECT_NE(secrets[1], secrets[4]);
    EXPECT_NE(secrets[2], secrets[5]);
    // A job PIN too, in another run.
    Rig third;
    third.Configure(TestJob::Full());
    secrets.push_back("482915");

    const Settings& s = TheWorld().settings;
    std::vector<Bytes> keys = {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey, job.symmetricKeys[0].encKey,
                               job.symmetricKeys[0].macKey};
    for (const char* part : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"}) {
        const Bytes& number = Keys().authenticationParts.at(part);
        // The first 16 bytes are enough to recognise a number, and they also catch a log line that
        // shows only its beginning.
        keys.push_back(Bytes(number.begin(), number.begin() + 16));
    }
    std::vector<std::string> forbidden = secrets;
    // Each key is searched in three forms: as Hex writes it, in lower case, and as raw bytes.
    for (const Bytes& key : keys) {
        std::string lower = Hex(key);
        // Taking the character as unsigned char keeps std::tolower defined, since a negative value
        // would not be allowed.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        forbidden.push_back(Hex(key));
        forbidden.push_back(lower);
        forbidden.push_back(std::string(key.begin(), key.end()));
    }
    // The messages of every line so far (the prefixes hold thread numbers and times).
    std::string messages;
    for (const std::string& line : ReadFileLines(TheWorld().logFile)) messages += ParseLogLine(line).message + "\n";
    // Without messages every search below would succeed without proving anything.
    ASSERT_FALSE(messages.empty());
    // A PIN value that came back empty would be found at position 0 and fail here, so it cannot
    // slip through.
    for (const std::string& secret : forbidden)
        EXPECT_EQ(messages.find(secret), std::string::npos) << "a secret is in the log";
}

TEST(CorporateProfile, SecretsAreWipedOnceWritten) {
    TestJob job = TestJob::Full();
    job.pins.clear();
    Rig rig;
    // Has to exist before Configure, because the wiping it reports on happens during the run.
    WipeWatch watch;
    rig.Configure(job);
    for (const uint8_t reference : {0x02, 0x01, 0x05}) {
        // The generated values are known only to the card, so they are read from the simulator
        // after the run and then looked up in the watch.
        const std::string value = rig.applet.Objects().PinValue(reference).value_or("");
        ASSERT_FALSE(value.empty());
        EXPECT_TRUE(watch.Wiped(TextBytes(value))) << "PIN " << int(reference);
    }
    const Settings& s = TheWorld().settings;
    for (const Bytes& key : {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey, job.symmetricKeys[0].encKey,
                             job.symmetricKeys[0].macKey})
        EXPECT_TRUE(watch.Wiped(key)) << Hex(key);
    // The parts are looked up at a fixed length of 128 bytes, so one that begins with zero bytes
    // still matches the buffer that held it.
    for (const char* part : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"})
        EXPECT_TRUE(watch.Wiped(Padded(Keys().authenticationParts.at(part), 128))) << part;
    EXPECT_TRUE(watch.Wiped(Keys().signatureKey)) << "the job's key bytes";
}

// The same job is run on both card types, and the results are compared with each other instead of
// with a fixed list. A change made for one type alone shows up here.
TEST(CorporateProfile, ZebCardGetsTheSameCommandsAndLines) {
    const TestJob job = TestJob::Full();
    Rig yarv(kYarvAtr), zeb(kZebAtr);
    EXPECT_EQ(zeb.card->GetClassName(), "ZebCorporateCard");
    yarv.Configure(job);
    zeb.Configure(job);
    const auto zebTimeline = zeb.Timeline(), yarvTimeline = yarv.Timeline();
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(zebTimeline.size(), yarvTimeline.size());
    for (size_t i = 0; i < yarvTimeline.size(); ++i) EXPECT_EQ(zebTimeline[i], yarvTimeline[i]) << i;
    // The same bytes, but for the generated PIN values.
    ASSERT_EQ(zeb.sent.size(), yarv.sent.size());
    for (size_t i = 0; i < yarv.sent.size(); ++i) {
        const SimBytes& c = yarv.sent[i].command;
        // The length is tested first, so short commands are not read past their end. Byte 1 is the
        // instruction, bytes 7 to 9 the object's name, and byte 11 the start of tag 7F41. Only the
        // values of BF8101 and BF8105 are random; their headers, and BF8102 with the job's own
        // PIN, must still be identical.
        const bool generatedPin = c.size() > 12 && c[1] == 0xDB && c[7] == 0xBF && c[8] == 0x81 &&
                                  (c[9] == 0x01 || c[9] == 0x05) && c[11] == 0x7F;
        if (!generatedPin) {
            EXPECT_EQ(zeb.sent[i].command, c) << i;
        }
    }
    EXPECT_EQ(zeb.applet.Objects().AppletStatus(), 2);
}

TEST(CorporateProfile, CardRefusalMidRunStopsWithTheStatusWord) {
    Rig rig;
    // The card refuses the write of the identity file.
    TestJob job = TestJob::Full();
    // Kept in a variable so that the loaded job outlives the Configure call that uses it.
    const LoadedJob loaded(job);
    bool armed = false;
    // The refusal cannot be scripted before the run, because the updates of D003 and 2F00 come
    // first and would receive it. The observer therefore waits until CD00CD01 is selected by path
    // (four path bytes from position 5) and then scripts 6A84 for the update instruction D6. The
    // armed flag keeps a later selection from scripting it again.
    rig.sim.SetCommandObserver([&](const SimBytes& command) {
        if (!armed && command.size() >= 9 && command[1] == 0xA4 && command[2] == 0x09 && command[4] == 4 &&
            SimBytes(command.begin() + 5, command.begin() + 9) == SimHex("CD00CD01")) {
            armed = true;
            rig.sim.ScriptAnswer({0x6A, 0x84}, 0xD6);
        }
    });
    // Marks the end of the log so far, so that only lines of this run are examined.
    const uintmax_t before = LogSize();
    // The card's status word becomes the message of the error, with code -5, and the run is
    // neither retried nor continued.
    ExpectOutcome([&] { rig.card->Configure(loaded.Chip()); }, -5, "6A84", "");
    // The observer refers to local variables that are destroyed before the rig, so it is removed
    // as soon as it has done its work.
    rig.sim.SetCommandObserver(nullptr);
    const std::vector<SimBytes> log = rig.sim.CommandLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()[1], 0xD6);  // nothing after the refused write
    EXPECT_EQ(TerminalLines(before).back(), "Personalize EF.Identity file.");
    // The status write comes last in a run, so a run that stops midway leaves the applet at 1.
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
    // What was written stays: EF.SN is the new one and cannot be replaced by a second run.
    EXPECT_EQ(rig.Content("D003", 12), SimHex("5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"));
}

}  // namespace
