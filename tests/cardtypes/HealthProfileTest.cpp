// The health card profile against the simulated card's freshly installed
// applet (EF.SN and EF.DIR) through the in-process door: the commands and
// "Terminal" lines in their order, EF.DIR made again, the short-identifier
// bytes, the built-in CIA files byte for byte, the two key pairs with their
// public halves, the default PIN and administration key, the jobs refused
// before the first command and the settings read for them. Settings and job
// data are made at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "cardtypes/ProfileJob.h"
#include "cardtypes/ProfileRig.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"
#include "simulators/card/SimFreshCards.h"
#include "simulators/card/SimTlv.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

// Each test builds a job, lets a `Rig` configure a fresh simulated card with it, and compares the
// outcome with values put together here from the constants, the job and `Keys()`. The outcome is
// looked at from several sides: the timeline of log lines and commands, the commands sent, and the
// files and objects the applet then holds. Two tables drive the parameterised tests, one of jobs
// that succeed with parts left out or doubled, one of jobs and settings that are refused. The
// `Rig` and the job are new for every test, while the settings in `TheWorld()` are shared, so a
// test that needs others works on a copy.
constexpr const char* kPlain = "7BFFFFFFFFA600";
// Taken by EF.PrKD and EF.CD; the other built-in files use `kPlain`. The rules go into the
// expected file header, so a wrong constant shows as a mismatch of the whole header.
constexpr const char* kDirectory = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
constexpr const char* kData = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
constexpr const char* kCertificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";
constexpr const char* kFolder = "7AFFFFFFFFAD";
constexpr const char* kPinRules = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
// One set of rules serves both private keys, whatever their size, as `kPublicKeyRules` does for
// both public keys.
constexpr const char* kPrivateKeyRules = "FBA6A6BAA6A6A6FBBABAFFBABAA7FBAEAEFFAEAEAD";
constexpr const char* kPublicKeyRules = "EBFFFFA6A6A6EBFFFFBABAA7EBFFFFAEAEAD";

// The qualified call is needed: inside this namespace the one-argument `Setting` hides the
// two-argument one that the using directive brings in, so an unqualified call would not compile.
const Bytes& Setting(const char* name) { return ProfileTest::Setting("ZorEidHealthCard", name); }
// The card type's further settings, to change for one test.
std::map<std::string, Bytes>& Defaults(Settings& settings) { return settings.more["ZorEidHealthCard"]; }

// Returns a new job each time, so a test may change its copy without touching the others.
TestJob HealthJob() { return TestJob::Health(); }

