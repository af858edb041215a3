// A freshly installed corporate card through the whole PC/SC stack: a private
// pcscd with vpcd readers, the reader that builds the card type from its
// answer-to-reset, the configuration in plain, a reset, and the local secure
// channel opened with the keys the configuration wrote (the simulated card
// takes them from its secret-key objects). The holder's data, certificates,
// PIN objects and status are read back under the channel, and
// personalisation closes with status 3.
#include <gtest/gtest.h>
#include <winscard.h>

#include <memory>
#include <string>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"
#include "cardtypes/FreshCardOverPcscd.h"
#include "cardtypes/ProfileJob.h"
#include "common/TempDir.h"
#include "common/TestHelpers.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimChip.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

constexpr const char* kYarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

TEST(CorporateProfileOverPcscd, FreshCardConfiguredThenOpenedWithTheKeysItWasGiven) {
    FreshCardOverPcscd rig(kYarvAtr, Settings());
    const TestJob job = TestJob::Full();
    const LoadedJob loaded(job);
    const std::shared_ptr<Card>& card = rig.card;
    SimApplet& applet = rig.applet;
    {
        ASSERT_EQ(card->GetClassName(), "YarvCorporateCard");

        // Before configuration the card holds no key to open the local channel with.
        card->BeginTransaction();
        try {
            card->SetSecureChannel(SecureChannelType::Local);
            ADD_FAILURE() << "a fresh card opened its local channel";
        } catch (const TerminalException& e) {
            EXPECT_EQ(e.GetCode(), -8) << e.what();
        }
        EXPECT_EQ(applet.Authentication()->Last().sessions, 0u);
        card->SetSecureChannel(SecureChannelType::None);
        card->Configure(loaded.Chip());
        card->EndTransaction();
        EXPECT_EQ(applet.Objects().AppletStatus(), 2);

        rig.ReopenWithLocalChannel();
        EXPECT_EQ(applet.Authentication()->Last().sessions, 1u);
        EXPECT_EQ(applet.Authentication()->Last().keyReference, 0x0C);

        const auto identity = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(identity->FirstName, job.texts.at("FirstName"));
        EXPECT_EQ(identity->LastName, job.texts.at("LastName"));
        EXPECT_EQ(identity->Additional, job.texts.at("Additional"));
        EXPECT_EQ(identity->BirthPlace, "");
        const auto info = card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(info->CardNumber, job.texts.at("CardNumber"));
        EXPECT_EQ(info->IssuingState, job.texts.at("IssuingState"));
        EXPECT_EQ(card->Get<FilePicture>("", ReadBehaviour::CacheAndCard)->Image, *job.picture);
        EXPECT_EQ(card->Get<FileCertificate>("C000C001", ReadBehaviour::CacheAndCard)->Certificate,
                  Keys().authenticationCertificate);
        EXPECT_EQ(card->Get<FileCertificate>("C000C002", ReadBehaviour::CacheAndCard)->Certificate,
                  Keys().signatureCertificate);

        const struct {
            const char* identifier;
            uint8_t maxLength, minLength;
        } pins[] = {{"02", 8, 6}, {"01", 8, 6}, {"05", 10, 10}};
        for (const auto& p : pins) {
            SCOPED_TRACE(p.identifier);
            const auto pin = card->Get<Pin>(p.identifier, ReadBehaviour::CacheAndCard);
            ASSERT_TRUE(pin->MaxLength && pin->MinLength);
            EXPECT_EQ(*pin->MaxLength, p.maxLength);
            EXPECT_EQ(*pin->MinLength, p.minLength);
            EXPECT_EQ(pin->MaxTries, 6);
            EXPECT_EQ(pin->RemainingTries, 6);
        }
        // The holder's PIN is the job's.
        card->Get<Pin>("02", ReadBehaviour::CacheAndCard)->Verify("482915");

        EXPECT_EQ(card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 2);
        card->Personalize();
        EXPECT_EQ(card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 3);
        card->SetSecureChannel(SecureChannelType::None);
        card->EndTransaction();
    }
}

}  // namespace
