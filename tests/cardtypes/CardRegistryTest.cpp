// The registry and the card types over the simulated card's in-process door.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFileSystem.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/cardtypes/FirstGenerationCards.h"
#include "Terminal/cardtypes/Gen2BaseCard.h"
#include "Terminal/cardtypes/SecondGenerationCards.h"
#include "Terminal/cardtypes/ZorEidBaseCard.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

using namespace Zor::Middleware::Terminal;

namespace {

constexpr const char* kReader = "Virtual PCD 00 01";
constexpr const char* kGen2Atr = "3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8";

// A card whose SELECT answers come from a script keyed by the command's P1.
struct Selections {
    // Each status defaults to success, so Answer({}) accepts all three kinds of SELECT, while
    // Answer({0x9000, 0x6282, 0x9000}) changes the selection by path alone.
    uint16_t masterFile = 0x9000;  // P1 00
    uint16_t path = 0x9000;        // P1 09
    uint16_t name = 0x9000;        // P1 04
};

// Members are built in declaration order and destroyed in reverse, so sim has to stay above
// handler, which is constructed from it. googletest makes a new fixture for each test, so scripts,
// logs and a removed card do not carry over.
class CardRegistryTest : public ::testing::Test {
protected:
    SimCard sim;
    std::shared_ptr<SimCardHandler> handler = std::make_shared<SimCardHandler>(sim);

    // The script is captured by value because the lambda stays registered in sim after this call
    // returns. Calling Answer again puts a new script in force, which SecondGenerationSelection
    // relies on for each of its cases.
    void Answer(Selections answers) {
        sim.RegisterInstruction(0xA4, [answers](SimCard&, const SimApdu& command) {
            switch (command.p1) {
                case 0x00:
                    return SimResponse::Status(answers.masterFile);
                case 0x09:
                    return SimResponse::Status(answers.path);
                case 0x04:
                    return SimResponse::Status(answers.name);
                default:
                    // 6A86 means incorrect P1 or P2 in ISO 7816-4, so a selection by a method the
                    // script does not plan for fails instead of passing unnoticed.
                    return SimResponse::Status(0x6A86);
            }
        });
    }
    std::shared_ptr<Card> Create(const std::string& atr) {
        return CardRegistry::Instance().CreateCard(kReader, atr, handler, true);
    }
    // The commands after the reader's own card-identifier command.
    std::vector<std::string> CardCommands() {
        std::vector<std::string> sent;
        for (const auto& bytes : sim.CommandLog()) {
            // Class byte FF marks commands for the reader itself in PC/SC, and these are dropped.
            // The empty check has to come first so that bytes[0] is not read from an empty
            // command.
            if (bytes.empty() || bytes[0] != 0xFF) sent.push_back(SimToHex(bytes));
        }
        return sent;
    }
};

}  // namespace

