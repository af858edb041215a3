// The eID card profile against the simulated card's freshly installed applet
// and the simulated signing service on 127.0.0.1: the commands and "Terminal"
// lines in their order, the built-in directory files byte for byte, the
// security object the service issued over the data groups it was sent, what
// the job leaves out, and every job that is refused before the first card
// command, the signing service's failures among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/foundation/TerminalException.h"
#include "cardtypes/ProfileJob.h"
#include "cardtypes/ProfileRig.h"
#include "common/TestHelpers.h"
#include "foundation/LocalTcpServer.h"
#include "simulators/services/SimSodService.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

constexpr const char* kEidAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";
// The four strings from here on are access rules, handed to FileFcp and compared as bytes with the
// control parameters the card reports. A file created with another file's rules therefore fails
// even when its content is right.
constexpr const char* kPlain = "7BFFFFFFFFA600";
constexpr const char* kDirectory = "7BFFFFFFFFA6007BFFFFFFFFBA007BFFFFFFFFAE00";
constexpr const char* kData = "7BADFFFFFFA6A67BFFFFFFFFAEA77BFFFFFFFFAFAD";
constexpr const char* kCertificate = "7BADFFFFFFA6007BFFFFFFFFBAFF7BFFFFFFFFAEFF";

// The full job with the CA certificate the eID profile needs beside the
// authentication certificate.
TestJob EidJob() {
    // The CA certificate goes in last, and the refusal cases depend on that: their pop_back()
    // takes out this entry and leaves the authentication certificate without it.
    TestJob job = TestJob::Full();
    job.certificates.push_back({"6", Keys().caCertificate});
    return job;
}

// A fresh eID card whose EF.DIR holds something else before, so its write shows.
struct EidRig : Rig {
    // The filler is 19 bytes because the EF.DIR content expected below has 19 too (61 11 and a
    // value of 17); the profile overwrites this file without creating it.
    EidRig() : Rig(kEidAtr, [](SimCardDescription& d) { d.files[1].content.assign(19, 0x00); }) {}
};

// The files in the order the profile writes them, and the paths of the data groups.
const char* const kDataGroupPaths[] = {"D003", "CD00CD01", "CD00CD02", "CD00CD03", "C000C001", "C000C002", "C000C006"};

// Builds the expected log lines and card commands as one list, so their order against each other
// is tested. The Prepare lines come first and "card delete D003" is the first command; the refusal
// tests rest on this, since a job that fails while preparing has then sent nothing.
std::vector<std::string> EidTimeline() {
    std::vector<std::string> t = {
        "log Configure...",
        "log Prepare EF.SN file.",
        "log Prepare EF.DIR file.",
        "log Prepare EF.CIAInfo file.",
        "log Prepare EF.OD file.",
        "log Prepare EF.AOD file.",
        "log Prepare EF.PrKD file.",
        "log Prepare EF.SKD file.",
        "log Prepare EF.CD file.",
        "log Prepare and personalize EF.DCOD file.",
        "log Prepare EF.Identity file.",
        "log Prepare EF.Picture file.",
        "log Prepare EF.CardInfo file.",
        "log Prepare EF.CertCHAuth file.",
        "log Prepare EF.CertCHSign file.",
        "log Prepare EF.CertCHCA file.",
        "log Prepare EF.SDO file.",
        "log Delete existing EF.SN file.",
        "card delete D003",
    };
    // Adds the four entries of an ordinary file. For EF.SN these are "log Create EF.SN file.",
    // "card create D003", "log Personalize EF.SN file." and "card update D003".
    const auto file = [&](const char* name, const char* path) {
        t.push_back(std::string("log Create ") + name + " file.");
        t.push_back(std::string("card create ") + path);
        t.push_back(std::string("log Personalize ") + name + " file.");
        t.push_back(std::string("card update ") + path);
    };
    file("EF.SN", "D003");
    t.insert(t.end(), {"log Personalize EF.DIR file.", "card update 2F00"});
    file("EF.CIAInfo", "5032");
    file("EF.OD", "5031");
    file("EF.AOD", "7001");
    file("EF.PrKD", "7002");
    file("EF.SKD", "7003");
    file("EF.CD", "7005");
    // The creation line of EF.DCOD has its own wording, so it cannot go through file(). The folder
    // CD00 has to exist before the files whose paths start with it, as C000 has to before the
    // certificate files.
    t.insert(t.end(), {"log Create and personalize EF.DCOD file.", "card create 7006", "log Personalize EF.DCOD file.",
                       "card update 7006", "log Create DF.Data folder.", "card create CD00"});
    file("EF.Identity", "CD00CD01");
    file("EF.Picture", "CD00CD02");
    file("EF.CardInfo", "CD00CD03");
    // The security object is written before the certificate files it covers, which works because
    // their contents were fixed during preparation. The spelling counts: the preparation line says
    // EF.SDO, these lines EF.SOD.
    file("EF.SOD", "CD00CD10");
    t.insert(t.end(), {"log Create DF.Cert folder.", "card create C000"});
    file("EF.CertCHAuth", "C000C001");
    file("EF.CertCHSign", "C000C002");
    file("EF.CertCHCA", "C000C006");
    AppendObjectTimeline(t);
    return t;
}

