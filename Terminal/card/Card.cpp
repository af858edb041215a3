/*
 * Adds chaining, response collection, PIN commands and cache upkeep to the plain exchange that
 * CardBase offers. VerifyPin and ChangeReferenceData go through Card::Execute, which splits long
 * data, gathers the full answer and hands its status to CheckStatus. The two Forget methods drop
 * cached objects that may no longer match the card. Execute and GetCachedSerialNumber take the
 * same recursive mutex, so a thread already holding it can send further commands.
 */
#include "Terminal/card/Card.h"

#include "Terminal/card/CardStatus.h"
#include "Terminal/foundation/Conversions.h"

namespace Zor::Middleware::Terminal {

namespace {

// The class-byte bit that announces further parts of the same command: CLA 00 goes out as 10 on
// every part but the last.
constexpr uint8_t kChained = 0x10;

// A PIN goes out as its characters, one byte each.
std::vector<uint8_t> PinBytes(const std::string& pin) { return std::vector<uint8_t>(pin.begin(), pin.end()); }

// The wrong-PIN test has to come first, since such a status also differs from success and would
// otherwise end in the general FailStatus.
void CheckPinStatus(uint16_t statusWord) {
    if (IsWrongPinStatus(statusWord)) FailWrongPin(statusWord);
    if (statusWord != kStatusSuccess) FailStatus(statusWord);
}

}  // namespace

const char* ActionTypeText(ActionType verb) {
    switch (verb) {
        case ActionType::Create: return "Create";
        case ActionType::Get: return "Get";
        case ActionType::Update: return "Update";
        case ActionType::Delete: return "Delete";
        case ActionType::Unknown: return "Unknown";
    }
    // Reached only by a value outside the enumeration, such as one cast from an integer.
    throw TerminalException(ErrorCode::InvalidArgument, "Unknown action type.", "");
}

Card::Card(const std::string& readerName, const std::string& atr, std::shared_ptr<ICommandHandler> commandHandler,
           bool isCacheEnabled, const std::string& className, const std::string& displayName)
    : CardBase(readerName, std::move(commandHandler)),
      atr_(atr),
      className_(className),
      displayName_(displayName),
      isCacheEnabled_(isCacheEnabled) {
    // The reader answers this one itself; no status check on the way.
    const ApduResponse response = CardBase::Execute(MakeApduCommand(0xFF, 0xCA, 0x00, 0x00));
    // A refusal leaves uid_ empty and the construction goes on.
    if (response.StatusWord == kStatusSuccess) uid_ = BytesToString(response.Data, Encoding::Hex);
}

Card::~Card() {
    // Subscribers go first, so nothing that happens while actions and cached objects are torn down
    // reaches them through this signal.
    ObjectChanged.disconnect_all_slots();
    actions_.clear();
    cache_.Clear();
}

// After a failed write the cached object may hold values the card never took, so it is dropped and
// the next read has to fetch it afresh. The second pass compares pointers, not contents.
void Card::ForgetFailedWrite(const std::string& key, const std::shared_ptr<CardObject>& object) {
    cache_.RemoveKey(key);
    // The same object may sit under another key (a fixed file read with the empty identifier).
    cache_.RemoveIf([&object](const std::string&, const std::shared_ptr<CardObject>& cached) {
        return cached == object;
    });
}

void Card::ForgetFile(const std::string& path) {
    // Fixed files are read with the empty identifier, so their keys do not name the path.
    static const std::map<std::string, std::string> fixedFiles = {
        {"D003", TypeName<FileSerialNumber>()},
        {"CD00CD01", TypeName<FileIdentity>()},
        {"CD00CD02", TypeName<FilePicture>()},
        {"CD00CD03", TypeName<FileCardInfo>()},
    };
    const auto fixed = fixedFiles.find(path);
    // A cache key is the type name, a space and the identifier, so with an empty identifier it
    // ends in the space.
    if (fixed != fixedFiles.end()) cache_.RemoveKey(fixed->second + " ");
    const std::string suffix = " " + path;
    cache_.RemoveIf([&](const std::string& key, const std::shared_ptr<CardObject>& cached) {
        // The leading space in the suffix keeps longer paths apart: for "D003", a key ending in "
        // D003" matches, but one ending in " CD00D003" does not.
        const bool samePath = key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
        const File* file = dynamic_cast<const File*>(cached.get());
        // Only files are dropped; another kind of object whose key happens to end the same way
        // stays. The Identifier test finds files whose key does not name the path.
        return file != nullptr && (samePath || file->Identifier == path);
    });
}

ApduResponse Card::Execute(const ApduCommand& command) {
    try {
        // Held across the whole chain and its GET RESPONSE commands, so no other
        // thread's command lands between two chunks.
        std::lock_guard<std::recursive_mutex> lock(GetMutex());
        ApduResponse response;
        if (command.Data.empty()) {
            response = CardBase::Execute(command);
        } else {
            // Keeping the low byte bounds a chunk to 255 bytes, the most a one-byte Lc can state.
            // A result of 0 must be refused, or the loop below would never advance.
            const size_t chunk = CardBase::GetMaxDataLength() & 0xFF;
            if (chunk == 0)
                throw TerminalException(ErrorCode::InternalError, "Maximum data length must not be zero.", "");
            const std::vector<uint8_t>& data = command.Data;
            size_t offset = 0;
            // With 600 data bytes and a chunk of 255, the parts hold 255, 255 and 90 bytes; the
            // first two carry the chaining bit and the last keeps the original CLA.
            while (offset < data.size()) {
                ApduCommand part;
                part.INS = command.INS;
                part.P1 = command.P1;
                part.P2 = command.P2;
                part.Le = command.Le;
                const size_t remaining = data.size() - offset;
                const size_t size = remaining > chunk ? chunk : remaining;
                part.CLA = remaining > chunk ? static_cast<uint8_t>(command.CLA | kChained) : command.CLA;
                // A chunk of key parts or a PIN is wiped with the part.
                part.CarriesSecret = command.CarriesSecret;
                part.Data.assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                 data.begin() + static_cast<std::ptrdiff_t>(offset + size));
                offset += size;
                ApduResponse answer = CardBase::Execute(part);
                // The offset has already moved on, so this is true for every part but the last.
                // Those must answer success, or the chain stops; the last answer becomes the
                // response and is judged further down.
                if (offset < data.size()) {
                    if (answer.StatusWord != kStatusSuccess) FailStatus(answer.StatusWord);
                } else {
                    response = std::move(answer);
                }
            }
        }

        // Under a channel the unwrapped response may announce more data.
        response = CollectResponseData(std::move(response), [this](const ApduCommand& getResponse) {
            // Calls the base version on purpose: this class's Execute would start collecting and
            // checking again inside the collection.
            return CardBase::Execute(getResponse);
        });

        CheckStatus(response.StatusWord);
        return response;
    } catch (const TerminalException&) {
        // Keeps its own error code, whereas any other exception is turned into InternalError
        // below, so callers have one exception type to handle.
        throw;
    } catch (...) {
        throw TerminalException(ErrorCode::InternalError, "Execute - Internal error.", "");
    }
}

