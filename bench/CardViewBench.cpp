// Everything a card view shows, read from the simulated card behind a private
// pcscd and vpcd with a first-generation secure channel open: identity, card
// information, a picture of about 10 KB, five certificates, four PIN objects,
// applet status and version. Each round reads the view cold (empty card
// cache), then again from the cache, then sends the very APDUs of the cold
// read raw through SCardTransmit (the card's session put back to the counter
// the cold read started from, so it answers them alike). The ratio of cold
// read to raw replay is the middleware's overhead.
//   card_view_bench [rounds]

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Terminal/card/Card.h"
#include "Terminal/card/CardFileActions.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/SecureChannelEstablishment.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/winscard/Card.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimMutualAuthentication.h"

using namespace Zor::Middleware::Terminal;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using Auth = SimMutualAuthentication;

namespace {

// A first-generation card with the view's actions, opening its channel with
// the simulated card's test keys.
class ViewCard : public Card {
public:
    explicit ViewCard(std::shared_ptr<ICommandHandler> handler)
        : Card(PcscdHarness::ReaderName(0), "3B00", std::move(handler), true, "ViewCard", "Card") {
        RegisterAppletActions(*this);
        RegisterPinActions(*this);
        RegisterFileIdentityActions(*this);
        RegisterFileCardInfoActions(*this);
        RegisterFilePictureActions(*this);
        RegisterFileSerialNumberActions(*this);
        RegisterFileCertificateActions(*this, 1);
    }

    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType) override {
        const auto keys = Auth::TestKeys(Auth::Generation::First, Auth::kGen1LocalKey);
        const auto serial = Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
        return EstablishEidSecureChannel(*this, serial->Content, Auth::kGen1LocalKey, keys.encKey, keys.macKey,
                                         nullptr);
    }
};

void ReadView(Card& card) {
    card.Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    card.Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
    card.Get<FilePicture>("", ReadBehaviour::CacheAndCard);
    const auto certificates = card.Get<SmartObjectCollection<FileCertificate>>("", ReadBehaviour::CacheAndCard);
    if (certificates->Items.size() != 5) std::abort();
    for (const char* pin : {"01", "02", "03", "05"}) card.Get<Pin>(pin, ReadBehaviour::CacheAndCard);
    card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus();
    card.Get<AppletVersion>("", ReadBehaviour::CacheAndCard);
}

SimCardDescription ViewDescription() {
    SimCardDescription description = SimCardDescription::Parse(R"(
        authentication generation=1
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

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    try {
        const SimCardDescription description = ViewDescription();
        SimCard sim(description.atr, description.uid);
        SimApplet applet(sim, description);
        PcscdHarness pcscd;
        auto inserted = pcscd.InsertCard(sim, 0);
        SCARDCONTEXT context = 0;
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 1;
        auto reader = std::make_shared<WinSCard::Card>(context, PcscdHarness::ReaderName(0));
        auto card = std::make_shared<ViewCard>(reader);
        SCARDHANDLE raw = 0;
        DWORD protocol = 0;
        if (SCardConnect(context, PcscdHarness::ReaderName(0), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &raw,
                         &protocol) != SCARD_S_SUCCESS) {
            std::fprintf(stderr, "raw connection failed\n");
            return 1;
        }
        card->SetSecureChannel(SecureChannelType::Local);
        const Auth::Record session = applet.Authentication()->Last();

        std::vector<double> cold, cached, replay;
        size_t coldApdus = 0, cachedApdus = 0;
        for (int round = 0; round <= rounds; ++round) {
            card->GetCache().Clear();
            const Bytes startSsc = applet.Authentication()->Door().Ssc();
            sim.ClearLog();
            const auto t0 = Clock::now();
            ReadView(*card);
            const auto t1 = Clock::now();
            const std::vector<SimBytes> commands = sim.CommandLog();
            sim.ClearLog();
            const auto t2 = Clock::now();
            ReadView(*card);
            const auto t3 = Clock::now();
            cachedApdus = sim.CommandLog().size();
            const Bytes endSsc = applet.Authentication()->Door().Ssc();

            // The same APDUs raw, the card's session back at the counter they were made for.
            applet.Authentication()->Door().Open(
                SimSecureMessaging(SimSecureMessaging::Generation::First, session.sessionEncKey,
                                   session.sessionMacKey, startSsc));
            const auto t4 = Clock::now();
            for (const SimBytes& command : commands) {
                BYTE answer[258];
                DWORD length = sizeof answer;
                if (SCardTransmit(raw, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  answer, &length) != SCARD_S_SUCCESS || length < 2) {
                    std::abort();
                }
            }
            const auto t5 = Clock::now();
            if (!applet.Authentication()->Door().LastRefusal().empty()) {
                std::fprintf(stderr, "replay refused: %s\n", applet.Authentication()->Door().LastRefusal().c_str());
                return 1;
            }
            // Back to where the middleware's channel stands.
            applet.Authentication()->Door().Open(SimSecureMessaging(SimSecureMessaging::Generation::First,
                                                                    session.sessionEncKey, session.sessionMacKey,
                                                                    endSsc));
            coldApdus = commands.size();
            if (round == 0) continue;  // warm-up
            cold.push_back(Milliseconds(t1 - t0));
            cached.push_back(Milliseconds(t3 - t2));
            replay.push_back(Milliseconds(t5 - t4));
            std::printf("round %d: cold %.2f ms, cached %.3f ms, raw replay %.2f ms\n", round, cold.back(),
                        cached.back(), replay.back());
        }
        std::printf("card view, first generation, channel open, median of %d rounds:\n", rounds);
        std::printf("  cold read     %zu APDUs  %.2f ms\n", coldApdus, Median(cold));
        std::printf("  raw replay    %zu APDUs  %.2f ms (SCardTransmit)\n", coldApdus, Median(replay));
        std::printf("  ratio         %.3f\n", Median(cold) / Median(replay));
        std::printf("  cached read   %zu APDUs  %.3f ms\n", cachedApdus, Median(cached));
        card.reset();
        SCardDisconnect(raw, SCARD_LEAVE_CARD);
        SCardReleaseContext(context);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "card_view_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
