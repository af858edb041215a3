// Everything a card view shows, read from the simulated card behind a private
// pcscd and vpcd with a secure channel open, for each card generation:
// identity, card information, a picture of about 10 KB, five certificates,
// four PIN objects, applet status and version. Each round reads the view cold
// (empty card cache), then again from the cache, then sends the very APDUs of
// the cold read raw through SCardTransmit (the card's session put back to the
// counter the cold read started from, so it answers them alike). The ratio of
// cold read to raw replay is the middleware's overhead. In each round, after
// its replay, the host side of the channel alone: one wrap of a command with
// the largest data the channel takes and one unwrap of a protected 256-byte
// answer, against one PC/SC round trip of the same round (the raw replay's
// time per APDU).
//   card_view_bench [rounds]

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFileActions.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"
#include "Terminal/card/SecureChannelEstablishment.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/winscard/Card.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/card/SimSecureMessaging.h"

using namespace Zor::Middleware::Terminal;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Auth = SimMutualAuthentication;

namespace {

// One card generation as the bench sets it up.
struct GenerationRow {
    Auth::Generation generation;
    int number;            // 1 or 2
    uint8_t keyReference;  // the local channel's static keys
    size_t keySize;        // of the second generation's keys
    const char* name;
};

constexpr GenerationRow kGenerations[] = {
    {Auth::Generation::First, 1, Auth::kGen1LocalKey, 16, "first generation"},
    {Auth::Generation::Second, 2, Auth::kGen2LocalKey, 32, "second generation (AES-256)"},
};

// A card with the view's actions, opening its channel with the simulated
// card's test keys.
class ViewCard : public Card {
public:
    ViewCard(std::shared_ptr<ICommandHandler> handler, int reader, const GenerationRow& row)
        : Card(PcscdHarness::ReaderName(reader), "3B00", std::move(handler), true, "ViewCard", "Card"), row_(row) {
        SetGeneration(row.number);
        RegisterAppletActions(*this);
        RegisterPinActions(*this);
        RegisterFileIdentityActions(*this);
        RegisterFileCardInfoActions(*this);
        RegisterFilePictureActions(*this);
        RegisterFileSerialNumberActions(*this);
        RegisterFileCertificateActions(*this, row.number);
    }

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType) override {
        const auto keys = Auth::TestKeys(row_.generation, row_.keyReference, row_.keySize);
        const auto serial = Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
        const auto establish =
            row_.number == 1 ? EstablishEidSecureChannel : EstablishEidGen2SecureChannel;
        return establish(*this, serial->Content, row_.keyReference, keys.encKey, keys.macKey, nullptr);
    }

private:
    const GenerationRow& row_;
};

// Reads the view; `mark` is told after each part how many commands the card
// has seen so far.
template <typename Mark>
void ReadView(Card& card, Mark mark) {
    card.Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    mark("identity");
    card.Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
    mark("card information");
    card.Get<FilePicture>("", ReadBehaviour::CacheAndCard);
    mark("picture");
    const auto certificates = card.Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
    if (certificates->Items.size() != 5) std::abort();
    mark("five certificates");
    for (const char* pin : {"01", "02", "03", "05"}) card.Get<Pin>(pin, ReadBehaviour::CacheAndCard);
    mark("four PIN objects");
    card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus();
    mark("applet status");
    card.Get<AppletVersion>("", ReadBehaviour::CacheAndCard);
    mark("applet version");
}

