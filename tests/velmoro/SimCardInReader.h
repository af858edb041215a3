#pragma once

// A simulated card in one of the rig's vpcd readers, run in this process: a
// test sees every command it receives, each with the number of resets the
// card had by then, and reads the applet or chip it carries. Taken out again
// at the end of its scope.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VelmoroRig.h"
#include "simulators/card/SimApplet.h"
#include "simulators/card/SimCard.h"
#include "simulators/card/SimCardDescription.h"
#include "simulators/card/SimChip.h"
#include "simulators/card/SimVpcdClient.h"

class SimCardInReader
{
public:
    // Returns once PC/SC sees the card (the description's chip or applet).
    SimCardInReader(GuiRig& rig, const SimCardDescription& description, int reader = 0)
        : _rig(rig)
        , _reader(reader)
        , _sim(description.atr, description.uid)
    {
        if (description.chip)
            _chip = std::make_unique<SimChip>(_sim, description);
        else
            _applet = std::make_unique<SimApplet>(_sim, description);
        _sim.SetCommandObserver([this](const SimBytes& command) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _commands.emplace_back(_sim.ResetCount(), SimToHex(command));
            }
            switch (_fault.load()) {
            case Fault::None:
                break;
            case Fault::LeavesMidCommand:
                // The client whose thread this is: alive until that thread has ended.
                if (SimVpcdClient* client = _serving.load())
                    client->Disconnect();
                break;
            case Fault::ForgetsItsSession:
                _sim.Reset();
                break;
            }
        });
        _client = _rig.Pcscd().InsertCard(_sim, _reader);
        _serving = _client.get();
    }
    ~SimCardInReader()
    {
        _serving = nullptr;
        _client.reset();
        _rig.Pcscd().WaitForCard(_reader, false, std::chrono::seconds(10));
    }
    SimCardInReader(const SimCardInReader&) = delete;
    SimCardInReader& operator=(const SimCardInReader&) = delete;

    // Takes the card out and puts it back, as it is now; true once PC/SC
    // has seen it go and come again.
    bool Reinsert() { return TakeOut() && PutBack(); }
    // The same in two steps: true once PC/SC has seen the card go, or come.
    bool TakeOut()
    {
        _serving = nullptr;
        _client.reset();
        return _rig.Pcscd().WaitForCard(_reader, false, std::chrono::seconds(10));
    }
    bool PutBack()
    {
        _client = _rig.Pcscd().InsertCard(_sim, _reader);
        _serving = _client.get();
        return true;
    }

    // How the card fails every command from now on: it leaves the reader in
    // the middle of it (its connection to the reader closes), or it answers
    // as after a reset that the reader did not see (its session, the
    // selected file, the secure channel and the verified PINs, is gone).
    enum class Fault { None, LeavesMidCommand, ForgetsItsSession };
    void SetFault(Fault fault) { _fault = fault; }
    // Whether PC/SC sees the card in its reader now.
    bool IsIn() const { return _client && _client->IsConnected(); }

    // Forgets what the card has received so far.
    void Forget()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _commands.clear();
    }
    // The commands received since, one list per stretch between two resets.
    std::vector<std::vector<std::string>> Sessions() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<std::vector<std::string>> sessions;
        size_t resets = 0;
        for (const auto& [count, command] : _commands) {
            if (sessions.empty() || count != resets)
                sessions.emplace_back();
            resets = count;
            sessions.back().push_back(command);
        }
        return sessions;
    }
    // The applet of a card described with one; null for a chip.
    SimApplet* Applet() { return _applet.get(); }
    // The card itself, e.g. to script a refusal.
    SimCard& Sim() { return _sim; }
    SimChipDescription Chip() const { return _chip->Current(); }
    SimBytes Atr() const { return _sim.Atr(); }
    int Reader() const { return _reader; }

private:
    GuiRig& _rig;
    int _reader;
    SimCard _sim;
    std::unique_ptr<SimChip> _chip;
    std::unique_ptr<SimApplet> _applet;
    std::unique_ptr<SimVpcdClient> _client;
    std::atomic<SimVpcdClient*> _serving{nullptr};
    std::atomic<Fault> _fault{Fault::None};
    mutable std::mutex _mutex;
    std::vector<std::pair<size_t, std::string>> _commands;
};
