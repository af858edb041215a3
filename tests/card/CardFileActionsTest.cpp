// The file actions, the certificate collection and the certificates version
// through the card's named actions, against the simulated card's file system.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "CertificateEndingInZero.h"
#include "Terminal/card/CardFileActions.h"
#include "Terminal/card/CardFileSystem.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;
using Bytes = std::vector<uint8_t>;

namespace {

// The generation goes to the certificate action alone, which puts it into the certificates it
// reads.
void RegisterAllFileActions(Card& card, int generation) {
    RegisterFileActions(card);
    RegisterFileIdentityActions(card);
    RegisterFilePictureActions(card);
    RegisterFileSerialNumberActions(card);
    RegisterFileCardInfoActions(card);
    RegisterFileCertificateActions(card, generation);
    RegisterCertificatesVersionAction(card);
}

// A card with the file actions registered and a file system built from a text description. Each
// test makes its own, so files, cache and command log start fresh.
struct FileCard {
    explicit FileCard(const std::string& description, Generation generation = Generation::First)
        : rig(generation), applet(rig.sim, SimCardDescription::Parse(description)) {
        RegisterAllFileActions(*rig.card, generation == Generation::First ? 1 : 2);
        // Setting up may leave commands in the log; clearing it makes Sent and Log count from the
        // test's first action.
        rig.sim.ClearLog();
    }
    ChannelTestCard& card() { return *rig.card; }
    size_t Sent() const { return rig.sim.CommandLog().size(); }

    // Has to stay above applet, which is constructed on rig.sim and must be destroyed before it.
    CardRig rig;
    SimApplet applet;
};

const char* const kDataFolder = R"(
    df CD00
    df C000
)";

// The head is taken by value and extended, so the caller's bytes stay as they are.
Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The closing line break lets several entries be joined into one description. Extra takes further
// attributes of the same entry, such as sfi=02.
std::string Ef(const std::string& path, const Bytes& content, const std::string& extra = "") {
    return "ef " + path + " content=" + SimToHex(content) + " " + extra + "\n";
}

}  // namespace

// Types with a fixed path want an empty identifier, while File and FileCertificate need one.
// Creating a fixed-path object checks the path it carries, and the comparison is case-sensitive:
// cd00cd01 is refused although the identity file is CD00CD01.
TEST(FileActions, ArgumentRulesRefuseBeforeAnythingIsSent) {
    FileCard t(kDataFolder);
    Card& card = t.card();
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"Get File", [&] { card.CallAction<ActionType::Get, File>(std::string()); }, "Empty identifier is not allowed."},
        {"Get FileCertificate", [&] { card.CallAction<ActionType::Get, FileCertificate>(std::string()); },
         "Empty identifier is not allowed."},
        {"Delete File", [&] { card.CallAction<ActionType::Delete, File>(std::string()); },
         "Empty identifier is not allowed."},
        {"Get FileIdentity", [&] { card.CallAction<ActionType::Get, FileIdentity>(std::string("CD00CD01")); },
         "Identifier has to be empty."},
        {"Get FilePicture", [&] { card.CallAction<ActionType::Get, FilePicture>(std::string("CD00CD02")); },
         "Identifier has to be empty."},
        {"Get FileSerialNumber", [&] { card.CallAction<ActionType::Get, FileSerialNumber>(std::string("D003")); },
         "Identifier has to be empty."},
        {"Get FileCardInfo", [&] { card.CallAction<ActionType::Get, FileCardInfo>(std::string("CD00CD03")); },
         "Identifier has to be empty."},
        {"presence test", [&] { card.CallAction<ActionType::Unknown, FilePicture>(std::string("CD00CD02")); },
         "Identifier has to be empty."},
        {"collection",
         [&] { card.CallAction<ActionType::Get, SmartObjectCollection<FileCertificate>>(std::string("C000C001")); },
         "Identifier has to be empty."},
        {"version", [&] { card.CallAction<ActionType::Get, CertificatesVersion>(std::string("C000C001")); },
         "Identifier has to be empty."},
        {"Create FileIdentity lower case",
         [&] { card.Create(std::make_shared<FileIdentity>(card.weak_from_this(), "cd00cd01", 0, Bytes{}, 8)); },
         "Invalid identifier."},
        {"Create FilePicture elsewhere",
         [&] { card.Create(std::make_shared<FilePicture>(card.weak_from_this(), "CD00CD01", 1, 0, Bytes{}, 8)); },
         "Invalid identifier."},
        {"Create FileSerialNumber elsewhere",
         [&] { card.Create(std::make_shared<FileSerialNumber>(card.weak_from_this(), "D004", 1, 0, Bytes{}, 8)); },
         "Invalid identifier."},
        {"Create FileCardInfo elsewhere",
         [&] { card.Create(std::make_shared<FileCardInfo>(card.weak_from_this(), "CD00CD01", 1, 0, Bytes{}, 8)); },
         "Invalid identifier."},
    };
    for (const auto& c : cases) {
        ExpectTerminalError(c.call, -4, c.message);
        // The log is not cleared between cases, so a single command sent by one of them would show
        // here.
        EXPECT_EQ(t.Sent(), 0u) << c.name;
    }
}