// Fifteen rows, each tried with the ATR in upper and in lower case, make thirty cards. Together
// they show that the lookup ignores letter case.
TEST_F(CardRegistryTest, EachAtrOfTheTableYieldsItsCardType) {
    struct Row {
        const char* atr;
        // A type_info cannot be copied, so the row holds a reference; the objects typeid yields
        // live until the program ends.
        const std::type_info& type;
        const char* className;
        const char* displayName;
        int generation;
    } rows[] = {
        {"3BF91300008131FE454A434F503234325233A2", typeid(ZorEidBaseCard), "ZorEidBaseCard", "Card", 1},
        {"3BFE9100FF918171FE400041380011F7B14A434F503234325211", typeid(ZorEidBaseCard), "ZorEidBaseCard", "Card", 1},
        {"0E78F7B1024A434F503234325233", typeid(ZorEidBaseCard), "ZorEidBaseCard", "Card", 1},
        {"0E7880B1024A434F503234325233", typeid(ZorEidBaseCard), "ZorEidBaseCard", "Card", 1},
        {"3BFF1300008131FE450031B9640444ECC17394018082900012", typeid(ZorEidCard), "ZorEidCard", "ZOR eID Card", 1},
        {"3BFF1300008131FE450031B9640401ECC17394018082900057", typeid(FennCorporateCard), "FennCorporateCard", "Card",
         1},
        {"3B8F80010031B9640401ECC173940180829000BE", typeid(FennCorporateCard), "FennCorporateCard", "Card", 1},
        {"1478F7B1020031B9640401ECC173940180829000", typeid(FennCorporateCard), "FennCorporateCard", "Card", 1},
        {"3BFF1300008131FE450031B9640402ECC17394018082900054", typeid(ZorEidHealthCard), "ZorEidHealthCard", "Card", 1},
        {"3B8F80010031B9640402ECC173940180829000BD", typeid(ZorEidHealthCard), "ZorEidHealthCard", "Card", 1},
        {"1478F7B1020031B9640402ECC173940180829000", typeid(ZorEidHealthCard), "ZorEidHealthCard", "Card", 1},
        {"3BFF1300008131FE450031B9640403ECC17394018082900055", typeid(ZebCorporateCard), "ZebCorporateCard",
         "Pravenna Card", 1},
        {"3BFF1300008131FE450031B9640404ECC17394018082900052", typeid(YarvCorporateCard), "YarvCorporateCard",
         "Pravenna Card", 1},
        {kGen2Atr, typeid(ZorEidGen2Card), "ZorEidGen2Card", "ZOR eID Gen2 Card", 2},
        {"3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8", typeid(PravennaGen2Card), "PravennaGen2Card",
         "Pravenna Gen2 Card", 2},
    };
    // The two second-generation rows select files while they are being built and would throw if
    // those SELECTs were refused.
    Answer({});
    for (const auto& row : rows) {
        // The list holds the row's ATR as written and a copy lowered by the lambda, for example
        // 3BF9 and 3bf9. Hex digits are plain ASCII, so tolower is not handed a negative value.
        for (const std::string& atr : {std::string(row.atr), [&] {
                                           std::string lower = row.atr;
                                           for (char& c : lower) c = static_cast<char>(std::tolower(c));
                                           return lower;
                                       }()}) {
            SCOPED_TRACE(atr);
            const auto card = Create(atr);
            // Ends the test here, because the checks below dereference the pointer.
            ASSERT_TRUE(card);
            // typeid of the dereferenced pointer gives the dynamic type and needs an exact match,
            // so a class derived from the expected one would fail here although a dynamic cast
            // would accept it.
            EXPECT_EQ(typeid(*card), row.type);
            EXPECT_EQ(card->GetClassName(), row.className);
            EXPECT_EQ(card->GetDisplayName(), row.displayName);
            EXPECT_EQ(card->GetGeneration(), row.generation);
            EXPECT_EQ(card->GetAtr(), row.atr);  // stored upper-case
            EXPECT_EQ(card->GetReaderName(), kReader);
            EXPECT_TRUE(card->IsCacheEnabled());
        }
    }
}

