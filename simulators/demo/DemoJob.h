#pragma once

// What `make run` offers for personalisation: a freshly installed corporate
// card (applet status 1) for "Virtual PCD 00 01", an XML job file with the
// holder data of the cards it can be personalised with (also the eID card the
// blank chip of DEMO=blank becomes), and the personalisation keys of a card
// type, all made when the demo starts (test values, never a deployment's).

#include <string>

#include "simulators/card/SimCardDescription.h"

namespace DemoJob {

// The Yarv corporate card's answer-to-reset.
inline constexpr const char* kFreshCardAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

// The fresh corporate card, as its card process takes it.
SimCardDescription FreshCard();

// The job file: two holders, the first with a portrait drawn now; the
// identification PIN of both is the demo's 123456.
std::string JobXml();

// A card type's personalisation keys (the corporate card's unless another
// section is named), random for this run, as the settings file beside the
// program states them.
std::string PersonalizationSettings(const std::string& section = "YarvCorporateCard");

}  // namespace DemoJob
