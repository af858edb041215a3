// Typed access over the simulated card: Get from the cache or the card, the
// cache kept in step by Create, Update and Delete, and change forwarding.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "CardTestSupport.h"
#include "common/TestHelpers.h"

using namespace CardTest;
using std::chrono::seconds;

namespace {

// Card side: a flat store of files by path and of PIN tries by reference.
// Test commands: B0 read (data: path), E0 create (path || content), D6 write
// (path || content), E4 delete (path), CB PIN tries (P2: reference).
struct SimFileStore {
    // The handlers capture this, so the store has to stay at one address for as long as the
    // simulator may call them.
    explicit SimFileStore(SimCard& sim) {
        // Files are looked up by the hex text that SimToHex gives, so keys put into the map
        // directly must have the same form. An unknown path answers 6A82, a known one its whole
        // content.
        sim.RegisterInstruction(0xB0, [this](SimCard&, const SimApdu& c) {
            const auto file = files.find(SimToHex(c.data));
            if (file == files.end()) return SimResponse::Status(0x6A82);
            return SimResponse{file->second, 0x9000};
        });
        sim.RegisterInstruction(0xE0, [this](SimCard&, const SimApdu& c) { return Write(c, true); });
        sim.RegisterInstruction(0xD6, [this](SimCard&, const SimApdu& c) { return Write(c, false); });
        sim.RegisterInstruction(0xE4, [this](SimCard&, const SimApdu& c) {
            if (files.erase(SimToHex(c.data)) == 0) return SimResponse::Status(0x6A82);
            return SimResponse::Status(0x9000);
        });
        // PIN tries don't come from the store: the answer echoes P2 and then a fixed 3, so
        // reference 01 gives the bytes 01 03.
        sim.RegisterInstruction(0xCB, [](SimCard&, const SimApdu& c) { return SimResponse{{c.p2, 0x03}, 0x9000}; });
    }

    // Serves both create and update. Each refusal returns before the map is touched, so a failed
    // write leaves the stored content as it was.
    SimResponse Write(const SimApdu& c, bool create) {
        if (refuseWrites) return SimResponse::Status(0x6982);
        // The data has no length field, so the first byte decides where the path ends: D003 takes
        // 2 bytes, C000C001 takes 4. The data must hold at least the full path; content after it
        // may be empty.
        const size_t pathSize = c.data.at(0) == 0xD0 ? 2 : 4;
        const std::string path = SimToHex(SimBytes(c.data.begin(), c.data.begin() + pathSize));
        // One comparison covers both refusals: creating a path that exists (true == true) answers
        // 6A89, updating one that is absent (false == false) answers 6A82.
        if (create == (files.count(path) != 0)) return SimResponse::Status(create ? 0x6A89 : 0x6A82);
        files[path] = SimBytes(c.data.begin() + pathSize, c.data.end());
        return SimResponse::Status(0x9000);
    }

