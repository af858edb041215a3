/*
 * Builds both descriptions from the same installed applet by replacing its answer-to-reset and,
 * for the first card, dropping one file.
 */
#include "simulators/card/SimFreshCards.h"

#include <algorithm>

#include "simulators/card/SimChip.h"

SimCardDescription SimFreshFennCorporateCard() {
    SimCardDescription card = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    card.atr = SimHex("3BFF1300008131FE450031B9640401ECC17394018082900057");
    // Compares the full path, so a file of that identifier inside a folder would stay.
    std::erase_if(card.files, [](const SimFileDescription& file) { return file.path == "2F00"; });
    return card;
}

SimCardDescription SimFreshHealthCard() {
    SimCardDescription card = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    card.atr = SimHex("3BFF1300008131FE450031B9640402ECC17394018082900054");
    return card;
}
