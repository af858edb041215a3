// Drives the simulated card's applet with arbitrary command sequences: the
// card must answer every command with at least a status word and never read
// or write outside its buffers. The first byte picks the mode: even, the rest
// is a list of commands, each preceded by its length byte, sent to a card with
// files, PINs and objects (a reset when the length byte is 00); odd, the rest
// is a card description in the text form, which must parse or be refused
// with std::invalid_argument, and be taken by the card or refused likewise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"

namespace {

const char* const kCard = R"(
    application A000000167455349474E
    applet-version 010007
    objects create=always
    ef D003 content=5A0A43524F00000A0B0C0DFF sfi=01
    df CD00
    ef CD00CD01 content=0102030405 size=300 read=pin:01
    ef CD00CD03 content=313233 open-size
    pin 01 value=1234 tries=3/3 reset=pin:05
    pin 05 value=12345678 tries=3/3 length=8-8
    object BF8A0C A0109A01009B0100A1048C02010280020010
    object BFFB06 A00AA1088C0683FF2783FF2D 7B0BA40980018C8301109501C0
)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        try {
            const SimCardDescription description =
                SimCardDescription::Parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
            SimCard card(description.atr, description.uid);
            SimApplet applet(card, description);
            SimCardDescription::Parse(applet.Describe().ToText());
        } catch (const std::invalid_argument&) {
        }
        return 0;
    }
    static const SimCardDescription description = SimCardDescription::Parse(kCard);
    SimCard card(description.atr, description.uid);
    SimApplet applet(card, description);
    size_t at = 1;
    while (at < size) {
        const size_t length = data[at++];
        if (length == 0) {
            card.Reset();
            continue;
        }
        const size_t take = std::min(length, size - at);
        const SimBytes command(data + at, data + at + take);
        at += take;
        if (card.Transmit(command).size() < 2) std::abort();
    }
    return 0;
}