    std::map<std::string, SimBytes> files;
    // Makes create and update answer 6982 before the path is even looked at. Delete and read
    // ignore it.
    bool refuseWrites = false;
};

std::vector<uint8_t> PathBytes(const std::string& path) { return SimHex(path); }

// The object gets a weak reference to its card, so the card must already be owned by a shared_ptr.
// The status isn't checked here: a refused read has to leave Execute as an exception, before an
// object is built.
template <typename T>
std::shared_ptr<T> ReadFile(Card* card, const std::string& path) {
    const ApduResponse response = card->Execute(Command(0x00, 0xB0, PathBytes(path)));
    auto file = std::make_shared<T>(card->weak_from_this(), path, 1, 0, std::vector<uint8_t>{},
                                    static_cast<uint16_t>(response.Data.size()));
    file->Content = response.Data;
    return file;
}

// Sends the path followed by the content, the layout SimFileStore::Write splits again. Identifier
// must therefore be the file's real hex path, even for an object that was requested with an empty
// identifier.
template <typename T>
void WriteFile(Card* card, uint8_t ins, const std::shared_ptr<T>& file) {
    std::vector<uint8_t> data = PathBytes(file->Identifier);
    data.insert(data.end(), file->Content.begin(), file->Content.end());
    card->Execute(Command(0x00, ins, data));
}

// A test card type's actions, each sending its commands through the card.
void RegisterActions(Card* card) {
    // The actions belong to the card itself, so they capture a raw pointer. A shared_ptr here
    // would make the card keep itself alive.
    card->RegisterAction<ActionType::Create, File>([card](std::shared_ptr<File> f) { WriteFile(card, 0xE0, f); });
    card->RegisterAction<ActionType::Get, File>([card](const std::string& p) { return ReadFile<File>(card, p); });
    card->RegisterAction<ActionType::Update, File>([card](std::shared_ptr<File> f) { WriteFile(card, 0xD6, f); });
    card->RegisterAction<ActionType::Delete, File>(
        [card](const std::string& p) { card->Execute(Command(0x00, 0xE4, PathBytes(p))); });
    // The caller passes an empty identifier, yet the object is built with the path D003. The cache
    // key and the object's Identifier thus differ for this type.
    card->RegisterAction<ActionType::Get, FileSerialNumber>([card](const std::string& id) {
        if (!id.empty()) throw TerminalException(-4, "Identifier has to be empty.", "");
        return ReadFile<FileSerialNumber>(card, "D003");
    });
    // Also a fixed file, but its constructor takes other arguments than ReadFile passes, so the
    // object is built here.
    card->RegisterAction<ActionType::Get, FileIdentity>([card](const std::string&) {
        const ApduResponse response = card->Execute(Command(0x00, 0xB0, PathBytes("CD00CD01")));
        auto identity = std::make_shared<FileIdentity>(card->weak_from_this(), "CD00CD01", 0,
                                                       std::vector<uint8_t>{}, 260);
        identity->Content = response.Data;
        return identity;
    });
    card->RegisterAction<ActionType::Update, FileIdentity>(
        [card](std::shared_ptr<FileIdentity> f) { WriteFile(card, 0xD6, f); });
    card->RegisterAction<ActionType::Get, Pin>([card](const std::string& id) {
        ApduCommand command = Command(0x00, 0xCB, {}, 0x02);
        // The identifier is read as hex, so "10" would select reference 16. Text that isn't a
        // number makes stoi throw before a command is sent.
        command.P2 = static_cast<uint8_t>(std::stoi(id, nullptr, 16));
        const ApduResponse response = card->Execute(command);
        // Byte 1 of the answer is the tries left; byte 0 is the echoed reference.
        return std::make_shared<Pin>(card->weak_from_this(), id, std::vector<uint8_t>{}, 3, response.Data.at(1),
                                     0xFF00, 0xFF00, 1, 2, 1);
    });
}

struct TypedRig {
    explicit TypedRig(bool caching = true) : store(rig.sim) {
        // The replacement card uses the same handler, so its commands still reach rig.sim and its
        // log. It must be in place before the actions and the clock are set, as both are attached
        // to the card object.
        if (!caching) rig.card = std::make_shared<ChannelTestCard>("Sim Reader 0", rig.handler, Generation::First, false);
        RegisterActions(rig.card.get());
        // The cache reads the time from this rig, so entries expire through Advance without
        // waiting. The lambda captures this, so the rig must not be moved.
        rig.card->GetCache().GetStrategy().SetClock([this] { return now; });
        store.files["D003"] = SimHex("00112233445566778899");
        store.files["C000C001"] = SimHex("3082AA");
        store.files["CD00CD01"] = SimHex("011A");
        // Counting starts from zero here, whatever setting up the rig may have sent.
        rig.sim.ClearLog();
    }
    size_t Commands() const { return rig.sim.CommandLog().size(); }
    void Advance(seconds s) { now += s; }

    // Declared before store because store's constructor registers its handlers on rig.sim.
    CardRig rig;
    SimFileStore store;
    CacheClock::time_point now = CacheClock::time_point{} + std::chrono::hours(1);
};

}  // namespace

