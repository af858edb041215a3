// A freshly installed eID card through the whole PC/SC stack: a private
// pcscd with vpcd readers, the reader that builds the card type from its
// answer-to-reset, the configuration in plain with the simulated signing
// service on 127.0.0.1, a reset, and the local secure channel opened with the
// keys the configuration wrote. The holder's data, photo, certificates and
// the issued security object are read back under the channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "cardtypes/FreshCardOverPcscd.h"
#include "cardtypes/ProfileJob.h"
#include "simulators/services/SimSodService.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

constexpr const char* kEidAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";

TEST(EidProfileOverPcscd, FreshCardConfiguredWithItsSecurityObjectThenOpenedWithTheKeysItWasGiven) {
    SimSodService sod;
    Settings settings;
    settings.sections = {"ZorEidCard"};
    settings.extra = "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(sod.Port()) + "\nTimeout = 10000\n";
    FreshCardOverPcscd rig(kEidAtr, settings);
    TestJob job = TestJob::Full();
    job.certificates.push_back({"6", Keys().caCertificate});
    const LoadedJob loaded(job);
    const std::shared_ptr<Card>& card = rig.card;
    {
        ASSERT_EQ(card->GetClassName(), "ZorEidCard");
        card->BeginTransaction();
        card->Configure(loaded.Chip());
        card->EndTransaction();
        EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);
        ASSERT_EQ(sod.Requests().size(), 1u);
        EXPECT_EQ(sod.Requests()[0].error, "");

        rig.ReopenWithLocalChannel();
        EXPECT_EQ(rig.applet.Authentication()->Last().sessions, 1u);
        EXPECT_EQ(rig.applet.Authentication()->Last().keyReference, 0x0C);

        const auto identity = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(identity->FirstName, job.texts.at("FirstName"));
        EXPECT_EQ(identity->LastName, job.texts.at("LastName"));
        EXPECT_EQ(identity->BirthPlace, job.texts.at("BirthPlace"));
        EXPECT_EQ(identity->Function, job.texts.at("Function"));
        EXPECT_EQ(card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard)->CardNumber, job.texts.at("CardNumber"));
        EXPECT_EQ(card->Get<FilePicture>("", ReadBehaviour::CacheAndCard)->Image, *job.picture);
        const struct {
            const char* path;
            const Bytes& der;
        } certificates[] = {{"C000C001", Keys().authenticationCertificate},
                            {"C000C002", Keys().signatureCertificate},
                            {"C000C006", Keys().caCertificate}};
        for (const auto& c : certificates) {
            EXPECT_EQ(card->Get<FileCertificate>(c.path, ReadBehaviour::CacheAndCard)->Certificate, c.der) << c.path;
        }
        const auto sodFile = card->Get<File>("CD00CD10", ReadBehaviour::CacheAndCard);
        EXPECT_EQ(sodFile->Content, sod.Requests()[0].object);
        // The PIN the job gave opens the holder's PIN object.
        card->Get<Pin>("02", ReadBehaviour::CacheAndCard)->Verify("482915");
        card->SetSecureChannel(SecureChannelType::None);
        card->EndTransaction();
    }
}

}  // namespace