// The built-in files, as the issuer gave them.
struct BuiltInFile {
    // These files lie outside any folder, so the path is also the file's own identifier and serves
    // both to find the file and to build its expected header.
    const char* path;
    const char* name;
    // The size the file is created with and also the exact length of `content`; the test checks
    // the two against each other before it looks at the card.
    uint16_t size;
    // The short identifier sits in the upper five bits, so 0xF0 stands for 0xF0 >> 3 = 30. With
    // `nullopt` the expected header is built without one.
    std::optional<uint8_t> sfi;
    const char* rules;
    const char* content;
};
// The lengths inside the content must add up to the size. EF.DIR has two items, 2 + 0x19 = 27 and
// 2 + 0x38 = 58 bytes, together 85. Whoever changes an item has to change its length byte, the
// lengths of the items around it and the size here.
const BuiltInFile kBuiltInFiles[] = {
    {"2F00", "EF.DIR", 85, 0xF0, kPlain,
     "61 19 4F 0F A0 00 00 05 01 69 61 73 65 63 63 2E 61 70 70 50 06 49 41 53 45 43 43 61 38 4F 0F E8 28 BD 08 0F 69 "
     "61 73 65 63 63 2E 61 70 70 50 12 43 49 41 20 66 6F 72 20 49 41 53 45 43 43 20 61 70 70 73 11 4F 0F A0 00 00 05 "
     "01 69 61 73 65 63 63 2E 61 70 70"},
    {"5032", "EF.CIAInfo", 43, 0x90, kPlain,
     "30 29 02 01 01 04 14 00 00 00 00 00 00 00 00 00 00 00 00 30 30 30 30 30 38 34 31 0C 06 49 41 53 45 43 43 03 02 "
     "06 C0 30 00 30 00"},
    {"5031", "EF.OD", 48, 0x88, kPlain,
     "A0 06 30 04 04 02 70 02 A1 06 30 04 04 02 70 04 A3 06 30 04 04 02 70 03 A4 06 30 04 04 02 70 05 A7 06 30 04 04 "
     "02 70 06 A8 06 30 04 04 02 70 01"},
    {"7001", "EF.AOD", 39, std::nullopt, kPlain,
     "30 25 30 09 0C 05 50 49 4E 43 48 30 00 30 03 04 01 01 A1 13 30 11 03 03 04 C0 50 0A 01 05 02 01 06 02 01 08 80 "
     "01 01"},
    {"7002", "EF.PrKD", 88, std::nullopt, kDirectory,
     "30 56 30 0E 0C 06 43 48 50 72 4B 31 03 02 07 80 30 00 30 0C 04 01 01 03 02 05 60 02 01 01 30 00 A1 0B 30 09 30 "
     "03 04 01 01 02 02 04 00 30 0E 0C 06 43 48 50 72 4B 33 03 02 07 80 30 00 30 0C 04 01 03 03 02 05 60 02 01 03 30 "
     "00 A1 0B 30 09 30 03 04 01 03 02 02 08 00"},
    {"7003", "EF.SKD", 59, std::nullopt, kPlain,
     "30 1C 30 0C 0C 08 44 65 76 41 64 6D 69 6E 30 00 30 0C 04 01 0A 03 02 00 01 02 01 0A 30 00 30 1B 30 0B 0C 07 44 "
     "65 76 55 73 65 72 30 00 30 0C 04 01 0C 03 02 00 01 02 01 0C 30 00"},
    {"7005", "EF.CD", 60, std::nullopt, kDirectory,
     "30 3A 30 0B 0C 07 43 48 43 65 72 74 31 30 00 30 04 04 02 C0 01 A1 08 30 06 30 04 04 02 C0 01 30 0B 0C 07 43 48 "
     "43 65 72 74 33 30 00 30 04 04 02 C0 03 A1 08 30 06 30 04 04 02 C0 03"},
    {"7006", "EF.DCOD", 31, std::nullopt, kPlain,
     "30 1D 30 09 0C 05 45 46 2E 53 4E 30 00 30 08 0C 06 49 41 53 45 43 43 A1 06 30 04 04 02 D0 03"},
};

// Whether the bytes are BER items one after the other to their very end,
// constructed ones (bit 6 of the first tag byte) made of items likewise.
bool BerToItsEnd(const SimBytes& bytes) {
    // An empty value has to parse as an empty list, not as a failure, since the contents hold
    // empty constructed items such as 30 00.
    const auto items = SimTlvParse(bytes);
    if (!items) return false;
    // Adds up the encoded lengths of the items on this level only; the nested ones are already
    // part of their parent's value and are judged by the recursive call.
    size_t length = 0;
    for (const SimTlv& item : *items) {
        length += item.Encode().size();
        if ((item.tag[0] & 0x20) != 0 && !BerToItsEnd(item.value)) return false;
    }
    // Catches bytes that no item accounts for, which a parse that merely succeeds need not show.
    return length == bytes.size();
}

