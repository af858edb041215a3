/*
 * Passes each APDU to a simulated card in process and splits the answer bytes into data and status
 * word. Removal and a reset by someone else are kept as flags, which the start of a transaction
 * and each command check before going on. Execute holds the recursive mutex through the whole
 * exchange, so threads sharing a handler take turns at the card.
 */
#include "simulators/card/SimCardHandler.h"

#include "Terminal/foundation/TerminalException.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::ApduResponse;
using Zor::Middleware::Terminal::ErrorCode;
using Zor::Middleware::Terminal::TerminalException;

SimCardHandler::SimCardHandler(SimCard& card) : card_(card) {}

SimCardHandler::~SimCardHandler() = default;

uint32_t SimCardHandler::GetMaxDataLength() { return 0xFFFFFFFF; }

void SimCardHandler::CheckUsable() {
    if (!present_) throw TerminalException(ErrorCode::CardRemoved, "Card has been removed.", "");
    if (resetPending_) {
        // Cleared before throwing, so the call after this one goes through. Removal is tested
        // first and lasts until Reset, which also drops a pending report.
        resetPending_ = false;
        throw TerminalException(ErrorCode::CardReset, "Card connection has been reset.", "");
    }
}

void SimCardHandler::BeginTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CheckUsable();
    ++transactions_;
}

void SimCardHandler::EndTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (transactions_ > 0) --transactions_;
}

bool SimCardHandler::IsCardPresent() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return present_;
}

void SimCardHandler::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    card_.Reset();
    present_ = true;
    resetPending_ = false;
}

ApduResponse SimCardHandler::Execute(const ApduCommand& command) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CheckUsable();
    const SimBytes answer = card_.Transmit(Encode(command));
    if (answer.size() < 2) throw TerminalException(ErrorCode::InternalError, "Execute - Internal error.", "");
    ApduResponse response;
    // The last two bytes are the status word, high byte first: 61 62 90 00 gives data 61 62 and
    // 9000.
    response.StatusWord = static_cast<uint16_t>(answer[answer.size() - 2] << 8 | answer.back());
    response.Data.assign(answer.begin(), answer.end() - 2);
    return response;
}

std::string SimCardHandler::GetAtr() const { return SimToHex(card_.Atr()); }

void SimCardHandler::Remove() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    present_ = false;
}

void SimCardHandler::ResetByOther() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    card_.Reset();
    resetPending_ = true;
}

int SimCardHandler::TransactionDepth() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transactions_;
}

SimBytes SimCardHandler::Encode(const ApduCommand& command) {
    SimBytes bytes = {command.CLA, command.INS, command.P1, command.P2};
    if (command.Raw) {
        bytes.insert(bytes.end(), command.Data.begin(), command.Data.end());
        return bytes;
    }
    if (!command.Data.empty()) {
        bytes.push_back(static_cast<uint8_t>(command.Data.size()));
        bytes.insert(bytes.end(), command.Data.begin(), command.Data.end());
    }
    // Le follows even when there is no data, making five bytes in all; a raw command has already
    // returned without added length bytes.
    bytes.push_back(command.Le);
    return bytes;
}
