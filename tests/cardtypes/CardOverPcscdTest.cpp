// One card of each generation through the whole PC/SC stack: a private pcscd
// with vpcd readers, the reader that builds the card type from its
// answer-to-reset, the local secure channel with the keys of the settings
// beside this program, the holder's data, photo and certificates read and a
// PIN verified and changed under it, then the card pulled out.
#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/winscard/CardReader.h"
#include "card/CertificateEndingInZero.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimMutualAuthentication.h"

using namespace Zor::Middleware::Terminal;

namespace {

using Bytes = std::vector<uint8_t>;

struct Generation {
    const char* name;
    const char* atr;
    const char* authentication;
    int generation;
};

Bytes Join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

class CardOverPcscd : public ::testing::TestWithParam<Generation> {};

TEST_P(CardOverPcscd, RecognisedOpenedReadPinChangedRemoved) {
    const Generation& g = GetParam();
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Marija");
    identity.SetLastName("Horvat");
    identity.SetOib("12345678903");
    FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
    picture.Image = Bytes(2000, 0x5A);
    picture.Encode();
    FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
    certificate.Certificate = CertificateEndingInZero();
    certificate.Encode();
    SimCardDescription description = SimCardDescription::Parse(std::string("atr ") + g.atr + "\n" +
                                                               g.authentication + R"(
        pin 01 value=1234 tries=3/3 length=4-8 reset=pin:05
        pin 05 value=12345678 tries=10/10 length=8-8
    )");
    description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                         SimFileDescription::Df("CD00"),
                         SimFileDescription::Ef("CD00CD01", Join(identity.Content, Bytes(40, 0x00))),
                         SimFileDescription::Ef("CD00CD02", picture.Content),
                         SimFileDescription::Df("C000"),
                         SimFileDescription::Ef("C000C001", certificate.Content),
                         SimFileDescription::Ef("C000C002", certificate.Content)};
    SimCard sim(description.atr, description.uid);
    SimApplet applet(sim, description);
    PcscdHarness pcscd;
    SCARDCONTEXT context = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), SCARD_S_SUCCESS);
    {
        auto inserted = pcscd.InsertCard(sim, 0);
        WinSCard::CardReader reader(context, PcscdHarness::ReaderName(0), true, false,
                                     CardRegistry::ReaderCardFactory());
        ASSERT_TRUE(reader.IsCardPresent());
        const std::shared_ptr<Card> card = reader.GetCard();
        EXPECT_EQ(card->GetClassName(), g.name);
        EXPECT_EQ(card->GetGeneration(), g.generation);

        card->BeginTransaction();
        card->SetSecureChannel(SecureChannelType::Local);
        ASSERT_NE(applet.Authentication(), nullptr);
        EXPECT_EQ(applet.Authentication()->Last().sessions, 1u);
        const auto holder = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(holder->FirstName, "Marija");
        EXPECT_EQ(holder->Oib, "12345678903");
        EXPECT_EQ(card->Get<FilePicture>("", ReadBehaviour::CacheAndCard)->Image, picture.Image);
        const auto certificates = card->Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
        ASSERT_EQ(certificates->Items.size(), 2u);
        for (const auto& item : certificates->Items) EXPECT_EQ(item->Certificate, certificate.Certificate);
        const auto pin = card->Get<Pin>("01", ReadBehaviour::CacheAndCard);
        pin->Verify("1234");
        pin->Change("1234", "86420");
        card->SetSecureChannel(SecureChannelType::None);
        card->EndTransaction();
        EXPECT_EQ(applet.Objects().PinValue(0x01), "86420");
        EXPECT_TRUE(applet.Authentication()->Door().LastRefusal().empty());
        // Every read and PIN command after the opening went out under secure messaging.
        bool opened = false;
        for (const SimBytes& command : sim.CommandLog()) {
            if (command.size() > 1 && command[1] == 0x82) {
                opened = true;
                continue;
            }
            if (opened && command.size() > 1 && (command[1] == 0xB0 || command[1] == 0x20 || command[1] == 0x24)) {
                EXPECT_EQ(command[0] & 0x0C, 0x0C) << SimToHex(command);
            }
        }
        EXPECT_TRUE(opened);

        inserted.reset();
        ASSERT_TRUE(pcscd.WaitForCard(0, false, std::chrono::seconds(10)));
        EXPECT_FALSE(reader.IsCardPresent());
    }
    SCardReleaseContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, CardOverPcscd,
    ::testing::Values(Generation{"ZorEidCard", "3BFF1300008131FE450031B9640444ECC17394018082900012",
                                 "authentication generation=1", 1},
                      Generation{"PravennaGen2Card", "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8",
                                 "authentication generation=2 key-size=32", 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
