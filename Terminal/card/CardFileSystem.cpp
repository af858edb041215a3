/*
 * Turns file operations on the card into SELECT, READ BINARY, UPDATE BINARY, CREATE FILE and
 * DELETE FILE commands. The operations here that name a file start again at the master file, so
 * they do not depend on what was selected before. The binary, create and delete commands carry no
 * path and act on whatever is currently selected, so the selection must come directly before them.
 * Control parameters from the SELECT answer give the file's size and attributes, and the read and
 * write loops walk the content by offset in chunks.
 */
#include "Terminal/card/CardFileSystem.h"

#include <algorithm>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/TlvBuilder.h"

namespace Zor::Middleware::Terminal {

namespace {

// The card sends this status together with the last bytes it has, so the data of such an answer
// still counts.
constexpr uint16_t kEndOfFile = 0x6282;
constexpr int kTransparentFile = 0x01;
// One path level is a two-byte file identifier, written as four hex digits.
constexpr size_t kLevelDigits = 4;
// P1 bit 8 of READ and UPDATE BINARY selects short-identifier addressing, so
// the highest offset a command can name is 7FFF.
constexpr size_t kOffsetLimit = 0x8000;

// P1 00 selects by file identifier, P1 09 by a path relative to the current folder. That is why
// callers that use 09 select the master file first.
ApduCommand Select(uint8_t p1, uint8_t p2, std::vector<uint8_t> data) {
    return MakeApduCommand(0x00, 0xA4, p1, p2, std::move(data), 0x00);
}

// Splits the offset over P1 and P2: 0x01FE becomes 01 and FE. The caller keeps the offset below
// kOffsetLimit, as nothing is checked here.
ApduCommand AtOffset(uint8_t ins, size_t offset, std::vector<uint8_t> data, uint8_t le) {
    return MakeApduCommand(0x00, ins, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset & 0xFF),
                           std::move(data), le);
}

size_t ChunkLength(Card& card) { return card.GetMaxDataLength() & 0xFF; }

// 80 holds two bytes, most significant first, taken as signed; a card that
// gives one byte means that byte.
int SizeOf(const std::vector<uint8_t>& value) {
    // A missing size becomes 0, which the readers treat as an open size.
    if (value.empty()) return 0;
    if (value.size() == 1) return value[0];
    // FF FF gives -1 and counts as open, while 01 00 gives 256.
    return static_cast<int16_t>(static_cast<uint16_t>(value[0] << 8 | value[1]));
}

}  // namespace

void SelectMasterFile(Card& card) { card.Execute(Select(0x00, 0x0C, {0x3F, 0x00})); }

ApduResponse SelectCardFile(Card& card, const std::string& path, uint8_t p2, bool statusCheck) {
    SelectMasterFile(card);
    ApduResponse response = card.Execute(Select(0x09, p2, StringToBytes(path, Encoding::Hex)));
    // Without the check the caller must look at StatusWord itself. Exceptions from Execute come
    // through either way.
    if (statusCheck && response.StatusWord != kStatusSuccess) FailStatus(response.StatusWord);
    return response;
}

FileControlParameters ParseFileControlParameters(const std::vector<uint8_t>& fcp) {
    FileControlParameters parameters;
    parameters.size = SizeOf(FindTlvValue(fcp, "62/80"));
    const std::vector<uint8_t> descriptor = FindTlvValue(fcp, "62/82");
    // The descriptor is the one mandatory value: a missing size, short identifier or access rule
    // list falls back to 0 or empty.
    if (descriptor.size() != 1) throw TerminalException(ErrorCode::InvalidArgument, "File type not recognized.", "");
    parameters.fileDescriptor = descriptor[0];
    const std::vector<uint8_t> shortFileId = FindTlvValue(fcp, "62/88");
    parameters.shortFileId = shortFileId.empty() ? 0 : shortFileId[0];
    parameters.accessRules = FindTlvValue(fcp, "62/A1/8C");
    return parameters;
}

