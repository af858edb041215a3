// Runs both generations' channel openings over card answers and service
// tokens taken from the input, locally and through a service. The first byte
// picks the opening and the serial-number file's length; then every answer is
// [length][data][SW1][SW2] and every service reply [length][data]. When the
// input runs out the card is gone (-13). Only TerminalException may come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Terminal/card/SecureChannelEstablishment.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return offset_ >= size_; }
    uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }
    // A heap copy of exactly the bytes, so AddressSanitizer sees any over-read.
    std::vector<uint8_t> Take(size_t count) {
        if (size_ - offset_ < count) {
            offset_ = size_;
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
        }
        std::vector<uint8_t> out(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

class ScriptedCard : public ICommandHandler {
public:
    explicit ScriptedCard(Input& input) : input_(input) {}

    uint32_t GetMaxDataLength() override { return 0xFFFFFFFF; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsCardPresent() override { return !input_.Empty(); }
    void Reset() override {}
    ApduResponse Execute(const ApduCommand&) override {
        if (input_.Empty()) throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
        const size_t length = input_.Byte();
        ApduResponse response;
        response.Data = input_.Take(length);
        const std::vector<uint8_t> sw = input_.Take(2);
        response.StatusWord = static_cast<uint16_t>(sw[0] << 8 | sw[1]);
        return response;
    }

private:
    Input& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input input(data, size);
    const uint8_t choice = input.Byte();
    const bool second = (choice & 1) != 0;
    const bool remote = (choice & 2) != 0;
    const size_t keySize = (choice & 4) != 0 ? 32 : 16;
    const std::vector<uint8_t> serial(static_cast<size_t>(choice >> 3) % 16, 0x5A);

    MutualAuthenticationService service;
    auto reply = [&input](std::vector<uint8_t>& bytes) {
        const size_t length = input.Byte() | (static_cast<size_t>(input.Byte() & 1) << 8);
        bytes = input.Take(length);
    };
    service.MutualAuthenticate = reply;
    service.VerifyMutualAuthenticate = reply;

    ScriptedCard card(input);
    const std::vector<uint8_t> key(second ? keySize : 16, 0x11);
    try {
        if (second)
            EstablishEidGen2SecureChannel(card, serial, remote ? 0x02 : 0x01, key, key, remote ? &service : nullptr);
        else
            EstablishEidSecureChannel(card, serial, remote ? 0x0A : 0x0C, key, key, remote ? &service : nullptr);
    } catch (const TerminalException&) {
    }
    return 0;
}