// The last byte is 13 where the ZorEidCard row has 12, which shows that the whole ATR has to match
// and that a near miss yields a base Card rather than an error or a null pointer.
TEST_F(CardRegistryTest, UnknownAtrYieldsAPlainCardWithoutActions) {
    // Row 5 with another check byte.
    const auto card = Create("3bff1300008131fe450031b9640444ecc17394018082900013");
    EXPECT_EQ(typeid(*card), typeid(Card));
    EXPECT_EQ(card->GetClassName(), "");
    EXPECT_EQ(card->GetDisplayName(), "Card");
    EXPECT_EQ(card->GetAtr(), "3BFF1300008131FE450031B9640444ECC17394018082900013");
    EXPECT_EQ(card->GetGeneration(), 1);
    // Building the card sends a command of its own, so the log is emptied here to let the check
    // after the loop cover the typed calls alone. Making the File object falls inside that span
    // and must send nothing either.
    sim.ClearLog();
    const auto file = std::make_shared<File>(card, "D003", 0x01, 0, std::vector<uint8_t>{}, 8);
    // Each lambda has a type of its own; std::function<void()> gives them a common one so that
    // they fit in one array.
    const std::function<void()> typedAccess[] = {
        [&] { card->Get<File>("D003", ReadBehaviour::CacheAndCard); },
        [&] { card->Get<Pin>("01", ReadBehaviour::CacheAndCard); },
        [&] { card->Get<FileIdentity>("", ReadBehaviour::Card); },
        [&] { card->Create<File>(file); },
        [&] { card->Update<File>(file); },
        [&] { card->Delete<File>("D003"); },
        [&] { card->CallAction<ActionType::Unknown, FilePicture>(std::string()); },
    };
    // The code is -13 here, while a known card type reports the same text with -4 for a verb it
    // lacks, as BothGenerationsCarryTheirActions shows. Callers that look at the code can tell the
    // two apart.
    for (const auto& access : typedAccess) ExpectTerminalError(access, -13, "Action not found.");
    EXPECT_TRUE(sim.CommandLog().empty());
    // What a plain card can do: exchange APDUs.
    sim.RegisterInstruction(0xB0, [](SimCard&, const SimApdu&) { return SimResponse{{0x01, 0x02}, 0x9000}; });
    ApduCommand read;
    read.INS = 0xB0;
    read.Le = 0x02;
    EXPECT_EQ(card->Execute(read).Data, (std::vector<uint8_t>{0x01, 0x02}));
    // A typed Get of D003 throws on this card, yet asking for the serial number gives an empty
    // string.
    EXPECT_EQ(card->GetSerialNumber(), "");
}