TEST(EidProfile, FullJobSendsItsCommandsAfterTheirLogLinesInOrder) {
    EidRig rig;
    // The signing service is shared by the whole process and may hold requests of earlier tests,
    // so the difference counts, not the total.
    const size_t before = TheWorld().sod.Requests().size();
    rig.Configure(EidJob());
    EXPECT_EQ(rig.Timeline(), EidTimeline());
    EXPECT_EQ(TheWorld().sod.Requests().size(), before + 1) << "the service is asked once";
    // The last command's single data byte, 02, is the status the applet then reports. With it at
    // the end, a configuration that stops earlier does not leave the card at status 2.
    EXPECT_EQ(StatusWrite(rig.sent.back().command), SimHex("80 80 00 00 01 02"));
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
}

// Every constructed item's value parses as items to its end.
bool BerToTheEnd(const SimBytes& data) {
    const auto items = SimTlvParse(data);
    if (!items) return false;
    for (const SimTlv& item : *items) {
        // Primitive items are not opened, as their bytes need not be items. An empty constructed
        // value passes: the 30 00 in EF.PrKD parses as a list of none.
        if (item.Constructed() && !BerToTheEnd(item.value)) return false;
    }
    return true;
}

TEST(EidProfile, FullJobWritesTheBuiltInFilesAndTheIssuedSecurityObject) {
    EidRig rig;
    const TestJob job = EidJob();
    rig.Configure(job);
    const auto fcp = [&](const char* path) { return rig.applet.Files().Fcp(path).value_or(SimBytes()); };

    // The built-in contents, as the cards in the field carry them.
    const struct {
        const char* path;
        const char* rules;  // nullptr: the file was on the card before
        // Checked against the number of bytes read, which must also equal the hex text, so a digit
        // pair dropped from a long string shows up here.
        size_t size;
        const char* content;
    } builtIn[] = {
        {"2F00", nullptr, 19, "61114F0FA0000005016961736563632E617070"},
        {"5032", kPlain, 43,
         "30290201010414000000000000000000000000303030303038343" "10C06494153454343030206C030003000"},
        {"5031", kPlain, 40, "A006300404027002A306300404027003A406300404027005A706300404027006A806300404027001"},
        {"7001", kPlain, 117,
         "3027300B0C0750494E5369676E30003003040101A1133011030304C0500A0105020106020108800101"
         "302530090C0550494E434830003003040102A1133011030304C0500A0105020106020108800102"
         "302330070C0350554B30003003040105A1133011030304C2500A0105020106020108800105"},
        {"7002", kDirectory, 94,
         "302F30110C0943485369676E50724B030207803000300D04010103030620400201013000A10B3009300304010102020800"
         "302B300E0C06434850724B31030207803000300C040102030205600201023000A10B3009300304010202020800"},
        {"7003", kPlain, 59,
         "301C300C0C0844657641646D696E3000300C04010A0302000102010A3000"
         "301B300B0C07446576557365723000300C04010C0302000102010C3000"},
        {"7005", kDirectory, 97,
         "3020300E0C0A4348436572745369676E300030040402C001A108300630040402C001"
         "301D300B0C0743484365727431300030040402C002A108300630040402C002"
         "301E300C0C084348436572744341300030040402C010A108300630040402C010"},
        {"7006", kPlain, 31, "301D30090C0545462E534E300030080C06494153454343A10630040402D003"},
    };
    for (const auto& f : builtIn) {
        SCOPED_TRACE(f.path);
        const SimBytes content = rig.Content(f.path, f.size);
        EXPECT_EQ(content, SimHex(f.content));
        EXPECT_EQ(content.size(), f.size);
        EXPECT_TRUE(BerToTheEnd(content));
        // EF.DIR came with the card, so its control parameters are not the profile's and stay
        // unchecked.
        if (f.rules != nullptr) {
            EXPECT_EQ(fcp(f.path), FileFcp(f.path, static_cast<uint16_t>(f.size), f.rules));
        }
    }

    // The security object is the service's, over the seven files as the card holds them.
    const SimSodService::Request request = TheWorld().sod.Requests().back();
    EXPECT_EQ(request.error, "");
    SimSodService::DataGroups onCard;
    for (size_t i = 0; i < onCard.size(); ++i) {
        SCOPED_TRACE(kDataGroupPaths[i]);
        // Index i stands for data group i + 1, so onCard[1] is group 2, EF.Identity. The object is
        // later recomputed from these bytes, which ties the signature to what the card holds and
        // not just to what was sent.
        onCard[i] = rig.Content(kDataGroupPaths[i], request.dataGroups[i].size());
        EXPECT_EQ(request.dataGroups[i], onCard[i]);
        // Two empty groups would compare as equal, so emptiness needs its own check.
        EXPECT_FALSE(onCard[i].empty());
    }
    EXPECT_EQ(request.object, SimSodService::ObjectFor(onCard));
    EXPECT_EQ(rig.Content("CD00CD10", request.object.size()), request.object);
    EXPECT_EQ(fcp("CD00CD10"), FileFcp("CD10", static_cast<uint16_t>(request.object.size()), kData));

    // Every identity field is written, and the CA certificate has its own file.
    const auto text = [&](const char* name) { return TextBytes(job.texts.at(name)); };
    SimBytes fields;
    const char* const names[] = {"FirstName", "LastName", "BirthDate", "BirthPlace", "Gender", "Residence", "Oib",
                                 "Employer", "Department", "Function", "ReferenceNumber", "Additional", "Nationality"};
    // The tag is the position counted from 1: FirstName gets 01 and Nationality, the thirteenth,
    // 0D. Reordering the names changes the expected bytes.
    for (size_t i = 0; i < 13; ++i) fields = Cat({fields, Tlv(SimToHex({static_cast<uint8_t>(i + 1)}).c_str(), text(names[i]))});
    EXPECT_EQ(onCard[1], Tlv("01", fields));
    EXPECT_EQ(onCard[6], Tlv("03", Keys().caCertificate));
    // The 4 is the header around the certificate: tag 03, then 82 and two length bytes, which
    // holds for a value of 256 to 65535 bytes.
    EXPECT_EQ(fcp("C000C006"),
              FileFcp("C006", static_cast<uint16_t>(Keys().caCertificate.size() + 4), kCertificate));
}