std::shared_ptr<File> ReadCardFile(Card& card, const std::string& path) {
    const std::vector<uint8_t> fcp = SelectCardFile(card, path, 0x04, true).Data;
    // Only the size is needed for the loop. The remaining parameters are parsed after reading, as
    // a bad descriptor would otherwise hide the card's own refusal.
    const int size = SizeOf(FindTlvValue(fcp, "62/80"));

    std::vector<uint8_t> content;
    size_t offset = 0;
    while (true) {
        // A file that the card never ends would run into short-identifier
        // addressing and read another file.
        if (offset >= kOffsetLimit - 1)
            throw TerminalException(ErrorCode::InvalidResponse, "File does not end.", "");
        const size_t chunk = ChunkLength(card);
        size_t want = chunk;
        // The last request is cut to what remains: with a size of 600 and chunks of 255 the
        // requests are 255, 255 and 90 bytes. An open size always asks for a full chunk.
        if (size > 0 && offset < static_cast<size_t>(size) && static_cast<size_t>(size) - offset < chunk)
            want = static_cast<size_t>(size) - offset;
        const ApduResponse answer = card.Execute(AtOffset(0xB0, offset, {}, static_cast<uint8_t>(want)));
        // Data is taken before the status is looked at, since 6282 may come with the file's final
        // bytes.
        content.insert(content.end(), answer.Data.begin(), answer.Data.end());
        // A card may return more than was asked; the surplus beyond the stated size is dropped.
        if (size > 0 && content.size() > static_cast<size_t>(size)) content.resize(static_cast<size_t>(size));
        if (answer.StatusWord == kEndOfFile) break;
        if (answer.StatusWord != kStatusSuccess) FailStatus(answer.StatusWord);
        // 9000 without data ends the file as 6282 does: asking again would get the same.
        if (answer.Data.empty()) break;
        if (size > 0 && content.size() == static_cast<size_t>(size)) break;
        // Moves on by what arrived, not by what was asked, so a short answer leaves no gap in the
        // content.
        offset += answer.Data.size();
    }

    // Only now, as a card that refuses to read a folder must show that first.
    const FileControlParameters parameters = ParseFileControlParameters(fcp);
    // For an open size the number of bytes read stands in as the file's size.
    const uint16_t fileSize = static_cast<uint16_t>(size > 0 ? size : static_cast<int>(content.size()));
    // The file gets only a weak reference, so holding it does not keep the card alive.
    auto file = std::make_shared<File>(card.weak_from_this(), path, parameters.fileDescriptor,
                                       parameters.shortFileId, parameters.accessRules, fileSize);
    file->Content = std::move(content);
    return file;
}

std::vector<uint8_t> ReadCardFileTail(Card& card, const std::string& path, uint8_t count) {
    // Le 00 would ask for 256 bytes, not none.
    if (count == 0) return {};
    // A file that cannot be selected gives an empty result here instead of an error; exceptions
    // from Execute still pass through.
    const ApduResponse selected = SelectCardFile(card, path, 0x04, false);
    if (selected.StatusWord != kStatusSuccess) return {};
    // Four bytes cover the tag and a length field of up to three bytes, such as 82 01 F4.
    const ApduResponse head = card.Execute(AtOffset(0xB0, 0, {}, 0x04));
    if (head.StatusWord != kStatusSuccess) return {};

    // The first byte is the content's tag, its length follows. A file too
    // short to hold the length field cannot qualify.
    if (head.Data.size() < 2) return {};
    size_t length = 0;
    size_t fieldSize = 0;
    if (!ReadTlvLength(head.Data.data() + 1, head.Data.size() - 1, length, fieldSize)) return {};

    const std::vector<uint8_t> sizeValue = FindTlvValue(selected.Data, "62/80");
    if (sizeValue.empty()) return {};
    const int size = SizeOf(sizeValue);
    if (size <= 4 || length <= 4) return {};

    // When the chunk is smaller than count, the front of the window is read, because the start
    // below still follows from count.
    const size_t want = std::min<size_t>(count, ChunkLength(card));
    // A window before the file's start, or one past the addressable offsets,
    // holds none of this file's bytes.
    if (length < count || length - count >= kOffsetLimit) return {};
    // A length of 500 with a count of 8 reads offsets 492 to 499.
    const size_t start = length - count;
    return card.Execute(AtOffset(0xB0, start, {}, static_cast<uint8_t>(want))).Data;
}

