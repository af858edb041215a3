#pragma once

// A simulated smart card for the tests. It is written independently of the
// middleware (no production code is linked into it): it parses the command
// bytes itself and later grows its command set with OpenSSL directly, so a
// test compares two implementations.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using SimBytes = std::vector<uint8_t>;

// One short command APDU as the card parsed it.
struct SimApdu {
    uint8_t cla = 0;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    SimBytes data;
    std::optional<unsigned> le;  // 1..256 when present (a 00 byte means 256)
    SimBytes bytes;              // the command exactly as received
};

struct SimResponse {
    SimBytes data;
    uint16_t sw = 0x9000;

    SimBytes Bytes() const;
    static SimResponse Status(uint16_t sw) { return SimResponse{{}, sw}; }
};

class SimCard {
public:
    // Handles one instruction. Runs with the card's lock held; it may use the
    // card's session store and its own state.
    using Handler = std::function<SimResponse(SimCard& card, const SimApdu& command)>;
    // Layered around the dispatcher on the raw bytes, e.g. secure messaging:
    // unwrap the command, call next, wrap the answer.
    using Next = std::function<SimBytes(const SimBytes& command)>;
    using Wrapper = std::function<SimBytes(const SimBytes& command, const Next& next)>;

    // 3B 8A 80 01 "ZorSimCard" TCK: T=0 and T=1 offered, ten historical bytes.
    static SimBytes DefaultAtr();
    static SimBytes DefaultUid();

    explicit SimCard(SimBytes atr = DefaultAtr(), SimBytes uid = DefaultUid());

    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    SimBytes Atr() const;
    void SetAtr(const SimBytes& atr);

    // One command in, one response (data and status word) out.
    SimBytes Transmit(const SimBytes& command);

    // With a limit (a card without extended lengths: 256), an answer of more
    // data bytes goes out in pieces: the limit and 61xx, the rest on GET
    // RESPONSE 00 C0 00 00 Le. Cut after the wrappers, so outside secure
    // messaging. 0, the default, hands out every answer whole.
    void SetAnswerLimit(size_t limit);

    // Cold or warm reset: forgets every session state; the registered reset
    // hooks run so that modules with state of their own forget theirs.
    void Reset();

    // Instruction handlers. Class FF commands are the reader's own pseudo
    // commands (FF CA 00 00: card identifier) and have a table of their own.
    void RegisterInstruction(uint8_t ins, Handler handler);
    void RegisterReaderInstruction(uint8_t ins, Handler handler);

    // Wrappers apply outermost-last: the latest added sees the bytes first.
    void AddWrapper(Wrapper wrapper);
    void OnReset(std::function<void()> hook);

    // Session store: key/value bytes that live until the next reset.
    SimBytes& Session(const std::string& key);
    bool HasSession(const std::string& key) const;

    // Scripted answers for odd cases: the next command whose INS matches (any
    // INS when empty) is answered with exactly these bytes (which may be fewer
    // than two) instead of being dispatched. Consumed in order. With passing,
    // that many matching commands are dispatched as usual first, so that a
    // card can refuse part-way through a run of commands.
    void ScriptAnswer(SimBytes answer, std::optional<uint8_t> ins = std::nullopt, size_t passing = 0);
    // Called with each command before it is answered (e.g. to pull the card mid-command).
    void SetCommandObserver(std::function<void(const SimBytes&)> observer);

    // Every command received since construction or ClearLog, in order.
    std::vector<SimBytes> CommandLog() const;
    void ClearLog();
    size_t ResetCount() const;
    // Waits, with a bound, until the log holds at least count commands.
    bool WaitForCommands(size_t count, std::chrono::milliseconds bound) const;

private:
    SimBytes Dispatch(const SimBytes& command);
    SimBytes TakePending(size_t count);
    static std::optional<SimApdu> Parse(const SimBytes& command);

    mutable std::recursive_mutex mutex_;
    mutable std::condition_variable_any logged_;
    SimBytes atr_;
    SimBytes uid_;
    std::map<uint8_t, Handler> handlers_;
    std::map<uint8_t, Handler> readerHandlers_;
    std::vector<Wrapper> wrappers_;
    std::vector<std::function<void()>> resetHooks_;
    std::map<std::string, SimBytes> session_;
    struct Scripted {
        std::optional<uint8_t> ins;
        SimBytes answer;
        size_t passing;  // matching commands still to dispatch first
    };
    std::deque<Scripted> scripted_;
    std::function<void(const SimBytes&)> observer_;
    std::vector<SimBytes> log_;
    size_t resets_ = 0;
    SimBytes pending_;  // answer data still to be fetched with GET RESPONSE
    uint16_t pendingSw_ = 0x9000;
    size_t answerLimit_ = 0;
};

// Hex text to bytes and back, for the tests' tables ("00 A4 04 00" or "00A40400").
SimBytes SimHex(const std::string& text);
std::string SimToHex(const SimBytes& bytes);
// The card's command log, each command as hex text.
std::vector<std::string> SimLogHex(const SimCard& card);
