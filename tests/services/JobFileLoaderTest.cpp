/*
 * Checks which job documents the loader accepts, what the resulting job holds and what is left
 * after a refusal. Documents are built as strings, written to a temporary directory and loaded
 * from there, since the loader takes a path. Two tables carry most of the cases: accepted
 * documents come with a function that inspects the job, refused ones must give the parse message
 * and leave no job. A file that cannot be opened is different, because the job loaded before it
 * stays in place. Within a test one loader serves all loads, so state left from an earlier
 * document would show up in a later one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/TestHelpers.h"
#include "services/JobBinding.h"
#include "services/JobFileLoader.h"

using Zor::Middleware::Terminal::JobFileLoader;
using Bytes = std::vector<uint8_t>;

namespace {

// Malformed XML, a broken schema rule and a refused document type all give this one message; the
// finer reason comes from GetLastParseError.
const char* const ParseFailed = "Error while parsing XML file. Invalid XML file.";
// Used when the document itself is readable but its root holds no card.
const char* const NoCards = "No cards defined in XML.";
// Covers any path that cannot be read as a file, including a missing file, a directory and an
// empty path.
const char* const OpenFailed = "Unable to open file. The file is used by another process.";

// The element holds hexadecimal text, so 3132 stands for the two bytes 0x31 and 0x32.
// ContactChipData is refused without it, which is why most chip documents here include it.
const std::string Serial = "<SerialNumber>3132</SerialNumber>";

// A job with one card "c1" whose ContactChipData holds `chip`.
std::string ChipJob(const std::string& chip) {
    // The chip text goes in as it is, without escaping, so a test can pass markup, entities or
    // deliberately broken content.
    return "<Job Id=\"j1\"><Card Id=\"c1\"><ContactChipData>" + chip + "</ContactChipData></Card></Job>";
}

// A null pointer and a zero length both come out as an empty vector, so this cannot tell an absent
// value from an empty one. Tests that care look at the optional field's own pointer.
Bytes BytesOf(const xsd__hexBinary& b) { return b.__ptr == nullptr ? Bytes() : Bytes(b.__ptr, b.__ptr + b.__size); }

// The result refers into the given job and lives no longer than it does. Since at(0) throws on an
// empty list, a job without cards ends the test instead of reading past the end.
const Job_Card_ContactChipData& Chip(const Job& job) {
    EXPECT_EQ(job.Card.size(), 1u);
    EXPECT_NE(job.Card.at(0).ContactChipData, nullptr);
    return *job.Card.at(0).ContactChipData;
}

// Each test writes its documents into a directory of its own.
class JobFileLoaderTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters inside the buffer it is given, so it needs a
        // writable string, and that same string then holds the name of the new directory.
        std::string pattern = (std::filesystem::temp_directory_path() / "jobfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Binary mode keeps NUL bytes and line ends exactly as the test wrote them. The temporary
    // stream is closed at the end of its statement, so the file is complete before the path is
    // returned. Writing again under the same name replaces the earlier document.
    std::string Write(const std::string& content, const std::string& name = "job.xml") {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Loads the document and returns the job, failing the test when it is refused.
    const Job& LoadValid(const std::string& content) {
        // An exception here becomes a test failure that shows the runtime's error code and the
        // document, which identifies the bad case in a long table.
        try {
            loader_.Load(Write(content));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what() << " (runtime error " << loader_.GetLastParseError() << ")\n" << content;
            // Returned by reference, so it has to be static to outlive the call. The caller then
            // goes on with an empty job.
            static const Job none;
            return none;
        }
        EXPECT_NE(loader_.GetJob(), nullptr);
        // The reference is to the loader's current job, so it should not be used once another
        // document has been loaded.
        return *loader_.GetJob();
    }

    std::filesystem::path dir_;
    // Every test gets a new loader, but the loads within one test share it.
    JobFileLoader loader_;
};

// The check functions return nothing, so a failed ASSERT inside one leaves only that function and
// the loop goes on with the next document.
TEST_F(JobFileLoaderTest, AcceptedDocumentsReadAsTheyShould) {
    const struct {
        const char* name;
        std::string document;
        std::function<void(const Job&)> check;
    } cases[] = {
        {"schema order", ChipJob(Serial + "<FirstName>Ana</FirstName><LastName>Horvat</LastName>"),
         [](const Job& job) {
             EXPECT_EQ(job.Id, "j1");
             EXPECT_EQ(job.Card[0].Id, "c1");
             // Optional elements are pointers, and one that does not appear in the document is
             // null.
             EXPECT_EQ(job.Card[0].ThermoData, nullptr);
             const auto& chip = Chip(job);
             EXPECT_EQ(BytesOf(chip.SerialNumber), (Bytes{0x31, 0x32}));
             ASSERT_NE(chip.FirstName, nullptr);
             EXPECT_EQ(*chip.FirstName, "Ana");
             ASSERT_NE(chip.LastName, nullptr);
             EXPECT_EQ(*chip.LastName, "Horvat");
             EXPECT_EQ(chip.CardNumber, nullptr);
             EXPECT_EQ(chip.Picture, nullptr);
             EXPECT_EQ(chip.Pins, nullptr);
         }},
        {"any root name",
         "<Batch Id=\"j1\"><Card Id=\"c1\"><ContactChipData>" + Serial + "</ContactChipData></Card></Batch>",
         [](const Job& job) { EXPECT_EQ(BytesOf(Chip(job).SerialNumber), (Bytes{0x31, 0x32})); }},
        {"prefixed elements",
         "<j:Job xmlns:j=\"urn:example:job\" Id=\"j1\"><j:Card Id=\"c1\"><j:ContactChipData>"
         "<j:SerialNumber>3132</j:SerialNumber><j:FirstName>Ana</j:FirstName>"
         "</j:ContactChipData></j:Card></j:Job>",
         [](const Job& job) { EXPECT_EQ(*Chip(job).FirstName, "Ana"); }},
        {"default namespace",
         "<Job xmlns=\"urn:example:job\" Id=\"j1\"><Card Id=\"c1\"><ContactChipData>" + Serial +
             "<FirstName>Ana</FirstName></ContactChipData></Card></Job>",
         [](const Job& job) { EXPECT_EQ(*Chip(job).FirstName, "Ana"); }},
        {"children out of order",
         ChipJob("<LastName>Horvat</LastName>" + Serial +
                 "<Pins><Pin type=\"1\"><InitialValue>31323334</InitialValue></Pin></Pins>"
                 "<FirstName>Ana</FirstName>"),
         [](const Job& job) {
             // Children may come in any order: the last name stands before the serial number here
             // and the first name after the PINs, yet all are found.
             const auto& chip = Chip(job);
             EXPECT_EQ(*chip.LastName, "Horvat");
             EXPECT_EQ(*chip.FirstName, "Ana");
             EXPECT_EQ(BytesOf(chip.SerialNumber), (Bytes{0x31, 0x32}));
             ASSERT_NE(chip.Pins, nullptr);
             ASSERT_EQ(chip.Pins->Pin.size(), 1u);
             EXPECT_EQ(chip.Pins->Pin[0].type, "1");
             // Initial PIN values are hexadecimal as well: 31323334 becomes four bytes, the ASCII
             // digits 1 to 4.
             EXPECT_EQ(BytesOf(*chip.Pins->Pin[0].InitialValue), (Bytes{0x31, 0x32, 0x33, 0x34}));
         }},
        {"self-closing ThermoData",
         "<Job Id=\"j1\"><Card Id=\"c1\"><ThermoData/><ContactChipData>" + Serial + "</ContactChipData></Card></Job>",
         [](const Job& job) {
             // An empty element still creates its object, with null members, so presence of
             // ThermoData does not mean that it holds data.
             const auto* thermo = job.Card.at(0).ThermoData;
             ASSERT_NE(thermo, nullptr);
             EXPECT_EQ(thermo->FirstNameThermo, nullptr);
             EXPECT_EQ(thermo->PictureThermo, nullptr);
             EXPECT_EQ(thermo->IssuingStateThermo, nullptr);
         }},
        {"card without chip data and empty Id", "<Job Id=\"\"><Card Id=\"\"/></Job>",
         [](const Job& job) {
             // An Id has to be present but may be empty; leaving the attribute out is refused in
             // the table of invalid documents.
             EXPECT_EQ(job.Id, "");
             ASSERT_EQ(job.Card.size(), 1u);
             EXPECT_EQ(job.Card[0].Id, "");
             EXPECT_EQ(job.Card[0].ContactChipData, nullptr);
         }},
        {"empty Picture is a present picture of no bytes", ChipJob(Serial + "<Picture></Picture>"),
         [](const Job& job) {
             // Code that tests only the pointer will see a picture here, so the size has to be
             // checked as well.
             ASSERT_NE(Chip(job).Picture, nullptr);
             EXPECT_EQ(Chip(job).Picture->__size, 0);
         }},
        {"hex digits in either case, whitespace after the last pair",
         ChipJob("<SerialNumber>0aFF \n</SerialNumber>"),
         [](const Job& job) { EXPECT_EQ(BytesOf(Chip(job).SerialNumber), (Bytes{0x0A, 0xFF})); }},
        {"PIN sizes: plain, padded, leading zeros",
         ChipJob(Serial +
                 "<Pins><Pin type=\"1\"><MinimumSize>4</MinimumSize><MaximumSize> 8 </MaximumSize></Pin>"
                 "<Pin type=\"2\"><MinimumSize>004</MinimumSize><MaximumSize>255</MaximumSize></Pin></Pins>"),
         [](const Job& job) {
             // Sizes are decimal, and surrounding blanks and leading zeros do not matter: " 8 "
             // gives 8 and 004 gives 4. The value 255 is the largest accepted, as 256 is refused
             // below.
             const auto& pins = Chip(job).Pins->Pin;
             ASSERT_EQ(pins.size(), 2u);
             EXPECT_EQ(*pins[0].MinimumSize, 4);
             EXPECT_EQ(*pins[0].MaximumSize, 8);
             EXPECT_EQ(pins[0].InitialValue, nullptr);
             EXPECT_EQ(*pins[1].MinimumSize, 4);
             EXPECT_EQ(*pins[1].MaximumSize, 255);
         }},
        {"symmetric key type with blanks, certificate type as any text",
         ChipJob(Serial +
                 "<Certificates><Certificate type=\"signature\"><Certificate>3082</Certificate></Certificate>"
                 "</Certificates><SymmetricKeys><SymmetricKey type=\" 3 \"><EncKey>00112233</EncKey>"
                 "<MacKey>44556677</MacKey></SymmetricKey><SymmetricKey type=\"-128\"><MacKey>01</MacKey>"
                 "<EncKey>02</EncKey></SymmetricKey></SymmetricKeys>"),
         [](const Job& job) {
             // The two type attributes differ in kind. For a certificate it is free text, while
             // for a symmetric key it is a number from -128 to 127, with blanks around it allowed.
             // The second key also has its MacKey before its EncKey.
             const auto& chip = Chip(job);
             ASSERT_EQ(chip.Certificates->Certificate.size(), 1u);
             EXPECT_EQ(chip.Certificates->Certificate[0].type, "signature");
             EXPECT_EQ(BytesOf(chip.Certificates->Certificate[0].Certificate), (Bytes{0x30, 0x82}));
             const auto& keys = chip.SymmetricKeys->SymmetricKey;
             ASSERT_EQ(keys.size(), 2u);
             EXPECT_EQ(keys[0].type, 3);
             EXPECT_EQ(BytesOf(keys[0].EncKey), (Bytes{0x00, 0x11, 0x22, 0x33}));
             EXPECT_EQ(BytesOf(keys[0].MacKey), (Bytes{0x44, 0x55, 0x66, 0x77}));
             EXPECT_EQ(keys[1].type, -128);
             EXPECT_EQ(BytesOf(keys[1].EncKey), (Bytes{0x02}));
         }},
        {"asymmetric keys, either part optional",
         ChipJob(Serial +
                 "<AsymmetricKeys><AsymmetricKey type=\"1\"><PrivateKey>01</PrivateKey></AsymmetricKey>"
                 "<AsymmetricKey type=\"2\"><PublicKey>02</PublicKey></AsymmetricKey></AsymmetricKeys>"),
         [](const Job& job) {
             // Each half of the pair is a pointer of its own, so a reader must check the one it
             // needs before using it.
             const auto& keys = Chip(job).AsymmetricKeys->AsymmetricKey;
             ASSERT_EQ(keys.size(), 2u);
             EXPECT_EQ(keys[0].type, "1");
             EXPECT_EQ(BytesOf(*keys[0].PrivateKey), Bytes{0x01});
             EXPECT_EQ(keys[0].PublicKey, nullptr);
             EXPECT_EQ(keys[1].PrivateKey, nullptr);
             EXPECT_EQ(BytesOf(*keys[1].PublicKey), Bytes{0x02});
         }},
        {"strings keep whitespace, decode entities, stay UTF-8 and keep inner markup",
         ChipJob(Serial +
                 "<FirstName>  Ana  </FirstName><LastName>Kovač &amp; Đurić &#x17E;</LastName>"
                 "<Additional>note <b>bold</b> end</Additional><Residence></Residence>"),
         [](const Job& job) {
             const auto& chip = Chip(job);
             EXPECT_EQ(*chip.FirstName, "  Ana  ");
             // Characters typed directly and those given as references end up in the same UTF-8
             // form: &#x17E; becomes the bytes C5 BE, just as the typed letters become two bytes
             // each. The literal is spelled in escapes to show those bytes.
             EXPECT_EQ(*chip.LastName, "Kova\xC4\x8D & \xC4\x90uri\xC4\x87 \xC5\xBE");
             // Elements inside a text field are kept as literal markup instead of being refused or
             // stripped. A hexadecimal field is stricter and does not allow a child element.
             EXPECT_EQ(*chip.Additional, "note <b>bold</b> end");
             ASSERT_NE(chip.Residence, nullptr);
             // As with the picture, an empty text element gives a present, empty value and not
             // null.
             EXPECT_EQ(*chip.Residence, "");
         }},
        {"cards in document order, XML declaration and comments",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- batch -->\n<Job Id=\"j\">"
         "<Card Id=\"a\"/><Card Id=\"b\"><ThermoData><FirstNameThermo>Ana</FirstNameThermo>"
         "<LogoThermo>AB</LogoThermo></ThermoData></Card><Card Id=\"c\"/></Job>",
         [](const Job& job) {
             // The position in the list follows the document, so callers can rely on it even when
             // Ids are empty or repeated.
             ASSERT_EQ(job.Card.size(), 3u);
             EXPECT_EQ(job.Card[0].Id, "a");
             EXPECT_EQ(job.Card[1].Id, "b");
             EXPECT_EQ(job.Card[2].Id, "c");
             EXPECT_EQ(*job.Card[1].ThermoData->FirstNameThermo, "Ana");
             EXPECT_EQ(BytesOf(*job.Card[1].ThermoData->LogoThermo), Bytes{0xAB});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(LoadValid(c.document));
    }
}

// Each document breaks one rule, such as a missing or repeated element, an unknown name, a bad
// digit or a number out of range. The cut-off case keeps 60 characters: the opening tags take 13 +
// 14 + 17 + 14 = 58, so the text ends after the first two digits of the serial number.
TEST_F(JobFileLoaderTest, InvalidDocumentsAreRefusedAndLeaveNoJob) {
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"not XML", "this is not a job file"},
        {"cut off", ChipJob(Serial + "<FirstName>Ana</FirstName>").substr(0, 60)},
        {"empty file", ""},
        {"root without Id", "<Job><Card Id=\"c1\"/></Job>"},
        {"card without Id", "<Job Id=\"j1\"><Card/></Job>"},
        {"unknown child of the root", "<Job Id=\"j1\"><Card Id=\"c1\"/><Batch/></Job>"},
        {"two ThermoData", "<Job Id=\"j1\"><Card Id=\"c1\"><ThermoData/><ThermoData/></Card></Job>"},
        {"two FirstName", ChipJob(Serial + "<FirstName>Ana</FirstName><FirstName>Iva</FirstName>")},
        {"unknown chip child", ChipJob(Serial + "<MiddleName>Ana</MiddleName>")},
        {"ContactChipData without SerialNumber", ChipJob("<FirstName>Ana</FirstName>")},
        {"self-closing ContactChipData", "<Job Id=\"j1\"><Card Id=\"c1\"><ContactChipData/></Card></Job>"},
        {"SerialNumber 3g", ChipJob("<SerialNumber>3g</SerialNumber>")},
        {"SerialNumber odd digit count", ChipJob("<SerialNumber>313</SerialNumber>")},
        {"SerialNumber with a leading blank", ChipJob("<SerialNumber> 3132</SerialNumber>")},
        {"SerialNumber with a child element", ChipJob("<SerialNumber>3132<x/></SerialNumber>")},
        {"SerialNumber typed as a string",
         ChipJob("<SerialNumber xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                 "xsi:type=\"xsd:string\">3132</SerialNumber>")},
        {"MinimumSize 256", ChipJob(Serial + "<Pins><Pin type=\"1\"><MinimumSize>256</MinimumSize></Pin></Pins>")},
        {"MinimumSize -1", ChipJob(Serial + "<Pins><Pin type=\"1\"><MinimumSize>-1</MinimumSize></Pin></Pins>")},
        {"MinimumSize 4a", ChipJob(Serial + "<Pins><Pin type=\"1\"><MinimumSize>4a</MinimumSize></Pin></Pins>")},
        {"MinimumSize empty", ChipJob(Serial + "<Pins><Pin type=\"1\"><MinimumSize></MinimumSize></Pin></Pins>")},
        {"Pin without type", ChipJob(Serial + "<Pins><Pin><MinimumSize>4</MinimumSize></Pin></Pins>")},
        {"self-closing Pins", ChipJob(Serial + "<Pins/>")},
        {"Pins with only whitespace", ChipJob(Serial + "<Pins>\n  </Pins>")},
        {"Certificates without entries", ChipJob(Serial + "<Certificates></Certificates>")},
        {"Certificate entry without its bytes",
         ChipJob(Serial + "<Certificates><Certificate type=\"1\"/></Certificates>")},
        {"SymmetricKey without MacKey",
         ChipJob(Serial + "<SymmetricKeys><SymmetricKey type=\"3\"><EncKey>00</EncKey></SymmetricKey>"
                          "</SymmetricKeys>")},
        {"SymmetricKey type 128",
         ChipJob(Serial + "<SymmetricKeys><SymmetricKey type=\"128\"><EncKey>00</EncKey><MacKey>00</MacKey>"
                          "</SymmetricKey></SymmetricKeys>")},
        {"SymmetricKey type as a word",
         ChipJob(Serial + "<SymmetricKeys><SymmetricKey type=\"three\"><EncKey>00</EncKey><MacKey>00</MacKey>"
                          "</SymmetricKey></SymmetricKeys>")},
        {"SymmetricKey type empty",
         ChipJob(Serial + "<SymmetricKeys><SymmetricKey type=\"\"><EncKey>00</EncKey><MacKey>00</MacKey>"
                          "</SymmetricKey></SymmetricKeys>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good load first, so the refusal also shows that nothing of it is kept.
        LoadValid(ChipJob(Serial));
        // Both loads use the same file name, so this document must be written only after the good
        // one has been loaded.
        const std::string path = Write(c.document);
        ExpectTerminalError([&] { loader_.Load(path); }, -1, ParseFailed);
        // A refused document discards the job from the good load too; callers must not keep
        // pointers into it after a failed parse.
        EXPECT_EQ(loader_.GetJob(), nullptr);
        // Only a nonzero code is required, because the value differs with the kind of error.
        EXPECT_NE(loader_.GetLastParseError(), 0);
    }
}

// The exception looks the same for all bad documents, so the runtime's code is the only way to
// tell a missing element from broken syntax. SOAP_OCCURS is gSOAP's code for a wrong number of
// occurrences.
TEST_F(JobFileLoaderTest, MissingRequiredChildIsAnOccurrenceError) {
    ExpectTerminalError([&] { loader_.Load(Write(ChipJob("<FirstName>Ana</FirstName>"))); }, -1, ParseFailed);
    EXPECT_EQ(loader_.GetLastParseError(), SOAP_OCCURS);
}

// Both the self-closing root and one that holds only a line break count as having no cards. The
// message differs from that of a parse failure, but here too no job remains.
TEST_F(JobFileLoaderTest, DocumentWithoutCardsReportsNoCards) {
    for (const std::string& document : std::initializer_list<std::string>{"<Job Id=\"j1\"/>", "<Job Id=\"j1\">\n</Job>"}) {
        SCOPED_TRACE(document);
        ExpectTerminalError([&] { loader_.Load(Write(document)); }, -1, NoCards);
        EXPECT_EQ(loader_.GetJob(), nullptr);
    }
}

// Opening comes before the old job is given up, so a wrong path costs nothing, whereas a file that
// opens and then fails to parse clears the job.
TEST_F(JobFileLoaderTest, UnopenableFileKeepsThePreviousCards) {
    const Job& before = LoadValid(ChipJob(Serial + "<FirstName>Ana</FirstName>"));
    std::filesystem::create_directory(dir_ / "folder");
    for (const std::string& path : std::initializer_list<std::string>{(dir_ / "missing.xml").string(), (dir_ / "folder").string(), std::string()}) {
        SCOPED_TRACE(path);
        ExpectTerminalError([&] { loader_.Load(path); }, -1, OpenFailed);
        // Comparing addresses shows that the job was neither rebuilt nor copied. It is an ASSERT
        // because the next lines read through the old reference, which is only valid if that job
        // is still there.
        ASSERT_EQ(loader_.GetJob(), &before);
        EXPECT_EQ(*Chip(before).FirstName, "Ana");
        EXPECT_EQ(BytesOf(Chip(before).SerialNumber), (Bytes{0x31, 0x32}));
    }
}

TEST_F(JobFileLoaderTest, LoadingTheSameFileAgainGivesTheSameCards) {
    // The path is UTF-8, blanks and all.
    const std::string path =
        Write(ChipJob(Serial + "<FirstName>Ana</FirstName><Picture>FFD8</Picture>"), "posao \xC4\x8Dip.xml");
    for (int round = 0; round < 3; ++round) {
        loader_.Load(path);
        // The pointer is fetched again after every load, since one from the previous round may no
        // longer be valid.
        const Job* job = loader_.GetJob();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(*Chip(*job).FirstName, "Ana");
        EXPECT_EQ(BytesOf(*Chip(*job).Picture), (Bytes{0xFF, 0xD8}));
    }
}

TEST_F(JobFileLoaderTest, DocumentTypesAndUnknownEntitiesAreRefused) {
    // The runtime would skip a DOCTYPE and drop the references to its entities,
    // silently changing the data; such files are refused and nothing is fetched.
    const std::string secretPath = Write("top-secret-content", "secret.txt");
    // Besides document types and entities, the table covers input that is not plain XML from its
    // first byte, such as a gzip signature or an HTTP head in front of a valid job. The strings
    // with a NUL byte are built with an explicit length, because a plain literal would end at that
    // byte.
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"external entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE Job [<!ENTITY leak SYSTEM \"file://" + secretPath +
                                "\">]>\n" + ChipJob(Serial + "<FirstName>&leak;</FirstName>")},
        {"external DTD", "<!DOCTYPE Job SYSTEM \"file://" + secretPath + "\">" + ChipJob(Serial)},
        {"nested internal entities",
         "<!DOCTYPE Job [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
             ChipJob(Serial + "<FirstName>&b;</FirstName>")},
        {"bare DOCTYPE", "<!DOCTYPE Job>" + ChipJob(Serial)},
        {"undeclared entity", ChipJob(Serial + "<FirstName>a&nbsp;b</FirstName>")},
        {"reference to NUL", ChipJob(Serial + "<FirstName>a&#0;b</FirstName>")},
        {"NUL byte", ChipJob(Serial + "<FirstName>a" + std::string(1, '\0') + "b</FirstName>")},
        {"gzip-compressed file", std::string("\x1f\x8b\x08\x00", 4) + ChipJob(Serial)},
        {"HTTP head before the document",
         "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n\r\n" + ChipJob(Serial)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTerminalError([&] { loader_.Load(Write(c.document)); }, -1, ParseFailed);
        // No good job is loaded first, so this shows only that a refused document yields none; the
        // table of invalid documents covers the discarding of an earlier one.
        EXPECT_EQ(loader_.GetJob(), nullptr);
    }
}

// The counterpart of the refusals above: the same character sequences are harmless where XML
// treats them as plain text. A DOCTYPE inside a comment and &nbsp; inside CDATA must pass, so any
// check for them has to follow the XML context and not just search the bytes.
TEST_F(JobFileLoaderTest, CommentsCDataReferencesAndByteOrderMarkAreRead) {
    // The document starts with the three bytes of the UTF-8 byte order mark, ahead of the XML
    // declaration, and a processing instruction stands before the root.
    const Job& job = LoadValid(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- exported <!DOCTYPE> & co -->\n"
        "<?tool pass=\"1\"?>" +
        ChipJob(Serial + "<FirstName>a&#65;&#x10D;&lt;&gt;&quot;&apos;&amp;</FirstName>"
                         "<LastName><![CDATA[<b>&nbsp;</b>]]></LastName>"));
    // Numeric references work in both bases: &#65; is A, and &#x10D; becomes the UTF-8 bytes C4
    // 8D. The five predefined entities need no declaration.
    EXPECT_EQ(*Chip(job).FirstName, "aA\xC4\x8D<>\"'&");
    // CDATA is taken literally, so the tags and the entity reference arrive as the characters
    // themselves.
    EXPECT_EQ(*Chip(job).LastName, "<b>&nbsp;</b>");
}

TEST_F(JobFileLoaderTest, ListPastTheRepetitionLimitIsRefused) {
    std::string cards;
    cards.reserve(12 * (SOAP_MAXOCCURS + 2));
    // A card with an empty Id and no content is valid by itself, so the number of cards is the
    // only thing that can cause the refusal. Two more than SOAP_MAXOCCURS puts the list clearly
    // past the limit.
    for (int i = 0; i < SOAP_MAXOCCURS + 2; ++i) cards += "<Card Id=\"\"/>";
    ExpectTerminalError([&] { loader_.Load(Write("<Job Id=\"j\">" + cards + "</Job>")); }, -1, ParseFailed);
    // Too many elements give the same code as a missing one, so SOAP_OCCURS does not say in which
    // direction the count was wrong.
    EXPECT_EQ(loader_.GetLastParseError(), SOAP_OCCURS);
}

}  // namespace
