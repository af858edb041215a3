// A freshly installed Fenn corporate card and health card through the whole
// PC/SC stack: a private pcscd with vpcd readers, the reader that builds the
// card type from its answer-to-reset, the configuration in plain, a reset, and
// the local secure channel opened with the keys the configuration wrote (the
// simulated card takes them from its secret-key objects). The holder's PIN
// object, data, certificates and status are read back under the channel.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "cardtypes/FreshCardOverPcscd.h"
#include "cardtypes/ProfileJob.h"
#include "simulators/card/SimFreshCards.h"

using namespace Zor::Middleware::Terminal;
using namespace ProfileTest;

namespace {

struct Expected {
    const char* className;
    const char* secondCertificate;  // the file of the job's second certificate
    uint8_t maxLength, minLength, tries;
};

// Configures the fresh card in plain, resets it, opens the local channel and
// reads the card back.
void ConfigureAndReadBack(SimCardDescription description, const Settings& settings, const TestJob& job,
                          const Expected& expected) {
    const LoadedJob loaded(job);
    FreshCardOverPcscd rig(std::move(description), settings);
    const std::shared_ptr<Card>& card = rig.card;
    ASSERT_EQ(card->GetClassName(), expected.className);

    card->BeginTransaction();
    card->SetSecureChannel(SecureChannelType::None);
    card->Configure(loaded.Chip());
    card->EndTransaction();
    EXPECT_EQ(rig.applet.Objects().AppletStatus(), 2);

    rig.ReopenWithLocalChannel();
    EXPECT_EQ(rig.applet.Authentication()->Last().sessions, 1u);
    EXPECT_EQ(rig.applet.Authentication()->Last().keyReference, 0x0C);

    const auto pin = card->Get<Pin>("02", ReadBehaviour::CacheAndCard);
    ASSERT_TRUE(pin->MaxLength && pin->MinLength);
    EXPECT_EQ(*pin->MaxLength, expected.maxLength);
    EXPECT_EQ(*pin->MinLength, expected.minLength);
    EXPECT_EQ(pin->MaxTries, expected.tries);
    EXPECT_EQ(pin->RemainingTries, expected.tries);
    pin->Verify("482915");

    const auto identity = card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(identity->LastName, job.texts.at("LastName"));
    EXPECT_EQ(identity->Function, job.texts.at("Function"));
    EXPECT_EQ(card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard)->CardNumber, job.texts.at("CardNumber"));
    EXPECT_EQ(card->Get<FileCertificate>("C000C001", ReadBehaviour::CacheAndCard)->Certificate,
              job.certificates[0].der);
    EXPECT_EQ(card->Get<FileCertificate>(expected.secondCertificate, ReadBehaviour::CacheAndCard)->Certificate,
              job.certificates[1].der);
    EXPECT_EQ(card->Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus(), 2);
    card->SetSecureChannel(SecureChannelType::None);
    card->EndTransaction();
}

TEST(FennCorporateProfileOverPcscd, FreshCardConfiguredThenOpenedWithTheKeysItWasGiven) {
    Settings settings;
    settings.sections = {"FennCorporateCard"};
    settings.more["FennCorporateCard"] = BuiltInKeySettings();
    ConfigureAndReadBack(SimFreshFennCorporateCard(), settings, TestJob::Full(),
                         {"FennCorporateCard", "C000C002", 8, 6, 6});
}

TEST(HealthProfileOverPcscd, FreshCardConfiguredThenOpenedWithTheKeysItWasGiven) {
    Settings settings;
    settings.sections = {"ZorEidHealthCard", "ZorEidCard"};
    ConfigureAndReadBack(SimFreshHealthCard(), settings, TestJob::Health(), {"ZorEidHealthCard", "C000C003", 10, 5, 10});
}

}  // namespace
