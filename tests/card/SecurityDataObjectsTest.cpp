// The security data object actions and PIN commands against the simulated
// card: the exact bytes the card receives, how answers become objects, and
// that nothing secret stays in an object once written.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/foundation/Conversions.h"
#include "common/TestHelpers.h"
#include "common/WipeWatch.h"

using namespace CardTest;

namespace {

// A rig whose card carries the security-object and applet actions of one generation.
struct SdoRig : CardRig {
    // A generation of 2 selects the second generation and other values the first, but the number
    // itself also goes to the public and private key actions, the two registrations that depend on
    // it.
    explicit SdoRig(int generation = 1) : CardRig(generation == 2 ? Generation::Second : Generation::First) {
        Card& c = *card;
        RegisterAppletActions(c);
        RegisterPinActions(c);
        RegisterPublicKeyActions(c, generation);
        RegisterPrivateKeyActions(c, generation);
        RegisterDiffieHellmanActions(c);
        RegisterSecurityEnvironmentActions(c);
        RegisterSecretKeyActions(c);
    }
    // Takes the answer before the instruction byte. The answer is response data followed by the
    // status word, and the callers' spaces only separate the two for reading.
    void Answer(const std::string& hex, uint8_t ins) { sim.ScriptAnswer(SimHex(hex), ins); }
};

std::vector<uint8_t> Bytes(const std::string& hex) { return SimHex(hex); }

// Brings a hand-spaced command into the form the rig's log uses, so that expected and logged
// commands compare as equal strings.
std::string Hex(const std::string& spaced) { return SimToHex(SimHex(spaced)); }

}  // namespace

