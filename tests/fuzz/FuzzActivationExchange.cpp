// The online activation's initial PIN and the REST service's request
// reading on arbitrary bytes. The first byte picks the part:
//  0: the rest is a service's encryptedValue: the program's recovery must
//     give a PIN or fail with -4, never anything else;
//  1: the rest is an initial PIN: what the simulated service encrypts for it
//     must come back through the program's recovery as the PIN without its
//     08 bytes;
//  2: the rest is a request body for the service's JSON reader: whatever it
//     accepts must read back the same once written again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ActivationCipher.h"
#include "Terminal/foundation/TerminalException.h"
#include "simulators/services/SimRestService.h"

using namespace Zor::Middleware::Terminal;

namespace {

const std::string kOib = "48151623425";
const std::string kCardNumber = "112233445";
const std::string kCode = "246810";

SecretBuffer Key() { return ActivationCipher::InitialPinKey(kOib, kCardNumber, SecretBuffer::FromText(kCode)); }

void Recover(const std::string& value) {
    try {
        const SecretBuffer pin = ActivationCipher::RecoverInitialPin(Key(), value);
        if (std::find(pin.View().begin(), pin.View().end(), 0x08) != pin.View().end()) std::abort();
    } catch (const TerminalException& e) {
        if (e.GetCode() != -4) std::abort();
    }
}

void RoundTrip(const std::string& pin) {
    const std::string value = SimRestService::EncryptInitialPin(kOib, kCardNumber, kCode, pin);
    const SecretBuffer recovered = ActivationCipher::RecoverInitialPin(Key(), value);
    std::string expected = pin;
    expected.erase(std::remove(expected.begin(), expected.end(), '\x08'), expected.end());
    if (std::string(recovered.View().begin(), recovered.View().end()) != expected) std::abort();
}

void ReadBody(const std::string& body) {
    std::string why;
    const auto members = SimRestService::ReadMembers(body, why);
    if (!members) return;
    std::string written = "{\n";
    for (const auto& [name, value] : *members) {
        written += written.size() > 2 ? ",\n" : "";
        written += SimRestService::Quote(name) + ": " + SimRestService::Quote(value);
    }
    written += "\n}";
    const auto again = SimRestService::ReadMembers(written, why);
    if (!again || *again != *members) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0: Recover(rest); break;
        case 1: RoundTrip(rest.substr(0, 256)); break;
        default: ReadBody(rest); break;
    }
    return 0;
}
