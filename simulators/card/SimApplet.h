#pragma once

// The simulated card's applet as a description states it: its file system and
// its security data objects on one card, with command chaining and answers cut
// at 256 bytes (the rest on GET RESPONSE). A test builds
//
//   SimCardDescription description = SimCardDescription::Parse(R"(
//       ef D003 content=5A0A43524F00000A0B0C0DFF
//       df CD00
//       ef CD00CD01 size=300 read=pin:02
//       pin 02 value=1234 tries=3/3 reset=pin:05
//   )");
//   SimCard card(description.atr, description.uid);
//   SimApplet applet(card, description);
//
// and asks applet.Files() and applet.Objects() what the card holds afterwards.

#include <memory>
#include <optional>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimFileSystem.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/card/SimSecurityObjects.h"

class SimApplet {
public:
    // Throws std::invalid_argument for a description the card cannot hold
    // (a file without its folder, an object of an unknown class, ...).
    SimApplet(SimCard& card, const SimCardDescription& description);

    SimFileSystem& Files() { return files_; }
    SimSecurityObjects& Objects() { return objects_; }
    // The device authentication when the description asks for one, else nullptr.
    SimMutualAuthentication* Authentication() { return authentication_.get(); }

    // The card as it is now, in the description's terms, with the commands it
    // has received: what a card process leaves behind for its test. The card
    // identifier stays the default: the applet does not know the reader's.
    SimCardDescription Describe() const;

private:
    SimCard& card_;
    SimFileSystem files_;
    SimSecurityObjects objects_;
    std::optional<SimAuthenticationDescription> authenticationDescription_;
    std::unique_ptr<SimMutualAuthentication> authentication_;
};
