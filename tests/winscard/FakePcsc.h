#pragma once

// A scripted stand-in for PC/SC: each call takes the next queued result of its
// kind (success when none is queued) and is recorded.

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "Terminal/winscard/PcscApi.h"

struct FakePcsc : Zor::Middleware::Terminal::WinSCard::PcscApi {
    struct Transmitted {
        const SCARD_IO_REQUEST* pci;
        std::vector<uint8_t> bytes;
    };

    // Results, in call order.
    std::deque<LONG> connectResults, reconnectResults, disconnectResults, statusResults, beginResults,
        transmitResults;
    // What SCardStatus reports (one entry per call; the last stays).
    std::deque<std::vector<uint8_t>> atrs = {{0x3B, 0x8A, 0x80, 0x01, 0xab}};
    DWORD protocol = SCARD_PROTOCOL_T1;
    DWORD state = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    std::string readerName = "Virtual PCD 00 00";
    std::deque<std::vector<uint8_t>> responses;  // bytes SCardTransmit returns (90 00 when none)
    SCARDHANDLE nextHandle = 0x1234;

    // Calls seen.
    std::vector<std::string> calls;
    std::vector<DWORD> reconnectInitializations, disconnectDispositions;
    std::vector<DWORD> statusNameBuffers, statusAtrBuffers;
    std::vector<Transmitted> transmitted;
    std::vector<std::chrono::milliseconds> sleeps;
    DWORD receiveBufferSize = 0;

    static LONG Next(std::deque<LONG>& results) {
        if (results.empty()) return SCARD_S_SUCCESS;
        const LONG r = results.front();
        results.pop_front();
        return r;
    }

    LONG Connect(SCARDCONTEXT, const char* reader, DWORD, DWORD, SCARDHANDLE* handle, DWORD* active) override {
        calls.push_back(std::string("Connect ") + reader);
        const LONG r = Next(connectResults);
        if (r == SCARD_S_SUCCESS) {
            *handle = nextHandle;
            *active = protocol;
        }
        return r;
    }
    LONG Reconnect(SCARDHANDLE, DWORD, DWORD, DWORD initialization, DWORD* active) override {
        calls.push_back("Reconnect");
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
        const LONG r = Next(statusResults);
        if (names != nullptr) {
            statusNameBuffers.push_back(*nameLength);
            std::copy(readerName.begin(), readerName.end(), names);
            names[readerName.size()] = '\0';
            names[readerName.size() + 1] = '\0';
            *nameLength = static_cast<DWORD>(readerName.size() + 2);
        }
        if (outState != nullptr) *outState = state;
        if (outProtocol != nullptr) *outProtocol = protocol;
        if (atr != nullptr) {
            statusAtrBuffers.push_back(*atrLength);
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
        transmitted.push_back({pci, std::vector<uint8_t>(send, send + sendLength)});
        receiveBufferSize = *receiveLength;
        const LONG r = Next(transmitResults);
        std::vector<uint8_t> answer = {0x90, 0x00};
        if (!responses.empty()) {
            answer = responses.front();
            responses.pop_front();
        }
        std::copy(answer.begin(), answer.end(), receive);
        *receiveLength = static_cast<DWORD>(answer.size());
        return r;
    }
    void Sleep(std::chrono::milliseconds duration) override {
        calls.push_back("Sleep");
        sleeps.push_back(duration);
    }

    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};
