#pragma once

// The simulated card as a command handler, for fast in-process tests of the
// layers above the reader: it stands where the reader-level card would, with
// the same contract (-13 once pulled, -10 after a reset by someone else,
// -1 for an answer without a status word).

#include <mutex>
#include <string>

#include "Terminal/card/ICommandHandler.h"
#include "simulators/card/SimCard.h"

class SimCardHandler : public Zor::Middleware::Terminal::ICommandHandler {
public:
    explicit SimCardHandler(SimCard& card);

    uint32_t GetMaxDataLength() override;
    void BeginTransaction() override;
    void EndTransaction() override;
    bool IsCardPresent() override;
    void Reset() override;
    Zor::Middleware::Terminal::ApduResponse Execute(const Zor::Middleware::Terminal::ApduCommand& command) override;
    ~SimCardHandler() override;

    // The answer-to-reset as upper-case hex text, as a reader reports it.
    std::string GetAtr() const;

    // Odd events of the reader: the card pulled out, or reset by another
    // application (reported once, by the next transaction or command).
    void Remove();
    void ResetByOther();

    // The command bytes as this door put them on the wire (independently of
    // the reader-level card's own encoding).
    static SimBytes Encode(const Zor::Middleware::Terminal::ApduCommand& command);

    int TransactionDepth() const;

private:
    void CheckUsable();

    SimCard& card_;
    mutable std::recursive_mutex mutex_;
    bool present_ = true;
    bool resetPending_ = false;
    int transactions_ = 0;
};