TEST(TypedGet, ReadBehaviourAgainstCacheStateAndCaching) {
    enum class State { Empty, Valid, Expired };
    const ReadBehaviour behaviours[] = {ReadBehaviour::Cache, ReadBehaviour::Card, ReadBehaviour::CacheAndCard};
    // Runs all 18 combinations of caching, cache state and behaviour, and derives the expected
    // result of each from the rules below.
    for (bool caching : {true, false}) {
        for (State state : {State::Empty, State::Valid, State::Expired}) {
            for (ReadBehaviour behaviour : behaviours) {
                SCOPED_TRACE("caching " + std::to_string(caching) + " state " + std::to_string(int(state)) +
                             " behaviour " + std::to_string(int(behaviour)));
                TypedRig t(caching);
                std::shared_ptr<Pin> primed;
                if (state != State::Empty) primed = t.rig.card->Get<Pin>("01", ReadBehaviour::Card);
                // Pins the edge of the lifetime: an entry aged 300 seconds still counts as valid,
                // one aged 301 has expired.
                t.Advance(seconds(state == State::Expired ? 301 : 300));
                // Removes the priming read from the log, so that the count below covers the tested
                // Get alone.
                t.rig.sim.ClearLog();

                const std::shared_ptr<Pin> pin = t.rig.card->Get<Pin>("01", behaviour);

                const bool cacheBit = HasBehaviour(behaviour, ReadBehaviour::Cache);
                const bool cardBit = HasBehaviour(behaviour, ReadBehaviour::Card);
                // A valid entry is used only if the behaviour includes the cache. With Card alone
                // the same entry is passed over and the card is read.
                const bool hit = cacheBit && caching && state == State::Valid;
                const bool read = !hit && cardBit;
                EXPECT_EQ(t.Commands(), read ? 1u : 0u);
                if (hit) {
                    EXPECT_EQ(pin, primed);
                } else if (read) {
                    ASSERT_NE(pin, nullptr);
                    EXPECT_NE(pin, primed);
                    EXPECT_EQ(pin->Identifier, "01");
                } else {
                    EXPECT_EQ(pin, nullptr);
                }
                const std::string key = CacheKey<Pin>("01");
                // An expired entry is dropped when a lookup meets it. Expired with Cache alone
                // gives null and an empty cache; with CacheAndCard the entry is dropped too, but
                // the read stores a new one, so held is true.
                const bool expiredDropped = cacheBit && state == State::Expired;
                const bool held = caching && (read || (state != State::Empty && !expiredDropped));
                EXPECT_EQ(t.rig.card->GetCache().HoldsItem(key), held);
                EXPECT_EQ(t.rig.card->GetCache().HoldsStamp(key), held);
                if (held && read) {
                    // Shows that the new object replaced the primed one and got a new stamp: with
                    // the old stamp, the expired case would return null here.
                    EXPECT_EQ(t.rig.card->Get<Pin>("01", ReadBehaviour::Cache), pin);
                }
            }
        }
    }
}

TEST(TypedGet, SerialNumberTwiceReadsOnceAndForwardsItsChangesOnce) {
    TypedRig t;
    std::vector<std::pair<std::string, std::string>> notices;
    t.rig.card->ObjectChanged.connect([&](std::string type, std::string property) {
        notices.emplace_back(type, property);
    });

    const auto first = t.rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
    const auto second = t.rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);

    EXPECT_EQ(first, second);
    EXPECT_EQ(t.Commands(), 1u);
    EXPECT_EQ(first->Identifier, "D003");
    EXPECT_EQ(SimToHex(first->Content), "00112233445566778899");
    // The key is the type name, a space and the identifier as requested, here empty, not the path
    // D003. The literal pins that format independently of CacheKey.
    EXPECT_TRUE(t.rig.card->GetCache().HoldsItem("Zor::Middleware::Terminal::FileSerialNumber "));
    first->NotifyChanged("Content");
    // A single notice after two Gets: the cache hit must not connect the object to the card's
    // signal a second time.
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Zor::Middleware::Terminal::FileSerialNumber", "Content"}}));
}