// Both the plain and the typed actions refuse a null pointer with the same code and message,
// before anything reaches the card.
TEST(FileActions, EmptyPointersAreRefusedByEveryCreateAndUpdate) {
    FileCard t(kDataFolder);
    Card& card = t.card();
    const std::function<void()> calls[] = {
        [&] { card.CallAction<ActionType::Create, File>(std::shared_ptr<File>()); },
        [&] { card.CallAction<ActionType::Update, File>(std::shared_ptr<File>()); },
        [&] { card.CallAction<ActionType::Create, FileIdentity>(std::shared_ptr<FileIdentity>()); },
        [&] { card.CallAction<ActionType::Update, FileIdentity>(std::shared_ptr<FileIdentity>()); },
        [&] { card.CallAction<ActionType::Create, FilePicture>(std::shared_ptr<FilePicture>()); },
        [&] { card.CallAction<ActionType::Update, FilePicture>(std::shared_ptr<FilePicture>()); },
        [&] { card.CallAction<ActionType::Create, FileSerialNumber>(std::shared_ptr<FileSerialNumber>()); },
        [&] { card.CallAction<ActionType::Update, FileSerialNumber>(std::shared_ptr<FileSerialNumber>()); },
        [&] { card.CallAction<ActionType::Create, FileCardInfo>(std::shared_ptr<FileCardInfo>()); },
        [&] { card.CallAction<ActionType::Update, FileCardInfo>(std::shared_ptr<FileCardInfo>()); },
        [&] { card.CallAction<ActionType::Create, FileCertificate>(std::shared_ptr<FileCertificate>()); },
        [&] { card.CallAction<ActionType::Update, FileCertificate>(std::shared_ptr<FileCertificate>()); },
    };
    for (const auto& call : calls) ExpectTerminalError(call, -4, "Invalid File pointer.");
    EXPECT_EQ(t.Sent(), 0u);
}

TEST(FileActions, IdentityLifeCycleThroughTheTypedAccess) {
    FileCard t(kDataFolder);
    Card& card = t.card();
    // The size, path and rules given here come back in the create command: 260 is 0x0104 in 80 02
    // 0104, the last two bytes of the path are in 83 02 CD01, and the access rules are in 8C 02
    // 0102.
    auto identity = std::make_shared<FileIdentity>(card.weak_from_this(), "CD00CD01", 0, Bytes{0x01, 0x02}, 260);
    card.Create(identity);
    // Created empty: no content is written by the creation.
    EXPECT_EQ(t.rig.Log(), (std::vector<std::string>{"00A4000C023F0000", "00A4090402CD0000",
                                                     "00E0000015621380020104880082010183" "02CD01A1048C02010200"}));
    identity->SetFirstName("Ana");
    identity->SetNationality("HRV");
    // C5 BE is the UTF-8 form of one letter, so the round trip also covers text outside ASCII. The
    // escape ends at the i, which is not a hex digit.
    identity->SetResidence("Zagreb, Ulica \xC5\xBEivota 1");
    card.Update(identity);
    // The update writes into the file as it was created; the size stays 260 even though the record
    // is shorter.
    EXPECT_EQ(t.applet.Files().Content("CD00CD01")->size(), 260u);

    // Without this the CacheAndCard read below could be answered from the cache and would say
    // nothing about what the card holds.
    card.GetCache().Clear();
    const auto read = card.Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(read->Identifier, "CD00CD01");
    EXPECT_EQ(read->FirstName, "Ana");
    EXPECT_EQ(read->Nationality, "HRV");
    EXPECT_EQ(read->Residence, identity->Residence);
    EXPECT_EQ(read->Content, identity->Content);  // the zero fill behind the record is not part of it
    // Size is that of the file on the card and not the length of Content.
    EXPECT_EQ(read->Size, 260);
    EXPECT_EQ(read->AccessRules, (Bytes{0x01, 0x02}));
}

