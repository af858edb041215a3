/*
 * Plays a chip from delivery to an installed applet by registering one handler per instruction on
 * the card and keeping all they share in one State. Configuration writes need BOOT first, and
 * PROTECT closes them. The card manager's load, install and store commands then work from the next
 * restart on. Installing builds a second SimCard that carries the applet; a further restart makes
 * a wrapper send commands there instead of to the chip's handlers. Restart is thus the point where
 * protection, the written answer-to-reset and a new applet take effect.
 */
#include "simulators/card/SimChip.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "simulators/card/SimIso.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/card/SimTlv.h"

namespace {

using ChipState = SimChipDescription::State;

// Session keys: the root applet selected; PROTECT sent in this session.
const char* const kRootKey = "chip.root";
const char* const kProtectedNowKey = "chip.protected-now";

// The chip's interface bytes after T0: TA1 TB1 TC1 TD1 (T=1), TD2, TA3 TB3.
const SimBytes kInterfaceBytes = {0x13, 0x00, 0x00, 0x81, 0x31, 0xFE, 0x45};

// The security domain packages are loaded into.
const SimBytes kSecurityDomain = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00, 0x00, 0x00};

// N is deduced from the array, so the address tables may differ in length.
template <size_t N>
bool Listed(const uint32_t (&table)[N], uint32_t address) {
    return std::find(std::begin(table), std::end(table), address) != std::end(table);
}

// Reads length-value fields one after another; fails on running past the end.
class Fields {
public:
    explicit Fields(const SimBytes& data) : data_(data) {}
    bool Next(SimBytes& value) {
        if (at_ >= data_.size()) return false;
        const size_t length = data_[at_];
        // The check above guarantees at_ < size, so this subtraction cannot wrap. A length of 00
        // is a valid, empty field: 02 A0 01 00 yields A0 01, then an empty value, and then AtEnd
        // holds.
        if (data_.size() - at_ - 1 < length) return false;
        value.assign(data_.begin() + static_cast<std::ptrdiff_t>(at_ + 1),
                     data_.begin() + static_cast<std::ptrdiff_t>(at_ + 1 + length));
        at_ += 1 + length;
        return true;
    }
    bool AtEnd() const { return at_ == data_.size(); }

private:
    // A reference, not a copy: the data must outlive the reader.
    const SimBytes& data_;
    size_t at_ = 0;
};

}  // namespace

// Shared between SimChip and the callbacks registered on the card. The mutex is not recursive, so
// code holding it must not call anything that locks it again, such as a reset of the chip's card.
struct SimChip::State {
    std::mutex mutex;
    // The lasting part: Current and Describe copy it, Restore replaces it. The load under way and
    // appletAnswers are not in it and so are not reported there.
    SimChipDescription held;
    SimBytes blankAtr;
    SimBytes uid;
    // The applet that answers once installed and restarted, on a card of its own.
    std::unique_ptr<SimCard> appletCard;
    // Built on appletCard, hence declared after it, so that it is destroyed first; Restore keeps
    // the same order.
    std::unique_ptr<SimApplet> applet;
    // Set by Restart and cleared by Restore. An applet can therefore exist for a while without
    // answering.
    bool appletAnswers = false;
    // The load under way: its package and the blocks so far.
    std::optional<SimBytes> loading;
    SimBytes loadData;
    unsigned nextBlock = 0;

    // Fused counts as protected too, so fusing neither reopens the memory nor stops the card
    // manager.
    bool Protected() const { return held.state == ChipState::Protected || held.state == ChipState::Fused; }

    void MakeApplet(const SimCardDescription& description) {
        appletCard = std::make_unique<SimCard>(description.atr, description.uid);
        applet = std::make_unique<SimApplet>(*appletCard, description);
    }

    // Runs at construction and on every reset of the chip's card; the caller holds the mutex. An
    // unfinished load does not survive it.
    void Restart(SimCard& card) {
        loading.reset();
        loadData.clear();
        if (appletCard) appletCard->Reset();
        // The switch to the applet happens here and not at installation, so the rest of the
        // installing session, STORE DATA included, still reaches the card manager.
        if (applet && Protected()) appletAnswers = true;
        SimBytes atr = blankAtr;
        const auto count = held.memory.find(0xC0030A);
        const auto bytes = held.memory.find(0xC0030B);
        // Both the count and the bytes must have been written, or the blank answer stays. As this
        // is worked out at a restart, PROTECT does not change the answer of the running session.
        if (held.writtenAtr && Protected() && count != held.memory.end() && bytes != held.memory.end() &&
            count->second.size() == 1) {
            atr = WrittenAtr(count->second[0], bytes->second);
        }
        card.SetAtr(atr);
    }

