// APDU round trips through the reader-level card against the simulated card
// behind a private pcscd, beside a raw SCardTransmit loop on the same card in
// the same run, interleaved call by call.
//   winscard_bench [round trips per round] [rounds]

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "Terminal/winscard/Card.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimCard.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::WinSCard::Card;
using Clock = std::chrono::steady_clock;

namespace {

// PC/SC that answers 90 00 at once: what is left is the reader-level card's own cost.
struct InstantPcsc : Zor::Middleware::Terminal::WinSCard::PcscApi {
    // The context, reader name and share mode are ignored. The handle is always 1, so a caller
    // sees a non-zero handle and T=1 as the active protocol.
    LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* handle, DWORD* active) override {
        *handle = 1;
        *active = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG Status(SCARDHANDLE, char* names, DWORD* nameLength, DWORD*, DWORD* protocol, BYTE* atr,
                DWORD* atrLength) override {
        // Two NULs form an empty multi-string, and the reported length of 2 counts both.
        names[0] = names[1] = '\0';
        *nameLength = 2;
        *protocol = SCARD_PROTOCOL_T1;
        atr[0] = 0x3B;
        *atrLength = 1;
        return SCARD_S_SUCCESS;
    }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const BYTE*, DWORD, SCARD_IO_REQUEST*, BYTE* answer,
                  DWORD* length) override {
        // The incoming length is not consulted, so the caller's buffer must hold at least two
        // bytes.
        answer[0] = 0x90;
        answer[1] = 0x00;
        *length = 2;
        return SCARD_S_SUCCESS;
    }
};

// Takes a copy, so sorting leaves the caller's round order intact. The list must not be empty.
// Seven values give index 3, the true middle; four give index 2, the upper of the middle pair
// rather than their average.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Reads the clock only before and after the whole loop, so its cost is spread over all calls. The
// count must be above zero because it is the divisor.
template <typename F>
double MicrosecondsPerCall(int count, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    try {
        PcscdHarness pcscd;
        SimCard sim;
        // Answers with as many 0x42 bytes as Le asks for, or none without Le. With Le 0x10 that is
        // 16 data bytes plus the status word, 18 in all.
        sim.RegisterInstruction(0xB0, [](SimCard&, const SimApdu& command) {
            return SimResponse{SimBytes(command.le.value_or(0), 0x42), 0x9000};
        });
        auto inserted = pcscd.InsertCard(sim, 0);

        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
            std::fprintf(stderr, "no PC/SC context\n");
            return 1;
        }
        Card card(context, PcscdHarness::ReaderName(0));
        SCARDHANDLE raw = 0;
        DWORD protocol = 0;
        // Shared mode lets this handle coexist with another shared connection to the same reader.
        // Only T=1 is accepted, matching the SCARD_PCI_T1 header used for sending.
        if (SCardConnect(context, PcscdHarness::ReaderName(0), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw,
                         &protocol) != SCARD_S_SUCCESS) {
            std::fprintf(stderr, "raw connection failed\n");
            return 1;
        }

        ApduCommand command;
        command.INS = 0xB0;
        command.Le = 0x10;
        // Class, instruction, P1, P2 and Le, already encoded, so the raw path spends no time
        // building the command.
        const BYTE wire[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
        auto viaCard = [&] {
            if (card.Execute(command).StatusWord != 0x9000) std::abort();
        };
        auto viaRaw = [&] {
            // Room for 256 data bytes and two status bytes. The length is set anew on each call
            // because SCardTransmit overwrites it with the size received.
            BYTE answer[258];
            DWORD length = sizeof answer;
            if (SCardTransmit(raw, SCARD_PCI_T1, wire, sizeof wire, nullptr, answer, &length) != SCARD_S_SUCCESS ||
                length != 18) {
                std::abort();
            }
        };

        // Warm-up calls whose results are dropped, so that first-use costs stay out of round one.
        MicrosecondsPerCall(200, viaCard);
        MicrosecondsPerCall(200, viaRaw);
        // Each round interleaves the two call by call, so load from elsewhere on
        // the machine falls on both alike.
        std::vector<double> cardTimes, rawTimes, ratios;
        for (int round = 0; round < rounds; ++round) {
            Clock::duration cardTotal{}, rawTotal{};
            for (int i = 0; i < perRound; ++i) {
                // Which of the two goes first alternates as well.
                const bool cardFirst = i % 2 == 0;
                const auto t0 = Clock::now();
                cardFirst ? viaCard() : viaRaw();
                // This one reading ends the first call and starts the second, leaving no gap
                // between them.
                const auto t1 = Clock::now();
                cardFirst ? viaRaw() : viaCard();
                const auto t2 = Clock::now();
                // Credits each interval to the path that ran in it: at i = 0 the card gets t1 -
                // t0, at i = 1 it gets t2 - t1.
                cardTotal += cardFirst ? t1 - t0 : t2 - t1;
                rawTotal += cardFirst ? t2 - t1 : t1 - t0;
            }
            cardTimes.push_back(std::chrono::duration<double, std::micro>(cardTotal).count() / perRound);
            rawTimes.push_back(std::chrono::duration<double, std::micro>(rawTotal).count() / perRound);
            ratios.push_back(cardTimes.back() / rawTimes.back());
            std::printf("round %d: WinSCard::Card::Execute %.1f us, SCardTransmit %.1f us\n", round + 1,
                        cardTimes.back(), rawTimes.back());
        }
        const double cardMedian = Median(cardTimes);
        const double rawMedian = Median(rawTimes);
        std::printf("median of %d rounds x %d round trips (5-byte command, 18-byte answer):\n", rounds, perRound);
        std::printf("  WinSCard::Card::Execute  %.1f us per round trip\n", cardMedian);
        std::printf("  raw SCardTransmit        %.1f us per round trip\n", rawMedian);
        // The two ratios can differ. Card times 10, 20, 30 against raw 10, 10, 30 give 20 / 10 = 2
        // from the medians, but the rounds' own ratios 1, 2, 1 have median 1.
        std::printf("  ratio                    %.3f (median of the rounds' own ratios %.3f)\n", cardMedian / rawMedian,
                    Median(ratios));

        Card instant(context, "instant", std::make_shared<InstantPcsc>());
        // A call here involves no card or daemon exchange, so many repetitions are needed for a
        // steady average.
        const double own = MicrosecondsPerCall(200000, [&] {
            if (instant.Execute(command).StatusWord != 0x9000) std::abort();
        });
        std::printf("  Execute's own cost (PC/SC answering at once) %.3f us per call\n", own);
        // Leaves the card without a reset, and closes the handle before the context it belongs to
        // is released.
        SCardDisconnect(raw, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "winscard_bench: %s\n", e.what());
        return 1;
    }
}
