/*
 * Answers PC/SC calls from queues in memory and records what was asked, so card and reader code
 * runs without a service or hardware. Connection calls take a result from their queue and fill
 * their outputs from separate fields, while context calls hand out reader lists and state words. A
 * result queue that has run dry means success; the lists of ATRs, status protocols, listings and
 * reader states repeat their last entry instead. The context calls work under a lock, the
 * connection calls do not, so a test should use connection scripts and records from one thread.
 */
#pragma once

// A scripted stand-in for PC/SC: each call takes the next queued result of its
// kind (success when none is queued) and is recorded.

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Terminal/winscard/PcscApi.h"

// Handles and contexts passed in are not checked against those handed out, so a test may adopt a
// handle with a value of its own.
struct FakePcsc : Zor::Middleware::Terminal::WinSCard::PcscApi {
    // The pointer is kept for comparison with SCARD_PCI_T0 or SCARD_PCI_T1; the bytes are a copy.
    struct Transmitted {
        const SCARD_IO_REQUEST* pci;
        std::vector<uint8_t> bytes;
    };

    // Results, in call order.
    std::deque<LONG> connectResults, reconnectResults, disconnectResults, statusResults, beginResults,
        transmitResults;
    // What SCardStatus reports (one entry per call; the last stays).
    std::deque<std::vector<uint8_t>> atrs = {{0x3B, 0x8A, 0x80, 0x01, 0xab}};
    DWORD protocol = SCARD_PROTOCOL_T1;  // made active by SCardConnect and SCardReconnect
    // The protocol SCardStatus reports, one entry per call (the last stays);
    // protocol when empty.
    std::deque<DWORD> statusProtocols;
    DWORD state = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    std::string readerName = "Virtual PCD 00 00";
    std::deque<std::vector<uint8_t>> responses;  // bytes SCardTransmit returns (90 00 when none)
    // The same value is returned by each successful connect, so handles do not tell connections
    // apart.
    SCARDHANDLE nextHandle = 0x1234;

    // Calls seen.
    std::vector<std::string> calls;
    std::vector<DWORD> reconnectInitializations, disconnectDispositions;
    // The buffer sizes the caller offered, noted before Status overwrites them with the actual
    // lengths.
    std::vector<DWORD> statusNameBuffers, statusAtrBuffers;
    std::vector<Transmitted> transmitted;
    std::vector<std::chrono::milliseconds> sleeps;
    // Holds the size offered by the latest Transmit, not a history.
    DWORD receiveBufferSize = 0;

    // Takes the queue by reference and removes the entry it returns, so a queued failure happens
    // once and later calls succeed.
    static LONG Next(std::deque<LONG>& results) {
        if (results.empty()) return SCARD_S_SUCCESS;
        const LONG r = results.front();
        results.pop_front();
        return r;
    }