    // Chip commands ---------------------------------------------------------------

    static bool RootSelected(SimCard& card) { return card.HasSession(kRootKey); }

    SimResponse Select(SimCard& card, const SimApdu& command) {
        if (command.cla != 0x00) return SimResponse::Status(0x6E00);
        if (command.p1 != 0x04 || command.p2 != 0x00) return SimResponse::Status(0x6A86);
        // Once fused, even the right transport key gets the same refusal as a wrong one.
        if (held.state == ChipState::Fused || command.data != held.transportKey) return SimResponse::Status(0x6984);
        card.Session(kRootKey) = {0x01};
        return SimResponse::Status(0x9000);
    }

    // BOOT, PROTECT and FUSE: 00 INS 00 00 without data, to the root applet.
    static uint16_t BareCommandCheck(SimCard& card, const SimApdu& command) {
        if (command.cla != 0x00) return 0x6E00;
        if (command.p1 != 0x00 || command.p2 != 0x00 || !command.data.empty()) return 0x6A86;
        if (!RootSelected(card)) return 0x6985;
        return 0;
    }

    // A second BOOT before PROTECT is accepted and leaves the written memory as it is.
    SimResponse Boot(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = BareCommandCheck(card, command)) return SimResponse::Status(refusal);
        if (Protected()) return SimResponse::Status(0x6985);
        held.state = ChipState::Booted;
        return SimResponse::Status(0x9000);
    }

    SimResponse Write(SimCard& card, const SimApdu& command) {
        if (!RootSelected(card)) return SimResponse::Status(0x6985);
        if (Protected()) return SimResponse::Status(0x6985);
        // The class byte is part of the address here, so it is not checked as a class: CLA C0, P1
        // 05, P2 B6 give C005B6.
        const uint32_t address = static_cast<uint32_t>(command.cla << 16 | command.p1 << 8 | command.p2);
        const size_t size = command.data.size();
        // Keys must be exactly 16 bytes and counts exactly 1, while data may be shorter than 15 or
        // empty. An address outside the three tables fits nothing and is refused like a wrong
        // size.
        const bool fits = (Listed(kKeyAddresses, address) && size == 16) ||
                          (Listed(kCountAddresses, address) && size == 1) ||
                          (Listed(kDataAddresses, address) && size <= 15);
        if (held.state != ChipState::Booted || !fits) return SimResponse::Status(0x6984);
        held.memory[address] = command.data;
        return SimResponse::Status(0x9000);
    }

    SimResponse Protect(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = BareCommandCheck(card, command)) return SimResponse::Status(refusal);
        if (held.state != ChipState::Booted) return SimResponse::Status(0x6985);
        held.state = ChipState::Protected;
        // Session state ends with a reset, so this mark keeps the card manager closed until the
        // chip has restarted, without a further lasting state.
        card.Session(kProtectedNowKey) = {0x01};
        return SimResponse::Status(0x9000);
    }

    // Needs PROTECT first but no restart in between, so both can be sent in one session. BOOT and
    // PROTECT are refused from here on, as is a new SELECT of the root applet.
    SimResponse Fuse(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = BareCommandCheck(card, command)) return SimResponse::Status(refusal);
        if (held.state != ChipState::Protected) return SimResponse::Status(0x6985);
        held.state = ChipState::Fused;
        return SimResponse::Status(0x9000);
    }

    // Card manager ----------------------------------------------------------------

    // The card manager runs on a protected chip that has restarted since.
    static uint16_t ManagerCheck(const State& state, SimCard& card, const SimApdu& command) {
        if (command.cla != 0x80) return 0x6E00;
        if (!state.Protected() || card.HasSession(kProtectedNowKey)) return 0x6985;
        return 0;
    }

    SimResponse Install(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = ManagerCheck(*this, card, command)) return SimResponse::Status(refusal);
        if (command.p2 != 0x00) return SimResponse::Status(0x6A86);
        if (command.p1 == 0x02) return InstallForLoad(command.data);
        if (command.p1 == 0x0C) return InstallForInstall(command.data);
        return SimResponse::Status(0x6A86);
    }

    SimResponse InstallForLoad(const SimBytes& data) {
        Fields fields(data);
        SimBytes package, domain, hash, parameters, token;
        // All five length-value fields must be there with nothing after them. Hash, parameters and
        // token are read to check the layout and then ignored.
        if (!fields.Next(package) || !fields.Next(domain) || !fields.Next(hash) || !fields.Next(parameters) ||
            !fields.Next(token) || !fields.AtEnd() || package.empty()) {
            return SimResponse::Status(0x6A80);
        }
        if (domain != kSecurityDomain) return SimResponse::Status(0x6A88);
        for (const auto& loaded : held.packages) {
            if (loaded.aid == package) return SimResponse::Status(0x6985);
        }
        // A new request replaces a load that was still under way; its blocks are dropped and
        // counting starts again at 00.
        loading = package;
        loadData.clear();
        nextBlock = 0;
        return SimResponse{{0x00}, 0x9000};
    }

    SimResponse InstallForInstall(const SimBytes& data) {
        Fields fields(data);
        SimChipDescription::Applet entry;
        SimBytes token;
        // Six fields this time. The package must be loaded and the applet's AID new; the module is
        // recorded without being looked up in the package.
        if (!fields.Next(entry.package) || !fields.Next(entry.module) || !fields.Next(entry.aid) ||
            !fields.Next(entry.privileges) || !fields.Next(entry.parameters) || !fields.Next(token) ||
            !fields.AtEnd() || entry.aid.empty()) {
            return SimResponse::Status(0x6A80);
        }
        const bool loaded = std::any_of(held.packages.begin(), held.packages.end(),
                                        [&](const SimChipDescription::Package& p) { return p.aid == entry.package; });
        if (!loaded) return SimResponse::Status(0x6A88);
        for (const auto& installed : held.applets) {
            if (installed.aid == entry.aid) return SimResponse::Status(0x6985);
        }
        held.applets.push_back(entry);
        // The first installation creates the applet that will answer. Later ones are added to the
        // list but leave that applet in place.
        if (!applet) MakeApplet(SimChip::FreshApplet(entry.aid));
        return SimResponse{{0x00}, 0x9000};
    }

    SimResponse Load(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = ManagerCheck(*this, card, command)) return SimResponse::Status(refusal);
        if (!loading) return SimResponse::Status(0x6985);
        // Blocks must come in order without repeats. P2 is one byte while nextBlock keeps
        // counting, so after block FF no P2 matches and a further block drops the load.
        if ((command.p1 != 0x00 && command.p1 != 0x80) || command.p2 != nextBlock) {
            loading.reset();
            return SimResponse::Status(0x6A86);
        }
        loadData.insert(loadData.end(), command.data.begin(), command.data.end());
        ++nextBlock;
        if (command.p1 == 0x00) return SimResponse::Status(0x9000);
        const SimBytes package = *loading;
        // The load ends before its data is judged, so malformed data also requires a new INSTALL
        // [for load]. The leftover bytes are cleared there.
        loading.reset();
        const auto items = SimTlvParse(loadData);
        // The joined blocks must form a single C4 item: C4 03 01 and then 02 03 are stored as 01
        // 02 03, without tag and length.
        if (!items || items->size() != 1 || (*items)[0].tag != SimBytes{0xC4}) return SimResponse::Status(0x6A80);
        held.packages.push_back({package, (*items)[0].value});
        loadData.clear();
        return SimResponse{{0x00}, 0x9000};
    }

    // The applet-status query 80 81 of the host: nothing on the chip knows it
    // until the installed applet answers, and the chip refuses its length.
    static SimResponse AppletStatus(SimCard&, const SimApdu& command) {
        if (command.cla != 0x80) return SimResponse::Status(0x6E00);
        return SimResponse::Status(0x6700);
    }

    SimResponse StoreData(SimCard& card, const SimApdu& command) {
        if (const uint16_t refusal = ManagerCheck(*this, card, command)) return SimResponse::Status(refusal);
        if (command.p1 != 0x80 || command.p2 != 0x00) return SimResponse::Status(0x6A86);
        // Each command's data is kept as its own entry, in the order received and without being
        // interpreted.
        held.storedData.push_back(command.data);
        return SimResponse::Status(0x9000);
    }

};

