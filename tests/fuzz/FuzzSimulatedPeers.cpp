// The simulated card's authentication and the simulated management service
// must answer any input without crashing or reading outside it. The first
// byte picks the peer: even, the rest is the body of a SOAP request to the
// service (read and checked, then both authentication computations run on
// the bytes); odd, the rest is a run of commands to a card with the device
// authentication and a serial-number file, each prefixed by its length, after
// an MSE SET and GET CHALLENGE that the harness sends first when bit 1 is set.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/services/SimCasService.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Generation = SimMutualAuthentication::Generation;

void Service(const uint8_t* data, size_t size) {
    // One instance for the whole run; its listener is never used here.
    static SimCasService service(SimCasService::TestKeys(32));
    SimHttpRequest request;
    request.method = "POST";
    request.target = "/";
    request.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
    request.body.assign(reinterpret_cast<const char*>(data), size);
    std::string why;
    SimCasService::ParseCall(request, why);
    const Bytes bytes(data, data + size);
    service.MutualAuthenticate(bytes, why);
    service.VerifyMutualAuthenticate(bytes, why);
}

void Card(uint8_t mode, const uint8_t* data, size_t size) {
    const Generation generation = (mode & 0x04) ? Generation::Second : Generation::First;
    SimCard card;
    SimSerialNumberFile file(card, (mode & 0x08) ? Bytes{0x01, 0x02} : SimMutualAuthentication::TestSerialNumberFile());
    auto config = SimMutualAuthentication::TestConfig(generation, (mode & 0x10) ? 16 : 32);
    config.serialNumberFile = [&file] { return file.Content(); };
    SimMutualAuthentication auth(card, config);
    if (mode & 0x02) {
        const Bytes mse = generation == Generation::First ? SimHex("00 22 C1 A4 06 80 01 8C 83 01 0C 00")
                          : (mode & 0x10)                 ? SimHex("00 22 C1 A4 09 80 04 FF 40 10 4C 83 01 01 09")
                                                          : SimHex("00 22 C1 A4 09 80 04 FF 40 10 8C 83 01 01 09");
        card.Transmit(mse);
        card.Transmit({0x00, 0x84, 0x00, 0x00, static_cast<uint8_t>(generation == Generation::First ? 8 : 16)});
    }
    size_t at = 0;
    while (at < size) {
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        card.Transmit(Bytes(data + at, data + at + length));
        at += length;
        if (mode & 0x20) card.Reset();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        Service(data + 1, size - 1);
    } else {
        Card(data[0], data + 1, size - 1);
    }
    return 0;
}
