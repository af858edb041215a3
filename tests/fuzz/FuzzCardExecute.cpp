// Drives the middleware card's send path with card answers taken from the
// input: GET RESPONSE chains, chained commands, status checks, the card
// identifier and the applet-state and VERIFY readers. Every answer is
// [length][data][SW1][SW2]; when the input runs out the card is gone (-13), so
// no loop can outlast the input. Only TerminalException may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedReader.h"
#include "Terminal/card/Card.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/EidSecureChannel.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;
using FuzzSupport::ScriptedReader;
using FuzzSupport::Try;

namespace {

// A card type whose channel uses fixed fuzzing keys; answers will rarely pass its MAC.
class FuzzCard : public Card {
public:
    FuzzCard(std::shared_ptr<ICommandHandler> handler) : Card("Fuzz", "3B00", std::move(handler), true, "", "Card") {}
    std::shared_ptr<ISecureChannel> CreateSecureChannel(SecureChannelType) override {
        return std::make_shared<EidSecureChannel>(std::vector<uint8_t>(16, 0x11), std::vector<uint8_t>(16, 0x22),
                                                  std::vector<uint8_t>(8, 0x00));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const uint32_t kLimits[] = {0xFFFFFFFF, 0x100, 0x10, 231};
    const uint32_t limit = kLimits[data[0] & 3];
    const bool channel = (data[0] & 4) != 0;
    const size_t commandSize = static_cast<size_t>(data[1]) * 3;  // up to 765 bytes: several chunks
    auto reader = std::make_shared<ScriptedReader>(data + 2, size - 2, limit);

    std::shared_ptr<FuzzCard> card;
    try {
        card = std::make_shared<FuzzCard>(reader);
    } catch (const TerminalException&) {
        return 0;
    }
    if (channel) Try([&] { card->SetSecureChannel(SecureChannelType::Local); });

    ApduCommand command;
    command.CLA = 0x00;
    command.INS = 0xD6;
    command.Data.assign(commandSize, 0x5A);
    Try([&] { card->Execute(command); });
    Try([&] { card->CardBase::Execute(ApduCommand()); });
    Try([&] { AppletStatus(card, "").GetStatus(); });
    Try([&] {
        Pin pin(card, "01", {}, 3, 3, 0xFF00, 0xFF00, 1, 2, 1);
        pin.Verify("1234");
    });
    return 0;
}