SimChip::SimChip(SimCard& card, const SimCardDescription& description)
    : card_(card), state_(std::make_shared<State>()) {
    // Checked before anything is registered, so a refused description leaves the card without
    // handlers.
    if (!description.chip) throw std::invalid_argument("a simulated chip needs a chip line");
    state_->held = *description.chip;
    state_->blankAtr = description.atr;
    state_->uid = description.uid;
    // With an applet already listed, the rest of the description is that applet's. The chip part
    // and the log are removed from the copy, since they belong to the outer card.
    if (!state_->held.applets.empty()) {
        SimCardDescription applet = description;
        applet.chip.reset();
        applet.log.clear();
        state_->MakeApplet(applet);
    }

    // The callbacks hold the state by shared pointer, so it stays alive for as long as the card
    // keeps them, even after the SimChip is gone.
    const std::shared_ptr<State> state = state_;
    auto bind = [state](SimResponse (State::*member)(SimCard&, const SimApdu&)) { return SimBind(state, member); };
    card.RegisterInstruction(0xA4, bind(&State::Select));
    card.RegisterInstruction(0xF0, bind(&State::Boot));
    card.RegisterInstruction(0xD6, bind(&State::Write));
    card.RegisterInstruction(0x10, bind(&State::Protect));
    card.RegisterInstruction(0x00, bind(&State::Fuse));
    card.RegisterInstruction(0xE6, bind(&State::Install));
    card.RegisterInstruction(0xE8, bind(&State::Load));
    card.RegisterInstruction(0xE2, bind(&State::StoreData));
    card.RegisterInstruction(0x81, &State::AppletStatus);
    // The installed applet, once it answers, takes everything but the reader's own commands.
    card.AddWrapper([state](const SimBytes& command, const SimCard::Next& next) {
        // The target is chosen under the lock, but the command is passed on after its release, so
        // nothing reached from there runs with this mutex held. Commands of class FF stay with the
        // outer card.
        SimCard* applet = nullptr;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->appletAnswers && !command.empty() && command[0] != 0xFF) applet = state->appletCard.get();
        }
        return applet ? applet->Transmit(command) : next(command);
    });
    card.OnReset([state, &card] {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->Restart(card);
    });
    // Powered up as if just restarted.
    std::lock_guard<std::mutex> lock(state_->mutex);
    // On a chip described as protected or fused with an applet listed, this already lets the
    // applet answer the first command.
    state_->Restart(card);
}

