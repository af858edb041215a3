// Chip initialisation and applet loading: the card-manager operations and the
// two card primitives they use.
#include <memory>
#include <mutex>
#include <optional>

#include "Terminal/card/CapFile.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/SecretBuffer.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal {

namespace {

// Fetched while the program starts, so that the logging configuration is
// read, and its watch started, before main runs rather than at the first
// log line.
[[maybe_unused]] const std::shared_ptr<Logger> terminalLoggerAtStartup = LogManager::Instance().GetLogger("Terminal");

// What the chip answers to a wrong transport key, a fused chip, a write out of
// its bounds or a write before BOOT; the send operation reports it as -5.
constexpr uint16_t kChipRefusal = 0x6984;

bool IsChipRefusal(const TerminalException& e) { return RefusedStatus(e) == kChipRefusal; }

void Log(const std::string& message) { LogManager::Instance().GetLogger("Terminal")->Log(Severity::Info, message); }

[[noreturn]] void InvalidArgument(const char* message) {
    throw TerminalException(ErrorCode::InvalidArgument, message, "");
}

// One optional answer-to-reset value: its count byte for the first address,
// the bytes after it for the second.
struct ChipValue {
    const std::string& text;
    const char* firstAddress;
    const char* secondAddress;
    bool historical;
    const char* logLine;
    std::vector<uint8_t> bytes;
};

// The count byte is written into the answer-to-reset as it stands: it must
// count the bytes that follow, and historical bytes are at most 15.
void CheckChipValue(ChipValue& value) {
    value.bytes = StringToBytes(value.text, Encoding::Hex);
    if (value.bytes.empty()) return;
    const size_t following = value.bytes.size() - 1;
    if (value.bytes[0] != following || (value.historical && following > 15)) InvalidArgument("Invalid length byte.");
}

std::vector<uint8_t> Address(const char* text) { return StringToBytes(text, Encoding::Hex); }

// An application identifier has at most 16 bytes; a longer one would be sent
// with a length the card misreads, so it is refused before anything is sent.
// An empty one stays allowed: it is sent as its length byte alone.
constexpr size_t kMaxAidLength = 16;

std::vector<uint8_t> AidBytes(const std::string& text) {
    std::vector<uint8_t> aid = StringToBytes(text, Encoding::Hex);
    if (aid.size() > kMaxAidLength) InvalidArgument("Invalid aid size.");
    return aid;
}

// Process-wide LOAD block size: the low byte of the first loading card's
// maximum data length.
uint8_t LoadBlockSize(Card& card) {
    static std::mutex mutex;
    static std::optional<uint8_t> blockSize;
    std::lock_guard<std::mutex> lock(mutex);
    if (!blockSize) {
        const uint8_t size = static_cast<uint8_t>(card.GetMaxDataLength() & 0xFF);
        // A zero would never advance through the load file; it is not kept.
        if (size == 0) throw TerminalException(ErrorCode::InternalError, "Maximum data length must not be zero.", "");
        blockSize = size;
    }
    return *blockSize;
}

// Tag C4 (load file data block), the BER length of the components, the components.
std::vector<uint8_t> BuildLoadFile(const std::vector<uint8_t>& components) {
    const size_t size = components.size();
    if (size > kMaxCapComponentData) InvalidArgument("Load file too large.");
    std::vector<uint8_t> loadFile = {0xC4};
    if (size < 0x80) {
        loadFile.push_back(static_cast<uint8_t>(size));
    } else if (size <= 0xFF) {
        loadFile.insert(loadFile.end(), {0x81, static_cast<uint8_t>(size)});
    } else {
        loadFile.insert(loadFile.end(), {0x82, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)});
    }
    loadFile.insert(loadFile.end(), components.begin(), components.end());
    return loadFile;
}

// The security domain every package is loaded into.
const std::vector<uint8_t> kSecurityDomainAid = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00};

void AppendLengthAndValue(std::vector<uint8_t>& data, const std::vector<uint8_t>& value) {
    data.push_back(static_cast<uint8_t>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
}

}  // namespace

void Card::WriteChipAddress(const std::vector<uint8_t>& address, const std::vector<uint8_t>& data) {
    if (address.size() != 3) InvalidArgument("Invalid address.");
    try {
        // What is written may be key material.
        Execute(MakeSecretApduCommand(address[0], 0xD6, address[1], address[2], data));
    } catch (const TerminalException& e) {
        if (!IsChipRefusal(e)) throw;
        InvalidArgument(
            "Number of data bytes in the APDU does not match Lc, the address is outside the allowed bounds or if the "
            "write command is sent before BOOT.");
    }
}

