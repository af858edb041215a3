// Drives the readers of the applet's security data objects with card answers
// taken from the input: PIN objects, secret keys, security environments,
// public and private keys of both generations, Diffie-Hellman objects and the
// applet version, through the card's named actions. The first byte picks the
// generation and which readers run; the rest are the card's answers
// ([length][data][SW1][SW2] each). Only TerminalException may come out, and no
// answer may be read past its end.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ScriptedReader.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;
using FuzzSupport::ScriptedReader;
using FuzzSupport::Try;

namespace {

class FuzzCard : public Card {
public:
    FuzzCard(std::shared_ptr<ICommandHandler> handler, int generation)
        : Card("Fuzz", "3B00", std::move(handler), false, "", "Card") {
        SetGeneration(generation);
        RegisterAppletActions(*this);
        RegisterPinActions(*this);
        RegisterPublicKeyActions(*this, generation);
        RegisterPrivateKeyActions(*this, generation);
        RegisterDiffieHellmanActions(*this);
        RegisterSecurityEnvironmentActions(*this);
        RegisterSecretKeyActions(*this);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0];
    const int generation = (selector & 0x80) != 0 ? 2 : 1;
    auto reader = std::make_shared<ScriptedReader>(data + 1, size - 1, 0xFFFFFFFF);
    std::shared_ptr<FuzzCard> card;
    try {
        card = std::make_shared<FuzzCard>(reader, generation);
    } catch (const TerminalException&) {
        return 0;
    }
    const ReadBehaviour read = ReadBehaviour::Card;
    if (selector & 0x01) Try([&] { card->Get<Pin>("01", read); });
    if (selector & 0x02) Try([&] { card->Get<SecretKey>("0C", read); });
    if (selector & 0x04) Try([&] { card->Get<SecurityEnvironment>("05", read); });
    if (selector & 0x08) Try([&] { card->Get<PublicKey>("03", read); });
    if (selector & 0x10) Try([&] { card->Get<PrivateKey>("02", read); });
    if (selector & 0x20) Try([&] { card->Get<DiffieHellman>("01", read); });
    if (selector & 0x40) Try([&] { card->Get<AppletVersion>("", read); });
    return 0;
}
