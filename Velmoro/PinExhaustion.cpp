/*
 * Walks a fixed list of PIN objects and spends the tries of each marked one, keeping every failure
 * inside its own step so that the rest still get their turn.
 */
#include "PinExhaustion.h"

#include <exception>
#include <memory>

#include "Terminal/card/CardObject.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The byte of A5/03 that marks a PIN object the lock blocks.
constexpr uint8_t LockedByExhaustion = 2;

} // namespace

void ExhaustPinTries(Card& card)
{
    for (const char* id : {"01", "02", "03", "05"}) {
        std::shared_ptr<Pin> pin;
        try {
            pin = card.Get<Pin>(id, ReadBehaviour::CacheAndCard);
        } catch (const std::exception&) {
            continue;
        }
        if (!pin || pin->Attribute3 != LockedByExhaustion)
            continue;
        // Fixed before the loop: with 3 tries left, i runs from 0 to 3, which makes four
        // presentations.
        const int presentations = pin->RemainingTries + 1;
        for (int i = 0; i < presentations; ++i) {
            try {
                pin->Verify("");
            } catch (const std::exception&) {
            }
        }
    }
}
