// Configures a freshly installed corporate card on the simulated applet with
// the first card of an arbitrary job file. The configuration checks the whole
// job before its first command, and a fresh card refuses nothing of a job
// that passes: so a failure may only come with no command sent, and a
// success must leave the card in status 2. Built with ZOR_FUZZ_EID, the card
// is an eID card and the simulated signing service issues its security
// object, so a job refused by the CA rule, the service or the object's size
// must also leave the card untouched. Built with ZOR_FUZZ_FENN or
// ZOR_FUZZ_HEALTH, the card is a fresh Fenn corporate card (EF.SN only) or
// health card, with the defaults of its settings.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
#include "simulators/card/SimFreshCards.h"
#ifdef ZOR_FUZZ_EID
#include "simulators/services/SimSodService.h"
#endif

using namespace Zor::Middleware::Terminal;

namespace {

#if defined(ZOR_FUZZ_EID)
constexpr const char* kAtr = "3BFF1300008131FE450031B9640444ECC17394018082900012";
constexpr const char* kSection = "ZorEidCard";
#elif defined(ZOR_FUZZ_FENN)
constexpr const char* kSection = "FennCorporateCard";
#elif defined(ZOR_FUZZ_HEALTH)
constexpr const char* kSection = "ZorEidHealthCard";
#else
constexpr const char* kAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";
constexpr const char* kSection = "YarvCorporateCard";
#endif

// Random hex of `bytes` bytes, 64 digits a line (a line of the file holds 199 characters).
std::string RandomKey(size_t bytes = 16) {
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < bytes; ++i) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1) abort();
        if (i != 0 && i % 32 == 0) hex += "\n  ";
        std::snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    return hex;
}

#ifdef ZOR_FUZZ_FENN
// The hex of the key's parameter, `bytes` bytes wide, lines as RandomKey's.
std::string KeyPart(const EVP_PKEY* key, const char* name, size_t bytes) {
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) abort();
    std::vector<unsigned char> value(bytes);
    if (BN_bn2binpad(number, value.data(), static_cast<int>(bytes)) != static_cast<int>(bytes)) abort();
    BN_clear_free(number);
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < bytes; ++i) {
        if (i != 0 && i % 32 == 0) hex += "\n  ";
        std::snprintf(digits, sizeof digits, "%02X", value[i]);
        hex += digits;
    }
    return hex;
}
#endif

SimCardDescription FreshCard() {
#if defined(ZOR_FUZZ_FENN)
    return SimFreshFennCorporateCard();
#elif defined(ZOR_FUZZ_HEALTH)
    return SimFreshHealthCard();
#else
    SimCardDescription description = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    description.atr = SimHex(kAtr);
    return description;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The card type's keys beside the program, made now; no log.
    std::ofstream out(GetModulePath() + ".cfg", std::ios::trunc);
    out << "[" << kSection << "]\nScEncKey = " << RandomKey() << "\nScMacKey = " << RandomKey()
        << "\nPersoEncKey = " << RandomKey() << "\nPersoMacKey = " << RandomKey() << "\n";
#ifdef ZOR_FUZZ_EID
    static SimSodService service;
    out << "[Sod]\nAddress = 127.0.0.1\nPort = " << service.Port() << "\nTimeout = 5000\n";
#endif
#ifdef ZOR_FUZZ_FENN
    out << "DefaultPin = 373330353631\n";
    // A real key: the configuration checks the built-in key whole.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) abort();
    const struct {
        const char* setting;
        const char* parameter;
    } parts[] = {{"DefaultKeyP", OSSL_PKEY_PARAM_RSA_FACTOR1},     {"DefaultKeyQ", OSSL_PKEY_PARAM_RSA_FACTOR2},
                 {"DefaultKeyDP", OSSL_PKEY_PARAM_RSA_EXPONENT1},  {"DefaultKeyDQ", OSSL_PKEY_PARAM_RSA_EXPONENT2},
                 {"DefaultKeyQInv", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
    for (const auto& part : parts) out << part.setting << " = " << KeyPart(key, part.parameter, 128) << "\n";
    EVP_PKEY_free(key);
#endif
#ifdef ZOR_FUZZ_HEALTH
    out << "DefaultPin = 3930383137\nAdminEncKey = " << RandomKey() << "\nAdminMacKey = " << RandomKey() << "\n";
    out << "[ZorEidCard]\nPersoEncKey = " << RandomKey() << "\nPersoMacKey = " << RandomKey() << "\n";
#endif
    return out ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static JobFileLoader loader;
    if (!LoadJobInput(loader, data, size)) return 0;
    const Job_Card_ContactChipData* chip = loader.GetJob()->Card.front().ContactChipData;
    if (chip == nullptr) return 0;

    const SimCardDescription description = FreshCard();
    SimCard sim(description.atr, description.uid);
    SimApplet applet(sim, description);
    const auto handler = std::make_shared<SimCardHandler>(sim);
    const std::shared_ptr<Card> card =
        CardRegistry::Instance().CreateCard("Fuzz Reader", SimToHex(description.atr), handler, true);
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
