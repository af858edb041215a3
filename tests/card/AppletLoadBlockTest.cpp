// The LOAD block size is taken from the first card that loads a package in the
// process and kept: here that card has a secure channel open (231 bytes), so
// this runs in a process of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "ChipTestSupport.h"

namespace {

using namespace Zor::Middleware::Terminal;
using Bytes = std::vector<uint8_t>;

struct Load {
    uint8_t p1;
    uint8_t p2;
    bool protectedCommand;
    size_t size;  // data bytes on the wire
};

std::vector<Load> Loads(const SimCard& sim) {
    std::vector<Load> loads;
    for (const SimBytes& command : sim.CommandLog()) {
        if (command.size() > 4 && command[1] == 0xE8)
            loads.push_back({command[2], command[3], (command[0] & 0x0C) == 0x0C, command[4]});
    }
    return loads;
}

TEST(AppletLoadBlock, TakenOnceFromTheFirstLoadingCard) {
    CardTest::CardRig rig(CardTest::Generation::First);
    SimChip chip(rig.sim, ChipTest::BlankChip("state=protected"));
    rig.card->SetSecureChannel(SecureChannelType::Local);
    ASSERT_EQ(rig.card->GetMaxDataLength(), 231u);
    const Bytes first = ChipTest::ComponentBytes(0x01, 300);
    rig.card->LoadPackage(first, "717572637574696C");
    rig.card->SetSecureChannel(SecureChannelType::None);

    // 304 bytes of load file: 231 + 73, each block wrapped by the channel.
    std::vector<Load> loads = Loads(rig.sim);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].p1, 0x00);
    EXPECT_EQ(loads[0].p2, 0x00);
    EXPECT_EQ(loads[1].p1, 0x80);
    EXPECT_EQ(loads[1].p2, 0x01);
    EXPECT_TRUE(loads[0].protectedCommand && loads[1].protectedCommand);
    EXPECT_EQ(chip.Current().packages.at(0).components, first);

    // Another card without a channel would allow 255, but the size stays.
    SimCard plainSim(SimChipDescription::BlankAtr());
    SimChip plainChip(plainSim, ChipTest::BlankChip("state=protected"));
    auto door = std::make_shared<SimCardHandler>(plainSim);
    auto plain = std::make_shared<Card>("Sim Reader 1", SimToHex(SimChipDescription::BlankAtr()), door, true, "", "");
    ASSERT_EQ(plain->GetMaxDataLength() & 0xFF, 0xFFu);
    const Bytes second = ChipTest::ComponentBytes(0x02, 460);
    plain->LoadPackage(second, "7175726366696C6573797374656D");
    loads = Loads(plainSim);
    ASSERT_EQ(loads.size(), 3u);
    EXPECT_EQ(loads[0].size, 231u);
    EXPECT_EQ(loads[1].size, 231u);
    EXPECT_EQ(loads[2].size, 464u - 2 * 231u);
    EXPECT_FALSE(loads[2].protectedCommand);
    EXPECT_EQ(plainChip.Current().packages.at(0).components, second);
}

}  // namespace
