// Which classes each generation's card types read and write their keys in:
// the second generation reads under BFA2 and BF92, both write under BFA0 and
// BF90.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

using namespace Zor::Middleware::Terminal;

namespace {

// Turning the text into bytes and back drops the grouping spaces and gives the expected strings
// the same spelling as the logged commands, which also go through SimToHex.
std::string Hex(const std::string& spaced) { return SimToHex(SimHex(spaced)); }

}  // namespace

TEST(CardTypeKeyClasses, EachGenerationReadsItsClassesAndWritesTheFirst) {
    struct Row {
        const char* atr;
        const char* publicKey;   // class read by Get
        const char* privateKey;
    };
    const Row rows[] = {
        {"3BFF1300008131FE450031B9640444ECC17394018082900012", "BFA0", "BF90"},
        {"3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8", "BFA2", "BF92"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.atr);
        SimCard sim;
        // Selecting has to succeed for both card types, so A4 gets one standing answer, while CB
        // and DB get scripted ones below.
        sim.RegisterInstruction(0xA4, [](SimCard&, const SimApdu&) { return SimResponse::Status(0x9000); });
        const auto handler = std::make_shared<SimCardHandler>(sim);
        const std::shared_ptr<Card> card = CardRegistry::Instance().CreateCard("Sim Reader", row.atr, handler, true);
        // Drops whatever CreateCard sent, so the comparison at the end starts with the first Get.
        sim.ClearLog();
        // Each Get sends two CB commands and each Create sends one DB command, which makes four
        // and two answers.
        for (int i = 0; i < 4; ++i) sim.ScriptAnswer(SimHex("9000"), 0xCB);
        sim.ScriptAnswer(SimHex("9000"), 0xDB);
        sim.ScriptAnswer(SimHex("9000"), 0xDB);

        card->Get<PublicKey>("01", ReadBehaviour::Card);
        card->Get<PrivateKey>("01", ReadBehaviour::Card);
        card->Create(std::make_shared<PublicKey>(card, "01", SimHex("112233"), 256));
        card->Create(std::make_shared<PrivateKey>(card, "01", SimHex("112233"), 256, 1, 0xFF00, 0xFF00));

        const std::string pub = row.publicKey;
        const std::string priv = row.privateKey;
        std::vector<std::string> sent;
        for (const SimBytes& command : sim.CommandLog()) sent.push_back(SimToHex(command));
        // Compares the whole log, so an extra, missing or reordered command fails too. Only the
        // reads take their class from the row. Lengths nest: in the first command 70 06 covers
        // class, reference 01 and 02A080, 4D 08 covers that with its tag and length, and 0A counts
        // all ten bytes. In the writes, 256 appears as 80 02 0100.
        EXPECT_EQ(sent, (std::vector<std::string>{
                            Hex("00CB3FFF0A 4D087006" + pub + "0102A080 00"),
                            Hex("00CB3FFF0B 4D097007" + pub + "01037F4980 00"),
                            Hex("00CB3FFF0A 4D087006" + priv + "0102A080 00"),
                            Hex("00CB3FFF0B 4D097007" + priv + "01037F4880 00"),
                            Hex("00DB3FFF13 7011BFA0010DA00B80020100A1058C03112233 00"),
                            Hex("00DB3FFF16 7014BF900110A00E9E0101A1058C0311223380020100 00"),
                        }));
    }
}
