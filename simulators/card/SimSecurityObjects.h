#pragma once

// The security data objects of the simulated card's applet: PIN objects,
// secret keys, private and public keys, Diffie-Hellman objects and security
// environments, each named by a class tag and a reference byte. GET DATA takes
// an extended header list (4D) and answers 70 { ref { template {...} } };
// PUT DATA takes a template 70 (chained when long) that creates an object (A0)
// or writes elements of its value template. PIN objects answer VERIFY, CHANGE
// REFERENCE DATA and RESET RETRY COUNTER with a tries counter kept in the
// object's header. The applet's version (80 26) and status (80 81 read,
// 80 80 write) live here too. Secret elements (PIN values, key parts) are
// kept but never answered.

#include <memory>
#include <optional>
#include <string>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"

class SimSecurityObjects {
public:
    // Registers CB, DB, 20, 24, 2C, 26, 80 and 81 on the card.
    SimSecurityObjects(SimCard& card, const SimCardDescription& description);

    // What the card holds now. Templates come back whole (tag, length, value),
    // secret elements included, as the host wrote them.
    bool Exists(const SimBytes& reference) const;
    std::optional<SimBytes> Template(const SimBytes& reference, const SimBytes& templateTag) const;
    std::optional<SimBytes> Element(const SimBytes& reference, const SimBytes& templateTag,
                                    const SimBytes& elementTag) const;
    std::optional<uint8_t> PinTriesLeft(uint8_t reference) const;
    std::optional<std::string> PinValue(uint8_t reference) const;
    bool PinVerified(uint8_t reference) const;
    uint8_t AppletStatus() const;

    // Puts the objects as they are now into a description (as objects; PINs too).
    void Describe(SimCardDescription& into) const;

private:
    struct State;
    SimCard& card_;
    std::shared_ptr<State> state_;
};