TEST(TypedGet, OnlyObjectsReadFromTheCardForwardAndNeverToAGoneCard) {
    TypedRig t;
    int notices = 0;
    t.rig.card->ObjectChanged.connect([&](std::string, std::string) { ++notices; });

    auto created = std::make_shared<File>(t.rig.card, "C000C002", 1, 0, std::vector<uint8_t>{}, 4);
    // Create puts the object in the cache but doesn't connect it for forwarding, so its change
    // raises no notice.
    t.rig.card->Create(created);
    created->NotifyChanged("Content");
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(t.rig.card->Get<File>("C000C002", ReadBehaviour::CacheAndCard), created);
    created->NotifyChanged("Content");
    EXPECT_EQ(notices, 0);  // answered from the cache: no slot added

    const auto identity = t.rig.card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    identity->NotifyChanged("FirstName");
    EXPECT_EQ(notices, 1);

    // The card goes; the object outlives it and its notice reaches nothing.
    std::weak_ptr<Card> gone = t.rig.card;
    // Drops the last owning reference. That the card really goes proves that neither its actions
    // nor the objects still alive here own it.
    t.rig.card.reset();
    EXPECT_TRUE(gone.expired());
    identity->NotifyChanged("LastName");
    EXPECT_EQ(notices, 1);
    ExpectTerminalError([&] { identity->GetOwnerCard(); }, -13, "Card has been removed.");
}

TEST(TypedWrite, CreateThenGetSendsNothingAndDeleteThenGetReadsAgain) {
    TypedRig t;
    auto file = std::make_shared<File>(t.rig.card, "C000C002", 1, 0, std::vector<uint8_t>{}, 3);
    file->Content = {0x0A, 0x0B, 0x0C};
    t.rig.card->Create(file);
    EXPECT_EQ(t.Commands(), 1u);
    EXPECT_EQ(t.rig.card->Get<File>("C000C002", ReadBehaviour::CacheAndCard), file);
    EXPECT_EQ(t.Commands(), 1u);

    t.rig.card->Delete<File>("C000C002");
    EXPECT_FALSE(t.rig.card->GetCache().HoldsItem(CacheKey<File>("C000C002")));
    ExpectTerminalError([&] { t.rig.card->Get<File>("C000C002", ReadBehaviour::CacheAndCard); }, -5, "6A82");
    // The three commands are the create, the delete and the read that failed with 6A82; the Get in
    // between was answered from the cache.
    EXPECT_EQ(t.Commands(), 3u);
}

TEST(TypedWrite, DeletingAFileDropsEveryTypeReadFromItsPath) {
    TypedRig t;
    const auto serial = t.rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
    t.rig.card->Get<File>("D003", ReadBehaviour::CacheAndCard);
    t.rig.card->Get<File>("C000C001", ReadBehaviour::CacheAndCard);
    const auto pin = t.rig.card->Get<Pin>("01", ReadBehaviour::CacheAndCard);

    // D003 is cached twice, as File under its path and as FileSerialNumber under an empty
    // identifier. Matching the key's identifier alone would miss the second.
    t.rig.card->Delete<File>("D003");

    auto& cache = t.rig.card->GetCache();
    EXPECT_FALSE(cache.HoldsItem(CacheKey<FileSerialNumber>("")));
    EXPECT_FALSE(cache.HoldsItem(CacheKey<File>("D003")));
    EXPECT_TRUE(cache.HoldsItem(CacheKey<File>("C000C001")));
    EXPECT_EQ(t.rig.card->Get<Pin>("01", ReadBehaviour::Cache), pin);

    // Provisioning re-creates the file: the next read sees the new serial number.
    auto fresh = std::make_shared<File>(t.rig.card, "D003", 1, 0, std::vector<uint8_t>{}, 8);
    fresh->Content = SimHex("FFEEDDCCBBAA9988");
    // This caches the file under the File key only, so the Get for FileSerialNumber finds no entry
    // and goes to the card.
    t.rig.card->Create(fresh);
    const auto reread = t.rig.card->Get<FileSerialNumber>("", ReadBehaviour::CacheAndCard);
    EXPECT_NE(reread, serial);
    EXPECT_EQ(SimToHex(reread->Content), "FFEEDDCCBBAA9988");
}