// Builds the expected timeline of a full job. Log lines start with "log " and commands with "card
// ", and a log line stands before the command it announces, so the comparison pins the order
// between the two kinds as well.
std::vector<std::string> FullTimeline() {
    // The contents are all prepared before the first command, so a failure there leaves the card
    // as it was. EF.PuKD has a Prepare line but no create line later on, which agrees with the
    // check that 7004 does not exist. EF.SN and EF.DIR are deleted first because the fresh applet
    // already holds them; the files after them are only created.
    std::vector<std::string> t = {
        "log Configure...",
        "log Prepare EF.DIR file.",
        "log Prepare EF.SN file.",
        "log Prepare EF.CIAInfo file.",
        "log Prepare EF.OD file.",
        "log Prepare EF.AOD file.",
        "log Prepare EF.PrKD file.",
        "log Prepare EF.SKD file.",
        "log Prepare EF.PuKD file.",
        "log Prepare EF.CD file.",
        "log Prepare and personalize EF.DCOD file.",
        "log Prepare EF.Identity file.",
        "log Prepare EF.CardInfo file.",
        "log Prepare EF.CertCH1 file.",
        "log Prepare EF.CertCH3 file.",
        "log Delete existing EF.SN file.",
        "card delete D003",
        "log Create EF.SN file.",
        "card create D003",
        "log Personalize EF.SN file.",
        "card update D003",
        "log Delete existing EF.DIR file.",
        "card delete 2F00",
        "log Create EF.DIR file.",
        "card create 2F00",
        "log Personalize EF.DIR file.",
        "card update 2F00",
    };
    // Appends the four lines of one file: its create log line, the create command, the personalize
    // log line and the update command. The create text is passed in because EF.DCOD words it
    // differently.
    const auto file = [&](const std::string& name, const std::string& path, const std::string& create) {
        t.push_back("log " + create);
        t.push_back("card create " + path);
        t.push_back("log Personalize " + name + " file.");
        t.push_back("card update " + path);
    };
    for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
             {"EF.CIAInfo", "5032"}, {"EF.OD", "5031"}, {"EF.AOD", "7001"}, {"EF.PrKD", "7002"}, {"EF.SKD", "7003"},
             {"EF.CD", "7005"}})
        file(name, path, "Create " + name + " file.");
    // Kept out of the loop for its log text, "Create and personalize", though the commands are the
    // same as for the other files.
    file("EF.DCOD", "7006", "Create and personalize EF.DCOD file.");
    // A folder has to exist before the files in it, so CD00 comes ahead of CD00CD01. Paths in the
    // timeline are written from the top, folder first.
    t.insert(t.end(), {"log Create DF.Data folder.", "card create CD00"});
    file("EF.Identity", "CD00CD01", "Create EF.Identity file.");
    file("EF.CardInfo", "CD00CD03", "Create EF.CardInfo file.");
    t.insert(t.end(), {"log Create DF.Cert folder.", "card create C000"});
    file("EF.CertCH1", "C000C001", "Create EF.CertCH1 file.");
    file("EF.CertCH3", "C000C003", "Create EF.CertCH3 file.");
    // The job's PIN is taken over before the PIN object is created, so this line comes ahead of
    // the object's own lines. A job without a PIN does not have it.
    t.push_back("log Set value from XML.");
    AddObject(t, "SDO.PinCH", "BF8102", "7F41");
    // All four key objects get their A0 header before any of them gets key values; the loop below
    // then fills them pair by pair.
    t.insert(t.end(), {
        "log Create SDO.PrKCH1 object.",
        "card put BF9001 A0",
        "log Create SDO.PuKCH1 object.",
        "card put BFA001 A0",
        "log Create SDO.PrKCH3 object.",
        "card put BF9003 A0",
        "log Create SDO.PuKCH3 object.",
        "card put BFA003 A0",
    });
    // Within a pair the private half (7F48) is written before the public half (7F49), and pair 1
    // is finished before pair 3 begins.
    for (const std::string number : {"1", "3"}) {
        t.push_back("log Extract SDO.PrKCH" + number + " object from XML.");
        t.push_back("log Personalize SDO.PrKCH" + number + " object.");
        t.push_back("card put BF900" + number + " 7F48");
        t.push_back("log Extract SDO.PuKCH" + number + " object from XML.");
        t.push_back("log Personalize SDO.PuKCH" + number + " object.");
        t.push_back("card put BFA00" + number + " 7F49");
    }
    AddObject(t, "SDO.DevPerso", "BF8A10", "A2");
    AddObject(t, "SDO.DevUser", "BF8A0C", "A2");
    // Only the administration key comes from the job, so DevAdmin alone has a Retrieve line;
    // DevPerso and DevUser before it have none.
    t.push_back("log Retrieve SDO.DevAdmin object from XML.");
    AddObject(t, "SDO.DevAdmin", "BF8A0A", "A2");
    // Thirteen environments, 11 and 12 being left out; the loop over BFFB01 to BFFB0F in the next
    // test leaves out the same two.
    AddEnvironmentsAndStatus(t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15});
    return t;
}

