// APDU round trips through the reader-level card against the simulated card
// behind a private pcscd, beside a raw SCardTransmit loop on the same card in
// the same run. Rounds alternate between the two so that drift hits both.
//   winscard_bench [round trips per round] [rounds]

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "PcscdHarness.h"
#include "SimCard.h"
#include "Terminal/winscard/Card.h"

using Zor::Middleware::Terminal::ApduCommand;
using Zor::Middleware::Terminal::WinSCard::Card;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        if (SCardConnect(context, PcscdHarness::ReaderName(0), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw,
                         &protocol) != SCARD_S_SUCCESS) {
            std::fprintf(stderr, "raw connection failed\n");
            return 1;
        }

        ApduCommand command;
        command.INS = 0xB0;
        command.Le = 0x10;
        const BYTE wire[] = {0x00, 0xB0, 0x00, 0x00, 0x10};
        auto viaCard = [&] {
            if (card.Execute(command).StatusWord != 0x9000) std::abort();
        };
        auto viaRaw = [&] {
            BYTE answer[258];
            DWORD length = sizeof answer;
            if (SCardTransmit(raw, SCARD_PCI_T1, wire, sizeof wire, nullptr, answer, &length) != SCARD_S_SUCCESS ||
                length != 18) {
                std::abort();
            }
        };

        MicrosecondsPerCall(200, viaCard);
        MicrosecondsPerCall(200, viaRaw);
        std::vector<double> cardTimes, rawTimes;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                cardTimes.push_back(MicrosecondsPerCall(perRound, viaCard));
                rawTimes.push_back(MicrosecondsPerCall(perRound, viaRaw));
            } else {
                rawTimes.push_back(MicrosecondsPerCall(perRound, viaRaw));
                cardTimes.push_back(MicrosecondsPerCall(perRound, viaCard));
            }
            std::printf("round %d: WinSCard::Card::Execute %.1f us, SCardTransmit %.1f us\n", round + 1,
                        cardTimes.back(), rawTimes.back());
        }
        const double cardMedian = Median(cardTimes);
        const double rawMedian = Median(rawTimes);
        std::printf("median of %d rounds x %d round trips (5-byte command, 18-byte answer):\n", rounds, perRound);
        std::printf("  WinSCard::Card::Execute  %.1f us per round trip\n", cardMedian);
        std::printf("  raw SCardTransmit        %.1f us per round trip\n", rawMedian);
        std::printf("  ratio                    %.3f\n", cardMedian / rawMedian);
        SCardDisconnect(raw, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "winscard_bench: %s\n", e.what());
        return 1;
    }
}
