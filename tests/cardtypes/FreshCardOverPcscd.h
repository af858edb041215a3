#pragma once

// A freshly installed first-generation card through the whole PC/SC stack,
// for the configuration tests: the given settings and a Terminal log beside
// the program, the simulated applet of the given answer-to-reset in the first
// vpcd reader of a private pcscd, and the middleware card the reader builds
// from its answer-to-reset.

#include <gtest/gtest.h>
#include <winscard.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "Terminal/card/Card.h"
#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/Utilities.h"
#include "Terminal/winscard/CardReader.h"
#include "cardtypes/ProfileJob.h"
#include "common/TempDir.h"
#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimChip.h"

namespace ProfileTest {

struct FreshCardOverPcscd {
    FreshCardOverPcscd(const char* atr, Settings settings) : FreshCardOverPcscd(Fresh(atr), std::move(settings)) {}
    // The card the description states.
    FreshCardOverPcscd(SimCardDescription fresh, Settings settings)
        : description(std::move(fresh)), sim(description.atr, description.uid), applet(sim, description) {
        settings.logFile = dir.File("Terminal.txt");
        settings.Write(Zor::Middleware::Terminal::GetModulePath() + ".cfg");
        auto& logs = Zor::Middleware::Terminal::LogManager::Instance();
        logs.Initialize();
        logs.ConfigureLogger(logs.GetLogger("Terminal"));
        if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
            throw std::runtime_error("no PC/SC context");
        inserted = pcscd.InsertCard(sim, 0);
        reader = std::make_unique<Zor::Middleware::Terminal::WinSCard::CardReader>(
            context, PcscdHarness::ReaderName(0), true, false,
            Zor::Middleware::Terminal::CardRegistry::ReaderCardFactory());
        if (!reader->IsCardPresent()) throw std::runtime_error("the card is not seen in its reader");
        card = reader->GetCard();
    }

    ~FreshCardOverPcscd() {
        card.reset();
        reader.reset();
        inserted.reset();
        SCardReleaseContext(context);
    }

    // After the configuration: a reset, nothing cached, and a transaction
    // with the local channel opened by the keys now on the card.
    void ReopenWithLocalChannel() {
        card->Reset();
        card->GetCache().Clear();
        card->BeginTransaction();
        card->SetSecureChannel(Zor::Middleware::Terminal::SecureChannelType::Local);
    }

    static SimCardDescription Fresh(const char* atr) {
        SimCardDescription fresh = SimChip::FreshApplet(SimChip::FirstGenerationAppletAid());
        fresh.atr = SimHex(atr);
        return fresh;
    }

    TempDir dir;
    SimCardDescription description;
    SimCard sim;
    SimApplet applet;
    PcscdHarness pcscd;
    SCARDCONTEXT context = 0;
    std::unique_ptr<SimVpcdClient> inserted;
    std::unique_ptr<Zor::Middleware::Terminal::WinSCard::CardReader> reader;
    std::shared_ptr<Zor::Middleware::Terminal::Card> card;
};

}  // namespace ProfileTest
