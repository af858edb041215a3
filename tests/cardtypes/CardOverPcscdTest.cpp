// One card of each generation through the whole PC/SC stack: a private pcscd
// with vpcd readers, the reader that builds the card type from its
// answer-to-reset, the local secure channel with the keys of the settings
// beside this program, the holder's data, photo and certificates read and a
// PIN verified and changed under it, then the card pulled out; and a
// second-generation card reset by another client between two reads.
#include <gtest/gtest.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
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

// A second PC/SC client resets the card under the test's connection.
void ResetFromAnotherClient(const char* readerName) {
    SCARDCONTEXT other = 0;
    SCARDHANDLE handle = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    ASSERT_EQ(SCardConnect(other, readerName, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &handle, &protocol),
              SCARD_S_SUCCESS);
    ASSERT_EQ(SCardDisconnect(handle, SCARD_RESET_CARD), SCARD_S_SUCCESS);
    SCardReleaseContext(other);
}

// The holder's identity and photo, as files of the card.
struct HolderFiles {
    HolderFiles(const char* firstName, uint8_t imageByte) {
        identity.SetFirstName(firstName);
        identity.SetLastName("Horvat");
        identity.SetOib("12345678903");
        picture.Image = Bytes(2000, imageByte);
        picture.Encode();
    }
    // D003 and the holder's folder.
    std::vector<SimFileDescription> Files() const {
        return {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                SimFileDescription::Df("CD00"),
                SimFileDescription::Ef("CD00CD01", Join(identity.Content, Bytes(40, 0x00))),
                SimFileDescription::Ef("CD00CD02", picture.Content)};
    }

    FileIdentity identity{{}, "CD00CD01", 0, {}, 0};
    FilePicture picture{{}, "CD00CD02", 1, 0, {}, 0};
};

// The card a description states in the first reader of a private pcscd, and
// the middleware's reader of it, which builds the card type from the
// answer-to-reset.
struct CardInPcscd {
    explicit CardInPcscd(const SimCardDescription& description)
        : sim(description.atr, description.uid), applet(sim, description) {
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC context");
        inserted = pcscd.InsertCard(sim, 0);
        reader = std::make_unique<WinSCard::CardReader>(context, PcscdHarness::ReaderName(0), true, false,
                                                        CardRegistry::ReaderCardFactory());
    }
    ~CardInPcscd() {
        reader.reset();
        inserted.reset();
        SCardReleaseContext(context);
    }

    SimCard sim;
    SimApplet applet;
    PcscdHarness pcscd;
    SCARDCONTEXT context = 0;
    std::unique_ptr<SimVpcdClient> inserted;
    std::unique_ptr<WinSCard::CardReader> reader;
};

class CardOverPcscd : public ::testing::TestWithParam<Generation> {};

TEST_P(CardOverPcscd, RecognisedOpenedReadPinChangedRemoved) {
    const Generation& g = GetParam();
    const HolderFiles holderFiles("Marija", 0x5A);
    const FilePicture& picture = holderFiles.picture;
    FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
    certificate.Certificate = CertificateEndingInZero();
    certificate.Encode();
    SimCardDescription description = SimCardDescription::Parse(std::string("atr ") + g.atr + "\n" +
                                                               g.authentication + R"(
        pin 01 value=1234 tries=3/3 length=4-8 reset=pin:05
        pin 05 value=12345678 tries=10/10 length=8-8
    )");
    description.files = holderFiles.Files();
    description.files.push_back(SimFileDescription::Df("C000"));
    description.files.push_back(SimFileDescription::Ef("C000C001", certificate.Content));
    description.files.push_back(SimFileDescription::Ef("C000C002", certificate.Content));
    CardInPcscd rig(description);
    SimCard& sim = rig.sim;
    SimApplet& applet = rig.applet;
    {
        ASSERT_TRUE(rig.reader->IsCardPresent());
        const std::shared_ptr<Card> card = rig.reader->GetCard();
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

        rig.inserted.reset();
        ASSERT_TRUE(rig.pcscd.WaitForCard(0, false, std::chrono::seconds(10)));
        EXPECT_FALSE(rig.reader->IsCardPresent());
    }
}


INSTANTIATE_TEST_SUITE_P(
    Generations, CardOverPcscd,
    ::testing::Values(Generation{"ZorEidCard", "3BFF1300008131FE450031B9640444ECC17394018082900012",
                                 "authentication generation=1", 1},
                      Generation{"PravennaGen2Card", "3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8",
                                 "authentication generation=2 key-size=32", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A second-generation card that reaches its files only through its
// application, and forgets the application at a reset, reset by another
// PC/SC client between two reads under its channel: the card selects the
// application again before it opens the channel again, and both reads succeed.
TEST(SecondGenerationCardOverPcscd, ResetBetweenTwoReadsSelectsTheApplicationBeforeTheNewChannel) {
    const HolderFiles holderFiles("Ivana", 0xA5);
    SimCardDescription description = SimCardDescription::Parse(R"(
        atr 3BDD18FF81B1FE451FC39E5A4F522D50726176656E6E61A8
        application A000000167455349474E reset-deselects=yes
        authentication generation=2 key-size=32
    )");
    description.files = holderFiles.Files();
    CardInPcscd rig(description);
    ASSERT_TRUE(rig.reader->IsCardPresent());
    const std::shared_ptr<Card> card = rig.reader->GetCard();
    ASSERT_EQ(card->GetGeneration(), 2);
    EXPECT_EQ(SimToHex(rig.applet.Files().SelectedApplication()), "A000000167455349474E")
        << "D003 is out of reach until the application is selected";

    card->SetSecureChannel(SecureChannelType::Local);
    EXPECT_EQ(card->Get<FileIdentity>("", ReadBehaviour::Card)->FirstName, "Ivana");

    const size_t resets = rig.sim.ResetCount();
    rig.sim.ClearLog();
    ResetFromAnotherClient(PcscdHarness::ReaderName(0));
    EXPECT_EQ(card->Get<FilePicture>("", ReadBehaviour::Card)->Image, holderFiles.picture.Image);
    EXPECT_EQ(rig.sim.ResetCount(), resets + 1);
    EXPECT_EQ(card->GetSecureChannelType(), SecureChannelType::Local);

    // After the reset: the selection first, plain, then the new channel,
    // then the read under it.
    const std::vector<SimBytes> log = rig.sim.CommandLog();
    const auto selection = std::find_if(log.begin(), log.end(), [](const SimBytes& command) {
        return SimToHex(command).rfind("00A4040C0AA000000167455349474E", 0) == 0;
    });
    const auto authentication = std::find_if(log.begin(), log.end(), [](const SimBytes& command) {
        return command.size() > 1 && command[1] == 0x82;
    });
    ASSERT_NE(selection, log.end()) << "the application is selected again";
    ASSERT_NE(authentication, log.end()) << "the channel is opened again";
    EXPECT_LT(selection - log.begin(), authentication - log.begin());
    for (auto command = authentication + 1; command != log.end(); ++command) {
        EXPECT_EQ((*command)[0] & 0x0C, 0x0C) << "after the new channel, only secure messaging: " << SimToHex(*command);
    }
}

}  // namespace
