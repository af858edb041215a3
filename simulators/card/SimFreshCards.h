#pragma once

// A freshly installed first-generation applet (SimChip::FreshApplet) as the
// Fenn corporate card and the health card come to their configuration, with
// the answer-to-reset of each: the Fenn card holds EF.SN only, the health card
// EF.SN and EF.DIR, which its configuration deletes and creates again.

#include "simulators/card/SimCardDescription.h"

SimCardDescription SimFreshFennCorporateCard();
SimCardDescription SimFreshHealthCard();