// The master file is selected first and, if that gives 9000, D003 after it. D003 answering 9000
// ends the selection; any other answer in these cases leads on to the application identifier. A
// refused master file skips D003 altogether. The card fails to build only when the application is
// not selected with 9000 either.
TEST_F(CardRegistryTest, SecondGenerationSelection) {
    // Each command is class, instruction, P1, P2, data length, data and a closing Le of 00. In aid
    // the length 0A covers the ten bytes from A0 to 4E.
    const std::string mf = "00A4000C023F0000", d003 = "00A4090C02D00300", aid = "00A4040C0AA000000167455349474E00";
    struct Case {
        const char* name;
        Selections answers;
        std::vector<std::string> sent;
        // The two failing cases share code -5 but differ in text: an error status is reported by
        // its own digits, a warning status by a fixed sentence.
        int code;  // 0: built
        const char* message;
    } cases[] = {
        {"D003 there", {}, {mf, d003}, 0, ""},
        {"D003 missing", {0x9000, 0x6A82, 0x9000}, {mf, d003, aid}, 0, ""},
        {"D003 with a warning", {0x9000, 0x6282, 0x9000}, {mf, d003, aid}, 0, ""},
        {"master file refused", {0x6A82, 0x9000, 0x9000}, {mf, aid}, 0, ""},
        {"both refused", {0x9000, 0x6A82, 0x6A82}, {mf, d003, aid}, -5, "6A82"},
        {"application with a warning", {0x9000, 0x6A82, 0x6282}, {mf, d003, aid}, -5, "Unable to select AID."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script must be in place before Create, since the selection happens during
        // construction.
        Answer(c.answers);
        sim.ClearLog();
        if (c.code == 0) {
            const auto card = Create(kGen2Atr);
            EXPECT_EQ(card->GetGeneration(), 2);
        } else {
            ExpectTerminalError([&] { Create(kGen2Atr); }, c.code, c.message);
        }
        // Checked for the failing cases too: the card has to have tried the application identifier
        // before giving up.
        EXPECT_EQ(CardCommands(), c.sent);
    }
}

TEST_F(CardRegistryTest, ApplicationIdentifierNeedsFiveBytes) {
    // A second-generation card cannot be built without a successful selection, so every SELECT is
    // accepted before the cast to Gen2BaseCard.
    Answer({});
    const auto card = std::dynamic_pointer_cast<Gen2BaseCard>(Create(kGen2Atr));
    ASSERT_TRUE(card);
    sim.ClearLog();
    // Four bytes are one short of the five-byte registered provider identifier that starts an AID.
    // The length is checked before anything is sent, so the log stays empty.
    ExpectTerminalError([&] { card->SelectApplication({0xA0, 0x00, 0x00, 0x01}); }, -4, "Invalid AID length.");
    EXPECT_TRUE(sim.CommandLog().empty());
    // Five bytes are the lower limit and pass; the command then carries 05 as its data length.
    card->SelectApplication({0xA0, 0x00, 0x00, 0x01, 0x67});
    EXPECT_EQ(CardCommands(), std::vector<std::string>{"00A4040C05A00000016700"});
}

TEST_F(CardRegistryTest, FileSelection) {
    // Only the selection by path answers with the warning 6282, so the master file selection ahead
    // of it still succeeds.
    Answer({0x9000, 0x6282, 0x9000});
    const auto card = Create("3BF91300008131FE454A434F503234325233A2");
    sim.ClearLog();
    SelectMasterFile(*card);
    EXPECT_EQ(CardCommands(), std::vector<std::string>{"00A4000C023F0000"});
    sim.ClearLog();
    // With true as the last argument anything like the warning 6282 is thrown as an error; with
    // false the same status is handed back to the caller, as the next call shows.
    ExpectTerminalError([&] { SelectCardFile(*card, "D003", 0x0C, true); }, -5, "6282");
    // The third argument becomes P2, here 04 instead of 0C, and the lower-case path is accepted.
    // The four path bytes give the data length 04.
    EXPECT_EQ(SelectCardFile(*card, "cd00cd01", 0x04, false).StatusWord, 0x6282);
    // Each call selects the master file anew before the path, so two calls make four commands, the
    // one that threw included.
    EXPECT_EQ(CardCommands(), (std::vector<std::string>{"00A4000C023F0000", "00A4090C02D00300", "00A4000C023F0000",
                                                        "00A4090404CD00CD0100"}));
    sim.ClearLog();
    // Three hex digits do not make whole bytes. The path is converted after the master file has
    // been selected, so this error leaves the card with the master file as its current folder.
    ExpectTerminalError([&] { SelectCardFile(*card, "D00", 0x04, true); }, -4, "Input size different than expected.");
    EXPECT_EQ(CardCommands(), std::vector<std::string>{"00A4000C023F0000"});  // the path is never sent
}

TEST_F(CardRegistryTest, TwoCardsOfOneTypeAreIndependent) {
    SimCard other;
    // Only the other card knows instruction B0, the one sent below.
    other.RegisterInstruction(0xB0, [](SimCard&, const SimApdu&) { return SimResponse::Status(0x9000); });
    auto otherHandler = std::make_shared<SimCardHandler>(other);
    const std::string atr = "3BFF1300008131FE450031B9640404ECC17394018082900052";
    const auto first = Create(atr);
    const auto second = CardRegistry::Instance().CreateCard("Virtual PCD 00 00", atr, otherHandler, false);
    // Equal ATRs must still give separate objects, since each card has its own reader name,
    // handler and cache setting.
    EXPECT_NE(first, second);
    EXPECT_EQ(second->GetReaderName(), "Virtual PCD 00 00");
    EXPECT_FALSE(second->IsCacheEnabled());
    // Both constructions sent commands, so both logs are emptied to leave just the one below to
    // count.
    sim.ClearLog();
    other.ClearLog();
    ApduCommand command;
    command.INS = 0xB0;
    second->Execute(command);
    EXPECT_TRUE(sim.CommandLog().empty());
    EXPECT_EQ(other.CommandLog().size(), 1u);
}

// A construction failure of the command every card sends first leaves no card.
TEST_F(CardRegistryTest, FailedConstructionPassesThrough) {
    // The card is removed before Create, so the failure comes from inside the construction and
    // must reach the caller unchanged.
    handler->Remove();
    ExpectTerminalError([&] { Create("3BFF1300008131FE450031B9640444ECC17394018082900012"); }, -13,
                        "Card has been removed.");
    // This text is not even hex, yet the error is the same, so the command goes out whether or not
    // the ATR is in the table.
    ExpectTerminalError([&] { Create("unknown"); }, -13, "Card has been removed.");
}

TEST_F(CardRegistryTest, SerialNumberIsTheSerialNumberFileCacheFirst) {
    // The handlers below capture these two by reference, so flipping present changes what the card
    // answers without registering the instruction again.
    bool present = false;
    int reads = 0;
    sim.RegisterInstruction(0xA4, [&](SimCard&, const SimApdu& command) {
        // Master file and application selections succeed at all times. The second-generation card
        // can therefore be built while D003 is absent, by way of its application identifier.
        if (command.p1 != 0x09) return SimResponse::Status(0x9000);
        if (!present) return SimResponse::Status(0x6A82);
        // The file's control parameters: template 62 with 7 bytes, in which 80 gives the size 0003
        // and 82 the descriptor 01 for a transparent file. That size matches the three bytes READ
        // BINARY returns.
        return SimResponse{SimHex("62 07 80 02 00 03 82 01 01"), 0x9000};  // a 3-byte transparent file
    });
    sim.RegisterInstruction(0xB0, [&](SimCard&, const SimApdu&) {
        ++reads;
        return SimResponse{SimHex("01 ab 00"), 0x9000};
    });
    for (const char* atr : {"3BF91300008131FE454A434F503234325233A2", kGen2Atr}) {
        SCOPED_TRACE(atr);
        present = false;
        reads = 0;
        const auto card = Create(atr);
        // The empty result must not be remembered, because the next call has to find the file once
        // it is there.
        EXPECT_EQ(card->GetSerialNumber(), "");  // no file: no number, no error
        present = true;
        EXPECT_EQ(card->GetSerialNumber(), "01AB00");
        EXPECT_EQ(card->GetSerialNumber(), "01AB00");
        // Two successful calls cost one READ BINARY, so the second was answered from the cache.
        EXPECT_EQ(reads, 1);
    }
}

// The actions both generations have so far: registered, checking their
// arguments before any command; verbs a type does not have are missing.
TEST_F(CardRegistryTest, BothGenerationsCarryTheirActions) {
    // The second-generation card needs its SELECTs accepted to be built; the log is cleared after
    // that, and everything below has to leave it empty.
    Answer({});
    for (const char* atr : {"3BFF1300008131FE450031B9640444ECC17394018082900012", kGen2Atr}) {
        SCOPED_TRACE(atr);
        const auto card = Create(atr);
        sim.ClearLog();
        // Even with ReadBehaviour::Card, getting the manager and the applet status objects sends
        // the card no command.
        EXPECT_TRUE(card->Get<CardManager>("", ReadBehaviour::Card));
        EXPECT_TRUE(card->Get<AppletStatus>("", ReadBehaviour::Card));
        // The identifier rule depends on the type: AppletVersion takes none, while Pin and
        // SecretKey below cannot do without one.
        ExpectTerminalError([&] { card->Get<AppletVersion>("01", ReadBehaviour::Card); }, -4,
                            "Identifier has to be empty.");
        ExpectTerminalError([&] { card->Get<Pin>("", ReadBehaviour::Card); }, -4, "Empty identifier is not allowed.");
        ExpectTerminalError([&] { card->Get<SecretKey>("", ReadBehaviour::Card); }, -4,
                            "Empty identifier is not allowed.");
        ExpectTerminalError([&] { card->Delete<Pin>("01"); }, -4, "Action not found.");
        // The null argument plays no part, because the missing action is what gets reported.
        ExpectTerminalError([&] { card->CallAction<ActionType::Create, CardManager>(nullptr); }, -4,
                            "Action not found.");
        EXPECT_TRUE(CardCommands().empty());
    }
}

// Both generations hold the same 48 actions, registered in the table's order.
TEST_F(CardRegistryTest, BothGenerationsHoldTheSame48ActionsInOrder) {
    using A = ActionType;
    // Compared as a whole vector, so an action added, dropped or moved in either generation makes
    // the test fail. A new action needs its key here at the same position and a change to the
    // count below.
    const std::vector<std::string> expected = {
        ActionKey<A::Get, CardManager>(),
        ActionKey<A::Get, AppletVersion>(),
        ActionKey<A::Get, AppletStatus>(),
        ActionKey<A::Create, File>(),
        ActionKey<A::Get, File>(),
        ActionKey<A::Update, File>(),
        ActionKey<A::Delete, File>(),
        ActionKey<A::Create, Pin>(),
        ActionKey<A::Get, Pin>(),
        ActionKey<A::Update, Pin>(),
        ActionKey<A::Create, PublicKey>(),
        ActionKey<A::Get, PublicKey>(),
        ActionKey<A::Update, PublicKey>(),
        ActionKey<A::Create, PrivateKey>(),
        ActionKey<A::Get, PrivateKey>(),
        ActionKey<A::Update, PrivateKey>(),
        ActionKey<A::Create, DiffieHellman>(),
        ActionKey<A::Get, DiffieHellman>(),
        ActionKey<A::Update, DiffieHellman>(),
        ActionKey<A::Create, SecurityEnvironment>(),
        ActionKey<A::Get, SecurityEnvironment>(),
        ActionKey<A::Update, SecurityEnvironment>(),
        ActionKey<A::Create, SecretKey>(),
        ActionKey<A::Get, SecretKey>(),
        ActionKey<A::Update, SecretKey>(),
        ActionKey<A::Create, FileIdentity>(),
        ActionKey<A::Get, FileIdentity>(),
        ActionKey<A::Update, FileIdentity>(),
        ActionKey<A::Delete, FileIdentity>(),
        ActionKey<A::Create, FilePicture>(),
        ActionKey<A::Get, FilePicture>(),
        ActionKey<A::Unknown, FilePicture>(),
        ActionKey<A::Update, FilePicture>(),
        ActionKey<A::Delete, FilePicture>(),
        ActionKey<A::Create, FileSerialNumber>(),
        ActionKey<A::Get, FileSerialNumber>(),
        ActionKey<A::Update, FileSerialNumber>(),
        ActionKey<A::Delete, FileSerialNumber>(),
        ActionKey<A::Create, FileCardInfo>(),
        ActionKey<A::Get, FileCardInfo>(),
        ActionKey<A::Update, FileCardInfo>(),
        ActionKey<A::Delete, FileCardInfo>(),
        ActionKey<A::Create, FileCertificate>(),
        ActionKey<A::Get, FileCertificate>(),
        ActionKey<A::Get, SmartObjectCollection<FileCertificate>>(),
        ActionKey<A::Update, FileCertificate>(),
        ActionKey<A::Delete, FileCertificate>(),
        ActionKey<A::Get, CertificatesVersion>(),
    };
    ASSERT_EQ(expected.size(), 48u);
    // The list is itself built with ActionKey, so one key is spelled out to fix the text: verb, a
    // space, then the full type name with its namespaces. Index 44 is the collection entry,
    // counting from zero.
    EXPECT_EQ(expected[44],
              "Get Zor::Middleware::Terminal::SmartObjectCollection<Zor::Middleware::Terminal::FileCertificate>");
    Answer({});
    EXPECT_EQ(Create("3BF91300008131FE454A434F503234325233A2")->GetActionKeys(), expected);
    EXPECT_EQ(Create(kGen2Atr)->GetActionKeys(), expected);
    // An ATR outside the table gives a plain card, which holds no actions at all.
    EXPECT_TRUE(Create("3B00")->GetActionKeys().empty());
}
