// The signing client's reply decoding and request building, and the simulated
// signing service's reading of a form, on arbitrary bytes. The first byte
// picks the part:
//  0: the rest is a reply stream: the length field is decoded and the content
//     searched; a result must be a tail of the content beginning with 77 82;
//  1: the rest is cut into seven data groups (each prefixed by its length):
//     the client's body must be read back by the service as exactly those
//     groups, and its frame must announce the body's length;
//  2: the rest is a form body for the service's reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Terminal/cardtypes/SodSigningClient.h"
#include "Terminal/foundation/TerminalException.h"
#include "simulators/services/SimSodService.h"

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

namespace {

void Reply(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const uint8_t first = data[0];
    const size_t further = std::min(SodReplyFurtherLengthBytes(first), size - 1);
    const Bytes length(data + 1, data + 1 + further);
    const Bytes content(data + 1 + further, data + size);
    try {
        const size_t announced = DecodeSodReplyLength(first, length);
        if (announced > 0xFFFF) std::abort();
    } catch (const TerminalException&) {
    }
    try {
        const Bytes object = ExtractSecurityObject(content);
        if (object.size() < 2 || object[0] != 0x77 || object[1] != 0x82 || object.size() > content.size() ||
            !std::equal(object.begin(), object.end(), content.end() - static_cast<long>(object.size()))) {
            std::abort();
        }
    } catch (const TerminalException&) {
    }
}

void RoundTrip(const uint8_t* data, size_t size) {
    SodDataGroups groups;
    size_t at = 0;
    for (auto& group : groups) {
        if (at >= size) break;
        const size_t declared = data[at++];
        const size_t length = std::min(declared, size - at);
        group.assign(data + at, data + at + length);
        at += length;
    }
    const std::string body = BuildSodRequestBody(groups);
    SimSodService::DataGroups read;
    if (!SimSodService::ParseRequestBody(body, read).empty()) std::abort();
    for (size_t i = 0; i < groups.size(); ++i) {
        if (read[i] != groups[i]) std::abort();
    }
    const Bytes frame = FrameSodRequest(body);
    const size_t further = SodReplyFurtherLengthBytes(frame[0]);
    if (DecodeSodReplyLength(frame[0], Bytes(frame.begin() + 1, frame.begin() + 1 + static_cast<long>(further))) !=
            body.size() ||
        frame.size() != 1 + further + body.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A heap copy of exactly the payload, so AddressSanitizer sees any over-read.
    const Bytes payload(data + 1, data + size);
    switch (data[0] % 3) {
        case 0:
            Reply(payload.data(), payload.size());
            break;
        case 1:
            RoundTrip(payload.data(), payload.size());
            break;
        default: {
            SimSodService::DataGroups groups;
            SimSodService::ParseRequestBody(std::string(payload.begin(), payload.end()), groups);
        }
    }
    return 0;
}