// 7F49 {81 modulus, 82 exponent} of a key as the openssl command line prints it.
SimBytes PublicKeyValues(const std::map<std::string, Bytes>& parts) {
    // The exponent is fixed at 65537 (01 00 01) and only the modulus is taken from the parts, so a
    // test key made with another exponent would not match. `at` throws if the modulus is missing.
    return Tlv("7F49", Cat({Tlv("81", parts.at("modulus")), Tlv("82", {0x01, 0x00, 0x01})}));
}

TEST(HealthProfile, FullJobSendsItsCommandsAfterTheirLogLinesInOrder) {
    Rig rig(SimFreshHealthCard());
    rig.Configure(HealthJob());
    EXPECT_EQ(rig.Timeline(), FullTimeline());
    // Stops the test here if nothing was sent, because `back()` on an empty vector is undefined.
    ASSERT_FALSE(rig.sent.empty());
    // The status has to be the very last command: one data byte (length 01) with the value 02.
    // Written earlier, it would mark the card as finished while objects were still missing.
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
    EXPECT_EQ(rig.card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 2);
}

TEST(HealthProfile, FullJobLeavesTheProfilesObjectsOnTheCard) {
    Rig rig(SimFreshHealthCard());
    const TestJob job = HealthJob();
    rig.Configure(job);
    // A missing file gives empty bytes, so it fails the comparison with its path's expected header
    // instead of throwing on an empty optional.
    const auto fcp = [&](const char* path) { return rig.applet.Files().Fcp(path).value_or(SimBytes()); };

    // The built-in files byte for byte, each BER to its end, with their short-identifier bytes.
    for (const BuiltInFile& file : kBuiltInFiles) {
        SCOPED_TRACE(file.name);
        const SimBytes content = SimHex(file.content);
        // Checks the table itself before the card: were its size wrong, the header and content
        // comparisons below would blame the profile for it.
        ASSERT_EQ(content.size(), file.size);
        EXPECT_TRUE(BerToItsEnd(content));
        EXPECT_EQ(fcp(file.path), FileFcp(file.path, file.size, file.rules, file.sfi));
        EXPECT_EQ(rig.Content(file.path, file.size), content);
    }
    EXPECT_FALSE(rig.applet.Files().Exists("7004"));
    // The size is that of the content below: a tag, the length byte 0A and ten bytes make 12.
    EXPECT_EQ(fcp("D003"), FileFcp("D003", 12, kPlain, 0xE0));
    EXPECT_EQ(rig.Content("D003", 12), SimHex("5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"));
    EXPECT_EQ(fcp("CD00"), FolderFcp("CD00", kFolder));
    EXPECT_EQ(fcp("C000"), FolderFcp("C000", kFolder));
    // The header carries the file's own identifier, CD01, while the file is found by its full
    // path. The size is fixed at 260 however long the identity data is.
    EXPECT_EQ(fcp("CD00CD01"), FileFcp("CD01", 260, kData));
    EXPECT_EQ(fcp("CD00CD03"), FileFcp("CD03", 260, kData));
    EXPECT_FALSE(rig.applet.Files().Exists("CD00CD02"));  // no picture, though the job has one
    EXPECT_EQ(fcp("C000C001"), FileFcp("C001", 3072, kCertificate));
    EXPECT_EQ(fcp("C000C003"), FileFcp("C003", 3072, kCertificate));
    EXPECT_FALSE(rig.applet.Files().Exists("C000C002"));
    // The names in `Keys()` do not tell the place on the card: file C003 gets
    // `signatureCertificate`, while key pair 3 below gets `authenticationParts`.
    const Bytes& cert1 = Keys().authenticationCertificate;
    const Bytes& cert3 = Keys().signatureCertificate;
    // The 4 is the TLV header of a certificate of 256 bytes or more: tag 03, then 82 and two
    // length bytes. A file of 3072 bytes therefore holds at most 3068 bytes of certificate.
    EXPECT_EQ(rig.Content("C000C001", cert1.size() + 4), Tlv("03", cert1));
    EXPECT_EQ(rig.Content("C000C003", cert3.size() + 4), Tlv("03", cert3));

    // All thirteen identity fields reach EF.Identity.
    const auto text = [&](const char* name) { return TextBytes(job.texts.at(name)); };
    // The order and the tags 01 to 0D are fixed. A new or moved field changes the tags of those
    // after it, and a name missing from the job makes `at` throw.
    const SimBytes identity =
        Tlv("01", Cat({Tlv("01", text("FirstName")), Tlv("02", text("LastName")), Tlv("03", text("BirthDate")),
                       Tlv("04", text("BirthPlace")), Tlv("05", text("Gender")), Tlv("06", text("Residence")),
                       Tlv("07", text("Oib")), Tlv("08", text("Employer")), Tlv("09", text("Department")),
                       Tlv("0A", text("Function")), Tlv("0B", text("ReferenceNumber")), Tlv("0C", text("Additional")),
                       Tlv("0D", text("Nationality"))}));
    // Only as many bytes as the record has are read; what follows it in the 260-byte file is not
    // compared.
    EXPECT_EQ(rig.Content("CD00CD01", identity.size()), identity);

    EXPECT_EQ(rig.Template("BF8102", "A0"), PinHeader(kPinRules, 2, 10));
    // Tag 82 holds the job's PIN as text bytes. Tags 80 and 81 stay 10 and 5 whether the PIN is
    // this one of six digits or the default one of five, so they do not follow the PIN's length.
    EXPECT_EQ(rig.Template("BF8102", "7F41"),
              Tlv("7F41", Cat({Tlv("80", {10}), Tlv("81", {5}), Tlv("82", TextBytes("482915"))})));

    // Two key pairs of 1024 and 2048 bits, private and public halves from the job.
    EXPECT_EQ(rig.Template("BF9001", "A0"), PrivateKeyHeader(kPrivateKeyRules, 0x00, 128));
    EXPECT_EQ(rig.Template("BF9003", "A0"), PrivateKeyHeader(kPrivateKeyRules, 0x00, 256));
    EXPECT_EQ(rig.Template("BFA001", "A0"), PublicKeyHeader(kPublicKeyRules, 128));
    EXPECT_EQ(rig.Template("BFA003", "A0"), PublicKeyHeader(kPublicKeyRules, 256));
    // Here the number is the length of one CRT part, half the modulus: 128 / 2 = 64 and 256 / 2 =
    // 128.
    EXPECT_EQ(rig.Template("BF9001", "7F48"), PrivateKeyValues(Keys().shortParts, 64));
    EXPECT_EQ(rig.Template("BF9003", "7F48"), PrivateKeyValues(Keys().authenticationParts, 128));
    EXPECT_EQ(rig.Template("BFA001", "7F49"), PublicKeyValues(Keys().shortParts));
    EXPECT_EQ(rig.Template("BFA003", "7F49"), PublicKeyValues(Keys().authenticationParts));
    EXPECT_FALSE(rig.HasObject("BF9002"));

    const Settings& s = TheWorld().settings;
    const JobSymmetricKey& admin = job.symmetricKeys.front();
    // Encryption key before MAC key in each pair. On the card it is the other way round, MAC key
    // under tag 90 and encryption key under 91.
    ExpectSecretKeys(rig, {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey, admin.encKey, admin.macKey});

    for (int n = 1; n <= 15; ++n) {
        // The number goes in as one hex byte, so 10 gives BFFB0A and 15 gives BFFB0F.
        const std::string reference = "BFFB" + SimToHex({static_cast<uint8_t>(n)});
        EXPECT_EQ(rig.HasObject(reference.c_str()), n != 11 && n != 12) << n;
    }
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
}

