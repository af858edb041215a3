// PIN objects and keys on the simulated card's applet, in plain and under
// both secure channels: a PIN's whole life (verify, change, block, unblock
// with the PUK) with the tries kept in step, and objects written by the
// actions read back as the card holds them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "common/TestHelpers.h"
#include "simulators/card/SimApplet.h"

using namespace CardTest;

namespace {

// Drives PIN, key and security environment actions against a simulated applet and compares three
// views: the object in memory, the object read back and the applet's own store. The fixture builds
// the applet from this description and opens a channel if the route asks for one. The first test
// walks PIN 01 through an ordered chain of states, with PIN 05 as the PUK that allows its reset.
// The second creates objects, fills in their optional parts, updates them and reads them again.
// Both run once for each route.
const char* const kCard = R"(
    objects create=always
    created-objects read=always update=always
    pin 01 value=1234 tries=3/3 length=4-8 reset=pin:05
    pin 05 value=12345678 tries=5/5 length=8-8
)";

// One way to reach the applet: the card generation, and whether commands travel in a secure
// channel or in plain. The name becomes the suffix of the test name.
struct Route {
    const char* name;
    Generation generation;
    bool channel;
};

class PinOnSimApplet : public ::testing::TestWithParam<Route> {
protected:
    // The applet is attached to the rig's card, so rig_ has to be declared before applet_. The
    // actions are registered before the channel opens, and the log is cleared last, which keeps
    // the opening's commands out of it.
    PinOnSimApplet() : rig_(GetParam().generation), applet_(rig_.sim, SimCardDescription::Parse(kCard)) {
        Card& card = *rig_.card;
        const int generation = GetParam().generation == Generation::Second ? 2 : 1;
        RegisterPinActions(card);
        RegisterSecretKeyActions(card);
        RegisterPrivateKeyActions(card, generation);
        RegisterPublicKeyActions(card, generation);
        RegisterSecurityEnvironmentActions(card);
        RegisterDiffieHellmanActions(card);
        if (GetParam().channel) rig_.card->SetSecureChannel(SecureChannelType::Local);
        rig_.sim.ClearLog();
    }

    CardRig rig_;
    SimApplet applet_;
};

