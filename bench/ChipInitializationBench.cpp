// A blank chip initialised and given four packages from synthetic CAP files
// of about 2, 8, 20 and 40 KB and the applet, behind a private pcscd and vpcd:
// the chip initialisation with both historical-byte values, a reset, the four
// package loads and the installation. Each round runs it through the
// middleware and sends the very same APDUs raw through SCardTransmit, with
// the reset done the same way (disconnect with reset, connect), each on the
// chip put back to its delivery state, the two in alternating order. The
// ratio is the middleware's overhead.
//   chip_init_bench [rounds]

#include <winscard.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Terminal/card/CapFile.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/winscard/Card.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimChip.h"

using namespace Zor::Middleware::Terminal;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

namespace {

// Made-up values of this benchmark.
const char* const kTransportKey = "4B54000102030405060708090A0B0C0D";
const char* const kManagerKey = "404142434445464748494A4B4C4D4E4F";
const char* const kHistoricalBytes = "0F0031B9640444ECC173940180829000";
const char* const kInstallAid = "A0000005016961736563632E617070";

struct Package {
    const char* file;
    const char* aid;
    size_t size;  // component bytes
};

const Package kPackages[] = {{"sdosystem.cap", "7175726373646F73797374656D", 2 * 1024},
                             {"filesystem.cap", "7175726366696C6573797374656D", 8 * 1024},
                             {"util.cap", "717572637574696C", 20 * 1024},
                             {"iasecc.cap", "717572696173656363", 40 * 1024}};

// A stored archive with a header and a method component of the given total size.
void WriteCapFile(const std::string& path, size_t size) {
    Bytes header(64), method(size - 64);
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < method.size(); ++i) method[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open");
    for (const auto& [name, bytes] : {std::pair<const char*, const Bytes*>{"bench/javacard/Header.cap", &header},
                                      {"bench/javacard/Method.cap", &method}}) {
        zip_source_t* source = zip_source_buffer(archive, bytes->data(), bytes->size(), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, 0);
        if (index < 0) throw std::runtime_error("zip_file_add");
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Check(LONG result, const char* step) {
    if (result != SCARD_S_SUCCESS) {
        std::fprintf(stderr, "%s failed: %lx\n", step, static_cast<unsigned long>(result));
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    try {
        std::string pattern = (std::filesystem::temp_directory_path() / "zor-chip-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        const std::filesystem::path dir = pattern;
        size_t expectedApdus = 1 + 1 + 3 + 2 * 2 + 1 + 1;  // select, boot, keys, two values, protect; install
        for (const Package& package : kPackages) {
            WriteCapFile((dir / package.file).string(), package.size);
            const size_t loadFile = LoadCapFile((dir / package.file).string()).size() + 4;
            expectedApdus += 1 + (loadFile + 254) / 255;
        }

        const SimCardDescription description =
            SimCardDescription::Parse(std::string("chip transport-key=") + kTransportKey + " state=delivery\n");
        SimCard sim(description.atr, description.uid);
        SimChip chip(sim, description);
        PcscdHarness pcscd;
        auto inserted = pcscd.InsertCard(sim, 0);
        SCARDCONTEXT context = 0;
        Check(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context), "SCardEstablishContext");
        const char* reader = PcscdHarness::ReaderName(0);

        // One run through the middleware on the chip fresh from delivery; its APDUs and where it reset.
        std::vector<SimBytes> commands;
        size_t resetAt = 0;
        auto runMiddleware = [&] {
            chip.Restore(*description.chip);
            auto handler = std::make_shared<WinSCard::Card>(context, reader);
            auto card = std::make_shared<Card>(reader, handler->GetAtr(), handler, true, "", "");
            CardManager manager(card, "");
            sim.ClearLog();  // the reader's identifier query belongs to the connection
            const auto t0 = Clock::now();
            manager.InitializeChip(kTransportKey, kManagerKey, kManagerKey, kManagerKey, kHistoricalBytes,
                                   kHistoricalBytes, "", "", false);
            resetAt = sim.CommandLog().size();
            card->Reset();
            for (const Package& package : kPackages) card->LoadPackage((dir / package.file).string(), package.aid);
            manager.InstallApplet(kPackages[3].aid, kInstallAid, kInstallAid);
            const auto took = Clock::now() - t0;
            commands = sim.CommandLog();
            if (chip.Current().applets.size() != 1) throw std::runtime_error("the applet was not installed");
            return Milliseconds(took);
        };
        // The same APDUs raw, the reset done as the middleware does it.
        auto runRaw = [&] {
            chip.Restore(*description.chip);
            SCARDHANDLE raw = 0;
            DWORD protocol = 0;
            Check(SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw, &protocol), "connect");
            const auto t0 = Clock::now();
            for (size_t i = 0; i < commands.size(); ++i) {
                if (i == resetAt) {
                    Check(SCardDisconnect(raw, SCARD_RESET_CARD), "disconnect");
                    Check(SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw, &protocol),
                          "connect");
                    BYTE atr[MAX_ATR_SIZE];
                    DWORD atrLength = sizeof atr, state = 0, active = 0;
                    Check(SCardStatus(raw, nullptr, nullptr, &state, &active, atr, &atrLength), "status");
                }
                BYTE answer[258];
                DWORD length = sizeof answer;
                Check(SCardTransmit(raw, SCARD_PCI_T1, commands[i].data(), static_cast<DWORD>(commands[i].size()),
                                    nullptr, answer, &length),
                      "transmit");
                if (length < 2 || answer[length - 2] != 0x90) throw std::runtime_error("a replayed command was refused");
            }
            const auto took = Clock::now() - t0;
            SCardDisconnect(raw, SCARD_LEAVE_CARD);
            if (chip.Current().applets.size() != 1) throw std::runtime_error("the replay installed no applet");
            return Milliseconds(took);
        };

        runMiddleware();  // warm-up, and the APDUs of the replay
        if (commands.size() != expectedApdus) {
            std::fprintf(stderr, "%zu APDUs sent, %zu expected\n", commands.size(), expectedApdus);
            return 1;
        }
        std::vector<double> middleware, replay, ratios;
        for (int round = 1; round <= rounds; ++round) {
            // Alternating which goes first, so that a drifting machine favours neither.
            double m = 0, r = 0;
            if (round % 2) {
                m = runMiddleware();
                r = runRaw();
            } else {
                r = runRaw();
                m = runMiddleware();
            }
            middleware.push_back(m);
            replay.push_back(r);
            ratios.push_back(m / r);
            std::printf("round %d: middleware %.2f ms, raw replay %.2f ms\n", round, m, r);
        }
        std::printf("chip initialisation and four packages (2, 8, 20, 40 KB), median of %d rounds:\n", rounds);
        std::printf("  middleware    %zu APDUs  %.2f ms\n", commands.size(), Median(middleware));
        std::printf("  raw replay    %zu APDUs  %.2f ms (SCardTransmit)\n", commands.size(), Median(replay));
        std::printf("  ratio         %.3f (median of the rounds' own ratios %.3f)\n", Median(middleware) / Median(replay),
                    Median(ratios));
        SCardReleaseContext(context);
        std::filesystem::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chip_init_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