// What a job leaves out, and what it has twice.
const ConfiguredCase kPresenceCases[] = {
    {"NoKeysCreateTheFourObjectsEmpty", [](TestJob& j) { j.asymmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         for (const char* reference : {"BF9001", "BFA001", "BF9003", "BFA003"}) {
             EXPECT_TRUE(rig.HasObject(reference)) << reference;
             // One template is the A0 header alone; a second would mean that values were written
             // for a key the job does not have.
             EXPECT_EQ(PutDataTemplates(rig.sent, reference).size(), 1u) << reference;
         }
         EXPECT_FALSE(rig.Template("BF9001", "7F48").has_value());
         EXPECT_FALSE(rig.Template("BFA003", "7F49").has_value());
         EXPECT_FALSE(Logged(rig, "Extract"));
         EXPECT_FALSE(Logged(rig, "Personalize SDO.PrK"));
         EXPECT_FALSE(Logged(rig, "Personalize SDO.PuK"));
     }},
    {"PairThreeOnly", [](TestJob& j) { j.asymmetricKeys.erase(j.asymmetricKeys.begin()); },
     [](Rig& rig, const TestJob&) {
         // Leaving out pair 1 must not shift pair 3 into its place: keys go by their type, not by
         // their position in the job.
         EXPECT_FALSE(rig.Template("BF9001", "7F48").has_value());
         EXPECT_FALSE(rig.Template("BFA001", "7F49").has_value());
         EXPECT_EQ(rig.Template("BF9003", "7F48"), PrivateKeyValues(Keys().authenticationParts, 128));
         EXPECT_EQ(rig.Template("BFA003", "7F49"), PublicKeyValues(Keys().authenticationParts));
         EXPECT_FALSE(Logged(rig, "Extract SDO.PrKCH1"));
         EXPECT_EQ(Count(rig.LogLines(), "Extract SDO.PuKCH3 object from XML."), 1u);
     }},
    {"NoSymmetricKeyTakesTheAdministrationKey", [](TestJob& j) { j.symmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         // With no key in the job, the two settings take the place of its MAC and encryption key
         // under the same tags.
         EXPECT_EQ(rig.Template("BF8A0A", "A2"),
                   Tlv("A2", Cat({Tlv("90", Setting("AdminMacKey")), Tlv("91", Setting("AdminEncKey"))})));
         EXPECT_FALSE(Logged(rig, "Retrieve"));
         EXPECT_EQ(Count(rig.LogLines(), "Personalize SDO.DevAdmin object."), 1u);
     }},
    {"TwoSymmetricKeysWriteTheFirstOnce",
     [](TestJob& j) { j.symmetricKeys.push_back({3, RandomBytes(16), RandomBytes(16)}); },
     [](Rig& rig, const TestJob& j) {
         // The first key wins here, unlike the PINs below, where the last one does. The second key
         // still gets its Retrieve line but causes no further write.
         EXPECT_EQ(rig.Template("BF8A0A", "A2"),
                   Tlv("A2", Cat({Tlv("90", j.symmetricKeys[0].macKey), Tlv("91", j.symmetricKeys[0].encKey)})));
         EXPECT_EQ(Count(rig.LogLines(), "Retrieve SDO.DevAdmin object from XML."), 2u);
         EXPECT_EQ(PutDataTemplates(rig.sent, "BF8A0A").size(), 2u);
     }},
    {"NoPinTakesTheDefaultPin", [](TestJob& j) { j.pins.clear(); },
     [](Rig& rig, const TestJob&) {
         // The default is written exactly as the setting holds it, and no "Set value" line appears
         // because nothing came from the job.
         EXPECT_EQ(rig.Template("BF8102", "7F41"),
                   Tlv("7F41", Cat({Tlv("80", {10}), Tlv("81", {5}), Tlv("82", Setting("DefaultPin"))})));
         EXPECT_FALSE(Logged(rig, "Set value from XML."));
         EXPECT_EQ(Count(rig.LogLines(), "Create SDO.PinCH object."), 1u);
     }},
    {"TwoPinsWriteTheLastOnce",
     [](TestJob& j) {
         j.pins.push_back(j.pins.front());
         // Ten characters are still accepted; the refusal cases turn away eleven.
         j.pins.back().initialValue = TextBytes("1029384756");
     },
     [](Rig& rig, const TestJob&) {
         EXPECT_EQ(rig.applet.Objects().PinValue(0x02), "1029384756");
         EXPECT_EQ(Count(rig.LogLines(), "Set value from XML."), 2u);
         // The two templates are the header A0 and one 7F41. Writing each PIN in turn would leave
         // the same PIN on the card but give three.
         EXPECT_EQ(PutDataTemplates(rig.sent, "BF8102").size(), 2u);
     }},
    {"NoCertificatesGiveTwoEmptyFiles", [](TestJob& j) { j.certificates.clear(); },
     [](Rig& rig, const TestJob&) {
         for (const char* path : {"C000C001", "C000C003"}) {
             // `path + 4` skips the four digits of the folder, so "C000C001" gives "C001". Without
             // a certificate the file is still created, and at its full size of 3072 bytes.
             EXPECT_EQ(rig.applet.Files().Fcp(path), FileFcp(path + 4, 3072, kCertificate)) << path;
             EXPECT_EQ(rig.Content(path, 0), SimBytes()) << path;
         }
         EXPECT_FALSE(Logged(rig, "Prepare EF.CertCH"));
     }},
};