TEST(TypedWrite, FailedWritesLeaveTheCacheShowingWhatTheCardHolds) {
    TypedRig t;
    // Update of a file read under its path.
    const auto file = t.rig.card->Get<File>("C000C001", ReadBehaviour::CacheAndCard);
    // Changes the very object the cache holds. If the entry survived the refused update, the cache
    // would show 01 while the card still holds 3082AA.
    file->Content = {0x01};
    t.store.refuseWrites = true;
    ExpectTerminalError([&] { t.rig.card->Update(file); }, -5, "6982");
    const auto again = t.rig.card->Get<File>("C000C001", ReadBehaviour::CacheAndCard);
    EXPECT_NE(again, file);
    EXPECT_EQ(SimToHex(again->Content), "3082AA");

    // Update of a fixed file read with the empty identifier.
    const auto identity = t.rig.card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    // The entry sits under the empty identifier while the object's Identifier is CD00CD01, so a
    // failed update has to find it by more than its path.
    identity->Content = {0x02};
    ExpectTerminalError([&] { t.rig.card->Update(identity); }, -5, "6982");
    EXPECT_EQ(SimToHex(t.rig.card->Get<FileIdentity>("", ReadBehaviour::CacheAndCard)->Content), "011A");

    // Create over a cached entry.
    auto replacement = std::make_shared<File>(t.rig.card, "C000C001", 1, 0, std::vector<uint8_t>{}, 1);
    // The path exists, but the store checks refuseWrites first, hence 6982 and not 6A89. The
    // refused create still drops the older entry.
    ExpectTerminalError([&] { t.rig.card->Create(replacement); }, -5, "6982");
    EXPECT_FALSE(t.rig.card->GetCache().HoldsItem(CacheKey<File>("C000C001")));

    // A successful Update leaves the cached object, now changed, in place.
    t.store.refuseWrites = false;
    const auto cached = t.rig.card->Get<File>("C000C001", ReadBehaviour::CacheAndCard);
    cached->Content = {0x07};
    t.rig.card->Update(cached);
    // Reading with Cache alone would give null if the successful update had dropped the entry.
    EXPECT_EQ(t.rig.card->Get<File>("C000C001", ReadBehaviour::Cache), cached);
    EXPECT_EQ(SimToHex(t.store.files["C000C001"]), "07");
}

TEST(TypedWrite, CachingOffStoresNothing) {
    TypedRig t(false);
    auto file = std::make_shared<File>(t.rig.card, "C000C002", 1, 0, std::vector<uint8_t>{}, 0);
    t.rig.card->Create(file);
    t.rig.card->Get<File>("C000C002", ReadBehaviour::CacheAndCard);
    EXPECT_EQ(t.rig.card->GetCache().Size(), 0u);
}

TEST(TypedAccessContract, PlainCardAndMissingActionsSendNothing) {
    CardRig rig;  // no actions
    auto file = std::make_shared<File>(rig.card, "C000C001", 1, 0, std::vector<uint8_t>{}, 0);
    // A card with no actions at all reports -13, in contrast to the -4 below, where the card has
    // actions but none for that type.
    ExpectTerminalError([&] { rig.card->Get<File>("C000C001", ReadBehaviour::CacheAndCard); }, -13,
                        "Action not found.");
    ExpectTerminalError([&] { rig.card->Create(file); }, -13, "Action not found.");
    ExpectTerminalError([&] { rig.card->Update(file); }, -13, "Action not found.");
    ExpectTerminalError([&] { rig.card->Delete<File>("C000C001"); }, -13, "Action not found.");
    // A null object gives -4 even on this card, so it is rejected before the action is looked up.
    ExpectTerminalError([&] { rig.card->Create(std::shared_ptr<File>()); }, -4, "");
    EXPECT_TRUE(rig.Log().empty());

    TypedRig t;
    // Pin has a Get action but no Delete, so an action counts for its own pair of operation and
    // type.
    ExpectTerminalError([&] { t.rig.card->Delete<Pin>("01"); }, -4, "Action not found.");
    ExpectTerminalError([&] { t.rig.card->Get<FileCardInfo>("", ReadBehaviour::CacheAndCard); }, -4,
                        "Action not found.");
    EXPECT_EQ(t.Commands(), 0u);
}
