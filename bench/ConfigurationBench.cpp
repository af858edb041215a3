// The whole configuration of a freshly installed corporate card with the full
// job (all fields, a picture, two certificates, a PIN, both private keys and
// a symmetric key), in plain, through a private pcscd and vpcd. Each round
// puts two fresh simulated cards into the two readers: the middleware
// configures one, and the very APDUs it sent go raw through SCardTransmit to
// the other, inside one transaction each. The ratio of
// the two times is the middleware's overhead (preparation, checks, logging).
//   configuration_bench [rounds]

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/Card.h"
#include "cardtypes/ProfileJob.h"
#include "common/TempDir.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimChip.h"

using namespace Zor::Middleware::Terminal;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kYarvAtr = "3BFF1300008131FE450031B9640404ECC17394018082900052";

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

SimCardDescription FreshCard() {
    SimCardDescription description = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
    description.atr = SimHex(kYarvAtr);
    return description;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    try {
        TempDir dir;
        ProfileTest::Settings settings;
        settings.logFile = dir.File("Terminal.txt");
        settings.Write(GetModulePath() + ".cfg");
        LogManager::Instance().Initialize();
        LogManager::Instance().ConfigureLogger(LogManager::Instance().GetLogger("Terminal"));
        const ProfileTest::LoadedJob job(ProfileTest::TestJob::Full());
        const SimCardDescription description = FreshCard();

        PcscdHarness pcscd;
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 1;

        std::vector<double> middleware, raw, paired;
        std::vector<SimBytes> commands;
        size_t apdus = 0;
        for (int round = 0; round <= rounds; ++round) {
            // The roles swap readers and order from round to round, so neither
            // reader's nor the first run's own costs fall on one side.
            const int middlewareReader = round % 2, rawReader = 1 - middlewareReader;
            const bool middlewareFirst = (round / 2) % 2 == 0;
            SimCard first(description.atr, description.uid), second(description.atr, description.uid);
            SimApplet firstApplet(first, description), secondApplet(second, description);
            auto firstInserted = pcscd.InsertCard(first, middlewareReader);
            auto secondInserted = pcscd.InsertCard(second, rawReader);

            auto reader = std::make_shared<WinSCard::Card>(context, PcscdHarness::ReaderName(middlewareReader));
            const std::shared_ptr<Card> card =
                CardRegistry::Instance().CreateCard(PcscdHarness::ReaderName(middlewareReader), kYarvAtr, reader, true);
            SCARDHANDLE handle = 0;
            DWORD protocol = 0;
            if (SCardConnect(context, PcscdHarness::ReaderName(rawReader), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1,
                             &handle, &protocol) != SCARD_S_SUCCESS) {
                std::fprintf(stderr, "raw connection failed\n");
                return 1;
            }
            first.ClearLog();

            // The raw side replays what the middleware sent: when it goes
            // first, it takes the commands of the round before.
            const auto configure = [&] {
                const auto t0 = Clock::now();
                card->BeginTransaction();
                card->Configure(job.Chip());
                card->EndTransaction();
                const auto t1 = Clock::now();
                commands = first.CommandLog();
                return Milliseconds(t1 - t0);
            };
            const auto replay = [&] {
                const auto t0 = Clock::now();
                SCardBeginTransaction(handle);
                for (const SimBytes& command : commands) {
                    BYTE answer[258];
                    DWORD length = sizeof answer;
                    if (SCardTransmit(handle, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                      answer, &length) != SCARD_S_SUCCESS ||
                        length < 2) {
                        throw std::runtime_error("raw transmit failed");
                    }
                }
                SCardEndTransaction(handle, SCARD_LEAVE_CARD);
                return Milliseconds(Clock::now() - t0);
            };
            double middlewareTime = 0, rawTime = 0;
            if (middlewareFirst || commands.empty()) {
                middlewareTime = configure();
                rawTime = replay();
            } else {
                rawTime = replay();
                middlewareTime = configure();
            }
            SCardDisconnect(handle, SCARD_LEAVE_CARD);

            if (firstApplet.Objects().AppletStatus() != 2 || secondApplet.Objects().AppletStatus() != 2) {
                std::fprintf(stderr, "a card was not configured\n");
                return 1;
            }
            apdus = commands.size();
            // Both cards out, and seen out, before the next two go in.
            firstInserted.reset();
            secondInserted.reset();
            if (!pcscd.WaitForCard(0, false, std::chrono::seconds(5)) ||
                !pcscd.WaitForCard(1, false, std::chrono::seconds(5))) {
                std::fprintf(stderr, "a card did not leave its reader\n");
                return 1;
            }
            if (round == 0) continue;  // warm-up
            middleware.push_back(middlewareTime);
            raw.push_back(rawTime);
            paired.push_back(middlewareTime / rawTime);
            std::printf("round %d: configuration %.2f ms, raw replay %.2f ms\n", round, middleware.back(), raw.back());
        }
        std::printf("configuration of a fresh corporate card, full job, plain, median of %d rounds:\n", rounds);
        std::printf("  middleware    %zu APDUs  %.2f ms\n", apdus, Median(middleware));
        std::printf("  raw replay    %zu APDUs  %.2f ms (SCardTransmit)\n", apdus, Median(raw));
        // Both runs of a round share the machine's load of that moment, so
        // the median of the rounds' own ratios shakes less on a busy machine.
        std::printf("  ratio         %.3f (median of the rounds' own ratios %.3f)\n", Median(middleware) / Median(raw),
                    Median(paired));
        SCardReleaseContext(context);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "configuration_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