// Each case brings a change to the full job and a check to run on the card afterwards.
class HealthPresenceTest : public ::testing::TestWithParam<ConfiguredCase> {};

TEST_P(HealthPresenceTest, ConfiguresWhatTheJobHolds) {
    Rig rig(SimFreshHealthCard());
    ExpectConfiguredWith(rig, HealthJob(), GetParam());
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Jobs, HealthPresenceTest, ::testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs and settings refused by the check walk.
const RefusedCase kRefusalCases[] = {
    {"CertificateType2", [](TestJob& j) { j.certificates.push_back({"2", Keys().signatureCertificate}); }, nullptr,
     -4, "Certificate type not known."},
    {"CertificateOf3069Bytes", [](TestJob& j) { j.certificates.back().der = Bytes(3069, 0x5C); }, nullptr, -4,
     "File content too large."},
    {"PinType2", [](TestJob& j) { j.pins.front().type = "2"; }, nullptr, -7, "PIN type not supported."},
    {"PinOfFourCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("1234"); }, nullptr, -4,
     "PIN length not supported."},
    {"PinOfElevenCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("12345678901"); }, nullptr,
     -4, "PIN length not supported."},
    // The Part has it fail after the four key objects are created.
    {"KeyType2", [](TestJob& j) { j.asymmetricKeys.front().type = "2"; }, nullptr, -4,
     "Asymmetric key type not supported."},
    {"PublicKeyMissing", [](TestJob& j) { j.asymmetricKeys.back().publicKey.reset(); }, nullptr, -4,
     "Public key missing."},
    {"PublicKeyOfAnotherKey", [](TestJob& j) { j.asymmetricKeys.back().publicKey = Keys().signaturePublicKey; },
     nullptr, -4, "Public key does not match the private key."},
    {"PublicKeyNotRsa", [](TestJob& j) { j.asymmetricKeys.front().publicKey = Keys().ecPublicKey; }, nullptr, -1,
     "Error getting public key from passed data."},
    {"PairOneOf2048Bits",
     [](TestJob& j) { j.asymmetricKeys.front() = {"1", Keys().signatureKey, Keys().signaturePublicKey}; }, nullptr,
     -4, "Private key size does not match the key object."},
    {"SymmetricKeyType1", [](TestJob& j) { j.symmetricKeys.front().type = 1; }, nullptr, -7,
     "Symmetric key type not supported."},
    {"DefaultPinMissing", [](TestJob& j) { j.pins.clear(); }, [](Settings& s) { Defaults(s).erase("DefaultPin"); }, -11,
     "[ZorEidHealthCard] DefaultPin is required"},
    {"DefaultPinOfSixBytes", [](TestJob& j) { j.pins.clear(); },
     [](Settings& s) { Defaults(s)["DefaultPin"] = TextBytes("908172"); }, -11,
     "[ZorEidHealthCard] DefaultPin must be 5 bytes"},
    {"AdministrationKeyMissing", [](TestJob& j) { j.symmetricKeys.clear(); },
     [](Settings& s) { Defaults(s).erase("AdminMacKey"); }, -11, "[ZorEidHealthCard] AdminMacKey is required"},
    {"PersonalisationKeyMissing", nullptr, [](Settings& s) { s.leftOut = {"PersoEncKey"}; }, -11,
     "[ZorEidCard] PersoEncKey is required"},
};

// Each case brings a change to the job, a change to the settings, or both, with the expected code
// and message; `nullptr` means no change. The certificate of 3069 bytes is the smallest that
// fails, since 3069 + 4 = 3073 exceeds the file's 3072. The cases on defaults first remove the
// job's own PIN or key, as the defaults are not asked for otherwise, while a missing PersoEncKey
// refuses even the unchanged job.
class HealthRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// A refusal has to come before the first command because a card that is half written could not
// simply be given the corrected job.
TEST_P(HealthRefusalTest, SendsNothingAndLeavesStatusOne) {
    Rig rig(SimFreshHealthCard());
    ExpectRefusedBeforeAnyCommand(rig, HealthJob(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Jobs, HealthRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HealthProfile, DefaultsAreReadOnlyForAJobWithoutTheirValues) {
    Settings settings = TheWorld().settings;
    // An emptied section makes the test strict: if a default were read although the job has its
    // own value, `Configure` would fail with -11, as in the refusal cases.
    Defaults(settings).clear();
    const SettingsChange change(settings);
    Rig rig(SimFreshHealthCard());
    const TestJob job = HealthJob();
    rig.Configure(job);
    EXPECT_EQ(rig.applet.Objects().PinValue(0x02), "482915");
    EXPECT_EQ(rig.Template("BF8A0A", "A2"),
              Tlv("A2", Cat({Tlv("90", job.symmetricKeys[0].macKey), Tlv("91", job.symmetricKeys[0].encKey)})));
}

TEST(HealthProfile, TheDefaultsAndKeysAreWipedOnceWritten) {
    TestJob job = HealthJob();
    // Without a PIN and a symmetric key the job falls back on the settings, which brings the
    // default values into memory in the first place.
    job.pins.clear();
    job.symmetricKeys.clear();
    Rig rig(SimFreshHealthCard());
    // Has to exist before `Configure` runs, since the wiping it looks for happens during that
    // call.
    WipeWatch watch;
    rig.Configure(job);
    EXPECT_TRUE(watch.Wiped(Setting("DefaultPin")));
    const Settings& s = TheWorld().settings;
    for (const Bytes& key : {Setting("AdminEncKey"), Setting("AdminMacKey"), s.persoEncKey, s.persoMacKey})
        EXPECT_TRUE(watch.Wiped(key)) << Hex(key);
    EXPECT_TRUE(watch.Wiped(Keys().shortKey)) << "the job's key bytes";
    for (const char* part : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"})
        EXPECT_TRUE(watch.Wiped(Padded(Keys().shortParts.at(part), 64))) << part;
}

TEST(HealthProfile, NoLogLineHoldsTheDefaultPinOrAKey) {
    TestJob job = HealthJob();
    job.pins.clear();
    job.symmetricKeys.clear();
    Rig rig(SimFreshHealthCard());
    rig.Configure(job);
    const Settings& s = TheWorld().settings;
    const std::vector<Bytes> keys = {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey, Setting("AdminEncKey"),
                                     Setting("AdminMacKey")};
    // The PIN is looked for both as digits and as hex, in which 90817 reads 3930383137. The digits
    // are written out here, so they have to follow the `DefaultPin` of the test settings if that
    // changes.
    ExpectNotInLog({"90817", Hex(Setting("DefaultPin"))}, keys);
}

}  // namespace
