/*
 * Builds a simulated applet's files and objects on a card from a description, and gathers their
 * present state, the ATR and the command log into a new description.
 */
#include "SimApplet.h"

#include "SimIso.h"

SimApplet::SimApplet(SimCard& card, const SimCardDescription& description)
    : card_(card), files_(card, description), objects_(card, description) {
    SimGuardChains(card);
    // The applet speaks short APDUs only.
    card.SetAnswerLimit(256);
}

SimCardDescription SimApplet::Describe() const {
    SimCardDescription description;
    description.atr = card_.Atr();
    files_.Describe(description);
    objects_.Describe(description);
    description.log = card_.CommandLog();
    return description;
}
