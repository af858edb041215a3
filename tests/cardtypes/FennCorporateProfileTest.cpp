// The Fenn corporate card profile against the simulated card's freshly
// installed applet (EF.SN only) through the in-process door: the commands and
// "Terminal" lines in their order, the objects the card holds afterwards, the
// built-in key in both private keys before the job's keys, the default PIN,
// the fixed-size certificate files, the jobs refused before the first command
// and the settings read for them. Settings and job data are made at run time.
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

constexpr const char* kData = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
constexpr const char* kCertificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF7BFFFFFFFFAFFF";
constexpr const char* kFolder = "7AFFFFFFFFAD";
constexpr const char* kPinRules = "F3A7A7FFA6A6F3FFFFFFAEA7F3FFFFFFFFAD";
constexpr const char* kPrivateKeyRules = "FBA6A6BAA6A6A6FBBABABABABAA7FBAEAEFFAEAEADFBFFFFFFFFAFFF";

// The namespace has to be spelled out, because this function hides the two-argument one of the
// same name.
const Bytes& Setting(const char* name) { return ProfileTest::Setting("FennCorporateCard", name); }
// The card type's further settings, to change for one test.
std::map<std::string, Bytes>& Defaults(Settings& settings) { return settings.more["FennCorporateCard"]; }

// The built-in key's parts as the card receives them: 7F48 {92 p, 93 q, 94 qInv, 95 dP, 96 dQ}.
SimBytes BuiltInKeyValues() {
    return Tlv("7F48", Cat({Tlv("92", Setting("DefaultKeyP")), Tlv("93", Setting("DefaultKeyQ")),
                            Tlv("94", Setting("DefaultKeyQInv")), Tlv("95", Setting("DefaultKeyDP")),
                            Tlv("96", Setting("DefaultKeyDQ"))}));
}

// Log lines and card operations are merged in one list, so the test fixes their order relative to
// each other. The first card operation comes only after the Prepare lines, folders are created
// before the files in them, and the picture is prepared later than the other files.
std::vector<std::string> FullTimeline() {
    std::vector<std::string> t = {
        "log Configure...",
        "log Prepare EF.SN file.",
        "log Prepare EF.Identity file.",
        "log Prepare EF.CardInfo file.",
        "log Prepare EF.CertCHAuth file.",
        "log Prepare EF.CertCHSign file.",
        "log Delete existing EF.SN file.",
        "card delete D003",
        "log Create EF.SN file.",
        "card create D003",
        "log Personalize EF.SN file.",
        "card update D003",
        "log Create DF.Data folder.",
        "card create CD00",
        "log Create EF.Identity file.",
        "card create CD00CD01",
        "log Personalize EF.Identity file.",
        "card update CD00CD01",
        "log Create EF.CardInfo file.",
        "card create CD00CD03",
        "log Personalize EF.CardInfo file.",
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
        "log Prepare EF.Picture file.",
        "log Create EF.Picture file.",
        "card create CD00CD02",
        "log Personalize EF.Picture file.",
        "card update CD00CD02",
    };
    AddObject(t, "SDO.PinCH", "BF8102", "7F41");
    // Both key objects are created and given the built-in key before either receives the job's
    // key, so each reference shows 7F48 twice.
    t.insert(t.end(), {
        // The built-in key goes into both, without a line of its own.
        "log Create SDO.PrKCHAuth object.",
        "card put BF9001 A0",
        "card put BF9001 7F48",
        "log Create SDO.PrKCHSign object.",
        "card put BF9002 A0",
        "card put BF9002 7F48",
        "log Personalize SDO.PrKCHAuth object.",
        "card put BF9001 7F48",
        "log Personalize SDO.PrKCHSign object.",
        "card put BF9002 7F48",
    });
    AddObject(t, "SDO.DevPerso", "BF8A10", "A2");
    AddObject(t, "SDO.DevUser", "BF8A0C", "A2");
    AddObject(t, "SDO.DevAdmin", "BF8A0A", "A2");
    // The numbers skip 11 and 12, which this profile does not create.
    AddEnvironmentsAndStatus(t, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15});
    return t;
}

