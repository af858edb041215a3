#pragma once

// Runs a private pcscd for the integration tests: pcscd and its vpcd readers
// live in a network and mount namespace of their own (vpcd listens on every
// interface otherwise), with the daemon's socket directory bound to a
// per-process directory that the test's PC/SC client reaches through
// PCSCLITE_CSOCK_NAME. Parallel test processes therefore never share a daemon.
// The daemon is stopped by its own PID.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "simulators/card/SimCard.h"
#include "simulators/card/SimVpcdClient.h"

class PcscdHarness {
public:
    static constexpr int kReaderCount = 2;
    static const char* ReaderName(int reader);  // "Virtual PCD 00 00", "Virtual PCD 00 01"

    // Starts pcscd and waits, with a bound, until both readers are listed.
    // Throws std::runtime_error with the reason (and pcscd's output) otherwise.
    // handlesPerClient, when above 0, lowers pcscd's limit of card handles
    // open at once in one PC/SC context (and in one reader), 200 by default.
    explicit PcscdHarness(int handlesPerClient = 0);
    ~PcscdHarness();  // SIGTERM to the daemon's PID, then waits for it

    PcscdHarness(const PcscdHarness&) = delete;
    PcscdHarness& operator=(const PcscdHarness&) = delete;

    // Puts the card into a reader: a vpcd client on a thread of this process.
    // Returns once PC/SC reports the card present.
    std::unique_ptr<SimVpcdClient> InsertCard(SimCard& card, int reader);

    // Puts a card into a reader as a separate vpcd client process (the program
    // simcard_vpcd); returns its PID once PC/SC reports the card present.
    pid_t InsertCardProcess(int reader, const std::vector<std::string>& arguments = {});
    // Ends such a process by its PID (the card leaves the reader).
    void StopCardProcess(pid_t pid);

    // Waits until PC/SC reports the reader with (or without) a card.
    bool WaitForCard(int reader, bool present, std::chrono::milliseconds bound);

    // The same for any pcscd the process reaches (a mute card counts as none),
    // the readers it lists, and a child process stopped by its PID (SIGTERM,
    // then SIGKILL after the bound).
    static bool WaitForCardIn(const std::string& reader, bool present, std::chrono::milliseconds bound);
    static std::vector<std::string> ListReaders();
    static void StopProcess(pid_t pid, std::chrono::milliseconds bound);

    // Stops the daemon (by its PID; every card leaves with it) and starts a
    // new one, which lists both readers again before StartDaemon returns.
    void StopDaemon();
    void StartDaemon();

    pid_t DaemonPid() const { return pid_; }
    std::string Log() const;  // what pcscd wrote

private:
    std::string dir_;
    pid_t pid_ = -1;
    int netns_ = -1;
    int handlesPerClient_ = 0;
};