SimChip::~SimChip() = default;

SimChipDescription SimChip::Current() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->held;
}

// Applets listed in the given state are not rebuilt; after this the chip's own handlers answer
// again.
void SimChip::Restore(const SimChipDescription& held) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->held = held;
        state_->applet.reset();
        state_->appletCard.reset();
        state_->appletAnswers = false;
    }
    // Must stay outside the block above: the reset callback locks the same mutex and would
    // otherwise deadlock. It also drops an unfinished load and sets the answer-to-reset anew.
    card_.Reset();
}

// The state keeps ownership, so the pointer must not be used after Restore, which destroys the
// applet.
SimApplet* SimChip::InstalledApplet() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->appletAnswers ? state_->applet.get() : nullptr;
}

SimCardDescription SimChip::Describe() const {
    // The card's lock is taken before the chip's on every command: never inside it here.
    SimBytes atr = card_.Atr();
    std::vector<SimBytes> log = card_.CommandLog();
    std::lock_guard<std::mutex> lock(state_->mutex);
    // An installed applet is described even before it answers. The chip's own answer-to-reset, UID
    // and log then replace the applet's.
    SimCardDescription description = state_->applet ? state_->applet->Describe() : SimCardDescription{};
    description.atr = std::move(atr);
    description.uid = state_->uid;
    description.chip = state_->held;
    description.log = std::move(log);
    return description;
}

SimCardDescription SimChip::FreshApplet(const SimBytes& appletAid) {
    SimCardDescription description;
    description.application = appletAid;
    description.appletStatus = 1;
    description.appletStatusWrite = SimAccessRule::Always();
    description.appletVersion = SimHex("04 0001 0000 0000 0000");
    // No keys of its own: the device authentication takes those that
    // configuration writes into the secret-key objects 0C and 0A.
    SimAuthenticationDescription authentication;
    authentication.generation = 1;
    authentication.keysFromObjects = true;
    description.authentication = authentication;
    // The AID sits in a 4F item inside a 61 item: a 15-byte AID gives 61 11 4F 0F and then the
    // AID.
    const SimBytes dir = SimTlvEncode({0x61}, SimTlvEncode({0x4F}, appletAid));
    description.files = {SimFileDescription::Ef("D003", SimMutualAuthentication::TestSerialNumberFile()),
                         SimFileDescription::Ef("2F00", dir)};
    return description;
}

SimBytes SimChip::FirstGenerationAppletAid() { return SimHex("A0 00 00 05 01 69 61 73 65 63 63 2E 61 70 70"); }

// T0 carries the count in its low half; its high half F announces TA1 to TD1. The check byte is
// the XOR of everything after 3B. Count 01 with byte 80 gives T0 F1; the interface bytes XOR to
// 18, F1 with 18 gives E9, and with 80 gives 69. The answer is 3B F1 13 00 00 81 31 FE 45 80 69.
SimBytes SimChip::WrittenAtr(uint8_t count, const SimBytes& historicalBytes) {
    SimBytes atr = {0x3B, static_cast<uint8_t>(0xF0 | (count & 0x0F))};
    atr.insert(atr.end(), kInterfaceBytes.begin(), kInterfaceBytes.end());
    atr.insert(atr.end(), historicalBytes.begin(), historicalBytes.end());
    uint8_t check = 0;
    for (size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}
