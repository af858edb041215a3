// Configures a freshly installed corporate card on the simulated applet with
// the first card of an arbitrary job file. The configuration checks the whole
// job before its first command, and a fresh card refuses nothing of a job
// that passes: so a failure may only come with no command sent, and a
// success must leave the card in status 2.
#include <openssl/rand.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "JobInput.h"
#include "Terminal/card/Card.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "services/JobBinding.h"
#include "services/JobFileLoader.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCardHandler.h"
#include "simulators/card/SimChip.h"

using namespace Zor::Middleware::Terminal;

namespace {

constexpr const char* kYarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

std::string RandomKey() {
    unsigned char key[16];
    if (RAND_bytes(key, sizeof key) != 1) abort();
    std::string hex;
    char digits[3];
    for (unsigned char b : key) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    return hex;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The card type's keys beside the program, made now; no log.
    std::ofstream out(GetModulePath() + ".cfg", std::ios::trunc);
    out << "[YarvCorporateCard]\nScEncKey = " << RandomKey() << "\nScMacKey = " << RandomKey()
        << "\nPersoEncKey = " << RandomKey() << "\nPersoMacKey = " << RandomKey() << "\n";
    return out ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static JobFileLoader loader;
    if (!LoadJobInput(loader, data, size)) return 0;
    const Job_Card_ContactChipData* chip = loader.GetJob()->Card.front().ContactChipData;
    if (chip == nullptr) return 0;

    SimCardDescription description = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    description.atr = SimHex(kYarvAtr);
    SimCard sim(description.atr, description.uid);
    SimApplet applet(sim, description);
    const auto handler = std::make_shared<SimCardHandler>(sim);
    const std::shared_ptr<Card> card = CardRegistry::Instance().CreateCard("Fuzz Reader", kYarvAtr, handler, true);
    sim.ClearLog();
    try {
        card->Configure(*chip);
    } catch (const TerminalException& e) {
        if (!sim.CommandLog().empty()) {
            std::fprintf(stderr, "failed after %zu commands: %s\n", sim.CommandLog().size(), e.what());
            abort();
        }
        if (applet.Objects().AppletStatus() != 1) abort();
        return 0;
    }
    if (applet.Objects().AppletStatus() != 2) abort();
    return 0;
}
