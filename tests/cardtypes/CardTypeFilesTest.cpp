// The file actions as the card types register them: a first- and a
// second-generation card made by the registry read and write the holder's
// files on the simulated card's file system.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardHandler.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr const char* kReader = "Virtual PCD 00 01";

// Hex contents in tag, length, value form. In CD00CD01 the outer 01 0F spans three 5-byte fields,
// 01, 02 and 0D, and the five zeros after them are filler. The two certificate files differ on
// purpose: C000C002 wraps its DER in tag 03, C000C004 starts with the DER itself and ends in
// zeros.
const char* const kCard = R"(
    ef D003 content=040A5A53494D313233343536
    df CD00
    ef CD00CD01 content=010F010348524B0203416E610D034852560000000000
    ef CD00CD02 content=0203AABBCC
    df C000
    ef C000C002 content=0305300302010500
    ef C000C004 content=300302010700000000
)";

struct TypeRow {
    const char* atr;
    const char* className;
    int generation;
};

}  // namespace

TEST(CardTypeFiles, BothGenerationsReadAndWriteTheHoldersFiles) {
    // Each row gets its own simulated card, so what the first generation writes and deletes cannot
    // help or disturb the second.
    for (const TypeRow& row : {TypeRow{"3BFF1300008131FE450031B9640444ECC17394018082900012", "ZorEidCard", 1},
                               TypeRow{"3BDF18FF81B1FE451FC39E5A4F52654944322E302D53534344D8", "ZorEidGen2Card", 2}}) {
        SCOPED_TRACE(row.className);
        SimCard sim;
        // The applet has to be in place before the card is created, since a second-generation card
        // selects files while it is built.
        SimApplet applet(sim, SimCardDescription::Parse(kCard));
        const auto card = CardRegistry::Instance().CreateCard(kReader, row.atr, std::make_shared<SimCardHandler>(sim),
                                                              true);
        ASSERT_EQ(card->GetClassName(), row.className);
        ASSERT_EQ(card->GetGeneration(), row.generation);

        // The number is the file's whole content in hex, tag 04 and length 0A included.
        EXPECT_EQ(card->GetSerialNumber(), "040A5A53494D313233343536");
        const auto identity = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(identity->FirstName, "HRK");
        EXPECT_EQ(identity->LastName, "Ana");
        EXPECT_EQ(identity->Nationality, "HRV");
        EXPECT_EQ(card->Get<FilePicture>("", ReadBehaviour::CacheAndCard)->Image, (Bytes{0xAA, 0xBB, 0xCC}));
        // This action of the picture is registered under the Unknown verb and takes a string; for
        // this card, which holds a picture, it gives true.
        const bool hasPortrait = card->CallAction<ActionType::Unknown, FilePicture>(std::string());
        EXPECT_TRUE(hasPortrait);

        const auto certificates =
            card->Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
        ASSERT_EQ(certificates->Items.size(), 2u);
        EXPECT_EQ(certificates->Items[0]->Identifier, "C000C002");
        // Both layouts must come out as the same bare five bytes of DER, without the 03 wrapper
        // and without the trailing zeros.
        EXPECT_EQ(SimToHex(certificates->Items[0]->Certificate), "3003020105");
        EXPECT_EQ(SimToHex(certificates->Items[1]->Certificate), "3003020107");
        // The certificate objects carry the generation of the card they were read from, whether
        // read as a collection or singly.
        for (const auto& certificate : certificates->Items) EXPECT_EQ(certificate->Generation, row.generation);
        EXPECT_EQ(card->Get<FileCertificate>("C000C004", ReadBehaviour::Card)->Generation, row.generation);
        // Both files are too short for a window: the version is that of no text.
        EXPECT_EQ(card->Get<CertificatesVersion>("", ReadBehaviour::CacheAndCard)->Value, 0);

        // The card-data file from nothing: create, fill, write, read back.
        auto info = std::make_shared<FileCardInfo>(card, "CD00CD03", 1, 0, Bytes{}, 64);
        // Create only makes the 64-byte file; the setters then fill the object's content in
        // memory, and Update is what writes it.
        card->Create(info);
        info->SetCardNumber("000123456");
        info->SetIssuer("MUP RH");
        card->Update(info);
        // Without this the next read could be answered from the cache and would prove nothing
        // about the bytes on the card.
        card->GetCache().Clear();
        const auto read = card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(read->CardNumber, "000123456");
        EXPECT_EQ(read->Issuer, "MUP RH");
        EXPECT_EQ(read->Content, info->Content);

        // The file is deleted through the general File type by its path, and the typed read below
        // must notice. It uses ReadBehaviour::Card so that a cached copy cannot answer in place of
        // 6A82, file not found.
        card->Delete<File>("CD00CD03");
        EXPECT_FALSE(applet.Files().Exists("CD00CD03"));
        ExpectTerminalError([&] { card->Get<FileCardInfo>("", ReadBehaviour::Card); }, -5, "6A82");
    }
}
