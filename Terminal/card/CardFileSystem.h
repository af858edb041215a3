#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/ApduCommand.h"

namespace Zor::Middleware::Terminal {

class Card;
class File;

// The card's ISO/IEC 7816-4 file system, reached through the card's send
// operation. Files are named by the hex text of their file identifiers from the
// master file down, the master file left out ("D003", "CD00CD01").
//
// Reads and writes go in chunks of the low byte of the card's maximum data
// length (255 in plain, less under a secure channel), asked afresh per chunk,
// so no command ever needs chaining. Offsets stay below 0x8000: P1 with its
// high bit set addresses a file by its short identifier instead.

// SELECT of the master file (00 A4 00 0C 3F00). The answer is not inspected
// beyond the send operation's own check.
void SelectMasterFile(Card& card);

// Selects the master file, then the file by its path from there (00 A4 09 p2).
// With p2 04 the answer carries the file control parameters, with 0C nothing.
// With the status check on, any status word but 9000 (6282 too) is -5 with the
// status word as message.
ApduResponse SelectCardFile(Card& card, const std::string& path, uint8_t p2, bool statusCheck);

// What the file control parameters (62 {80, 82, 83, 88, A1 {8C}}) say of a file.
struct FileControlParameters {
    int size = 0;              // 80 as a signed 16-bit value; 0 or less: the size is open
    int fileDescriptor = 0;    // the one byte of 82
    uint8_t shortFileId = 0;   // 0: none
    std::vector<uint8_t> accessRules;
};

// -4 "File type not recognized." when 82 is not exactly one byte; -4 "Length
// tag not recognized." for a length form other than short, 81 and 82.
FileControlParameters ParseFileControlParameters(const std::vector<uint8_t>& fcp);

// Reads a whole file with its control parameters into a new File. A file of
// open size is read until the card ends it (6282, or 9000 without data); one
// that never ends is -5 once the offsets would leave the addressable range.
std::shared_ptr<File> ReadCardFile(Card& card, const std::string& path);

// Up to `count` bytes of the window that ends where the file's TLV content says
// its value ends (from the file's start: bytes length - count to length - 1).
// Empty when the file's size or that length is 4 or less, when the control
// parameters give no size, when the window would start before the file, or
// for a count of 0.
std::vector<uint8_t> ReadCardFileTail(Card& card, const std::string& path, uint8_t count);

// The most content UpdateCardFile writes: every chunk starts below 0x8000.
inline constexpr size_t kMaxFileContentLength = 0x8000;

// Writes the file's whole Content from offset 0; -4 "File content too large."
// before anything is sent when it is longer than kMaxFileContentLength.
void UpdateCardFile(Card& card, const std::shared_ptr<File>& file);

// Creates the file the object describes in its parent folder (CREATE FILE with
// its control parameters); the content is not written. -4 "Input size
// different than expected." before anything is sent for a path that is not
// whole four-digit levels.
void CreateCardFile(Card& card, const std::shared_ptr<File>& file);

// Selects the file and deletes it; an empty path is refused (-4) before anything is sent.
void DeleteCardFile(Card& card, const std::string& path);

// The serial-number file D003 through the typed Get (cache first) as
// upper-case hex; "" on any failure.
std::string ReadSerialNumberText(Card& card);

}  // namespace Zor::Middleware::Terminal