TEST(FileActions, TypedGetsFillTheirObjectsFromTheFixedFiles) {
    // Serves just to build valid record bytes through the setters; it belongs to no card, hence
    // the empty pointer and size 0.
    FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber("123");
    info.SetExpirationDate("2031-02-28");
    FileCard t(std::string(kDataFolder) + Ef("D003", SimHex("040A5A53494D3132333435360000")) +
               Ef("CD00CD02", SimHex("0203AABBCC0000"), "sfi=02") + Ef("CD00CD03", Join(info.Content, Bytes(20, 0))) +
               "ef C000C001 content=00 \n");
    Card& card = t.card();

    // 04 0A announces 10 bytes, yet the two zeros behind them stay in Content. The picture and
    // card info below are cut to their record instead.
    const auto serial = card.Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(SimToHex(serial->Content), "040A5A53494D3132333435360000");
    EXPECT_EQ(serial->Identifier, "D003");

    // 02 03 announces 3 bytes, so the image is AABBCC and the zeros behind it are left out. The
    // short file identifier 2 comes from sfi=02 in the description.
    const auto picture = card.Get<FilePicture>("", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(SimToHex(picture->Image), "AABBCC");
    EXPECT_EQ(SimToHex(picture->Content), "0203AABBCC");
    EXPECT_EQ(picture->ShortFileId, 2);

    const auto cardInfo = card.Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(cardInfo->CardNumber, "123");
    EXPECT_EQ(cardInfo->ExpirationDate, "2031-02-28");
    // The 20 zeros added to the file are gone, so Content equals what the setters built.
    EXPECT_EQ(cardInfo->Content, info.Content);

    // A file that holds no certificate is still a certificate file.
    const auto certificate = card.Get<FileCertificate>("C000C001", ReadBehaviour::CacheAndCard);
    // The file holds a single 00. The read gives an empty certificate, and Content becomes the
    // empty record 03 00 instead of the byte from the card.
    EXPECT_TRUE(certificate->Certificate.empty());
    EXPECT_EQ(SimToHex(certificate->Content), "0300");
    EXPECT_EQ(certificate->Generation, 1);
}

// Four zero bytes hold no picture record, which gives an empty image and the empty record 02 00
// rather than an error. The descriptor differs by type: the typed read reports 1, the plain read
// reports the card's own 41.
TEST(FileActions, PictureWithoutItsRecordAndDescriptorOfTypedAndPlainReads) {
    FileCard t(std::string(kDataFolder) + "ef CD00CD02 content=00000000 descriptor=41\n");
    Card& card = t.card();
    const auto picture = card.Get<FilePicture>("", ReadBehaviour::Card);
    EXPECT_TRUE(picture->Image.empty());
    EXPECT_EQ(SimToHex(picture->Content), "0200");
    EXPECT_EQ(picture->FileDescriptor, 1);
    EXPECT_EQ(card.Get<File>("CD00CD02", ReadBehaviour::Card)->FileDescriptor, 0x41);
    // A folder is not read: the card's refusal comes before its descriptor is looked at.
    ExpectTerminalError([&] { card.Get<File>("C000", ReadBehaviour::Card); }, -5, "6986");
}

// For this type the Unknown action is the presence test and returns a bool; the identifier has to
// be empty because the path is fixed.
bool HasPortrait(Card& card) { return card.CallAction<ActionType::Unknown, FilePicture>(std::string()); }

TEST(FileActions, PresenceTestOfThePortraitFile) {
    // 02 00 is a record without an image, and the answer is still true: the test is about the
    // file, not its content.
    FileCard with(std::string(kDataFolder) + "ef CD00CD02 content=0200\n");
    EXPECT_TRUE(HasPortrait(with.card()));

    FileCard without(kDataFolder);
    EXPECT_FALSE(HasPortrait(without.card()));
    // The presence test sends two selects, and the scripted answers are used in order: 9000 for
    // the master file, then 6282 for the portrait. Even this warning counts as not present.
    without.rig.sim.ScriptAnswer(SimHex("9000"), 0xA4);
    without.rig.sim.ScriptAnswer(SimHex("6282"), 0xA4);
    EXPECT_FALSE(HasPortrait(without.card()));
    // Not reaching the master file is a failure, not an answer.
    without.rig.sim.ScriptAnswer(SimHex("6F00"), 0xA4);
    // The 6F00 meets the first select, the one for the master file, so the caller gets -5 with the
    // status instead of false.
    ExpectTerminalError([&] { HasPortrait(without.card()); }, -5, "6F00");
}

// The type does not tie a delete to its fixed path: Delete of FileIdentity removes C000C001 here,
// although the identity file is CD00CD01. The caller has to pass the right path.
TEST(FileActions, TypedDeletesTakeThePathTheyAreGiven) {
    FileCard t(std::string(kDataFolder) + "ef C000C001 content=0300\nef C000C004 content=0300\n");
    Card& card = t.card();
    card.Delete<FileIdentity>("C000C001");
    EXPECT_FALSE(t.applet.Files().Exists("C000C001"));
    card.Delete<File>("C000C004");
    EXPECT_FALSE(t.applet.Files().Exists("C000C004"));
    // The file was deleted just above, so the card answers 6A82, file not found, and this reaches
    // the caller as -5.
    ExpectTerminalError([&] { card.Delete<FileCertificate>("C000C004"); }, -5, "6A82");
    // No path would leave the master file current: nothing is deleted then.
    const size_t sent = t.Sent();
    ExpectTerminalError([&] { card.Delete<FilePicture>(""); }, -4, "Input size different than expected.");
    EXPECT_EQ(t.Sent(), sent);
    EXPECT_TRUE(t.applet.Files().Exists("C000"));

    // A path can be used again once its file has been deleted.
    auto certificate = std::make_shared<FileCertificate>(card.weak_from_this(), "C000C004", 1, 0, Bytes{}, 64);
    card.Create(certificate);
    EXPECT_TRUE(t.applet.Files().Exists("C000C004"));
}

TEST(FileActions, RealCertificateSurvivesWriteReadAndDecodeByteForByte) {
    const Bytes& der = CertificateEndingInZero();
    // The trailing zero is what makes this certificate useful: a reader that cut zeros from the
    // end of the file would lose its last byte. The end has to come from the length in the DER,
    // which starts with the sequence tag 30.
    ASSERT_EQ(der.back(), 0x00);
    ASSERT_EQ(der[0], 0x30);

    for (Generation generation : {Generation::First, Generation::Second}) {
        // As this system writes it: the record 03 around the DER.
        FileCard t(kDataFolder, generation);
        Card& card = t.card();
        // The 16 bytes beyond the DER leave room for the tag and length of the record around it.
        auto written =
            std::make_shared<FileCertificate>(card.weak_from_this(), "C000C002", 1, 0, Bytes{}, der.size() + 16);
        written->Certificate = der;
        // Encode builds Content from Certificate, so it has to run after the certificate is set
        // and before the object is written.
        written->Encode();
        card.Create(written);
        card.Update(written);
        card.GetCache().Clear();
        const auto read = card.Get<FileCertificate>("C000C002", ReadBehaviour::Card);
        EXPECT_EQ(read->Certificate, der);
        EXPECT_EQ(read->Content, written->Content);
        EXPECT_EQ(read->Generation, generation == Generation::First ? 1 : 2);

        // As other issuers' tools leave it: bare DER with zeros up to the file's end.
        FileCard bare(std::string(kDataFolder) + Ef("C000C003", Join(der, Bytes(40, 0x00))), generation);
        const auto fromBare = bare.card().Get<FileCertificate>("C000C003", ReadBehaviour::Card);
        EXPECT_EQ(fromBare->Certificate, der);
        // Both forms end up alike: a bare DER is wrapped in the record 03 when it is read, and the
        // 40 zeros behind it are dropped, while the zero that belongs to the certificate stays.
        EXPECT_EQ(fromBare->Content, written->Content);
    }
}

// The function takes hex text, so bytes go through SimToHex first, as in the version test below.
// Empty text gives 0, the version of a card without certificate files. Changing the hash would
// change the version reported for the same files.
TEST(CertificateViews, VersionHashOverHexText) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"", 0}, {"00", 54}, {"3082", 157}, {"5D", 98}};
    for (const auto& c : cases) EXPECT_EQ(CertificatesVersionHash(c.text), c.value) << c.text;
}