// The PIN bytes are taken by value and moved into the command, so the buffer that gets wiped is
// the one the caller handed over.
ApduCommand MakeVerifyCommand(uint8_t reference, std::vector<uint8_t> pin) {
    return MakeSecretApduCommand(0x00, 0x20, 0x00, reference, std::move(pin));
}

void Card::VerifyPin(const std::string& pin, uint8_t reference) {
    CheckPinStatus(Execute(MakeVerifyCommand(reference, PinBytes(pin))).StatusWord);
}

void Card::ChangeReferenceData(const std::string& currentPin, const std::string& newPin, uint8_t reference) {
    if (currentPin.empty() || newPin.empty())
        throw TerminalException(ErrorCode::InvalidArgument, "Pin length is 0.", "");
    // A wrong current PIN throws here, before the change command is sent.
    VerifyPin(currentPin, reference);
    std::vector<uint8_t> pins;
    pins.reserve(currentPin.size() + newPin.size());  // built in place: no copy is left behind
    pins.insert(pins.end(), currentPin.begin(), currentPin.end());
    // The two PINs follow each other without a separator: "1234" and "56789" go out as the nine
    // bytes 31 to 39.
    pins.insert(pins.end(), newPin.begin(), newPin.end());
    CheckPinStatus(Execute(MakeSecretApduCommand(0x00, 0x24, 0x00, reference, std::move(pins))).StatusWord);
}

void Card::Configure(const Job_Card_ContactChipData&) {}

void Card::Personalize() {}

std::string Card::GetSerialNumber() { return ""; }

// The lock is held throughout, so two threads cannot both fetch the number for the first time. The
// transaction is ended on the exception path too, before the error is passed on.
std::string Card::GetCachedSerialNumber() {
    std::lock_guard<std::recursive_mutex> lock(GetMutex());
    if (cachedSerialNumber_) return *cachedSerialNumber_;
    BeginTransaction();
    std::string serialNumber;
    try {
        serialNumber = GetSerialNumber();
    } catch (...) {
        EndTransaction();
        throw;
    }
    EndTransaction();
    // An empty text means that no number was obtained, so it is not kept and the next call tries
    // again.
    if (!serialNumber.empty()) cachedSerialNumber_ = serialNumber;
    return serialNumber;
}

}  // namespace Zor::Middleware::Terminal
