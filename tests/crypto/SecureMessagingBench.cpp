// Throughput of the two channels on the host side: one Wrap of a command with
// the largest plain data the channel takes plus one Unwrap of a protected
// 256-byte response, repeated for a fixed time.
#include <chrono>
#include <cstdio>

#include "SecureMessagingTestSupport.h"
#include "Terminal/card/EidGen2SecureChannel.h"
#include "Terminal/card/EidSecureChannel.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The card must have taken one command before this is called, so that its response fits the
// counter the host reaches after its own Wrap. The response is built once, outside the timed loop,
// to keep the card's work out of the figure.
template <typename Channel>
void Measure(const char* name, Channel& host, SimSecureMessaging& card) {
    const ApduCommand command = MakeCommand(0xD6, Sequence(host.GetMaxDataLength()));
    const Bytes start = host.GetSsc();
    const ApduResponse response = FromWire(card.WrapResponse(Sequence(256, 1), 0x9000, false));


    // One untimed exchange proves that the response unwraps to the expected bytes before any rate
    // is printed.
    host.Wrap(command);
    if (host.Unwrap(response).Data != Sequence(256, 1)) {
        std::printf("%s: response did not unwrap\n", name);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    long count = 0;
    while (Clock::now() - begin < std::chrono::seconds(2)) {
        // The clock is read once per hundred exchanges to keep its cost small. The run may
        // overshoot two seconds, so the rate uses the time really elapsed.
        for (int i = 0; i < 100; ++i) {
            // The stored response fits a single counter value; without this reset the second round
            // would fail on the MAC.
            host.SetSsc(start);
            host.Wrap(command);
            host.Unwrap(response);
        }
        count += 100;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("%-18s %8.0f exchanges/s  %6.1f us each\n", name, count / seconds, 1e6 * seconds / count);
}

}  // namespace

int main() {
    {
        EidSecureChannel host(SimSecureMessaging::TestEncKey(Generation::First),
                              SimSecureMessaging::TestMacKey(Generation::First),
                              SimSecureMessaging::TestSsc(Generation::First));
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(Generation::First);
        SimSecureMessaging::Command seen;
        uint16_t status = 0;
        // Wrap runs on a copy, so the card's counter moves while the host's stays at the start;
        // the Wrap in Measure then brings the two level.
        card.UnwrapCommand(ToWire(EidSecureChannel(host).Wrap(MakeCommand(0xD6, Sequence(231)))), seen, status);
        Measure("first generation", host, card);
    }
    for (size_t keySize : {16u, 32u}) {
        EidGen2SecureChannel host(SimSecureMessaging::TestEncKey(Generation::Second, keySize),
                                  SimSecureMessaging::TestMacKey(Generation::Second, keySize),
                                  SimSecureMessaging::TestSsc(Generation::Second));
        SimSecureMessaging card = SimSecureMessaging::WithTestKeys(Generation::Second, keySize);
        SimSecureMessaging::Command seen;
        uint16_t status = 0;
        card.UnwrapCommand(ToWire(EidGen2SecureChannel(host).Wrap(MakeCommand(0xD6, Sequence(223)))), seen, status);
        Measure(keySize == 16 ? "second gen AES-128" : "second gen AES-256", host, card);
    }
    return 0;
}