void UpdateCardFile(Card& card, const std::shared_ptr<File>& file) {
    // Empty content still selects the file but sends no write. Bytes of the file beyond the
    // content are left as they are.
    const std::vector<uint8_t>& content = file->Content;
    if (content.size() > kMaxFileContentLength)
        throw TerminalException(ErrorCode::InvalidArgument, "File content too large.", "");
    SelectCardFile(card, file->Identifier, 0x04, true);
    size_t offset = 0;
    while (offset < content.size()) {
        const size_t n = std::min(ChunkLength(card), content.size() - offset);
        const auto first = content.begin() + static_cast<std::ptrdiff_t>(offset);
        const ApduResponse answer =
            card.Execute(AtOffset(0xD6, offset, std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(n)), 0x00));
        // Stops at the first refused chunk; the chunks before it are already on the card.
        if (answer.StatusWord != kStatusSuccess) FailStatus(answer.StatusWord);
        offset += n;
    }
}

void CreateCardFile(Card& card, const std::shared_ptr<File>& file) {
    const std::string& path = file->Identifier;
    if (path.size() < kLevelDigits || path.size() % kLevelDigits != 0)
        throw TerminalException(ErrorCode::InvalidArgument, "Input size different than expected.", "");
    SelectMasterFile(card);
    // Selects the parent, as the new file is created in the current folder: for "CD00CD01" that is
    // CD00. A single level such as "D003" stays at the master file.
    if (path.size() > kLevelDigits)
        card.Execute(Select(0x09, 0x04, StringToBytes(path.substr(0, path.size() - kLevelDigits), Encoding::Hex)));

    TlvBuilder builder;
    builder.OpenTag("62");
    // Only a transparent file gets a size and a short identifier; other descriptors go out without
    // tags 80 and 88.
    if (file->FileDescriptor == kTransparentFile) {
        builder.AddTag("80", {static_cast<uint8_t>(file->Size >> 8), static_cast<uint8_t>(file->Size & 0xFF)});
        if (file->ShortFileId != 0) {
            builder.AddTagByte("88", file->ShortFileId);
        } else {
            // An empty 88 states that there is no short identifier. Leaving the tag out would let
            // the card derive one from the file identifier.
            builder.AddTag("88", {});
        }
    }
    builder.AddTagByte("82", file->FileDescriptor);
    // The file's own identifier is the last level of the path; the levels before it were used up
    // by the selection above.
    builder.AddTag("83", StringToBytes(path.substr(path.size() - kLevelDigits), Encoding::Hex));
    // Same nesting as ParseFileControlParameters reads back under "62/A1/8C".
    builder.OpenTag("A1");
    builder.AddTag("8C", file->AccessRules);
    builder.CloseTag();
    builder.CloseTag();
    card.Execute(MakeApduCommand(0x00, 0xE0, 0x00, 0x00, builder.GetData(), 0x00));
}

void DeleteCardFile(Card& card, const std::string& path) {
    // No path would leave the master file current, and DELETE FILE would take
    // the whole file system with it.
    if (path.empty()) throw TerminalException(ErrorCode::InvalidArgument, "Input size different than expected.", "");
    SelectMasterFile(card);
    card.Execute(Select(0x09, 0x04, StringToBytes(path, Encoding::Hex)));
    // Carries no identifier and deletes the current file, so the selection above must have
    // succeeded.
    card.Execute(MakeApduCommand(0x00, 0xE4, 0x00, 0x00, {}, 0x00));
}

std::string ReadSerialNumberText(Card& card) {
    // Covers a removed card, a missing file and a failed read alike; callers see no difference
    // between them and an empty file.
    try {
        const std::shared_ptr<File> file = card.Get<File>("D003", ReadBehaviour::CacheAndCard);
        return file ? BytesToString(file->Content, Encoding::Hex) : "";
    } catch (...) {
        return "";
    }
}

}  // namespace Zor::Middleware::Terminal