TEST_P(PinOnSimApplet, WholeLifeOfAPin) {
    const auto pin = rig_.card->Get<Pin>("01", ReadBehaviour::CacheAndCard);
    const auto puk = rig_.card->Get<Pin>("05", ReadBehaviour::CacheAndCard);
    ASSERT_TRUE(pin && puk);
    EXPECT_EQ(pin->MaxTries, 3);
    EXPECT_EQ(pin->RemainingTries, 3);
    ASSERT_TRUE(pin->MaxLength && pin->MinLength);
    EXPECT_EQ(*pin->MinLength, 4);
    EXPECT_EQ(*pin->MaxLength, 8);

    // One operation on a PIN with its expected outcome. A step starts from the state the previous
    // one left, so steps can't be reordered or removed alone.
    struct Step {
        const char* name;
        std::function<void()> run;
        int code;  // 0: succeeds
        std::string message;
        std::string detail;
        uint8_t tries;  // of PIN 01, in the object and on the card
    };
    // A success refills the tries and a failure takes one: 3, 2 after a wrong PIN, 3 after the
    // change, then 2, 1, 0. A wrong value gives -6 with the tries left as two hex digits; once
    // blocked, the card's status word comes back under -5. The reset is refused with 6982 until
    // the PUK has been verified.
    const std::vector<Step> steps = {
        {"right PIN", [&] { pin->Verify("1234"); }, 0, "", "", 3},
        {"wrong PIN", [&] { pin->Verify("9999"); }, -6, "Wrong PIN value.", "02", 2},
        {"change", [&] { pin->Change("1234", "567890"); }, 0, "", "", 3},
        {"change from a wrong PIN", [&] { pin->Change("1234", "111111"); }, -6, "Wrong PIN value.", "02", 2},
        {"wrong again", [&] { pin->Verify("000000"); }, -6, "Wrong PIN value.", "01", 1},
        {"last try", [&] { pin->Verify("000000"); }, -6, "Wrong PIN value.", "00", 0},
        {"blocked", [&] { pin->Verify("567890"); }, -5, "6983", "", 0},
        {"change of a blocked PIN", [&] { pin->Change("567890", "111111"); }, -5, "6983", "", 0},
        {"unblock without the PUK", [&] { pin->ResetRetryCounter("4321"); }, -5, "6982", "", 0},
        {"PUK", [&] { puk->Verify("12345678"); }, 0, "", "", 0},
        {"unblock", [&] { pin->ResetRetryCounter("4321"); }, 0, "", "", 3},
        {"new PIN", [&] { pin->Verify("4321"); }, 0, "", "", 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ExpectOutcome(step.run, step.code, step.message, step.detail);
        // The count in the object and the count on the card are checked apart, so a step that
        // updates just one of them fails here.
        EXPECT_EQ(pin->RemainingTries, step.tries);
        EXPECT_EQ(applet_.Objects().PinTriesLeft(0x01), step.tries);
        // The tries live in the cached instance.
        EXPECT_EQ(rig_.card->Get<Pin>("01", ReadBehaviour::Cache), pin);
    }
    EXPECT_EQ(applet_.Objects().PinValue(0x01), "4321");
    EXPECT_EQ(puk->RemainingTries, 5);
}

TEST_P(PinOnSimApplet, ObjectsWrittenByTheActionsReadBack) {
    // Value and lengths are not part of the constructor call. They are set after Create and reach
    // the card with Update.
    auto pin = std::make_shared<Pin>(rig_.card, "02", SimHex("0102"), 5, 5, 0xFF00, 0xFF00, 1, 2, 1);
    rig_.card->Create(pin);
    AssignOptional(uint8_t{12}, pin->MaxLength);
    AssignOptional(uint8_t{6}, pin->MinLength);
    // These six bytes are the ASCII digits 123456, which just meets the minimum length of 6.
    AssignOptional(SimHex("313233343536"), pin->Value);
    rig_.card->Update(pin);
    // After the update the object no longer holds the PIN value, though the applet does.
    EXPECT_FALSE(pin->Value);
    EXPECT_EQ(applet_.Objects().PinValue(0x02), "123456");

    const auto read = rig_.card->Get<Pin>("02", ReadBehaviour::Card);
    // Reading with ReadBehaviour::Card must build a new object; the cached one would pass the
    // comparisons below without proving anything about the card.
    EXPECT_NE(read, pin);
    EXPECT_EQ(read->AccessRules, SimHex("0102"));
    EXPECT_EQ(read->MaxTries, 5);
    EXPECT_EQ(read->RemainingTries, 5);
    EXPECT_EQ(read->Attribute1, 1);
    EXPECT_EQ(read->Attribute2, 2);
    EXPECT_EQ(read->Attribute3, 1);
    EXPECT_EQ(*read->MaxLength, 12);
    EXPECT_EQ(*read->MinLength, 6);
    EXPECT_FALSE(read->Value);
    // Verify throws on a refusal, so returning at all shows that the written value is in force.
    read->Verify("123456");

    auto secret = std::make_shared<SecretKey>(rig_.card, "0C", SimHex("AA"), 16, 0xFF00, 0xFF00);
    rig_.card->Create(secret);
    AssignOptional(Sequence(16, 0x40), secret->MacKey);
    AssignOptional(Sequence(16, 0x80), secret->EncKey);
    rig_.card->Update(secret);
    // The path ends in the key's identifier, 0C. The two keys are filled from different start
    // values, so a swap of tags 90 and 91 would be noticed.
    EXPECT_EQ(applet_.Objects().Element(SimHex("BF8A0C"), {0xA2}, {0x90}), Sequence(16, 0x40));
    EXPECT_EQ(applet_.Objects().Element(SimHex("BF8A0C"), {0xA2}, {0x91}), Sequence(16, 0x80));
    const auto readSecret = rig_.card->Get<SecretKey>("0C", ReadBehaviour::Card);
    EXPECT_EQ(readSecret->KeySize, 16);
    EXPECT_EQ(readSecret->AccessRules, SimHex("AA"));
    EXPECT_FALSE(readSecret->MacKey || readSecret->EncKey);

    auto environment = std::make_shared<SecurityEnvironment>(rig_.card, "03", SimHex("12"), SimHex("03"));
    rig_.card->Create(environment);
    // One template: A4 with length 9, holding 80 01 8C, 83 01 10 and 95 01 C0, three bytes each.
    AssignOptional(SimHex("A40980018C8301109501C0"), environment->CrtTemplates);
    rig_.card->Update(environment);
    const auto readEnvironment = rig_.card->Get<SecurityEnvironment>("03", ReadBehaviour::Card);
    EXPECT_EQ(readEnvironment->SeAttributes, SimHex("03"));
    ASSERT_TRUE(readEnvironment->CrtTemplates);
    EXPECT_EQ(*readEnvironment->CrtTemplates, SimHex("A40980018C8301109501C0"));

    // A long private key goes out chained; the parts stay on the card only.
    auto key = std::make_shared<PrivateKey>(rig_.card, "02", SimHex("11"), 256, 1, 0xFF00, 0xFF00);
    rig_.card->Create(key);
    // The order fixes the tags: P gets 92, Q 93, QInv 94, DP 95 and DQ 96. Each part is 128 bytes
    // of its own tag value, so a part stored under the wrong tag shows up in the loop below.
    OptionalBytes* const parts[] = {&key->P, &key->Q, &key->QInv, &key->DP, &key->DQ};
    uint8_t tag = 0x92;
    for (OptionalBytes* part : parts) AssignOptional(std::vector<uint8_t>(128, tag++), *part);
    rig_.card->Update(key);
    for (OptionalBytes* part : parts) EXPECT_FALSE(*part);
    for (uint8_t t = 0x92; t <= 0x96; ++t)
        EXPECT_EQ(applet_.Objects().Element(SimHex("BF9002"), {0x7F, 0x48}, {t}), std::vector<uint8_t>(128, t));
    if (GetParam().generation == Generation::First) {
        const auto readKey = rig_.card->Get<PrivateKey>("02", ReadBehaviour::Card);
        EXPECT_EQ(readKey->KeySize, 256);
        EXPECT_EQ(readKey->HeaderByte9E, 1);
        EXPECT_EQ(readKey->AccessRules, SimHex("11"));
    } else {
        // Written under BF90, read under BF92: the typed Get does not find it.
        ExpectTerminalError([&] { rig_.card->Get<PrivateKey>("02", ReadBehaviour::Card); }, -5, "6A88");
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, hence the underscores in
// the route names.
INSTANTIATE_TEST_SUITE_P(Routes, PinOnSimApplet,
                         ::testing::Values(Route{"plain", Generation::First, false},
                                           Route{"first_generation_channel", Generation::First, true},
                                           Route{"second_generation_channel", Generation::Second, true}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

}  // namespace