void CardManager::InitializeChip(const std::string& transportKey, const std::string& cardManagerKey1,
                                 const std::string& cardManagerKey2, const std::string& cardManagerKey3,
                                 const std::string& coldHistoricalBytes, const std::string& warmHistoricalBytes,
                                 const std::string& coldIoBytes, const std::string& warmIoBytes, bool fuse) const {
    Log("Initializing Chip...");

    // Every text is checked and converted before the chip is touched.
    if (transportKey.empty() || cardManagerKey1.empty() || cardManagerKey2.empty() || cardManagerKey3.empty())
        InvalidArgument("All required parameters not sent");
    for (const std::string* key : {&cardManagerKey1, &cardManagerKey2, &cardManagerKey3}) {
        if (key->size() != 32) InvalidArgument("Wrong key size");
    }
    const SecretBuffer transport(StringToBytes(transportKey, Encoding::Hex));
    if (transport.size() < 4 || transport.size() > kMaxAidLength) InvalidArgument("Invalid aid size.");
    struct KeyWrite {
        const std::string& text;
        const char* address;
        SecretBuffer bytes;
    };
    KeyWrite keys[] = {{cardManagerKey1, "C005B6", {}}, {cardManagerKey2, "C005E6", {}},
                       {cardManagerKey3, "C00616", {}}};
    for (KeyWrite& key : keys) key.bytes = StringToBytes(key.text, Encoding::Hex);
    ChipValue values[] = {{coldIoBytes, "C002FA", "C002FB", false, "Cold IO bytes set\n", {}},
                          {warmIoBytes, "C0031D", "C0031E", false, "Warm IO bytes set\n", {}},
                          {coldHistoricalBytes, "C0030A", "C0030B", true, "Cold hist. bytes set\n", {}},
                          {warmHistoricalBytes, "C0032D", "C0032E", true, "Warm hist. bytes set\n", {}}};
    for (ChipValue& value : values) CheckChipValue(value);

    const std::shared_ptr<Card> card = GetOwnerCard();
    try {
        card->Execute(MakeSecretApduCommand(0x00, 0xA4, 0x04, 0x00, transport.View()));
    } catch (const TerminalException& e) {
        if (!IsChipRefusal(e)) throw;
        throw TerminalException(ErrorCode::InvalidOperation, "Wrong Kt or Fused card", "");
    }
    Log("Root applet selected");

    card->Execute(MakeApduCommand(0x00, 0xF0, 0x00, 0x00));
    Log("Boot successful");

    for (const KeyWrite& key : keys) card->WriteChipAddress(Address(key.address), key.bytes.View());
    Log("Card Manager keys written\n");

    for (const ChipValue& value : values) {
        if (value.bytes.empty()) continue;
        card->WriteChipAddress(Address(value.firstAddress), {value.bytes[0]});
        card->WriteChipAddress(Address(value.secondAddress),
                               std::vector<uint8_t>(value.bytes.begin() + 1, value.bytes.end()));
        Log(value.logLine);
    }

    card->Execute(MakeApduCommand(0x00, 0x10, 0x00, 0x00));
    Log("Card protected\n");

    if (fuse) {
        card->Execute(MakeApduCommand(0x00, 0x00, 0x00, 0x00));
        Log("Card fused\n");
    }
}

void Card::LoadPackage(const std::string& capFilePath, const std::string& packageAid) {
    AidBytes(packageAid);  // a bad AID is reported before the file
    LoadPackage(LoadCapFile(capFilePath), packageAid);
}

void Card::LoadPackage(const std::vector<uint8_t>& components, const std::string& packageAid) {
    const std::vector<uint8_t> aid = AidBytes(packageAid);
    const size_t blockSize = LoadBlockSize(*this);
    const std::vector<uint8_t> loadFile = BuildLoadFile(components);
    // P2 numbers the blocks in one byte: the 257th would repeat block 00.
    if ((loadFile.size() + blockSize - 1) / blockSize > 256) InvalidArgument("Load file too large.");

    std::vector<uint8_t> install;
    AppendLengthAndValue(install, aid);
    AppendLengthAndValue(install, kSecurityDomainAid);
    install.insert(install.end(), {0x00, 0x00, 0x00});  // no load-file hash, load parameters or load token
    Execute(MakeApduCommand(0x80, 0xE6, 0x02, 0x00, install));

    size_t offset = 0;
    uint8_t block = 0;
    while (offset < loadFile.size()) {
        const size_t size = std::min(blockSize, loadFile.size() - offset);
        const bool last = offset + size == loadFile.size();
        const auto first = loadFile.begin() + static_cast<std::ptrdiff_t>(offset);
        Execute(MakeApduCommand(0x80, 0xE8, last ? 0x80 : 0x00, block,
                                std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(size))));
        offset += size;
        ++block;
    }
}

void CardManager::InstallApplet(const std::string& packageAid, const std::string& moduleAid,
                                const std::string& appletAid) const {
    const std::vector<uint8_t> package = AidBytes(packageAid);
    const std::vector<uint8_t> module = AidBytes(moduleAid);
    const std::vector<uint8_t> applet = AidBytes(appletAid);
    std::vector<uint8_t> data;
    AppendLengthAndValue(data, package);
    AppendLengthAndValue(data, module);
    AppendLengthAndValue(data, applet);
    // Privileges: default selected. Install parameters: an empty C9. No install token.
    data.insert(data.end(), {0x01, 0x04, 0x02, 0xC9, 0x00, 0x00});
    GetOwnerCard()->Execute(MakeApduCommand(0x80, 0xE6, 0x0C, 0x00, data));
}

}  // namespace Zor::Middleware::Terminal