SimCardDescription ViewDescription(const GenerationRow& row) {
    SimCardDescription description = SimCardDescription::Parse((row.number == 1 ? std::string("authentication generation=1")
                                                                                 : "authentication generation=2 key-size=" +
                                                                                       std::to_string(row.keySize)) +
                                                               R"(
        applet-status 4 write=always
        applet-version 01 00 07
        pin 01 value=1234 tries=3/3 length=4-8 reset=pin:05
        pin 02 value=1234 tries=3/3 length=4-8 reset=pin:05
        pin 03 value=12345678 tries=3/3 length=8-8
        pin 05 value=12345678 tries=10/10 length=8-8
    )");
    FileIdentity identity({}, "CD00CD01", 0, {}, 0);
    identity.SetFirstName("Marija");
    identity.SetLastName("Horvat");
    identity.SetOib("12345678903");
    identity.SetBirthDate("1990-04-01");
    identity.SetResidence("Zagreb");
    FileCardInfo info({}, "CD00CD03", 1, 0, {}, 0);
    info.SetCardNumber("123456789");
    info.SetIssueDate("2026-01-02");
    info.SetExpirationDate("2031-01-02");
    FilePicture picture({}, "CD00CD02", 1, 0, {}, 0);
    picture.Image.resize(10 * 1024);
    for (size_t i = 0; i < picture.Image.size(); ++i) picture.Image[i] = static_cast<uint8_t>(i * 31);
    picture.Encode();
    FileCertificate certificate({}, "C000C001", 1, 0, {}, 0);
    // Certificate-sized content; the view takes it as it stands.
    certificate.Certificate.resize(1200);
    for (size_t i = 0; i < certificate.Certificate.size(); ++i)
        certificate.Certificate[i] = static_cast<uint8_t>(0x42 + i * 13);
    certificate.Encode();
    description.files = {SimFileDescription::Ef("D003", Auth::TestSerialNumberFile()),
                         SimFileDescription::Df("CD00"),
                         SimFileDescription::Ef("CD00CD01", identity.Content),
                         SimFileDescription::Ef("CD00CD02", picture.Content),
                         SimFileDescription::Ef("CD00CD03", info.Content),
                         SimFileDescription::Df("C000")};
    for (const char* path : kCertificatePaths) {
        description.files.push_back(SimFileDescription::Ef(path, certificate.Content));
    }
    return description;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The command on the wire: header, Lc and data, Le; a raw command is its
// header and data as they stand.
Bytes ToWire(const ApduCommand& command) {
    Bytes out = {command.CLA, command.INS, command.P1, command.P2};
    if (!command.Data.empty() && !command.Raw) out.push_back(static_cast<uint8_t>(command.Data.size()));
    out.insert(out.end(), command.Data.begin(), command.Data.end());
    if (!command.Raw) out.push_back(command.Le);
    return out;
}

Bytes Sequence(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

// One wrap of a command with the channel's largest data plus one unwrap of a
// protected 256-byte answer, on the host side alone.
template <typename Channel>
class ChannelCost {
public:
    ChannelCost(SimSecureMessaging::Generation generation, size_t keySize)
        : host_(SimSecureMessaging::TestEncKey(generation, keySize), SimSecureMessaging::TestMacKey(generation, keySize),
                SimSecureMessaging::TestSsc(generation)) {
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(generation, keySize);
        command_.INS = 0xD6;
        command_.Data = Sequence(host_.GetMaxDataLength());
        start_ = host_.GetSsc();
        SimSecureMessaging::Command seen;
        uint16_t status = 0;
        if (!card.UnwrapCommand(ToWire(Channel(host_).Wrap(command_)), seen, status) || seen.data != command_.Data)
            std::abort();
        const Bytes wire = card.WrapResponse(Sequence(256), 0x9000, false);
        response_.Data.assign(wire.begin(), wire.end() - 2);
        response_.StatusWord = 0x9000;
        host_.Wrap(command_);
        if (host_.Unwrap(response_).Data != Sequence(256)) std::abort();
    }

    // Microseconds per wrap and unwrap, over one batch.
    double Batch() {
        constexpr int kPerBatch = 200;
        const auto begin = Clock::now();
        for (int i = 0; i < kPerBatch; ++i) {
            host_.SetSsc(start_);
            host_.Wrap(command_);
            host_.Unwrap(response_);
        }
        return std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / kPerBatch;
    }

private:
    Channel host_;
    ApduCommand command_;
    ApduResponse response_;
    Bytes start_;
};

struct ViewFigures {
    double roundTripUs = 0;  // median of the rounds' raw replays, per APDU
    double channelUs = 0;    // median of the rounds' wrap and unwrap
    double channelShare = 0; // median of the rounds' own wrap and unwrap against their round trip
};

// The view of one generation in its own reader, `rounds` times after a warm-up.
ViewFigures MeasureView(PcscdHarness& pcscd, SCARDCONTEXT context, int reader, const GenerationRow& row, int rounds,
                        const std::function<double()>& channelBatch) {
    const SimCardDescription description = ViewDescription(row);
    SimCard sim(description.atr, description.uid);
    SimApplet applet(sim, description);
    auto inserted = pcscd.InsertCard(sim, reader);
    auto handler = std::make_shared<WinSCard::Card>(context, PcscdHarness::ReaderName(reader));
    auto card = std::make_shared<ViewCard>(handler, reader, row);
    SCARDHANDLE raw = 0;
    DWORD protocol = 0;
    if (SCardConnect(context, PcscdHarness::ReaderName(reader), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw,
                     &protocol) != SCARD_S_SUCCESS) {
        throw std::runtime_error("raw connection failed");
    }
    card->SetSecureChannel(SecureChannelType::Local);
    const Auth::Record session = applet.Authentication()->Last();
    const auto reopen = [&](const Bytes& ssc) {
        applet.Authentication()->Door().Open(
            SimSecureMessaging(row.generation, session.sessionEncKey, session.sessionMacKey, ssc));
    };

    std::vector<double> cold, cached, replay, ratios, channelCosts, channelShares;
    size_t coldApdus = 0, cachedApdus = 0;
    std::vector<std::pair<std::string, size_t>> perPart;
    for (int round = 0; round <= rounds; ++round) {
        card->GetCache().Clear();
        const Bytes startSsc = applet.Authentication()->Door().Ssc();
        sim.ClearLog();
        std::vector<std::pair<std::string, size_t>> marks;
        const auto t0 = Clock::now();
        if (round == 0) {
            // Counted in the warm-up only: the count copies the card's log.
            ReadView(*card, [&](const char* part) { marks.emplace_back(part, sim.CommandLog().size()); });
        } else {
            ReadView(*card, [](const char*) {});
        }
        const auto t1 = Clock::now();
        const std::vector<SimBytes> commands = sim.CommandLog();
        sim.ClearLog();
        const auto t2 = Clock::now();
        ReadView(*card, [](const char*) {});
        const auto t3 = Clock::now();
        cachedApdus = sim.CommandLog().size();
        const Bytes endSsc = applet.Authentication()->Door().Ssc();

        // The same APDUs raw, the card's session back at the counter they were made for.
        reopen(startSsc);
        const auto t4 = Clock::now();
        for (const SimBytes& command : commands) {
            BYTE answer[258];
            DWORD length = sizeof answer;
            if (SCardTransmit(raw, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr, answer,
                              &length) != SCARD_S_SUCCESS || length < 2) {
                std::abort();
            }
        }
        const auto t5 = Clock::now();
        if (!applet.Authentication()->Door().LastRefusal().empty()) {
            throw std::runtime_error("replay refused: " + applet.Authentication()->Door().LastRefusal());
        }
        // Back to where the middleware's channel stands.
        reopen(endSsc);
        // The channel's own cost right after the round trips it is set against.
        const double channelUs = channelBatch();
        coldApdus = commands.size();
        size_t before = 0;
        for (const auto& [part, count] : marks) {
            perPart.emplace_back(part, count - before);
            before = count;
        }
        if (round == 0) continue;  // warm-up
        cold.push_back(Milliseconds(t1 - t0));
        cached.push_back(Milliseconds(t3 - t2));
        replay.push_back(Milliseconds(t5 - t4));
        ratios.push_back(cold.back() / replay.back());
        channelCosts.push_back(channelUs);
        channelShares.push_back(channelUs / (1000 * replay.back() / static_cast<double>(commands.size())));
        std::printf("round %d: %s, cold read %.2f ms, raw replay %.2f ms, wrap and unwrap %.1f us\n", round,
                    row.name, cold.back(), replay.back(), channelUs);
    }
    std::printf("card view, %s, channel open, median of %d rounds:\n", row.name, rounds);
    std::printf("  cold read     %zu APDUs  %.2f ms\n", coldApdus, Median(cold));
    std::printf("  raw replay    %zu APDUs  %.2f ms (SCardTransmit)\n", coldApdus, Median(replay));
    // The rounds' own ratios: a cold read and its replay follow each other,
    // so a load that comes and goes on the machine weighs on both alike.
    std::printf("  ratio         %.3f (median of the rounds' own ratios %.3f)\n", Median(cold) / Median(replay),
                Median(ratios));
    std::printf("  cached read   %zu APDUs  %.3f ms\n", cachedApdus, Median(cached));
    std::string parts;
    for (const auto& [part, count] : perPart) parts += (parts.empty() ? "" : ", ") + part + " " + std::to_string(count);
    std::printf("  APDUs by part %s\n", parts.c_str());
    card.reset();
    SCardDisconnect(raw, SCARD_LEAVE_CARD);
    ViewFigures figures;
    figures.roundTripUs = 1000 * Median(replay) / static_cast<double>(coldApdus);
    figures.channelUs = Median(channelCosts);
    figures.channelShare = Median(channelShares);
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    try {
        PcscdHarness pcscd;
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 1;
        ChannelCost<EidSecureChannel> first(SimSecureMessaging::Generation::First, 16);
        ChannelCost<EidGen2SecureChannel> second(SimSecureMessaging::Generation::Second, 32);
        std::vector<ViewFigures> figures;
        figures.push_back(MeasureView(pcscd, context, 0, kGenerations[0], rounds, [&] { return first.Batch(); }));
        figures.push_back(MeasureView(pcscd, context, 1, kGenerations[1], rounds, [&] { return second.Batch(); }));
        SCardReleaseContext(context);
        std::printf("secure messaging, wrap of a full command + unwrap of a 256-byte answer (host side), "
                    "median of %d rounds:\n",
                    rounds);
        for (size_t i = 0; i < figures.size(); ++i) {
            // Each round's share against that round's own round trip, beside the medians' share.
            std::printf("  %-28s %6.1f us  = %4.1f %% of one PC/SC round trip (%.0f us; "
                        "median of the rounds' own shares %.1f %%)\n",
                        kGenerations[i].name, figures[i].channelUs, 100 * figures[i].channelUs / figures[i].roundTripUs,
                        figures[i].roundTripUs, 100 * figures[i].channelShare);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "card_view_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