TEST(EidProfile, NothingOfTheRequestOrTheReplyIsLogged) {
    EidRig rig;
    const TestJob job = EidJob();
    rig.Configure(job);
    const SimSodService::Request request = TheWorld().sod.Requests().back();
    const std::string log = ReadFileText(TheWorld().logFile);
    // The pieces are fixed words of the request, the issued object in hex, the first 16 characters
    // sent for dataGroup2 (11 is the length of "dataGroup2=") and a plain identity field. An empty
    // piece would be found at position 0, so a missing value fails the test instead of passing
    // unseen.
    for (const std::string& piece : {std::string("MRTDSODSigner"), std::string("dataGroup"), Hex(request.object),
                                     request.body.substr(request.body.find("dataGroup2=") + 11, 16),
                                     job.texts.at("Oib")}) {
        EXPECT_EQ(log.find(piece), std::string::npos) << piece;
    }
}

// One way of leaving something out of the full job. Both functions are called without a null
// check, so a case has to supply edit and check.
struct EidPresenceCase {
    const char* name;
    std::function<void(TestJob&)> edit;
    std::vector<size_t> emptyGroups;  // data groups sent empty, 1 to 7
    std::vector<std::string> bodyParts;  // in the request's body
    std::function<void(Rig&)> check;
};

// Gives the size field (tag 80) inside the FCP template (tag 62) as raw bytes, high byte first. A
// missing file or tag gives empty bytes, which match no expected size.
SimBytes FcpSize(Rig& rig, const char* path) {
    return Find(Find(rig.applet.Files().Fcp(path).value_or(SimBytes()), {0x62}).value_or(SimBytes()), {0x80})
        .value_or(SimBytes());
}

