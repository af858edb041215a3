/*
 * Checks how the identity, card information, picture and certificate files turn their fields into
 * tag-length-value content and back, with no card involved. Encode builds Content from the fields
 * under an outer tag: 01 identity, 02 picture, 03 certificate, 04 card information. A setter
 * stores a changed text, rebuilds Content and then announces the field by name, while Decode fills
 * the fields from raw bytes and rebuilds Content in canonical form. NoticeLog copies Content at
 * the moment of each notice, which lets the tests prove that the rebuild comes first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/CardObject.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

namespace {

std::vector<uint8_t> Bytes(const std::string& hex) { return StringToBytes(hex, Encoding::Hex); }
std::string Hex(const std::vector<uint8_t>& bytes) { return BytesToString(bytes, Encoding::Hex); }

// A fresh object has empty fields and empty Content; an encoded empty record appears only after an
// explicit Encode.
FileIdentity NewIdentity() { return FileIdentity({}, "CD00CD01", 0, {}, 260); }
FileCardInfo NewCardInfo() { return FileCardInfo({}, "CD00CD03", 1, 0, {}, 260); }

// Records every notice with the Content the object held when it was fired.
struct NoticeLog {
    explicit NoticeLog(File& file) {
        // The handler keeps the addresses of this log and of the file. A NoticeLog must therefore
        // not be copied or moved once built, and it must live as long as the file may fire
        // notices.
        file.Connect([this, &file](std::string name) { notices.push_back({name, file.Content}); });
    }
    struct Notice {
        std::string property;
        std::vector<uint8_t> content;
    };
    std::vector<Notice> notices;
    std::vector<std::string> Properties() const {
        std::vector<std::string> out;
        for (const Notice& n : notices) out.push_back(n.property);
        return out;
    }
};

}  // namespace

// Empty fields are written as items of length zero, not left out: five items of two bytes give the
// outer length 0A. Card number "123" adds three bytes, giving 0D.
TEST(CardInfoRecord, EncodesAllFiveFieldsInTagOrder) {
    FileCardInfo info = NewCardInfo();
    info.Encode();
    EXPECT_EQ(Hex(info.Content), "040A01000200030004000500");
    // Assigning the member directly leaves Content alone, hence the explicit Encode.
    info.CardNumber = "123";
    info.Encode();
    EXPECT_EQ(Hex(info.Content), "040D0103313233020003000400050" "0");
}

TEST(IdentityRecord, OuterLengthTakesTheLongFormsAboveTheShortRange) {
    FileIdentity identity = NewIdentity();
    identity.Encode();
    // Thirteen empty items of two bytes make 26, hex 1A.
    EXPECT_EQ(Hex(identity.Content), "011A010002000300040005000600070008000900" "0A000B000C000D00");

    // Twelve empty items (24 bytes) and the field's own item.
    identity.SetOib(std::string(200, '7'));
    // The item is 3 header bytes plus 200, and with the 24 bytes of empty items the record holds
    // 227, hex E3. That is above 127, so the outer length takes the 81 form as well.
    EXPECT_EQ(Hex(identity.Content).substr(0, 12), "0181E3010002");
    // Digit 30 is byte 15: three bytes of outer header and six empty items of two bytes come
    // first.
    EXPECT_EQ(Hex(identity.Content).substr(30, 10), "0781C83737");
    EXPECT_EQ(identity.Content.size(), 3u + 24u + 3u + 200u);

    identity.SetOib(std::string(300, '7'));
    // 4 + 300 + 24 is 328, hex 0148, which no longer fits one length byte and takes the 82 form.
    EXPECT_EQ(Hex(identity.Content).substr(0, 8), "01820148");
    EXPECT_EQ(identity.Content.size(), 4u + 24u + 4u + 300u);
}

// The sizes sit on both sides of each change of form: up to 127 the length is one plain byte, up
// to 255 it is 81 and one byte, up to 65535 it is 82 and two bytes.
TEST(PictureAndCertificateRecords, HeadersFollowTheLengthRule) {
    struct Case {
        size_t size;
        std::string header;
    } cases[] = {{0, "0200"}, {127, "027F"}, {200, "0281C8"}, {255, "0281FF"}, {256, "02820100"}, {1000, "028203E8"},
                 {65535, "0282FFFF"}};
    for (const Case& c : cases) {
        FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
        picture.Image.assign(c.size, 0xAB);
        picture.Encode();
        EXPECT_EQ(Hex(picture.Content).substr(0, c.header.size()), c.header) << c.size;
        EXPECT_EQ(picture.Content.size(), c.header.size() / 2 + c.size) << c.size;

        FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
        certificate.Certificate.assign(c.size, 0x30);
        certificate.Encode();
        EXPECT_EQ(Hex(certificate.Content).substr(0, 2), "03") << c.size;
        // The certificate has its own tag 03, so the length part alone is compared with the
        // picture's header.
        EXPECT_EQ(Hex(certificate.Content).substr(2, c.header.size() - 2), c.header.substr(2)) << c.size;
    }
}

TEST(PictureAndCertificateRecords, TooLargeValueLeavesContentAsItWas) {
    FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
    picture.Image = {0x01, 0x02};
    picture.Encode();
    // 65536 is one more than two length bytes can hold.
    picture.Image.assign(65536, 0x00);
    ExpectTerminalError([&] { picture.Encode(); }, -4, "Tag value to large.");
    EXPECT_EQ(Hex(picture.Content), "02020102");

    FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
    // Encoded once while empty, so Content is 0300 and a failed Encode that cleared it would be
    // noticed.
    certificate.Encode();
    certificate.Certificate.assign(65536, 0x00);
    ExpectTerminalError([&] { certificate.Encode(); }, -4, "Tag value to large.");
    EXPECT_EQ(Hex(certificate.Content), "0300");
}

// Every setter: a different text is encoded and then announced once by the
// field's name; the same text again changes nothing.
TEST(RecordSetters, EachFieldAnnouncesItselfAfterTheContentIsRebuilt) {
    using IdentitySetter = void (FileIdentity::*)(const std::string&);
    // The entries must stay in tag order, because the expected tag is counted up from 01 alongside
    // this list.
    const std::pair<IdentitySetter, std::string> identitySetters[] = {
        {&FileIdentity::SetFirstName, "FirstName"},   {&FileIdentity::SetLastName, "LastName"},
        {&FileIdentity::SetBirthDate, "BirthDate"},   {&FileIdentity::SetBirthPlace, "BirthPlace"},
        {&FileIdentity::SetGender, "Gender"},         {&FileIdentity::SetResidence, "Residence"},
        {&FileIdentity::SetOib, "Oib"},               {&FileIdentity::SetEmployer, "Employer"},
        {&FileIdentity::SetDepartment, "Department"}, {&FileIdentity::SetFunction, "Function"},
        {&FileIdentity::SetReferenceNumber, "ReferenceNumber"}, {&FileIdentity::SetAdditional, "Additional"},
        {&FileIdentity::SetNationality, "Nationality"}};
    uint8_t tag = 0x01;
    for (const auto& [setter, property] : identitySetters) {
        FileIdentity identity = NewIdentity();
        NoticeLog log(identity);
        (identity.*setter)("Zz");
        // Stops the test on a mismatch, since the lines below read the first notice.
        ASSERT_EQ(log.Properties(), std::vector<std::string>{property});
        EXPECT_TRUE(identity.IsModified());
        // Only this field's item carries the text, at its place in tag order.
        const std::string item = Hex({tag}) + "025A7A";
        EXPECT_NE(Hex(log.notices[0].content).find(item), std::string::npos) << property;
        // 28 is the empty record, two bytes of outer header and 13 items of two; the text adds two
        // more.
        EXPECT_EQ(log.notices[0].content.size(), 28u + 2u) << property;
        EXPECT_EQ(FindTlvValue(identity.Content, "01/" + Hex({tag})), Bytes("5A7A")) << property;

        const std::vector<uint8_t> content = identity.Content;
        (identity.*setter)("Zz");
        EXPECT_EQ(log.notices.size(), 1u) << property;
        EXPECT_EQ(identity.Content, content) << property;
        ++tag;
    }

    using InfoSetter = void (FileCardInfo::*)(const std::string&);
    const std::pair<InfoSetter, std::string> infoSetters[] = {
        {&FileCardInfo::SetCardNumber, "CardNumber"},     {&FileCardInfo::SetIssueDate, "IssueDate"},
        {&FileCardInfo::SetExpirationDate, "ExpirationDate"}, {&FileCardInfo::SetIssuer, "Issuer"},
        {&FileCardInfo::SetIssuingState, "IssuingState"}};
    tag = 0x01;
    for (const auto& [setter, property] : infoSetters) {
        FileCardInfo info = NewCardInfo();
        NoticeLog log(info);
        (info.*setter)("Zz");
        ASSERT_EQ(log.Properties(), std::vector<std::string>{property});
        // 12 is the empty record here: two bytes of header and five items of two.
        EXPECT_EQ(log.notices[0].content.size(), 12u + 2u) << property;
        EXPECT_EQ(FindTlvValue(log.notices[0].content, "04/" + Hex({tag})), Bytes("5A7A")) << property;
        (info.*setter)("Zz");
        EXPECT_EQ(log.notices.size(), 1u) << property;
        ++tag;
    }

    // An empty text on a fresh object is the same text: no content, no notice.
    FileIdentity fresh = NewIdentity();
    NoticeLog freshLog(fresh);
    fresh.SetFirstName("");
    EXPECT_TRUE(fresh.Content.empty());
    EXPECT_TRUE(freshLog.notices.empty());
    EXPECT_FALSE(fresh.IsModified());
}

// A setter that throws must put the field back as well as keep Content, or the two would disagree
// and a later setter would fail on the value left behind.
TEST(RecordSetters, FailedEncodingLeavesFieldAndContentAsTheyWere) {
    FileIdentity identity = NewIdentity();
    identity.SetFirstName("Ana");
    const std::vector<uint8_t> content = identity.Content;
    NoticeLog log(identity);

    // One value too large for an item.
    ExpectTerminalError([&] { identity.SetFirstName(std::string(65536, 'x')); }, -4, "Tag value to large.");
    EXPECT_EQ(identity.FirstName, "Ana");
    EXPECT_EQ(identity.Content, content);

    // Items that fit, but a record that does not: the outer length cannot be written.
    for (auto setter : {&FileIdentity::SetLastName, &FileIdentity::SetBirthPlace, &FileIdentity::SetResidence,
                        &FileIdentity::SetEmployer, &FileIdentity::SetDepartment})
        (identity.*setter)(std::string(12000, 'y'));
    // Five items of 12004 bytes, "Ana" in 5 and seven empty items in 14 give 60039 bytes, still
    // within 65535. A sixth text of 12000 would bring the record to 72041, although the item
    // itself fits.
    const std::vector<uint8_t> big = identity.Content;
    // Counted after the successful setters, so the comparison below shows that the failed one
    // announced nothing.
    const size_t notices = log.notices.size();
    ExpectTerminalError([&] { identity.SetFunction(std::string(12000, 'z')); }, -4, "Tag value to large.");
    EXPECT_TRUE(identity.Function.empty());
    EXPECT_EQ(identity.Content, big);
    EXPECT_EQ(log.notices.size(), notices);

    FileCardInfo info = NewCardInfo();
    info.SetIssuer("MUP");
    ExpectTerminalError([&] { info.SetIssuer(std::string(70000, 'q')); }, -4, "Tag value to large.");
    EXPECT_EQ(info.Issuer, "MUP");
    EXPECT_EQ(FindTlvValue(info.Content, "04/04"), Bytes("4D5550"));
}

TEST(RecordDecoders, TakeFirstOccurrenceIgnoreOtherTagsAndTrailingBytes) {
    // 01 { 01 "Ana", 0E "x", 01 "Bob", 0D "HRV" } then bytes behind the record.
    FileIdentity identity = NewIdentity();
    NoticeLog log(identity);
    // The outer length 12 (18 bytes) ends after "HRV", so FFFF0000 lies outside the record. The
    // second item with tag 01, "Bob", does not replace "Ana".
    identity.Decode(Bytes("0112" "0103416E61" "0E0178" "0103426F62" "0D03485256" "FFFF0000"));
    EXPECT_EQ(identity.FirstName, "Ana");
    EXPECT_EQ(identity.Nationality, "HRV");
    EXPECT_TRUE(identity.LastName.empty());
    // Fields that decoding leaves unchanged, such as the absent last name, are not announced.
    EXPECT_EQ(log.Properties(), (std::vector<std::string>{"FirstName", "Nationality"}));
    // The content is the canonical encoding: the unknown item and the tail are gone.
    FileIdentity expected = NewIdentity();
    expected.FirstName = "Ana";
    expected.Nationality = "HRV";
    expected.Encode();
    EXPECT_EQ(identity.Content, expected.Content);

    // UTF-8 letters pass through byte for byte, both ways.
    const std::string name = "\xC5\xA0ime \xC4\x8Ci\xC4\x87";
    FileCardInfo info = NewCardInfo();
    info.SetIssuer(name);
    FileCardInfo read = NewCardInfo();
    read.Decode(info.Content);
    EXPECT_EQ(read.Issuer, name);
    EXPECT_EQ(read.Content, info.Content);
}

TEST(RecordDecoders, WrongOuterTagOrDamagedContent) {
    // Card information under the identity's tag: nothing is found.
    FileCardInfo info = NewCardInfo();
    NoticeLog log(info);
    // The inner item is well formed and would give the card number "123", but it stands under 01
    // where card information needs 04.
    info.Decode(Bytes("010501033132330000"));
    EXPECT_TRUE(info.CardNumber.empty());
    EXPECT_TRUE(info.Content.empty());
    EXPECT_TRUE(log.notices.empty());
    EXPECT_FALSE(info.IsModified());

    // A never-written file (all FF) and content cut inside a header give nothing.
    for (const char* content : {"FFFFFFFFFFFF", "04", "0405", "04050103", "", "0481"}) {
        FileCardInfo cut = NewCardInfo();
        cut.Decode(Bytes(content));
        EXPECT_TRUE(cut.CardNumber.empty()) << content;
        EXPECT_TRUE(cut.Content.empty()) << content;
    }

    // A length form the reader does not know stops the decoder; fields decoded before stay.
    FileIdentity identity = NewIdentity();
    // The first item is complete; the second, tag 02, has the length byte 85, a form the reader
    // does not accept.
    ExpectTerminalError([&] { identity.Decode(Bytes("01080103416E61028501")); }, -4, "Length tag not recognized.");
    // A throwing Decode is not rolled back, so after an error the object may be partly filled.
    EXPECT_EQ(identity.FirstName, "Ana");
}

// Content that starts with 30 is taken as a bare certificate and cut to the length its own header
// states: 3004 means 2 + 4 bytes, so 300402020000 keeps its final zeros. Where that length cannot
// be used, trailing zeros are cut instead. Content in record form gives the value under tag 03.
TEST(CertificateDecoder, BothFormsEndInTheRecordForm) {
    struct Case {
        const char* content;
        const char* certificate;
    } cases[] = {
        {"30030201050000", "3003020105"},            // bare DER, padding cut
        {"3004020200000000", "300402020000"},          // signature ending in 00 stays whole
        {"3003020105", "3003020105"},                  // no padding at all
        {"30100102000000", "30100102"},                // header beyond the content: zeros cut
        {"3080020105000000", "3080020105"},            // indefinite length: zeros cut
        {"30", "30"},                                  // a lone header byte
        {"0303AABBCC0000", "AABBCC"},                  // record form, tail ignored
        {"0300", ""},
        {"", ""},
        {"00000000", ""},
        {"FFFFFFFF", ""},
    };
    for (const Case& c : cases) {
        FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
        // A throw is reported together with its input and the remaining cases still run.
        try {
            certificate.Decode(Bytes(c.content));
        } catch (const TerminalException& e) {
            ADD_FAILURE() << c.content << ": " << e.what();
            continue;
        }
        EXPECT_EQ(Hex(certificate.Certificate), c.certificate) << c.content;
        FileCertificate expected({}, "C000C001", 1, 0, {}, 0);
        expected.Certificate = Bytes(c.certificate);
        // Content is expected in record form even when the input was a bare certificate. Inputs
        // that give no certificate end as 0300, unlike card information, whose Content stays
        // empty.
        expected.Encode();
        EXPECT_EQ(certificate.Content, expected.Content) << c.content;
    }

    // An unknown length form on the way to the record is refused, not skipped.
    FileCertificate damaged({}, "C000C001", 1, 0, {}, 0);
    // Without a readable length for the item with tag 04, the decoder cannot tell where the next
    // item starts, so the 0300 behind it is never reached.
    ExpectTerminalError([&] { damaged.Decode(Bytes("0485AA0300")); }, -4, "Length tag not recognized.");
}