// Missing files are skipped rather than reported: the folder C000 is there but empty, and neither
// view throws.
TEST(CertificateViews, NoCertificateFilesGiveAnEmptyCollectionAndVersionZero) {
    for (Generation generation : {Generation::First, Generation::Second}) {
        FileCard t(kDataFolder, generation);
        const auto collection =
            t.card().Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
        EXPECT_TRUE(collection->Items.empty());
        EXPECT_EQ(t.card().Get<CertificatesVersion>("", ReadBehaviour::CacheAndCard)->Value, 0);
    }
}

TEST(CertificateViews, FirstAndThirdFileOnly) {
    // Lengths 300 and 60 cover both forms of the length field: 300 is 0x012C and needs 82 01 2C,
    // while 60 is 3C in a single byte. The records are 304 and 62 bytes long.
    FileCertificate first({}, "", 1, 0, {}, 0);
    first.Certificate = Sequence(300, 1);
    first.Encode();  // 03 82 01 2C ...
    FileCertificate third({}, "", 1, 0, {}, 0);
    third.Certificate = Sequence(60, 9);
    third.Encode();  // 03 3C ...
    for (Generation generation : {Generation::First, Generation::Second}) {
        // The gap at C000C002 does not end the search, and C000C006 is not among the files looked
        // at, so two items are expected for both generations. The 30 zeros behind the first record
        // must not reach the certificate or the version.
        FileCard t(std::string(kDataFolder) + Ef("C000C001", Join(first.Content, Bytes(30, 0))) +
                       Ef("C000C003", third.Content) + Ef("C000C006", first.Content),
                   generation);
        const auto collection = t.card().Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::Card);
        ASSERT_EQ(collection->Items.size(), 2u);
        EXPECT_EQ(collection->Items[0]->Identifier, "C000C001");
        EXPECT_EQ(collection->Items[0]->Certificate, first.Certificate);
        EXPECT_EQ(collection->Items[1]->Identifier, "C000C003");
        EXPECT_EQ(collection->Items[1]->Certificate, third.Certificate);
        for (const auto& item : collection->Items) {
            EXPECT_EQ(item->Generation, generation == Generation::First ? 1 : 2);
            EXPECT_EQ(item->FileDescriptor, 1);
        }

        // The window of each file ends where its value's length says, counted
        // from the file's start: bytes length - 32 to length - 1.
        const Bytes tail1(first.Content.begin() + 300 - 32, first.Content.begin() + 300);
        // For the first file the window is bytes 268 to 299, for this one 28 to 59. The header is
        // not subtracted, so the last 4 bytes of the first record and the last 2 of this one stay
        // outside.
        const Bytes tail3(third.Content.begin() + 60 - 32, third.Content.begin() + 60);
        // The windows are joined as hex text in file order and hashed once; hashing each file
        // separately would be a different calculation.
        const uint8_t expected = CertificatesVersionHash(SimToHex(tail1) + SimToHex(tail3));
        EXPECT_EQ(t.card().Get<CertificatesVersion>("", ReadBehaviour::Card)->Value, expected);
    }
}

