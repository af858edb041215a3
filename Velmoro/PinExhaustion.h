#pragma once

#include "Terminal/card/Card.h"

// Blocks the PIN objects that locking a card applies to, those whose A5/03
// byte is 2: "01", "02", "03" and "05" in this order, each presented with an
// empty PIN one time more than the tries it has left, so that it ends
// blocked. An object that cannot be read is passed over, and so is every
// presentation that fails; what the card then reports is for the caller to
// check (its applet status). Runs inside the caller's transaction and secure
// channel. An object without a maximum length keeps its tries: an empty PIN
// is refused before it is sent.
void ExhaustPinTries(Zor::Middleware::Terminal::Card& card);
