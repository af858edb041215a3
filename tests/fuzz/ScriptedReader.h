#pragma once

// A reader whose card answers come from the fuzz input, one after another:
// every answer is [length][data][SW1][SW2]. When the input runs out the card is
// gone (-13), so no loop can outlast the input.
#include <cstddef>
#include <cstdint>

#include "Terminal/card/ICommandHandler.h"
#include "Terminal/foundation/TerminalException.h"

namespace FuzzSupport {

using namespace Zor::Middleware::Terminal;

class ScriptedReader : public ICommandHandler {
public:
    ScriptedReader(const uint8_t* data, size_t size, uint32_t maxDataLength)
        : data_(data), size_(size), maxDataLength_(maxDataLength) {}

    uint32_t GetMaxDataLength() override { return maxDataLength_; }
    void BeginTransaction() override {}
    void EndTransaction() override {}
    bool IsCardPresent() override { return offset_ < size_; }
    void Reset() override {}
    ApduResponse Execute(const ApduCommand&) override {
        if (offset_ >= size_) throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
        const size_t length = data_[offset_++];
        if (size_ - offset_ < length + 2) {
            offset_ = size_;
            throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
        }
        // A heap copy of exactly the answer, so AddressSanitizer sees any over-read.
        ApduResponse response;
        response.Data.assign(data_ + offset_, data_ + offset_ + length);
        offset_ += length;
        response.StatusWord = static_cast<uint16_t>(data_[offset_] << 8 | data_[offset_ + 1]);
        offset_ += 2;
        return response;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    uint32_t maxDataLength_;
};

// Runs f; the middleware's own failures are expected, anything else escapes.
template <typename F>
void Try(F&& f) {
    try {
        f();
    } catch (const TerminalException&) {
    }
}

}  // namespace FuzzSupport
