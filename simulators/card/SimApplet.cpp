#include "simulators/card/SimApplet.h"

#include "simulators/card/SimIso.h"

namespace {

// The key set a secret-key object holds: its ENC key (A2/91) and MAC key
// (A2/90), both 16 bytes; none before both are written.
std::optional<SimMutualAuthentication::KeySet> SecretKeyObjectKeys(const SimSecurityObjects& objects,
                                                                   uint8_t reference) {
    const SimBytes object = {0xBF, 0x8A, reference};
    const auto enc = objects.Element(object, {0xA2}, {0x91});
    const auto mac = objects.Element(object, {0xA2}, {0x90});
    if (!enc || !mac || enc->size() != 16 || mac->size() != 16) return std::nullopt;
    return SimMutualAuthentication::KeySet{*enc, *mac};
}

}  // namespace

SimApplet::SimApplet(SimCard& card, const SimCardDescription& description)
    : card_(card), files_(card, description), objects_(card, description) {
    SimGuardChains(card);
    // The applet speaks short APDUs only.
    card.SetAnswerLimit(256);
    if (description.authentication) {
        authenticationDescription_ = description.authentication;
        const auto generation = description.authentication->generation == 1 ? SimMutualAuthentication::Generation::First
                                                                           : SimMutualAuthentication::Generation::Second;
        auto config = SimMutualAuthentication::TestConfig(generation, description.authentication->keySize);
        // A copy of the handle shares the file system's state, so the card may outlive the applet.
        config.serialNumberFile = [files = files_] {
            return files.Content("D003").value_or(SimMutualAuthentication::TestSerialNumberFile());
        };
        if (description.authentication->keysFromObjects) {
            config.keys.clear();
            config.keySource = [objects = objects_](uint8_t reference) { return SecretKeyObjectKeys(objects, reference); };
        }
        authentication_ = std::make_unique<SimMutualAuthentication>(card, std::move(config));
    }
}

SimCardDescription SimApplet::Describe() const {
    SimCardDescription description;
    description.atr = card_.Atr();
    files_.Describe(description);
    objects_.Describe(description);
    description.authentication = authenticationDescription_;
    description.log = card_.CommandLog();
    return description;
}