// C000C001 can be read, but one refused file is enough: unlike a missing file, status 6982 is
// passed on as -5 and no partial result is returned.
TEST(CertificateViews, RefusedFileFailsBothViews) {
    FileCard t(std::string(kDataFolder) + "ef C000C001 content=0300\nef C000C002 content=0300 read=never\n");
    ExpectTerminalError([&] { t.card().Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::Card); }, -5,
                        "6982");
    ExpectTerminalError([&] { t.card().Get<CertificatesVersion>("", ReadBehaviour::Card); }, -5, "6982");
}

TEST(CertificateViews, VersionOverDamagedAndEmptyContent) {
    // The byte after the tag is FF, which is not a usable length. The error comes from decoding,
    // so its code is -4 and not the -5 of a card status.
    FileCard damaged(std::string(kDataFolder) + Ef("C000C002", Join(SimHex("FFFF"), Bytes(40, 0xFF))));
    ExpectTerminalError([&] { damaged.card().Get<CertificatesVersion>("", ReadBehaviour::Card); }, -4,
                        "Length tag not recognized.");

    FileCard zeros(std::string(kDataFolder) + Ef("C000C002", Bytes(64, 0x00)));
    // A file of zeros has length 0 and gives version 0, the same value as having no certificate
    // files.
    EXPECT_EQ(zeros.card().Get<CertificatesVersion>("", ReadBehaviour::Card)->Value, 0);
}
