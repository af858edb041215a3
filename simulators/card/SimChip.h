#pragma once

// A blank chip as the simulated card, stated by a description with a chip line
// (see SimCardDescription). Its life:
//
//   delivery   SELECT 00 A4 04 00 with the transport key opens the root applet
//              (6984 for another key, and always once fused); BOOT 00 F0 00 00
//   booted     writes into the configuration memory: CLA P1 P2 is the address,
//              INS D6. Only the chip's addresses are there: the three card-
//              manager keys (16 bytes each) and, per answer-to-reset value, a
//              count byte and at most 15 bytes after it; anything else, and any
//              write before BOOT, is 6984. PROTECT 00 10 00 00
//   protected  FUSE 00 00 00 00 (the root applet is gone for good). After a
//              restart the card manager answers: INSTALL [for load] 80 E6 02 00,
//              LOAD 80 E8 (P2 counting from 00, P1 80 on the last block only,
//              the blocks joined one C4 item of its stated length; else 6A86 or
//              6A80 and the load is dropped), INSTALL [for install and make
//              selectable] 80 E6 0C 00 of a loaded package, and STORE DATA
//              80 E2 80 00, which it records.
//
// Until an installed applet answers, the applet-status query 80 81 is 6700 in
// every state: the host reads that as a chip without applet.
//
// Chip commands need the root applet selected in the same session (6985
// otherwise). With atr=written the chip answers, from its first restart after
// PROTECT, with 3B, T0, the chip's interface bytes and the historical bytes of
// C0030A/B. From the first restart after an INSTALL [for install], the
// installed applet answers every command: a freshly installed first-generation
// applet (FreshApplet), or the applet
// the description states when it already lists an installed one.
//
// Written apart from the production code: its own parsing of every command.

#include <memory>
#include <optional>

#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"

class SimChip {
public:
    // Throws std::invalid_argument for a description without a chip line.
    SimChip(SimCard& card, const SimCardDescription& description);
    ~SimChip();

    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    // What the chip holds now: state, memory, packages, applets, stored data.
    SimChipDescription Current() const;
    // Puts the chip back into a stated state, its installed applet gone, as
    // if restarted (a benchmark repeats one run on the same card).
    void Restore(const SimChipDescription& held);
    // The installed applet once it answers, else nullptr.
    SimApplet* InstalledApplet();

    // The card as it is now, in the description's terms, with its log.
    SimCardDescription Describe() const;

    // What a freshly installed first-generation applet of that AID holds:
    // status 1 that the host may set, EF.SN (the test serial number) and
    // EF.DIR naming the applet, created files and objects open to every
    // command, and no secret keys: its device authentication takes the keys
    // of the secret-key objects 0C and 0A, so it refuses until configuration
    // has written them. The answer-to-reset is the simulated card's default.
    static SimCardDescription FreshApplet(const SimBytes& appletAid);
    // The identifier of the applet chip initialisation installs.
    static SimBytes FirstGenerationAppletAid();
    // 3B, T0 with the count of the historical bytes, the chip's interface
    // bytes, the historical bytes, TCK.
    static SimBytes WrittenAtr(uint8_t count, const SimBytes& historicalBytes);

    // The chip's addresses.
    static constexpr uint32_t kKeyAddresses[] = {0xC005B6, 0xC005E6, 0xC00616};
    static constexpr uint32_t kCountAddresses[] = {0xC002FA, 0xC0031D, 0xC0030A, 0xC0032D};
    static constexpr uint32_t kDataAddresses[] = {0xC002FB, 0xC0031E, 0xC0030B, 0xC0032E};

    struct State;

private:
    SimCard& card_;
    std::shared_ptr<State> state_;
};