const EidPresenceCase kEidPresenceCases[] = {
    {"NoCertificates", [](TestJob& j) { j.certificates.clear(); }, {5, 6, 7}, {"&dataGroup5=&dataGroup6=&dataGroup7=&"},
     [](Rig& rig) {
         for (const char* path : {"C000C001", "C000C002", "C000C006"}) {
             // Without its certificate the file is still created, with a size of 0 + 4: the
             // certificate's length plus the four header bytes.
             EXPECT_EQ(FcpSize(rig, path), SimHex("00 04")) << path;
             EXPECT_EQ(rig.Content(path, 0), SimBytes()) << path;
         }
         EXPECT_FALSE(Logged(rig, "Prepare EF.CertCH"));
         EXPECT_EQ(Count(rig.LogLines(), "Create EF.CertCHCA file."), 1u);
     }},
    {"NoPicture", [](TestJob& j) { j.picture.reset(); }, {3}, {"&dataGroup3=&dataGroup4="},
     [](Rig& rig) {
         // Unlike a certificate, a missing picture leaves no file behind, while its data group is
         // still sent, empty.
         EXPECT_FALSE(rig.applet.Files().Exists("CD00CD02"));
         EXPECT_FALSE(Logged(rig, "EF.Picture"));
     }},
    // Only an authentication certificate needs the CA certificate.
    {"SignatureCertificateWithoutCa", [](TestJob& j) { j.certificates = {{"2", Keys().signatureCertificate}}; },
     {5, 7}, {"&dataGroup5=&dataGroup6=A4", "&dataGroup7=&dataGroup8=&"},
     [](Rig& rig) {
         // The A4 expected after "dataGroup6=" is the Base64 of this file's first bytes: 03 82
         // splits into 000000 and 111000, which are written A and 4.
         EXPECT_EQ(rig.Content("C000C002", Keys().signatureCertificate.size() + 4),
                   Tlv("03", Keys().signatureCertificate));
         EXPECT_EQ(FcpSize(rig, "C000C006"), SimHex("00 04"));
     }},
};

class EidPresenceTest : public ::testing::TestWithParam<EidPresenceCase> {};

TEST_P(EidPresenceTest, ConfiguresWhatTheJobHoldsAndSignsIt) {
    TestJob job = EidJob();
    GetParam().edit(job);
    EidRig rig;
    rig.Configure(job);
    GetParam().check(rig);
    const SimSodService::Request request = TheWorld().sod.Requests().back();
    for (size_t group = 1; group <= 7; ++group) {
        SCOPED_TRACE(group);
        // The comparison works both ways: a listed group with content fails, and so does an
        // unlisted one that is empty.
        const bool empty = std::count(GetParam().emptyGroups.begin(), GetParam().emptyGroups.end(), group) != 0;
        EXPECT_EQ(request.dataGroups[group - 1].empty(), empty);
    }
    for (const std::string& part : GetParam().bodyParts) EXPECT_NE(request.body.find(part), std::string::npos) << part;
    EXPECT_EQ(rig.Content("CD00CD10", request.object.size()), request.object);
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
}

