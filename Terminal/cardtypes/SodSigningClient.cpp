/*
 * Obtains a document security object from a signing service over a plain socket exchange. The
 * settings are read and the data groups turned into a form-style body with a length prefix before
 * the connection is opened. The reply carries the same kind of prefix, which is read in two steps
 * to learn how much content follows. The object is then cut out of that content.
 */
#include "Terminal/cardtypes/SodSigningClient.h"

#include <algorithm>
#include <climits>

#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/Socket.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

namespace {

constexpr size_t kGroupsInRequest = 16;
// The largest length that fits the two length bytes of the longest prefix FrameSodRequest writes.
constexpr size_t kLargestBody = 0xFFFF;

[[noreturn]] void FailConfiguration(const std::string& message) {
    throw TerminalException(ErrorCode::InvalidConfiguration, message, "");
}

[[noreturn]] void FailArgument(const std::string& message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// Returns the end iterator when the pattern does not occur, so callers compare with end before
// using the result.
std::vector<uint8_t>::const_iterator Find(const std::vector<uint8_t>& content, std::initializer_list<uint8_t> pattern) {
    return std::search(content.begin(), content.end(), pattern.begin(), pattern.end());
}

}  // namespace

SodServiceSettings ReadSodServiceSettings(const std::string& configurationPath) {
    const IniFile values = IniFile::Load(configurationPath);
    if (values.ParseError() != 0) {
        FailConfiguration("Invalid configuration at line " + std::to_string(values.ParseError()));
    }
    SodServiceSettings settings;
    // The struct's own value is passed as the default, so a setting absent from the file keeps it;
    // port and time limit work the same way.
    settings.address = values.Get("Sod", "Address", settings.address);
    // A port beyond 16 bits would wrap round to another port, and a negative
    // time limit to an endless wait: both are refused.
    const long port = values.GetInteger("Sod", "Port", settings.port);
    if (port < 1 || port > 65535) FailConfiguration("[Sod] Port is invalid");
    settings.port = static_cast<int>(port);
    const long timeout = values.GetInteger("Sod", "Timeout", static_cast<long>(settings.timeoutMs));
    if (timeout <= 0) FailConfiguration("[Sod] Timeout is invalid");
    settings.timeoutMs = static_cast<unsigned long>(timeout);
    return settings;
}

std::string BuildSodRequestBody(const SodDataGroups& dataGroups) {
    std::string body = "workerName=MRTDSODSigner";
    // Each of the 16 fields is sent, filled or not. With seven groups, dataGroup1 to dataGroup7
    // carry Base64 text and dataGroup8 to dataGroup16 stay empty. Field numbers start at 1, the
    // container's index at 0.
    for (size_t group = 1; group <= kGroupsInRequest; ++group) {
        body += "&dataGroup" + std::to_string(group) + "=";
        if (group <= dataGroups.size()) {
            const std::vector<uint8_t>& bytes = dataGroups[group - 1];
            // Guards the cast below, which would otherwise cut the size down to 32 bits.
            if (bytes.size() > UINT32_MAX) FailArgument("Request too large.");
            body += Base64Encode(bytes.data(), static_cast<uint32_t>(bytes.size()));
        }
    }
    body += "&encoding=base64&ldsVersion=0107&submit=Submit";
    return body;
}

std::vector<uint8_t> FrameSodRequest(const std::string& body) {
    const size_t length = body.size();
    if (length > kLargestBody) FailArgument("Request too large.");
    std::vector<uint8_t> frame;
    frame.reserve(length + 3);
    // The prefix follows the BER length rules: a body of 100 bytes gets 64, one of 200 bytes gets
    // 81 C8, and one of 300 bytes gets 82 01 2C.
    if (length > 0xFF) {
        frame = {0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    } else if (length > 0x7F) {
        frame = {0x81, static_cast<uint8_t>(length)};
    } else {
        frame = {static_cast<uint8_t>(length)};
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A first byte with the top bit clear is the length itself, so 45 means 69 bytes and nothing more
// to read. With the bit set, the low three bits give the count: 82 asks for two more bytes.
size_t SodReplyFurtherLengthBytes(uint8_t first) { return (first & 0x80) != 0 ? (first & 0x07) : 0; }

size_t DecodeSodReplyLength(uint8_t first, const std::vector<uint8_t>& further) {
    // Puts the separately received bytes back together as one field for ReadTlvLength: 82 followed
    // by 01 2C decodes to 300, with a field size of 3.
    std::vector<uint8_t> field{first};
    field.insert(field.end(), further.begin(), further.end());
    size_t length = 0;
    size_t fieldSize = 0;
    // The frame's length field is read whole before this: one that is not
    // exactly a field the reader knows is refused alike.
    if (!ReadTlvLength(field.data(), field.size(), length, fieldSize) || fieldSize != field.size()) {
        FailArgument("Length tag not recognized.");
    }
    return length;
}

std::vector<uint8_t> ExtractSecurityObject(const std::vector<uint8_t>& content) {
    // The blank line that ends a header block must be present, but its position is not used
    // further.
    if (Find(content, {0x0D, 0x0A, 0x0D, 0x0A}) == content.end()) FailArgument("Pattern1 not found.");
    // 77 is the tag of the security object and 82 announces a two-byte length, so an object with a
    // shorter length form is not found. The result starts at the tag and runs to the end of the
    // content.
    const auto object = Find(content, {0x77, 0x82});
    if (object == content.end()) FailArgument("Pattern2 not found.");
    return std::vector<uint8_t>(object, content.end());
}

std::vector<uint8_t> RequestSecurityObject(const std::string& configurationPath, const SodDataGroups& dataGroups) {
    const SodServiceSettings settings = ReadSodServiceSettings(configurationPath);
    // Built before the socket exists, so bad settings or an oversized request fail without
    // contacting the service.
    const std::vector<uint8_t> frame = FrameSodRequest(BuildSodRequestBody(dataGroups));

    Socket socket(settings.address, settings.port);
    // The time limit is handed to every step anew, so the whole exchange may last longer than the
    // configured value.
    socket.Connect(settings.timeoutMs);
    socket.Send(frame, settings.timeoutMs);

    std::vector<uint8_t> first(1);
    socket.Receive(first, settings.timeoutMs);
    // Each vector is sized before Receive, as its size tells how many bytes to wait for; this one
    // is empty when the first byte already holds the length.
    std::vector<uint8_t> further(SodReplyFurtherLengthBytes(first[0]));
    socket.Receive(further, settings.timeoutMs);
    std::vector<uint8_t> content(DecodeSodReplyLength(first[0], further));
    socket.Receive(content, settings.timeoutMs);
    return ExtractSecurityObject(content);
}

}  // namespace Zor::Middleware::Terminal