// What the card receives for each operation: the header lists of the readers
// and the templates of the writers, byte for byte.
TEST(SecurityDataObjectBytes, CommandsOnTheWire) {
    struct Case {
        const char* name;
        // Needed because the tag of a key template depends on it: a public key is read under BFA0
        // in the first generation and BFA2 in the second.
        int generation;
        std::function<void(SdoRig&)> run;
        // Serves twice: the instruction bytes in it decide which answers are scripted, and the
        // whole list is then compared with the log. An empty list means that no command may be
        // sent.
        std::vector<std::string> sent;
    };
    // Lengths nest from the inside out. In the PIN create, the header elements take 29 bytes (A0
    // 1D), their template 31 (BF8101 1F), the outer one 35 (70 23) and the command data 37 (Lc
    // 25); the last 00 is Le. In the second generation public and private keys are read under BFA2
    // and BF92, yet creating a public key still writes BFA0.
    const std::vector<Case> cases = {
        {"pin 01 read", 1, [](SdoRig& r) { r.card->Get<Pin>("01", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BF810102A080 00"), Hex("00CB3FFF0B 4D097007BF8101037F4180 00")}},
        {"pin 01 create", 1,
         [](SdoRig& r) {
             // The two 3s are the maximum and the remaining tries, sent as 9A and 9B. The FF00
             // words follow as 9C and 9D, and the last three arguments become elements 01, 02 and
             // 03 inside A5.
             r.card->Create(std::make_shared<Pin>(r.card, "01", std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1));
         },
         {Hex("00DB3FFF25 7023BF81011FA01D9A01039B01039C02FF009D02FF00A1028C00A509010101020102030101 00")}},
        {"pin 01 update with only a value", 1,
         [](SdoRig& r) {
             // An update takes none of the constructor arguments but the identifier. The tries and
             // attributes given here do not show up in the bytes, which hold the value alone,
             // under 82.
             auto pin = std::make_shared<Pin>(r.card, "01", std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1);
             AssignOptional(Bytes("31323334"), pin->Value);
             r.card->Update(pin);
         },
         {Hex("00DB3FFF0F 700DBF8101097F4106820431323334 00")}},
        {"public key 03 create", 1,
         [](SdoRig& r) { r.card->Create(std::make_shared<PublicKey>(r.card, "03", Bytes("112233"), 256)); },
         {Hex("00DB3FFF13 7011BFA0030DA00B80020100A1058C03112233 00")}},
        {"public key update with an empty modulus", 1,
         [](SdoRig& r) {
             auto key = std::make_shared<PublicKey>(r.card, "01", std::vector<uint8_t>{}, 256);
             // Present but empty is not the same as absent: this modulus is sent as 81 00, while a
             // key whose optional fields are all absent sends no update at all.
             AssignOptional(std::vector<uint8_t>{}, key->Modulus);
             r.card->Update(key);
         },
         {Hex("00DB3FFF0B 7009BFA001057F49028100 00")}},
        {"public key update: holder reference and authorisation", 1,
         [](SdoRig& r) {
             auto key = std::make_shared<PublicKey>(r.card, "01", std::vector<uint8_t>{}, 256);
             // Assigned in the reverse of the order on the wire, where 5F20 with the reference BB
             // comes before 5F4C with the authorisation AA. The order is thus the writer's and not
             // that of the assignments.
             AssignOptional(Bytes("AA"), key->HolderAuthorization);
             AssignOptional(Bytes("BB"), key->HolderReference);
             r.card->Update(key);
         },
         {Hex("00DB3FFF11 700FBFA0010B7F49085F2001BB5F4C01AA 00")}},
        {"qualified private key 02 create", 1,
         [](SdoRig& r) {
             // The flag 1 becomes 9E 01 01 and the size 256 becomes 80 02 0100, after the access
             // rules. The two FF00 words have no element in a private key's header.
             r.card->Create(std::make_shared<PrivateKey>(r.card, "02", Bytes("112233"), 256, 1, 0xFF00, 0xFF00));
         },
         {Hex("00DB3FFF16 7014BF900210A00E9E0101A1058C0311223380020100 00")}},
        {"private key create: flag 0, size 0, no access rules", 1,
         [](SdoRig& r) {
             // Zero is still written out: the size takes its two bytes as 80 02 0000, the flag
             // goes as 9E 01 00, and the missing access rules leave an empty 8C inside A1.
             r.card->Create(std::make_shared<PrivateKey>(r.card, "01", std::vector<uint8_t>{}, 0, 0, 0xFF00, 0xFF00));
         },
         {Hex("00DB3FFF13 7011BF90010DA00B9E0100A1028C0080020000 00")}},
        {"private key update with only the value attribute", 1,
         [](SdoRig& r) {
             // The size of 256 belongs to the header, which only Create writes, so the update
             // carries just 80 01 05 inside 7F48.
             auto key = std::make_shared<PrivateKey>(r.card, "02", std::vector<uint8_t>{}, 256, 0, 0xFF00, 0xFF00);
             AssignOptional(uint8_t{0x05}, key->ValueAttribute);
             r.card->Update(key);
         },
         {Hex("00DB3FFF0C 700ABF9002067F4803800105 00")}},
        {"secret key 0C create", 1,
         [](SdoRig& r) {
             // A new secret key sends zero for both 9A and 9B, since this constructor call gives
             // no tries. The size 16 goes out as 80 02 0010.
             r.card->Create(std::make_shared<SecretKey>(r.card, "0C", Bytes("0102"), 16, 0xFF00, 0xFF00));
         },
         {Hex("00DB3FFF18 7016BF8A0C12A0109A01009B0100A1048C02010280020010 00")}},
        {"secret key update: MAC key first", 1,
         [](SdoRig& r) {
             auto key = std::make_shared<SecretKey>(r.card, "0A", std::vector<uint8_t>{}, 2, 0xFF00, 0xFF00);
             // The encryption key is assigned first on purpose: the command must still carry the
             // MAC key under 90 ahead of the encryption key under 91.
             AssignOptional(Bytes("E1E2"), key->EncKey);
             AssignOptional(Bytes("A1A2"), key->MacKey);
             r.card->Update(key);
         },
         {Hex("00DB3FFF10 700EBF8A0A0AA2089002A1A29102E1E2 00")}},
        {"security environment 01 create with an empty attribute", 1,
         [](SdoRig& r) {
             // With no attribute bytes, A5 holds 01 00, which is element 01 with length zero and
             // not an attribute of value zero.
             r.card->Create(std::make_shared<SecurityEnvironment>(r.card, "01", std::vector<uint8_t>{},
                                                                  std::vector<uint8_t>{}));
         },
         {Hex("00DB3FFF10 700EBFFB010AA008A1028C00A5020100 00")}},
        {"security environment 03 create", 1,
         [](SdoRig& r) {
             r.card->Create(std::make_shared<SecurityEnvironment>(r.card, "03", Bytes("12"), Bytes("03")));
         },
         {Hex("00DB3FFF12 7010BFFB030CA00AA1038C0112A503010103 00")}},
        {"security environment update", 1,
         [](SdoRig& r) {
             auto se = std::make_shared<SecurityEnvironment>(r.card, "01", std::vector<uint8_t>{}, Bytes("01"));
             // The templates are already encoded, so their 11 bytes go into 7B unchanged behind
             // the length 0B.
             AssignOptional(Bytes("A40980018C8301109501C0"), se->CrtTemplates);
             r.card->Update(se);
         },
         {Hex("00DB3FFF13 7011BFFB010D7B0BA40980018C8301109501C0 00")}},
        {"security environment update with empty templates", 1,
         [](SdoRig& r) {
             auto se = std::make_shared<SecurityEnvironment>(r.card, "01", std::vector<uint8_t>{}, Bytes("01"));
             // An empty value that is present still produces a command with 7B 00. Leaving the
             // field absent would send nothing.
             AssignOptional(std::vector<uint8_t>{}, se->CrtTemplates);
             r.card->Update(se);
         },
         {Hex("00DB3FFF08 7006BFFB01027B00 00")}},
        {"diffie-hellman update in tag order", 1,
         [](SdoRig& r) {
             // The component numbers do not follow the tags: component 3 is 97, component 1 is 98
             // and component 2 is 99. Each value here equals its own tag, so a mix-up would show
             // in the expected bytes.
             auto dh = std::make_shared<DiffieHellman>(r.card, "01", std::vector<uint8_t>{}, 128);
             AssignOptional(Bytes("98"), dh->Component1);
             AssignOptional(Bytes("99"), dh->Component2);
             AssignOptional(Bytes("97"), dh->Component3);
             r.card->Update(dh);
         },
         {Hex("00DB3FFF11 700FBFA1010BA309970197980198990199 00")}},
        {"public key 01 read, first generation", 1,
         [](SdoRig& r) { r.card->Get<PublicKey>("01", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BFA00102A080 00"), Hex("00CB3FFF0B 4D097007BFA001037F4980 00")}},
        {"public key 01 read, second generation", 2,
         [](SdoRig& r) { r.card->Get<PublicKey>("01", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BFA20102A080 00"), Hex("00CB3FFF0B 4D097007BFA201037F4980 00")}},
        {"public key 01 create, second generation", 2,
         [](SdoRig& r) { r.card->Create(std::make_shared<PublicKey>(r.card, "01", Bytes("112233"), 256)); },
         {Hex("00DB3FFF13 7011BFA0010DA00B80020100A1058C03112233 00")}},
        {"private key 02 read, second generation", 2,
         [](SdoRig& r) { r.card->Get<PrivateKey>("02", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BF920202A080 00"), Hex("00CB3FFF0B 4D097007BF9202037F4880 00")}},
        {"secret key 0C read", 1, [](SdoRig& r) { r.card->Get<SecretKey>("0C", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BF8A0C02A080 00"), Hex("00CB3FFF0A 4D087006BF8A0C02A280 00")}},
        {"security environment 05 read", 1,
         [](SdoRig& r) { r.card->Get<SecurityEnvironment>("05", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BFFB0502A080 00"), Hex("00CB3FFF0A 4D087006BFFB05027B80 00")}},
        {"diffie-hellman 01 read", 1, [](SdoRig& r) { r.card->Get<DiffieHellman>("01", ReadBehaviour::Card); },
         {Hex("00CB3FFF0A 4D087006BFA10102A080 00"), Hex("00CB3FFF0C 4D0A7008BFA10104A3029700 00"),
          Hex("00CB3FFF0C 4D0A7008BFA10104A3029800 00"), Hex("00CB3FFF0C 4D0A7008BFA10104A3029900 00")}},
        {"applet version", 1, [](SdoRig& r) { r.card->Get<AppletVersion>("", ReadBehaviour::Card); },
         {Hex("8026000000")}},
        {"card manager and applet status send nothing", 1,
         [](SdoRig& r) {
             // Both handles come back without a card command, so no answer is scripted and the log
             // has to stay empty.
             r.card->Get<CardManager>("", ReadBehaviour::Card);
             r.card->Get<AppletStatus>("", ReadBehaviour::Card);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdoRig rig(c.generation);
        // One answer is queued for each expected command before the run. A bare 9000 is enough for
        // the reads here, because elements missing from an answer are tolerated.
        for (size_t i = 0; i < c.sent.size(); ++i) {
            // The instruction is the second byte, so it sits at hex digits 2 and 3: "8026000000"
            // gives "26" and thus 0x26. That one needs real version data, as an answer without
            // data is refused as too small.
            const uint8_t ins = static_cast<uint8_t>(std::stoi(c.sent[i].substr(2, 2), nullptr, 16));
            rig.Answer(ins == 0x26 ? "0100079000" : "9000", ins);
        }
        c.run(rig);
        // Comparing whole lists also catches a command too many, one too few or a changed order.
        EXPECT_EQ(rig.Log(), c.sent);
    }
}

// The inner lengths explain the expected prefix. Five parts of 3 + 128 bytes make 655 (028F), the
// 7F48 head of 5 makes 660 (0294), the BF9002 head of 6 makes 666 (029A), and the outer head of 4
// gives 670 bytes in all.
TEST(SecurityDataObjectBytes, LongPrivateKeyGoesAsOneChainedTemplate) {
    SdoRig rig;
    // Each link of the chain is a command of its own and takes its own answer, so three are queued
    // for one update.
    rig.Answer("9000", 0xDB);
    rig.Answer("9000", 0xDB);
    rig.Answer("9000", 0xDB);
    auto key = std::make_shared<PrivateKey>(rig.card, "02", std::vector<uint8_t>{}, 256, 1, 0xFF00, 0xFF00);
    std::vector<uint8_t> expected = Bytes("7082029A BF9002820294 7F4882028F");
    // The order matters, as the tag is counted up along this list: P is 92, Q 93, QInv 94, DP 95
    // and DQ 96.
    OptionalBytes* const parts[] = {&key->P, &key->Q, &key->QInv, &key->DP, &key->DQ};
    uint8_t tag = 0x92;
    for (OptionalBytes* part : parts) {
        const std::vector<uint8_t> value = Sequence(128, tag);
        AssignOptional(value, *part);
        // A length of 128 no longer fits the single-byte form, which ends at 127, so it is written
        // as 81 80.
        expected.insert(expected.end(), {tag, 0x81, 0x80});
        expected.insert(expected.end(), value.begin(), value.end());
        ++tag;
    }
    // These two checks guard the expected value itself. The 18 bytes are the three template heads
    // (4 + 6 + 5) and the first part's tag and length (3).
    ASSERT_EQ(expected.size(), 670u);
    ASSERT_EQ(SimToHex(std::vector<uint8_t>(expected.begin(), expected.begin() + 18)),
              "7082029ABF90028202947F4882028F928180");

    rig.card->Update(key);

    // 255 + 255 + 160 bytes; all but the last with CLA 10.
    const std::vector<SimBytes> log = rig.sim.CommandLog();
    // Has to stop the test on failure, because the loop below indexes three entries.
    ASSERT_EQ(log.size(), 3u);
    std::vector<uint8_t> sent;
    const size_t sizes[] = {255, 255, 160};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i][0], i < 2 ? 0x10 : 0x00);
        // Leaves out the class byte, which differs between the links, and compares instruction, P1
        // and P2, which must stay the same through the chain.
        EXPECT_EQ(SimToHex({log[i].begin() + 1, log[i].begin() + 4}), "DB3FFF");
        // Asserted rather than expected, since the next line cuts out the data by this length. The
        // data starts after the five header bytes, and a trailing Le stays outside the slice.
        ASSERT_EQ(log[i][4], static_cast<uint8_t>(sizes[i]));
        sent.insert(sent.end(), log[i].begin() + 5, log[i].begin() + 5 + static_cast<std::ptrdiff_t>(sizes[i]));
    }
    EXPECT_EQ(sent, expected);
    // The parts were present before the update; once written, the object must have dropped them.
    for (OptionalBytes* part : parts) EXPECT_FALSE(*part);
}

// Bad identifiers and empty arguments fail before any command.
TEST(SecurityDataObjectActions, ArgumentsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<void(SdoRig&)> run;
        std::string message;
    };
    // A valid identifier is two hex digits below 80. An empty one has its own message when reading
    // but counts as an invalid identifier in an update. The PIN object and the card each check for
    // empty values themselves, hence the two different texts for an empty PIN.
    const std::vector<Case> cases = {
        {"two bytes", [](SdoRig& r) { r.card->Get<Pin>("0102", ReadBehaviour::Card); }, "Invalid identifier."},
        {"from 80 up", [](SdoRig& r) { r.card->Get<PrivateKey>("8A", ReadBehaviour::Card); }, "Invalid identifier."},
        {"odd", [](SdoRig& r) { r.card->Get<SecretKey>("1", ReadBehaviour::Card); },
         "Input size different than expected."},
        {"not hex", [](SdoRig& r) { r.card->Get<PublicKey>("0G", ReadBehaviour::Card); },
         "Input value not supported."},
        {"empty", [](SdoRig& r) { r.card->Get<DiffieHellman>("", ReadBehaviour::Card); },
         "Empty identifier is not allowed."},
        {"create with two bytes",
         [](SdoRig& r) {
             r.card->Create(std::make_shared<SecretKey>(r.card, "0102", std::vector<uint8_t>{}, 16, 0xFF00, 0xFF00));
         },
         "Invalid identifier."},
        {"create with 8A",
         [](SdoRig& r) {
             r.card->Create(std::make_shared<SecurityEnvironment>(r.card, "8A", std::vector<uint8_t>{}, Bytes("01")));
         },
         "Invalid identifier."},
        {"update with an empty identifier",
         [](SdoRig& r) {
             // The value is filled in so that there is something to write. Without it the update
             // would have nothing to send, whatever the identifier.
             auto pin = std::make_shared<Pin>(r.card, "", std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1);
             AssignOptional(Bytes("31323334"), pin->Value);
             r.card->Update(pin);
         },
         "Invalid identifier."},
        {"pin change with two bytes",
         [](SdoRig& r) { Pin(r.card, "0102", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).Change("1234", "5678"); },
         "Invalid identifier."},
        {"pin change with one digit",
         [](SdoRig& r) { Pin(r.card, "1", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).Change("1234", "5678"); },
         "Input size different than expected."},
        {"pin change with an empty new value",
         [](SdoRig& r) { Pin(r.card, "01", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).Change("1234", ""); },
         "Passed pin empty!"},
        {"pin reset with an empty value",
         [](SdoRig& r) { Pin(r.card, "01", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).ResetRetryCounter(""); },
         "Passed pin empty!"},
        {"change reference data with an empty current value",
         [](SdoRig& r) { r.card->ChangeReferenceData("", "5678", 0x01); }, "Pin length is 0."},
        {"applet version with an identifier",
         [](SdoRig& r) { r.card->Get<AppletVersion>("01", ReadBehaviour::Card); }, "Identifier has to be empty."},
        {"card manager with an identifier",
         [](SdoRig& r) { r.card->Get<CardManager>("01", ReadBehaviour::Card); }, "Identifier has to be empty."},
        {"applet status with an identifier",
         [](SdoRig& r) { r.card->Get<AppletStatus>("01", ReadBehaviour::Card); }, "Identifier has to be empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdoRig rig;
        // Argument errors carry the code -4, whereas a refusal by the card carries -5. The empty
        // log then shows that the check came before the first command.
        ExpectTerminalError([&] { c.run(rig); }, -4, c.message);
        EXPECT_TRUE(rig.Log().empty());
    }

    // A null object is handed straight to the registered action through CallAction, with the class
    // named as a template argument. The expected text names the class, except that a secret key is
    // reported as SymmetricKey.
    const struct {
        const char* message;
        std::function<void(Card&)> run;
    } pointers[] = {
        {"Invalid Pin pointer.", [](Card& c) { c.CallAction<ActionType::Create, Pin>(std::shared_ptr<Pin>()); }},
        {"Invalid Pin pointer.", [](Card& c) { c.CallAction<ActionType::Update, Pin>(std::shared_ptr<Pin>()); }},
        {"Invalid SymmetricKey pointer.",
         [](Card& c) { c.CallAction<ActionType::Update, SecretKey>(std::shared_ptr<SecretKey>()); }},
        {"Invalid SecurityEnvironment pointer.",
         [](Card& c) { c.CallAction<ActionType::Create, SecurityEnvironment>(std::shared_ptr<SecurityEnvironment>()); }},
        {"Invalid PrivateKey pointer.",
         [](Card& c) { c.CallAction<ActionType::Update, PrivateKey>(std::shared_ptr<PrivateKey>()); }},
        {"Invalid PublicKey pointer.",
         [](Card& c) { c.CallAction<ActionType::Create, PublicKey>(std::shared_ptr<PublicKey>()); }},
        {"Invalid DiffieHellman pointer.",
         [](Card& c) { c.CallAction<ActionType::Update, DiffieHellman>(std::shared_ptr<DiffieHellman>()); }},
    };
    for (const auto& p : pointers) {
        SCOPED_TRACE(p.message);
        SdoRig rig;
        ExpectTerminalError([&] { p.run(*rig.card); }, -4, p.message);
        EXPECT_TRUE(rig.Log().empty());
    }
}

// Only the optional fields count as something to update. Sizes, tries and the environment's
// attribute 01 are set in these objects and still cause no command. No answers are scripted
// either.
TEST(SecurityDataObjectActions, UpdatesWithNothingPresentSendNothing) {
    SdoRig rig;
    rig.card->Update(std::make_shared<Pin>(rig.card, "01", std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1));
    rig.card->Update(std::make_shared<SecretKey>(rig.card, "0C", std::vector<uint8_t>{}, 16, 0xFF00, 0xFF00));
    rig.card->Update(std::make_shared<PrivateKey>(rig.card, "01", std::vector<uint8_t>{}, 256, 0, 0xFF00, 0xFF00));
    rig.card->Update(std::make_shared<PublicKey>(rig.card, "01", std::vector<uint8_t>{}, 256));
    rig.card->Update(std::make_shared<DiffieHellman>(rig.card, "01", std::vector<uint8_t>{}, 128));
    rig.card->Update(std::make_shared<SecurityEnvironment>(rig.card, "01", std::vector<uint8_t>{}, Bytes("01")));
    EXPECT_TRUE(rig.Log().empty());
}

// How answers become fields: absent elements, short and long values.
TEST(SecurityDataObjectReads, PinFieldsFromTheAnswers) {
    SdoRig rig;
    // Header with a one-byte 9A, no 9B, no 8C, and A5 without 02.
    rig.Answer("7011BF81010DA00B9A0105A506010101030102 9000", 0xCB);
    // Value template with 80 only.
    rig.Answer("700ABF8101067F410380010C 9000", 0xCB);
    const std::shared_ptr<Pin> pin = rig.card->Get<Pin>("01", ReadBehaviour::Card);
    EXPECT_EQ(pin->Identifier, "01");
    // Taken from 9A 01 05. The missing 9B makes the remaining tries 0 and does not copy the
    // maximum.
    EXPECT_EQ(pin->MaxTries, 5);
    EXPECT_EQ(pin->RemainingTries, 0);
    EXPECT_TRUE(pin->AccessRules.empty());
    EXPECT_EQ(pin->Attribute1, 1);
    // A5 holds 01 01 01 and 03 01 02 only, so the first and third attributes are 1 and 2 and the
    // one between them falls back to 0.
    EXPECT_EQ(pin->Attribute2, 0);
    EXPECT_EQ(pin->Attribute3, 2);
    // Neither 9C nor 9D is in the answer, so both words take FF00 as their default and not zero.
    EXPECT_EQ(pin->HeaderWord9C, 0xFF00);
    EXPECT_EQ(pin->HeaderWord9D, 0xFF00);
    // Both lengths become present once the value template has been read, even though only 80 was
    // in it: the maximum is 12 and the missing minimum is a present 0.
    ASSERT_TRUE(pin->MaxLength && pin->MinLength);
    EXPECT_EQ(*pin->MaxLength, 0x0C);
    EXPECT_EQ(*pin->MinLength, 0);
    EXPECT_FALSE(pin->Value);
}

TEST(SecurityDataObjectReads, PrivateKeyHeaderAndValue) {
    struct Case {
        const char* header;
        const char* value;  // answer to the value request, with its status word
        uint16_t size;
        uint8_t qualified;
        // An int, so that -1 can stand for an absent attribute without clashing with a value from
        // 0 to 255.
        int valueAttribute;  // -1: absent
    };
    // A refused value request (6A88) does not fail a private key read: the header fields are kept
    // and the attribute stays absent. In the third case 9E has two bytes and the first, 01,
    // decides, while the missing size reads as 0. The last one ends in an 8C without a length
    // byte.
    const Case cases[] = {
        {"7009BF900105A003800101", "6A88", 1, 0, -1},                 // one size byte is the size
        {"700BBF900107A0058003010005", "9000", 256, 0, -1},           // three size bytes: the first two
        {"700ABF900106A0049E0201FF", "700ABF9001067F4803800107 9000", 0, 1, 7},
        {"7007BF900103A0018C", "9000", 0, 0, -1},                     // cut short: nothing read past the data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        SdoRig rig;
        rig.Answer(std::string(c.header) + "9000", 0xCB);
        // Unlike the header, this answer brings its own status word, because one of the cases
        // refuses the request.
        rig.Answer(c.value, 0xCB);
        const std::shared_ptr<PrivateKey> key = rig.card->Get<PrivateKey>("01", ReadBehaviour::Card);
        EXPECT_EQ(key->Identifier, "01");
        EXPECT_EQ(key->KeySize, c.size);
        EXPECT_EQ(key->HeaderByte9E, c.qualified);
        EXPECT_EQ(key->ValueAttribute ? int(*key->ValueAttribute) : -1, c.valueAttribute);
        EXPECT_FALSE(key->P || key->Q || key->QInv || key->DP || key->DQ);
        // The value is asked for in every case, including those where the header gave no size.
        EXPECT_EQ(rig.Log().size(), 2u);
    }
}

// The same value template is read in both generations, and the generation decides what its tags
// mean. 81 is the modulus in the first and the prime in the second; 87 is the cofactor in the
// second and is ignored in the first.
TEST(SecurityDataObjectReads, PublicKeyFieldsFollowTheClassRead) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        SdoRig rig(generation);
        const std::string reference = generation == 1 ? "BFA001" : "BFA201";
        rig.Answer("700C" + reference + "08A006800201008C00 9000", 0xCB);
        rig.Answer("700D" + reference + "097F4906810111870177 9000", 0xCB);
        const std::shared_ptr<PublicKey> key = rig.card->Get<PublicKey>("01", ReadBehaviour::Card);
        EXPECT_EQ(key->Identifier, "01");
        EXPECT_EQ(key->KeySize, 256);
        // The answer has neither holder element, yet both fields are present and the reference is
        // empty. The value attribute differs: it stays absent when its element is missing.
        ASSERT_TRUE(key->HolderReference && key->HolderAuthorization);
        EXPECT_TRUE(key->HolderReference->empty());
        EXPECT_FALSE(key->ValueAttribute);
        if (generation == 1) {
            ASSERT_TRUE(key->Modulus && key->Exponent);
            EXPECT_EQ(*key->Modulus, Bytes("11"));
            // There is no 82 in the answer, so the exponent is present and empty. The fields of
            // the other generation stay absent altogether, which is how a caller can tell the two
            // apart.
            EXPECT_TRUE(key->Exponent->empty());
            EXPECT_FALSE(key->Prime || key->CoefficientA || key->Cofactor);
        } else {
            EXPECT_FALSE(key->Modulus || key->Exponent);
            ASSERT_TRUE(key->Prime && key->CoefficientA && key->CoefficientB && key->BasePoint && key->Order &&
                        key->PublicPoint && key->Cofactor);
            EXPECT_EQ(*key->Prime, Bytes("11"));
            EXPECT_EQ(*key->Cofactor, Bytes("77"));
            EXPECT_TRUE(key->Order->empty());
        }
    }
}

TEST(SecurityDataObjectReads, OtherObjects) {
    {
        SdoRig rig;  // a secret key's answer to the key request is never taken
        rig.Answer("7008BF8A0C04A0028C00 9000", 0xCB);
        // This answer does hold two keys, A1A2 under 90 and E1E2 under 91, so the absent fields
        // checked below show that the read drops them.
        rig.Answer("700EBF8A0C0AA2089002A1A29102E1E2 9000", 0xCB);
        const auto key = rig.card->Get<SecretKey>("0C", ReadBehaviour::Card);
        EXPECT_EQ(key->KeySize, 0);
        EXPECT_FALSE(key->MacKey || key->EncKey || key->ValueAttribute);
        EXPECT_EQ(key->MaxTries, 0);
    }
    {
        SdoRig rig;  // and refusing it fails the read
        // The header succeeds here, so the error can only come from the second request. Its status
        // word is the message, with code -5.
        rig.Answer("9000", 0xCB);
        rig.Answer("6982", 0xCB);
        ExpectTerminalError([&] { rig.card->Get<SecretKey>("0C", ReadBehaviour::Card); }, -5, "6982");
        EXPECT_TRUE(rig.card->GetCache().Size() == 0);
    }
    {
        SdoRig rig;  // an environment without 7B has empty templates
        rig.Answer("700FBFFB050BA009A1028C00A503010105 9000", 0xCB);
        rig.Answer("9000", 0xCB);
        const auto se = rig.card->Get<SecurityEnvironment>("05", ReadBehaviour::Card);
        // Only the content of element 01 inside A5 is kept: A5 03 01 01 05 gives the single byte
        // 05.
        EXPECT_EQ(se->SeAttributes, Bytes("05"));
        ASSERT_TRUE(se->CrtTemplates);
        EXPECT_TRUE(se->CrtTemplates->empty());
    }
    {
        SdoRig rig;  // Diffie-Hellman values without A3 are present and empty
        rig.Answer("700ABFA10106A00480020080 9000", 0xCB);
        // Each of the three components is requested by a command of its own, which with the header
        // makes the four commands counted below.
        for (int i = 0; i < 3; ++i) rig.Answer("9000", 0xCB);
        const auto dh = rig.card->Get<DiffieHellman>("01", ReadBehaviour::Card);
        EXPECT_EQ(dh->KeySize, 128);
        ASSERT_TRUE(dh->Component1 && dh->Component2 && dh->Component3);
        EXPECT_TRUE(dh->Component1->empty() && dh->Component2->empty() && dh->Component3->empty());
        EXPECT_EQ(rig.Log().size(), 4u);
    }
}

TEST(SecurityDataObjectReads, RefusalsEndTheReadAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<void(Card&)> read;
        size_t answered;  // commands answered 9000 before the refusal
        size_t sent;
    };
    // The refusal has to be the last command, so the number sent is the number answered plus one.
    // For Diffie-Hellman that means the header and one component succeed and the next component is
    // refused.
    const std::vector<Case> cases = {
        {"pin header", [](Card& c) { c.Get<Pin>("01", ReadBehaviour::CacheAndCard); }, 0, 1},
        {"pin value", [](Card& c) { c.Get<Pin>("01", ReadBehaviour::CacheAndCard); }, 1, 2},
        {"private key header", [](Card& c) { c.Get<PrivateKey>("02", ReadBehaviour::CacheAndCard); }, 0, 1},
        {"diffie-hellman third", [](Card& c) { c.Get<DiffieHellman>("01", ReadBehaviour::CacheAndCard); }, 2, 3},
        {"environment templates",
         [](Card& c) { c.Get<SecurityEnvironment>("01", ReadBehaviour::CacheAndCard); }, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdoRig rig;
        for (size_t i = 0; i < c.answered; ++i) rig.Answer("9000", 0xCB);
        // The same 6A88 that a private key's value request tolerates ends each of these reads, a
        // private key's header included.
        rig.Answer("6A88", 0xCB);
        ExpectTerminalError([&] { c.read(*rig.card); }, -5, "6A88");
        EXPECT_EQ(rig.Log().size(), c.sent);
        // This read behaviour would store a complete object, so an empty cache shows that no
        // half-filled one was kept.
        EXPECT_TRUE(rig.card->GetCache().Size() == 0);
    }
}

TEST(AppletVersionAction, ResponsesAsVersions) {
    struct Case {
        const char* answer;
        int code;
        std::string message;
        std::array<int, 4> parts;
        std::string text;
    };
    // The first byte counts the two-byte parts, and what follows them is text: 02 0001 0003 4142
    // gives 1, 3 and "AB". A fifth part is read over but not stored, nor does it end up in the
    // text. A count of 3 needs six bytes after it, so four are too small. The one-character string
    // is spelled out because a plain literal would stop at its zero character.
    const Case cases[] = {
        {"010007 9000", 0, "", {7, 0, 0, 0}, ""},
        {"02000100034142 9000", 0, "", {1, 3, 0, 0}, "AB"},
        {"0500010002000300040005 9000", 0, "", {1, 2, 3, 4}, ""},
        {"02FFFF0000 9000", 0, "", {65535, 0, 0, 0}, ""},
        {"01000700 9000", 0, "", {7, 0, 0, 0}, std::string(1, '\0')},
        {"00 9000", -5, "Invalid version value", {}, ""},
        {"9000", -5, "Response data is too small", {}, ""},
        {"0300010002 9000", -5, "Response data is too small", {}, ""},
        {"6D00", -5, "6D00", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SdoRig rig;
        rig.Answer(c.answer, 0x26);
        // A code other than 0 marks a case that must fail. It must also leave the cache empty, or
        // a later read could return a version that was never valid.
        if (c.code != 0) {
            ExpectTerminalError([&] { rig.card->Get<AppletVersion>("", ReadBehaviour::CacheAndCard); }, c.code,
                                c.message);
            EXPECT_TRUE(rig.card->GetCache().Size() == 0);
            continue;
        }
        const auto version = rig.card->Get<AppletVersion>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(version->Value.Parts, c.parts);
        EXPECT_EQ(version->Value.Text, c.text);
        EXPECT_EQ(version->Identifier, "");
        // Cached: a second typed read does not ask the card again.
        EXPECT_EQ(rig.card->Get<AppletVersion>("", ReadBehaviour::CacheAndCard), version);
        // The count backs up the pointer comparison: the second read returned the same object and
        // caused no command.
        EXPECT_EQ(rig.Log().size(), 1u);
    }
}

TEST(AppletActions, HandlesBoundToTheCard) {
    SdoRig rig;
    const auto manager = rig.card->Get<CardManager>("", ReadBehaviour::Card);
    const auto status = rig.card->Get<AppletStatus>("", ReadBehaviour::Card);
    EXPECT_EQ(manager->GetOwnerCard(), rig.card);
    EXPECT_EQ(status->GetOwnerCard(), rig.card);
    EXPECT_TRUE(rig.Log().empty());
    // Only GetStatus talks to the card, with instruction 81, which is why this answer is scripted
    // after the log was found empty. The byte 04 stands for the activated state.
    rig.Answer("04 9000", 0x81);
    EXPECT_EQ(status->GetStatus(), AppletStatus::Activated);
}

// Written PIN values and key parts leave the objects, the cached ones included.
TEST(SecurityDataObjectSecrets, NothingSecretStaysInCachedObjects) {
    SdoRig rig;
    rig.Answer("7010BF81020CA00A9A01039B0103A1028C00 9000", 0xCB);
    rig.Answer("700DBF8102097F4106800108810104 9000", 0xCB);
    // Read through the cache on purpose, so that the checks at the end look at the cached entry
    // and not only at the local pointer.
    const auto pin = rig.card->Get<Pin>("02", ReadBehaviour::CacheAndCard);
    AssignOptional(Bytes("35363738"), pin->Value);
    rig.Answer("9000", 0xDB);
    rig.card->Update(pin);
    rig.Answer("9000", 0x20);
    rig.Answer("9000", 0x24);
    // Sends two commands, a VERIFY with the current PIN and then the change, so both answers must
    // be queued beforehand.
    pin->Change("5678", "123456");

    rig.Answer("700ABF900106A00480020080 9000", 0xCB);
    rig.Answer("6A88", 0xCB);
    const auto key = rig.card->Get<PrivateKey>("01", ReadBehaviour::CacheAndCard);
    OptionalBytes* const parts[] = {&key->P, &key->Q, &key->QInv, &key->DP, &key->DQ};
    // Five parts of 2 + 64 bytes make 330, and the three template heads of 5, 6 and 4 bring the
    // data to 345 bytes. That is more than one command of 255 can carry, hence two links.
    for (OptionalBytes* part : parts) AssignOptional(Sequence(64, 0xC0), *part);
    rig.Answer("9000", 0xDB);  // two links of a chain
    rig.Answer("9000", 0xDB);
    rig.card->Update(key);

    auto secret = std::make_shared<SecretKey>(rig.card, "0A", std::vector<uint8_t>{}, 16, 0xFF00, 0xFF00);
    rig.Answer("9000", 0xDB);
    rig.card->Create(secret);
    // The keys are set after Create, so it is the update that has to carry them and clear them.
    // This object is never read from the card, yet it must be found in the cache below.
    AssignOptional(Sequence(16, 0xA0), secret->MacKey);
    AssignOptional(Sequence(16, 0xE0), secret->EncKey);
    rig.Answer("9000", 0xDB);
    rig.card->Update(secret);

    const auto cachedPin = rig.card->Get<Pin>("02", ReadBehaviour::Cache);
    const auto cachedKey = rig.card->Get<PrivateKey>("01", ReadBehaviour::Cache);
    const auto cachedSecret = rig.card->Get<SecretKey>("0A", ReadBehaviour::Cache);
    // Stops the test if an entry is missing, as the lines below dereference all three.
    ASSERT_TRUE(cachedPin && cachedKey && cachedSecret);
    EXPECT_FALSE(cachedPin->Value);
    EXPECT_FALSE(cachedKey->P || cachedKey->Q || cachedKey->QInv || cachedKey->DP || cachedKey->DQ);
    EXPECT_FALSE(cachedSecret->MacKey || cachedSecret->EncKey);
    // The values did reach the card.
    const std::vector<std::string> log = rig.Log();
    EXPECT_NE(log[2].find("820435363738"), std::string::npos);
    EXPECT_EQ(log[4], Hex("00240002 0A 35363738313233343536 00"));
    EXPECT_NE(log.back().find(SimToHex(Sequence(16, 0xE0))), std::string::npos);
}

// The tries move only with what the card said; a -6 whose detail tells no
// tries passes unchanged and leaves them alone.
TEST(PinCommands, TriesFollowTheCardsAnswers) {
    struct Case {
        const char* name;
        std::function<void(Pin&)> run;
        std::vector<const char*> answers;  // in order: INS, answer
        // Zero means no failure. Otherwise the command does not reach the simulator, so the
        // expected list of sent commands is empty.
        int injected;                      // a failure thrown before the card sees the command
        int code;
        std::string message;
        std::string detail;
        uint8_t tries;
        std::vector<std::string> sent;
    };
    // A PIN object turns 63C2 from VERIFY into error -6 with detail 02 and sets its tries to 2,
    // and 6300 sets them to 0. The card's own VerifyPin leaves 63C2 as a plain -5, and so does a
    // reset. In the 8A case the PIN has no card at all, so the identifier must be checked before
    // the card is looked up.
    const std::vector<Case> cases = {
        {"change: wrong current PIN", [](Pin& p) { p.Change("1234", "567890"); }, {"20", "63C2"}, 0, -6,
         "Wrong PIN value.", "02", 2, {Hex("00200002 04 31323334 00")}},
        {"change: 6300", [](Pin& p) { p.Change("1234", "5678"); }, {"20", "6300"}, 0, -6, "Wrong PIN value.",
         "00", 0, {Hex("00200002 04 31323334 00")}},
        {"change: success restores the tries", [](Pin& p) { p.Change("1234", "567890"); },
         {"20", "9000", "24", "9000"}, 0, 0, "", "", 5,
         {Hex("00200002 04 31323334 00"), Hex("00240002 0A 31323334353637383930 00")}},
        {"change: blocked", [](Pin& p) { p.Change("1234", "5678"); }, {"20", "6983"}, 0, -5, "6983", "", 1,
         {Hex("00200002 04 31323334 00")}},
        {"change: 6282 on VERIFY", [](Pin& p) { p.Change("1234", "5678"); }, {"20", "6282"}, 0, -5, "6282", "",
         1, {Hex("00200002 04 31323334 00")}},
        {"change: -6 without tries", [](Pin& p) { p.Change("1234", "5678"); }, {}, -6, -6, "injected", "", 1, {}},
        {"card verify: a wrong PIN stays a status word",
         [](Pin& p) { p.GetOwnerCard()->VerifyPin("1234", 0x02); }, {"20", "63C2"}, 0, -5, "63C2", "", 1,
         {Hex("00200002 04 31323334 00")}},
        {"card verify: 6282", [](Pin& p) { p.GetOwnerCard()->VerifyPin("1234", 0x02); }, {"20", "6282"}, 0, -5,
         "6282", "", 1, {Hex("00200002 04 31323334 00")}},
        {"verify with 8A", [](Pin&) { Pin(std::weak_ptr<Card>(), "8A", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).Verify("1"); },
         {}, 0, -4, "Invalid identifier.", "", 1, {}},
        {"reset: success", [](Pin& p) { p.ResetRetryCounter("4321"); }, {"2C", "9000"}, 0, 0, "", "", 5,
         {Hex("002C0202 04 34333231 00")}},
        {"reset: refused", [](Pin& p) { p.ResetRetryCounter("4321"); }, {"2C", "6982"}, 0, -5, "6982", "", 1,
         {Hex("002C0202 04 34333231 00")}},
        {"reset: 63C1 is not looked at", [](Pin& p) { p.ResetRetryCounter("4321"); }, {"2C", "63C1"}, 0, -5,
         "63C1", "", 1, {Hex("002C0202 04 34333231 00")}},
        {"reset: -6 without tries", [](Pin& p) { p.ResetRetryCounter("4321"); }, {}, -6, -6, "injected", "", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdoRig rig;
        // The list alternates between instruction and answer. Writing the bound as i + 1 keeps an
        // empty list from wrapping around, as size() - 1 would.
        for (size_t i = 0; i + 1 < c.answers.size(); i += 2)
            rig.Answer(c.answers[i + 1], static_cast<uint8_t>(std::stoi(c.answers[i], nullptr, 16)));
        if (c.injected != 0) rig.handler->executeFailures.push_back(c.injected);
        // Starts with 1 try left out of 5, so each result can be told apart: 1 means untouched, 5
        // restored, and 2 or 0 taken from the card's answer.
        Pin pin(rig.card, "02", {}, 5, 1, 0xFF00, 0xFF00, 1, 2, 1);
        ExpectOutcome([&] { c.run(pin); }, c.code, c.message, c.detail);
        EXPECT_EQ(pin.RemainingTries, c.tries);
        EXPECT_EQ(rig.Log(), c.sent);
    }
}

// A command that carries a PIN or key parts is wiped once sent: its data, and
// for a chained one each part's copy too. Commands without secrets are not.
TEST(SecretCommands, PinsAndKeysAreWipedOnceSent) {
    struct Case {
        const char* name;
        std::function<void(SdoRig&)> run;
        std::vector<const char*> answers;  // in order: INS, answer
        std::vector<std::string> wiped;    // command data the watch must have seen wiped
    };
    // A change needs two wiped buffers, the VERIFY data with the old PIN and the change data with
    // old and new joined. The refused cases are there because the wipe must also happen when the
    // command ends in an exception.
    const std::vector<Case> cases = {
        {"card verify", [](SdoRig& r) { r.card->VerifyPin("1234", 0x02); }, {"20", "9000"}, {"31323334"}},
        {"card verify refused", [](SdoRig& r) { r.card->VerifyPin("1234", 0x02); }, {"20", "63C2"}, {"31323334"}},
        {"change reference data", [](SdoRig& r) { r.card->ChangeReferenceData("1234", "5678", 0x02); },
         {"20", "9000", "24", "9000"}, {"31323334", "3132333435363738"}},
        {"pin verify", [](SdoRig& r) { Pin(r.card, "02", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).Verify("1234"); },
         {"20", "63C1"}, {"31323334"}},
        {"reset retry counter",
         [](SdoRig& r) { Pin(r.card, "02", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1).ResetRetryCounter("4321"); },
         {"2C", "9000"}, {"34333231"}},
        {"pin value written",
         [](SdoRig& r) {
             auto pin = std::make_shared<Pin>(r.card, "01", std::vector<uint8_t>{}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1);
             AssignOptional(Bytes("31323334"), pin->Value);
             r.card->Update(pin);
         },
         {"DB", "9000"}, {"700DBF8101097F4106820431323334"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdoRig rig;
        for (size_t i = 0; i + 1 < c.answers.size(); i += 2)
            rig.Answer(c.answers[i + 1], static_cast<uint8_t>(std::stoi(c.answers[i], nullptr, 16)));
        // Created after the answers are scripted and just before the run, so that it observes the
        // command itself.
        WipeWatch watch;
        try {
            c.run(rig);
        } catch (const TerminalException&) {
        }
        for (const std::string& data : c.wiped) EXPECT_TRUE(watch.Wiped(Bytes(data))) << data;
    }
}

TEST(SecretCommands, ChainedKeyPartsAreWipedPartByPart) {
    SdoRig rig;
    rig.Answer("700ABF900106A00480020080 9000", 0xCB);
    rig.Answer("6A88", 0xCB);
    const auto key = rig.card->Get<PrivateKey>("01", ReadBehaviour::CacheAndCard);
    OptionalBytes* const parts[] = {&key->P, &key->Q, &key->QInv, &key->DP, &key->DQ};
    for (OptionalBytes* part : parts) AssignOptional(Sequence(64, 0xC0), *part);
    rig.Answer("9000", 0xDB);
    rig.Answer("9000", 0xDB);
    // Removes the two read commands, so the log below holds nothing but the chained update.
    rig.sim.ClearLog();
    WipeWatch watch;
    rig.card->Update(key);

    // Each chained command as the card saw it: header, Lc, the part, Le.
    SimBytes whole;
    const std::vector<SimBytes> sent = rig.sim.CommandLog();
    // The 345 data bytes split into 255 and 90.
    ASSERT_EQ(sent.size(), 2u);
    for (const SimBytes& command : sent) {
        // Skips the four header bytes and Lc in front and drops the Le at the end, which leaves
        // exactly the data the link carried.
        const SimBytes part(command.begin() + 5, command.end() - 1);
        EXPECT_TRUE(watch.Wiped(part));
        whole.insert(whole.end(), part.begin(), part.end());
    }
    // The joined parts are the complete template as it was before it was split, and that buffer
    // must be wiped as well as the copies.
    EXPECT_TRUE(watch.Wiped(whole));
}

TEST(SecretCommands, CommandsWithoutSecretsAreNotWiped) {
    SdoRig rig;
    rig.Answer("7010BF81020CA00A9A01039B0103A1028C00 9000", 0xCB);
    rig.Answer("700DBF8102097F4106800108810104 9000", 0xCB);
    WipeWatch watch;
    rig.card->Get<Pin>("02", ReadBehaviour::Card);
    // The watch covers both commands of the read, so a wipe applied to every command regardless of
    // content would be counted here.
    EXPECT_EQ(watch.Count(), 0u);
}