INSTANTIATE_TEST_SUITE_P(Jobs, EidPresenceTest, ::testing::ValuesIn(kEidPresenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Jobs and services refused before the first card command: the card is
// untouched and keeps status 1.
struct EidRefusalCase {
    const char* name;
    std::function<void(TestJob&)> edit;
    // The [Sod] section to use instead of the process's service; empty: keep it.
    std::function<std::string()> sod;
    int code;
    const char* message;
    const char* lastLine;  // the last Terminal line written
    bool asked;            // whether the process's service was asked
};

// The last log line tells how far a job gets. "Configure..." means it was refused before a file
// was prepared; the missing CA certificate shows up after EF.CertCHSign, when the CA file's turn
// comes; the large request fails at EF.SDO, where it is put together.
const EidRefusalCase kEidRefusalCases[] = {
    {"AuthenticationCertificateWithoutCa", [](TestJob& j) { j.certificates.pop_back(); }, nullptr, -11,
     "CA certificate missing", "Prepare EF.CertCHSign file.", false},
    {"CertificateType3", [](TestJob& j) { j.certificates.push_back({"3", Keys().signatureCertificate}); }, nullptr,
     -4, "Certificate type not known.", "Configure...", false},
    // The check pass comes before the CA rule.
    {"PinType2WithoutCa",
     [](TestJob& j) {
         // Two rules are broken in one job, so the code shows which is tested first: -7 for the
         // PIN type, not -11 for the CA certificate.
         j.certificates.pop_back();
         j.pins.front().type = "2";
     },
     nullptr, -7, "PIN type not supported.", "Configure...", false},
    {"PortBeyondSixteenBits", nullptr,
     [] { return "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(TheWorld().sod.Port() + 65536) + "\n"; }, -11,
     "[Sod] Port is invalid", "Configure...", false},
    {"TimeoutZero", nullptr, [] { return "[Sod]\nTimeout = 0\n"; }, -11, "[Sod] Timeout is invalid", "Configure...",
     false},
    // Picture and certificate fit their files, but not the request's 16-bit length.
    {"RequestTooLarge",
     [](TestJob& j) {
         // In Base64 these two alone take at least 43352 + 21848 = 65200 characters (for 32512 and
         // 16384 bytes). The remaining certificates push the body past 65535.
         j.picture = Bytes(0x7F00, 0x5A);
         j.certificates.at(1).der = Bytes(0x4000, 0x30);
     },
     nullptr, -4, "Request too large.", "Prepare EF.SDO file.", false},
};

class EidRefusalTest : public ::testing::TestWithParam<EidRefusalCase> {};

TEST_P(EidRefusalTest, SendsNothingToTheCard) {
    TestJob job = EidJob();
    if (GetParam().edit) GetParam().edit(job);
    Settings changed = TheWorld().settings;
    if (GetParam().sod) changed.extra = GetParam().sod();
    // Named, so that it lives until the test ends; a temporary would be destroyed at the end of
    // this line, before the rig is built and configured.
    const SettingsChange change(changed);
    const size_t before = TheWorld().sod.Connections();
    EidRig rig;
    ExpectOutcome([&] { rig.Configure(job); }, GetParam().code, GetParam().message, "");
    EXPECT_TRUE(rig.sim.CommandLog().empty());
    // Calling back() on an empty list is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(rig.LogLines().empty());
    EXPECT_EQ(rig.LogLines().back(), GetParam().lastLine);
    // Connections are counted, not requests, so a bare connect shows too. This catches a truncated
    // port: with the service on 40000 the setting is 105536, whose low 16 bits are 40000 again.
    EXPECT_EQ(TheWorld().sod.Connections() > before, GetParam().asked);
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(Jobs, EidRefusalTest, ::testing::ValuesIn(kEidRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A signing service that fails: its error ends the configuration before the
// first card command.
TEST(EidProfile, AFailingSigningServiceLeavesTheCardUntouched) {
    // Held for the whole test so that connecting to this port is refused. The 111 in the expected
    // message is ECONNREFUSED on Linux; other platforms may use another number.
    const BoundPort refusing;
    SimSodService silent({SimSodService::Answer::Silent, {}, {}});
    SimSodService closing({SimSodService::Answer::CloseMidReply, {}, {}});
    SimSodService noObject({SimSodService::Answer::Raw, SimHex("06 0D0A0D0A 7730"), {}});
    // An object longer than EF.SOD's file system writes.
    SimSodService oversized({SimSodService::Answer::Sign, {}, Bytes(0x8000 - 100, 0xA5)});
    const struct {
        const char* name;
        int port;
        int code;
        const char* message;
    } cases[] = {
        {"refused", refusing.Port(), -3, "Cannot connect to the socket. Error code: 111"},
        {"silent", silent.Port(), -3, "Timeout when receiving data to the socket."},
        {"closing mid-reply", closing.Port(), -3, "Connection lost when receiving data to the socket."},
        {"no object", noObject.Port(), -4, "Pattern2 not found."},
        {"object too large for its file", oversized.Port(), -4, "File content too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings changed = TheWorld().settings;
        changed.extra = World::SodSection(c.port, 300);
        const SettingsChange change(changed);
        EidRig rig;
        ExpectOutcome([&] { rig.Configure(EidJob()); }, c.code, c.message, "");
        EXPECT_TRUE(rig.sim.CommandLog().empty());
        // Asking the service belongs to the last preparation step, so the failures end on the same
        // line whatever their cause.
        EXPECT_EQ(rig.LogLines().back(), "Prepare EF.SDO file.");
        EXPECT_EQ(rig.applet.Objects().AppletStatus(), 1);
    }
    // This service did get its request, so that refusal came from the size of the object and not
    // from the connection.
    EXPECT_EQ(oversized.Requests().size(), 1u);
}

TEST(EidProfile, SettingsOfTheEidSectionAreRequired) {
    const struct {
        const char* leftOut;
        const char* message;
    } cases[] = {
        {"PersoEncKey", "[ZorEidCard] PersoEncKey is required"},
        {"PersoMacKey", "[ZorEidCard] PersoMacKey is required"},
        {"ScMacKey", "[ZorEidCard] ScMacKey is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leftOut);
        Settings changed = TheWorld().settings;
        changed.sections = {"ZorEidCard"};
        changed.leftOut = {c.leftOut};
        const SettingsChange change(changed);
        const size_t before = TheWorld().sod.Connections();
        EidRig rig;
        ExpectOutcome([&] { rig.Configure(EidJob()); }, -11, c.message, "");
        EXPECT_TRUE(rig.sim.CommandLog().empty());
        // The missing key is noticed before the network is used.
        EXPECT_EQ(TheWorld().sod.Connections(), before);
    }
}

}  // namespace
