#pragma once

// The client of the signing service that issues an eID card's document
// security object over the final contents of seven of the card's files. The
// request is a form-encoded body framed by a BER length over plain TCP; the
// reply is a BER-framed block whose content holds a header ending in an empty
// line and, somewhere after its start, the object beginning with 77 82.
//
// The request carries the holder's data and portrait in the clear. Nothing of
// the request or the reply is ever logged or put into an error message.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// The contents of EF.SN, EF.Identity, EF.Picture, EF.CardInfo, EF.CertCHAuth,
// EF.CertCHSign and EF.CertCHCA, in that order, as they will be written.
// Any of them may be empty.
using SodDataGroups = std::array<std::vector<uint8_t>, 7>;

// The [Sod] section of the configuration file.
struct SodServiceSettings {
    std::string address = "localhost";
    int port = 35000;
    unsigned long timeoutMs = 30000;  // for the connection, the send and each receive step
};

// Reads [Sod] from the given file (section and key names in any letter case;
// numbers in decimal, "0x" hexadecimal or leading-0 octal; a missing key or
// one that does not begin with a number keeps its default). A file that
// cannot be read or parsed is -11 "Invalid configuration at line N" (-1 for
// no file); a port outside 1-65535 is -11 "[Sod] Port is invalid", a time
// limit of 0 or less -11 "[Sod] Timeout is invalid".
SodServiceSettings ReadSodServiceSettings(const std::string& configurationPath);

// The form body: workerName, dataGroup1 to dataGroup16 (Base64 of the seven
// groups, the rest empty), encoding, ldsVersion and submit, joined by "&".
// The Base64 text goes in unescaped, as the service expects it.
std::string BuildSodRequestBody(const SodDataGroups& dataGroups);

// The body behind its BER length field (one byte below 128, 81 L up to 255,
// 82 H L up to 65535). A body of 65536 bytes or more cannot be framed:
// -4 "Request too large.".
std::vector<uint8_t> FrameSodRequest(const std::string& body);

// How many length bytes follow the first byte of the reply frame: the low
// three bits when bit 8 is set, else none.
size_t SodReplyFurtherLengthBytes(uint8_t first);

// The content length the reply frame announces: the first byte when bit 8 is
// clear, the next byte after 81, the next two after 82; any other first byte
// is -4 "Length tag not recognized.".
size_t DecodeSodReplyLength(uint8_t first, const std::vector<uint8_t>& further);

// The security object out of the reply content: everything from the first
// 77 82 to the end (trailing bytes included). A content without 0D 0A 0D 0A
// is -4 "Pattern1 not found.", one without 77 82 -4 "Pattern2 not found.".
std::vector<uint8_t> ExtractSecurityObject(const std::vector<uint8_t>& content);

// One exchange with the service of the given configuration file: reads the
// settings, builds and frames the request (both before connecting), connects
// within the time limit, sends the frame and reads the reply in its three
// pieces, each within the time limit. Every failure is a TerminalException;
// the connection is closed when the call returns.
std::vector<uint8_t> RequestSecurityObject(const std::string& configurationPath, const SodDataGroups& dataGroups);

}  // namespace Zor::Middleware::Terminal
