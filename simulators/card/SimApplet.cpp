#include "simulators/card/SimApplet.h"

#include "simulators/card/SimIso.h"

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