TEST(FennCorporateProfile, FullJobSendsItsCommandsAfterTheirLogLinesInOrder) {
    Rig rig(SimFreshFennCorporateCard());
    rig.Configure(TestJob::Full());
    EXPECT_EQ(rig.Timeline(), FullTimeline());
    // back() below would be undefined on an empty list.
    ASSERT_FALSE(rig.sent.empty());
    // Moving the applet to status 2 has to be the very last command, so a job that breaks off
    // earlier does not leave the card marked as configured.
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
    EXPECT_EQ(rig.card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 2);
}

TEST(FennCorporateProfile, FullJobLeavesTheProfilesObjectsOnTheCard) {
    Rig rig(SimFreshFennCorporateCard());
    // A copy of the job that was run, used to work out the expected sizes and contents.
    const TestJob job = TestJob::Full();
    rig.Configure(job);
    // A file that does not exist gives empty bytes, so the comparison fails with a readable
    // difference instead of an exception.
    const auto fcp = [&](const char* path) { return rig.applet.Files().Fcp(path).value_or(SimBytes()); };
    const Bytes& authCert = Keys().authenticationCertificate;
    const Bytes& signCert = Keys().signatureCertificate;

    EXPECT_FALSE(rig.applet.Files().Exists("2F00"));
    EXPECT_EQ(fcp("D003"), FileFcp("D003", 12, "7BFFFFFFFFA600"));
    // Tag 5A and length 0A are followed by ten bytes, which fills the 12-byte file exactly.
    EXPECT_EQ(rig.Content("D003", 12), SimHex("5A 0A 43 52 4F 00 00 0A 0B 0C 0D FF"));
    EXPECT_EQ(fcp("CD00"), FolderFcp("CD00", kFolder));
    EXPECT_EQ(fcp("C000"), FolderFcp("C000", kFolder));
    EXPECT_EQ(fcp("CD00CD01"), FileFcp("CD01", 260, kData));
    // The file is made to measure: the picture plus 4 bytes for tag 02 and its three-byte length
    // field.
    EXPECT_EQ(fcp("CD00CD02"), FileFcp("CD02", static_cast<uint16_t>(job.picture->size() + 4), kData));
    EXPECT_EQ(fcp("CD00CD03"), FileFcp("CD03", 260, kData));
    // The certificate files are 3072 bytes whatever the certificate's length.
    EXPECT_EQ(fcp("C000C001"), FileFcp("C001", 3072, kCertificate));
    EXPECT_EQ(fcp("C000C002"), FileFcp("C002", 3072, kCertificate));
    // Only the certificate and the 4 bytes of tag and length ahead of it are compared; the rest of
    // the 3072-byte file is left out of the check.
    EXPECT_EQ(rig.Content("C000C001", authCert.size() + 4), Tlv("03", authCert));
    EXPECT_EQ(rig.Content("C000C002", signCert.size() + 4), Tlv("03", signCert));
    EXPECT_EQ(rig.Content("CD00CD02", job.picture->size() + 4), Tlv("02", *job.picture));

    // All thirteen identity fields.
    const auto text = [&](const char* name) { return TextBytes(job.texts.at(name)); };
    // Thirteen inner fields, numbered 01 to 0D in hex, inside an outer tag that is also 01. The
    // order is part of the check, since the bytes are compared as one string.
    const SimBytes identity =
        Tlv("01", Cat({Tlv("01", text("FirstName")), Tlv("02", text("LastName")), Tlv("03", text("BirthDate")),
                       Tlv("04", text("BirthPlace")), Tlv("05", text("Gender")), Tlv("06", text("Residence")),
                       Tlv("07", text("Oib")), Tlv("08", text("Employer")), Tlv("09", text("Department")),
                       Tlv("0A", text("Function")), Tlv("0B", text("ReferenceNumber")), Tlv("0C", text("Additional")),
                       Tlv("0D", text("Nationality"))}));
    EXPECT_EQ(rig.Content("CD00CD01", identity.size()), identity);

    // One PIN object; the signature PIN and the PUK are never made.
    EXPECT_EQ(rig.Template("BF8102", "A0"), PinHeader(kPinRules, 2));
    EXPECT_EQ(rig.Template("BF8102", "7F41"),
              Tlv("7F41", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", TextBytes("482915"))})));
    EXPECT_FALSE(rig.HasObject("BF8101"));
    EXPECT_FALSE(rig.HasObject("BF8105"));
    // HasObject sees only the final state, so the sent commands are searched as well, to show that
    // the two were not even attempted.
    for (const std::string& op : rig.OperationTexts()) {
        EXPECT_NE(op, "put BF8101 A0");
        EXPECT_NE(op, "put BF8105 A0");
    }

    // Both private keys: the same header, the built-in key first, then the job's.
    for (const char* reference : {"BF9001", "BF9002"}) {
        SCOPED_TRACE(reference);
        EXPECT_EQ(rig.Template(reference, "A0"), PrivateKeyHeader(kPrivateKeyRules, 0x00));
        const std::vector<SimBytes> puts = PutDataTemplates(rig.sent, reference);
        // Three writes per key: the A0 header at index 0, the built-in key at 1 and the job's key
        // at 2. The count is asserted first because the indexes depend on it.
        ASSERT_EQ(puts.size(), 3u);
        EXPECT_EQ(puts[1], BuiltInKeyValues());
    }
    EXPECT_EQ(PutDataTemplates(rig.sent, "BF9001")[2], PrivateKeyValues(Keys().authenticationParts));
    EXPECT_EQ(PutDataTemplates(rig.sent, "BF9002")[2], PrivateKeyValues(Keys().signatureParts));
    // The later write replaces the earlier one, so what remains in each object is the job's key
    // and not the built-in one.
    EXPECT_EQ(rig.Template("BF9001", "7F48"), PrivateKeyValues(Keys().authenticationParts));
    EXPECT_EQ(rig.Template("BF9002", "7F48"), PrivateKeyValues(Keys().signatureParts));

    const Settings& s = TheWorld().settings;
    // The first four expected keys come from the settings and the last pair from the job's only
    // symmetric entry.
    const JobSymmetricKey& admin = job.symmetricKeys.front();
    ExpectSecretKeys(rig, {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey, admin.encKey, admin.macKey});

    // Thirteen security environments: no SE#11, no SE#12.
    for (int n = 1; n <= 15; ++n) {
        // The number becomes the last byte of the reference in hex, so environment 13 is BFFB0D.
        const std::string reference = "BFFB" + SimToHex({static_cast<uint8_t>(n)});
        EXPECT_EQ(rig.HasObject(reference.c_str()), n != 11 && n != 12) << n;
    }
    EXPECT_EQ(rig.Template("BFFB0D", "7B"), Tlv("7B", SimHex("A40980018C83010A9501C0A40A80019E5F4C0101950180")));
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
}

// What a job leaves out, and what it has at the edge of a file.
const ConfiguredCase kPresenceCases[] = {
    {"NoKeysLeaveTheBuiltInKeyInBothSlots", [](TestJob& j) { j.asymmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         for (const char* reference : {"BF9001", "BF9002"}) {
             EXPECT_EQ(rig.Template(reference, "7F48"), BuiltInKeyValues()) << reference;
             // Two writes, the header and the built-in key: with no key in the job the third one
             // does not happen.
             EXPECT_EQ(PutDataTemplates(rig.sent, reference).size(), 2u) << reference;
         }
         EXPECT_EQ(Count(rig.LogLines(), "Create SDO.PrKCHAuth object."), 1u);
         EXPECT_FALSE(Logged(rig, "Personalize SDO.PrK"));
     }},
    {"SignatureKeyOnly", [](TestJob& j) { j.asymmetricKeys = {{"2", Keys().signatureKey}}; },
     [](Rig& rig, const TestJob&) {
         // The two slots are independent. The authentication slot keeps the built-in key while the
         // signature slot goes through all three writes.
         EXPECT_EQ(rig.Template("BF9001", "7F48"), BuiltInKeyValues());
         const std::vector<SimBytes> sign = PutDataTemplates(rig.sent, "BF9002");
         ASSERT_EQ(sign.size(), 3u);
         EXPECT_EQ(sign[1], BuiltInKeyValues());
         EXPECT_EQ(sign[2], PrivateKeyValues(Keys().signatureParts));
         EXPECT_FALSE(Logged(rig, "Personalize SDO.PrKCHAuth"));
         EXPECT_EQ(Count(rig.LogLines(), "Personalize SDO.PrKCHSign object."), 1u);
     }},
    {"NoPinTakesTheDefaultPin", [](TestJob& j) { j.pins.clear(); },
     [](Rig& rig, const TestJob&) {
         // The object has the same structure as with a PIN from the job; only the value in 82
         // comes from the settings.
         EXPECT_EQ(rig.Template("BF8102", "7F41"),
                   Tlv("7F41", Cat({Tlv("80", {8}), Tlv("81", {6}), Tlv("82", Setting("DefaultPin"))})));
         // The default PIN is put on the card without a log line of its own, so the operations
         // have to be looked at to find it.
         EXPECT_FALSE(Logged(rig, "PinCH"));
         const auto ops = rig.OperationTexts();
         const auto at = std::find(ops.begin(), ops.end(), "update CD00CD02");
         // Makes sure that two more operations follow the picture's update before they are read.
         // They must be the PIN's header and value, in that order.
         ASSERT_LE(at + 3, ops.end());
         EXPECT_EQ(*(at + 1), "put BF8102 A0");
         EXPECT_EQ(*(at + 2), "put BF8102 7F41");
     }},
    {"NoCertificatesGiveTwoEmptyFiles", [](TestJob& j) { j.certificates.clear(); },
     [](Rig& rig, const TestJob&) {
         for (const char* path : {"C000C001", "C000C002"}) {
             const SimBytes fcp = rig.applet.Files().Fcp(path).value_or(SimBytes());
             // The size field 80 inside template 62 still says 0C00, which is 3072, so an absent
             // certificate does not shrink its file.
             EXPECT_EQ(Find(Find(fcp, {0x62}).value_or(SimBytes()), {0x80}), SimHex("0C 00")) << path;
             EXPECT_EQ(rig.Content(path, 0), SimBytes()) << path;
         }
         // Without certificates nothing is prepared, yet the Personalize line for the signature
         // file is still logged once.
         EXPECT_FALSE(Logged(rig, "Prepare EF.CertCH"));
         EXPECT_EQ(Count(rig.LogLines(), "Personalize EF.CertCHSign file."), 1u);
     }},
    {"CertificateOf3068BytesFillsItsFile",
     [](TestJob& j) { j.certificates = {{"2", Bytes(3068, 0x5C)}}; },
     [](Rig& rig, const TestJob&) {
         // The largest certificate that fits: 3068 bytes and 4 of tag and length make 3072. One
         // byte more is refused in kRefusalCases.
         EXPECT_EQ(rig.Content("C000C002", 3072), Tlv("03", Bytes(3068, 0x5C)));
     }},
    {"NoPicture", [](TestJob& j) { j.picture.reset(); },
     [](Rig& rig, const TestJob&) {
         EXPECT_FALSE(rig.applet.Files().Exists("CD00CD02"));
         EXPECT_FALSE(Logged(rig, "EF.Picture"));
     }},
    {"NoSymmetricKeys", [](TestJob& j) { j.symmetricKeys.clear(); },
     [](Rig& rig, const TestJob&) {
         // The job's entry is the source of the admin key object, so without it the object is
         // neither created nor logged.
         EXPECT_FALSE(rig.HasObject("BF8A0A"));
         EXPECT_FALSE(Logged(rig, "DevAdmin"));
     }},
};

class FennPresenceTest : public ::testing::TestWithParam<ConfiguredCase> {};

TEST_P(FennPresenceTest, ConfiguresWhatTheJobHolds) {
    Rig rig(SimFreshFennCorporateCard());
    // Each case starts from the full job on a fresh card, so a row states only what it changes and
    // what it expects from that.
    ExpectConfiguredWith(rig, TestJob::Full(), GetParam());
}

// The case name becomes part of the test's name, where googletest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Jobs, FennPresenceTest, ::testing::ValuesIn(kPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs and settings refused by the check walk: nothing reaches the card.

const RefusedCase kRefusalCases[] = {
    {"CertificateType3", [](TestJob& j) { j.certificates.push_back({"3", Keys().signatureCertificate}); }, nullptr,
     -4, "Certificate type not known."},
    {"CertificateOf3069Bytes", [](TestJob& j) { j.certificates.front().der = Bytes(3069, 0x5C); }, nullptr, -4,
     "File content too large."},
    // The Part has it fail after both built-in keys are written.
    {"PrivateKeyType3", [](TestJob& j) { j.asymmetricKeys.push_back({"3", Keys().signatureKey}); }, nullptr, -7,
     "Private key type not supported."},
    {"PrivateKeyOf1024Bits", [](TestJob& j) { j.asymmetricKeys.front().privateKey = Keys().shortKey; }, nullptr, -4,
     "Private key size does not match the key object."},
    {"PinOfFiveCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("12345"); }, nullptr, -4,
     "PIN length not supported."},
    {"PinOfNineCharacters", [](TestJob& j) { j.pins.front().initialValue = TextBytes("123456789"); }, nullptr, -4,
     "PIN length not supported."},
    {"TwoPins", [](TestJob& j) { j.pins.push_back(j.pins.front()); }, nullptr, -4, "Only one PIN entry is supported."},
    {"TwoSymmetricKeys", [](TestJob& j) { j.symmetricKeys.push_back(j.symmetricKeys.front()); }, nullptr, -4,
     "Only one symmetric key entry is supported."},
    {"BuiltInKeyPartMissing", nullptr, [](Settings& s) { Defaults(s).erase("DefaultKeyQInv"); }, -11,
     "[FennCorporateCard] DefaultKeyQInv is required"},
    {"BuiltInKeyPartShort", nullptr, [](Settings& s) { Defaults(s)["DefaultKeyDP"].pop_back(); }, -11,
     "[FennCorporateCard] DefaultKeyDP must be 128 bytes"},
    // Parts of the right sizes that make no key, bit 1 of one flipped.
    {"BuiltInKeyPrimeThatIsNone", nullptr, [](Settings& s) { Defaults(s)["DefaultKeyP"].back() ^= 0x02; }, -1,
     "Error getting private key from passed data."},
    {"BuiltInKeyWithAWrongDP", nullptr, [](Settings& s) { Defaults(s)["DefaultKeyDP"].back() ^= 0x02; }, -1,
     "Error getting private key from passed data."},
    {"BuiltInKeyWithAWrongDQ", nullptr, [](Settings& s) { Defaults(s)["DefaultKeyDQ"].back() ^= 0x02; }, -1,
     "Error getting private key from passed data."},
    {"BuiltInKeyWithAWrongQInv", nullptr, [](Settings& s) { Defaults(s)["DefaultKeyQInv"].back() ^= 0x02; }, -1,
     "Error getting private key from passed data."},
    {"DefaultPinOfFiveBytes",
     [](TestJob& j) { j.pins.clear(); }, [](Settings& s) { Defaults(s)["DefaultPin"] = TextBytes("73056"); }, -11,
     "[FennCorporateCard] DefaultPin must be 6 bytes"},
    {"DefaultPinWithALetter",
     [](TestJob& j) { j.pins.clear(); }, [](Settings& s) { Defaults(s)["DefaultPin"] = TextBytes("7305A1"); }, -11,
     "[FennCorporateCard] DefaultPin must be ASCII digits"},
    {"DefaultPinMissing", [](TestJob& j) { j.pins.clear(); }, [](Settings& s) { Defaults(s).erase("DefaultPin"); }, -11,
     "[FennCorporateCard] DefaultPin is required"},
    {"PersoMacKeyMissing", nullptr, [](Settings& s) { s.leftOut = {"PersoMacKey"}; }, -11,
     "[FennCorporateCard] PersoMacKey is required"},
};

// A row changes the job, the settings or both, with nullptr where one stays as it is. In these
// rows -4 and -7 are for job data, -11 for a setting that is absent or malformed and -1 for
// built-in parts that form no key. Flipping bit 1 of a part's last byte keeps its length and
// leaves it odd or even as before, so the size check passes and the refusal has to come from
// testing the parts against each other.
class FennRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FennRefusalTest, SendsNothingAndLeavesStatusOne) {
    Rig rig(SimFreshFennCorporateCard());
    // Starts from a full job that would succeed, so the refusal can come only from the row's own
    // change.
    ExpectRefusedBeforeAnyCommand(rig, TestJob::Full(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Jobs, FennRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The setting is removed and the job still runs, because it brings its own PIN. With no PIN in the
// job the same gap is refused, as the DefaultPinMissing case shows.
TEST(FennCorporateProfile, TheDefaultPinIsReadOnlyForAJobWithoutAPin) {
    Settings settings = TheWorld().settings;
    Defaults(settings).erase("DefaultPin");
    // The changed settings must be in force before Configure runs. The object has a name so that
    // it lives to the end of the test; a temporary would be destroyed at once.
    const SettingsChange change(settings);
    Rig rig(SimFreshFennCorporateCard());
    rig.Configure(TestJob::Full());
    EXPECT_EQ(rig.applet.Objects().PinValue(0x02), "482915");
}

TEST(FennCorporateProfile, TheObjectsKeptInTheCacheHoldNoKeyPartsOrPin) {
    TestJob job = TestJob::Full();
    // Together with the cleared PIN list this makes one run cover both sources: slot 01 and the
    // PIN from the settings, slot 02 from the job.
    job.asymmetricKeys = {{"2", Keys().signatureKey}};  // slot 01 keeps the built-in key
    job.pins.clear();
    Rig rig(SimFreshFennCorporateCard());
    rig.Configure(job);
    for (const char* reference : {"01", "02"}) {
        SCOPED_TRACE(reference);
        // Reading with ReadBehaviour::Cache shows what was kept in memory. The key object must
        // still be there, but with none of its five parts set.
        const auto key = rig.card->Get<PrivateKey>(reference, ReadBehaviour::Cache);
        ASSERT_TRUE(key);
        EXPECT_FALSE(key->P || key->Q || key->DP || key->DQ || key->QInv);
    }
    const auto pin = rig.card->Get<Pin>("02", ReadBehaviour::Cache);
    ASSERT_TRUE(pin);
    EXPECT_FALSE(pin->Value);
    // The references of the device keys for personalisation, user and admin, which are BF8A10,
    // BF8A0C and BF8A0A on the card.
    for (const char* reference : {"10", "0C", "0A"}) {
        const auto key = rig.card->Get<SecretKey>(reference, ReadBehaviour::Cache);
        ASSERT_TRUE(key) << reference;
        EXPECT_FALSE(key->EncKey || key->MacKey) << reference;
    }
}

TEST(FennCorporateProfile, TheDefaultsAndKeysAreWipedOnceWritten) {
    TestJob job = TestJob::Full();
    // Without a PIN in the job the default PIN is read from the settings; otherwise there would be
    // no copy of it to look for.
    job.pins.clear();
    Rig rig(SimFreshFennCorporateCard());
    // The watch has to exist before Configure, since it can only report what is wiped while it is
    // there.
    WipeWatch watch;
    rig.Configure(job);
    EXPECT_TRUE(watch.Wiped(Setting("DefaultPin")));
    for (const char* part : {"DefaultKeyP", "DefaultKeyQ", "DefaultKeyDP", "DefaultKeyDQ", "DefaultKeyQInv"})
        EXPECT_TRUE(watch.Wiped(Setting(part))) << part;
    const Settings& s = TheWorld().settings;
    for (const Bytes& key : {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey}) EXPECT_TRUE(watch.Wiped(key));
    // The job's key is checked in two forms, as the whole encoded key here and as its separate
    // parts below.
    EXPECT_TRUE(watch.Wiped(Keys().authenticationKey)) << "the job's key bytes";
    // A part whose number starts with zero bytes may be stored shorter, so it is padded to the 128
    // bytes the card's key object uses before it is looked up.
    for (const char* part : {"prime1", "prime2", "exponent1", "exponent2", "coefficient"})
        EXPECT_TRUE(watch.Wiped(Padded(Keys().signatureParts.at(part), 128))) << part;
}

TEST(FennCorporateProfile, NoLogLineHoldsTheDefaultPinOrAKey) {
    TestJob job = TestJob::Full();
    job.pins.clear();
    // Two runs are needed, because a job uses either the default PIN or its own. The first logs
    // with the default, the second with the job's, and the check at the end covers both.
    Rig first(SimFreshFennCorporateCard());
    first.Configure(job);
    Rig second(SimFreshFennCorporateCard());
    second.Configure(TestJob::Full());
    const Settings& s = TheWorld().settings;
    std::vector<Bytes> keys = {s.persoEncKey, s.persoMacKey, s.scEncKey, s.scMacKey};
    for (const auto& [name, value] : s.more.at("FennCorporateCard")) {
        // The first 16 bytes are enough, since a log that held a whole part would hold these too,
        // and a shortened dump is caught as well. The default PIN is left out because it has only
        // 6 bytes and the range would run past its end.
        if (name != "DefaultPin") keys.push_back(Bytes(value.begin(), value.begin() + 16));
    }
    // The default PIN is searched for both as digits and as the hex of its bytes, the two forms in
    // which a log line could show it.
    ExpectNotInLog({"730561", Hex(Setting("DefaultPin")), "482915"}, keys);
}

}  // namespace