    LONG Connect(SCARDCONTEXT, const char* reader, DWORD, DWORD, SCARDHANDLE* handle, DWORD* active) override {
        calls.push_back(std::string("Connect ") + reader);
        const LONG r = Next(connectResults);
        // On failure both outputs stay untouched, so the caller cannot rely on a handle or a
        // protocol.
        if (r == SCARD_S_SUCCESS) {
            *handle = nextHandle;
            *active = protocol;
        }
        return r;
    }
    LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD initialization, DWORD* active) override {
        calls.push_back("Reconnect");
        // Tells a reconnect that leaves the card alone from one that resets it.
        reconnectInitializations.push_back(initialization);
        *active = protocol;
        return Next(reconnectResults);
    }
    LONG Disconnect(SCARDHANDLE, DWORD disposition) override {
        calls.push_back("Disconnect");
        disconnectDispositions.push_back(disposition);
        return Next(disconnectResults);
    }
    LONG Status(SCARDHANDLE, char* names, DWORD* nameLength, DWORD* outState, DWORD* outProtocol, BYTE* atr,
                DWORD* atrLength) override {
        calls.push_back("Status");
        // The result does not affect the outputs: a failing call still fills them and moves the
        // protocol and ATR lists on by one.
        const LONG r = Next(statusResults);
        // The name is written as a multi-string, ended by two zero bytes: the 17 characters of the
        // default name give a length of 19. The caller's buffer must be large enough for that.
        if (names != nullptr) {
            statusNameBuffers.push_back(*nameLength);
            std::copy(readerName.begin(), readerName.end(), names);
            names[readerName.size()] = '\0';
            names[readerName.size() + 1] = '\0';
            *nameLength = static_cast<DWORD>(readerName.size() + 2);
        }
        if (outState != nullptr) *outState = state;
        if (outProtocol != nullptr) {
            *outProtocol = statusProtocols.empty() ? protocol : statusProtocols.front();
            // The last entry is kept, so a single 0 makes all further status calls report no
            // protocol.
            if (statusProtocols.size() > 1) statusProtocols.pop_front();
        }
        if (atr != nullptr) {
            statusAtrBuffers.push_back(*atrLength);
            // The list must hold at least one entry. A missing ATR is scripted as an empty vector
            // inside the list, not as an empty list.
            const std::vector<uint8_t> value = atrs.front();
            if (atrs.size() > 1) atrs.pop_front();
            std::copy(value.begin(), value.end(), atr);
            *atrLength = static_cast<DWORD>(value.size());
        }
        return r;
    }
    LONG BeginTransaction(SCARDHANDLE) override {
        calls.push_back("BeginTransaction");
        return Next(beginResults);
    }
    LONG EndTransaction(SCARDHANDLE, DWORD) override {
        calls.push_back("EndTransaction");
        return SCARD_S_SUCCESS;
    }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST* pci, const BYTE* send, DWORD sendLength, SCARD_IO_REQUEST*,
                  BYTE* receive, DWORD* receiveLength) override {
        calls.push_back("Transmit");
        // Copied during the call, so the record keeps the sent bytes even if the caller wipes its
        // buffer afterwards.
        transmitted.push_back({pci, std::vector<uint8_t>(send, send + sendLength)});
        // Read before the answer's length replaces it.
        receiveBufferSize = *receiveLength;
        const LONG r = Next(transmitResults);
        std::vector<uint8_t> answer = {0x90, 0x00};
        // An answer is taken even when the result is a failure, which keeps the two queues in step
        // when a test fills both for each command.
        if (!responses.empty()) {
            answer = responses.front();
            responses.pop_front();
        }
        // The answer is not cut to the offered size, so a scripted one must fit the caller's
        // buffer.
        std::copy(answer.begin(), answer.end(), receive);
        *receiveLength = static_cast<DWORD>(answer.size());
        return r;
    }
    // Returns at once: a test sees how long a retry would have waited without spending the time.
    void Sleep(std::chrono::milliseconds duration) override {
        calls.push_back("Sleep");
        sleeps.push_back(duration);
    }

    // Context level. The reader tracking may call these from the refresh
    // thread: they take `lock`, and so must a test that changes their script
    // while a monitored context runs.
    struct Listing {
        LONG result;
        std::vector<std::string> names;
    };
    // One answer for one reader: the result of the call and the state word that goes with it.
    struct ReaderState {
        LONG result;
        DWORD state;
    };
    // Recursive, so a thread that holds it can still call SetReaderStates or SetListings, which
    // take it again.
    std::recursive_mutex lock;
    std::deque<LONG> establishResults, freeResults;
    std::deque<Listing> listings;  // one per SCardListReaders; the last stays
    std::map<std::string, std::deque<ReaderState>> readerStates;  // per reader; the last stays; empty reader when none
    SCARDCONTEXT nextContext = 0x100;
    std::vector<SCARDCONTEXT> released;
    // Being empty at the end of a test means that each list handed out was given back.
    std::set<const void*> allocated;  // reader lists handed out and not yet freed
    // statusChangeCalls counts calls, not readers: one call that asks about three readers adds
    // one.
    size_t listCalls = 0, establishCalls = 0, statusChangeCalls = 0;
    std::function<void()> onListReaders;  // runs inside SCardListReaders (without the lock)

    LONG EstablishContext(DWORD, SCARDCONTEXT* context) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        ++establishCalls;
        // A failed call gives the context 0 and uses up no number, so successful ones are numbered
        // 0x100, 0x101 and so on.
        const LONG r = Next(establishResults);
        *context = r == SCARD_S_SUCCESS ? nextContext++ : 0;
        return r;
    }
    LONG ReleaseContext(SCARDCONTEXT context) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        released.push_back(context);
        return SCARD_S_SUCCESS;
    }
    LONG ListReaders(SCARDCONTEXT, const char*, char* readers, DWORD* length) override {
        // Runs before the lock is taken, so the hook can wait for another thread that itself calls
        // into the fake.
        if (onListReaders) onListReaders();
        std::lock_guard<std::recursive_mutex> guard(lock);
        ++listCalls;
        // Without a script the answer is that there are no readers, not an empty list.
        Listing listing{SCARD_E_NO_READERS_AVAILABLE, {}};
        if (!listings.empty()) {
            listing = listings.front();
            if (listings.size() > 1) listings.pop_front();
        }
        // The caller must leave the allocation to PC/SC. In that mode the readers argument is
        // really the address of a char pointer, which receives the new buffer below.
        if (*length != SCARD_AUTOALLOCATE) return SCARD_E_INVALID_PARAMETER;
        // Like PC/SC Lite: a buffer only on success.
        if (listing.result != SCARD_S_SUCCESS) return listing.result;
        // Each name ends with a zero byte and one more closes the list: "A" and "B" become A, 0,
        // B, 0, 0, five bytes in all.
        std::string multi;
        for (const auto& name : listing.names) multi += name + '\0';
        multi += '\0';
        char* buffer = new char[multi.size()];
        std::memcpy(buffer, multi.data(), multi.size());
        // Remembered so that FreeMemory can recognise the buffer and a test can see whether it was
        // released.
        allocated.insert(buffer);
        *reinterpret_cast<char**>(readers) = buffer;
        *length = static_cast<DWORD>(multi.size());
        return SCARD_S_SUCCESS;
    }
    LONG FreeMemory(SCARDCONTEXT, const void* memory) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Deletes only what ListReaders handed out. Other pointers, and a second call for the same
        // buffer, are ignored.
        if (allocated.erase(memory) != 0) delete[] static_cast<const char*>(memory);
        return Next(freeResults);
    }
    LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) override {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // The timeout is ignored and the call returns immediately, so each poll moves the script
        // on by one step.
        ++statusChangeCalls;
        LONG result = SCARD_S_SUCCESS;
        for (DWORD i = 0; i < count; ++i) {
            ReaderState answer{SCARD_S_SUCCESS, SCARD_STATE_EMPTY};
            // Looking up an unknown reader creates an empty script for it, which then reads as a
            // reader without a card.
            auto& script = readerStates[states[i].szReader];
            if (!script.empty()) {
                answer = script.front();
                if (script.size() > 1) script.pop_front();
            }
            states[i].dwEventState = answer.state;
            // The call has one result for all readers. Each script still advances, and if several
            // fail, the last failure in the array is returned.
            if (answer.result != SCARD_S_SUCCESS) result = answer.result;
        }
        return result;
    }
    void SetReaderStates(const std::string& reader, std::deque<ReaderState> states) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        // Replaces the old script completely, so entries that were not yet polled are dropped.
        readerStates[reader] = std::move(states);
    }
    void SetListings(std::deque<Listing> script) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        listings = std::move(script);
    }

    // Compares the whole text: a connect is recorded with its reader name, so "Connect" alone
    // would count nothing. Context calls are not in this list and have counters of their own.
    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};
