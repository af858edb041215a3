/*
 * Starts pcscd in a forked child, puts simulated cards into its readers and stops what it started.
 * StartDaemon forks, learns through a pipe whether the child reached exec, then polls ListReaders
 * until both virtual readers appear. The daemon's PID and a descriptor of its network namespace
 * are the state the other methods share: card clients join that namespace to reach the reader
 * ports, so a card can be inserted only while the daemon runs. Waits are polled against a steady
 * clock, and children end through StopChild, which also reaps them.
 */
#include "simulators/card/PcscdHarness.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winscard.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kReaderNames[PcscdHarness::kReaderCount] = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
// Reader n is reached on this port plus n, so reader 1 is on 35964.
constexpr uint16_t kFirstVpcdPort = 35963;
// Tried in this order; the first executable one is started.
constexpr const char* kDaemonPaths[] = {"/usr/sbin/pcscd", "/sbin/pcscd", "/usr/bin/pcscd"};
constexpr auto kStartBound = std::chrono::seconds(20);
constexpr auto kStopBound = std::chrono::seconds(10);
constexpr auto kInsertBound = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// What the child reports through the close-on-exec pipe when a step before
// exec fails; an exec that succeeds closes the pipe without a word.
struct ChildFailure {
    // Index into kChildSteps; the number passed to ChildFail.
    int step;
    int error;
};
// The order must match the numbers passed to ChildFail. StartDaemon also relies on it when it adds
// the hint about root to steps 0 to 4, so a step inserted here shifts both.
const char* const kChildSteps[] = {"prctl", "unshare(CLONE_NEWNS | CLONE_NEWNET)", "make the mounts private",
                                   "create /run/pcscd", "bind the socket directory over /run/pcscd",
                                   "bring up the loopback interface", "redirect output", "exec pcscd"};

// Runs in the forked child. errno is saved before write can change it, and _exit skips the exit
// handlers and stream buffers inherited from the parent.
[[noreturn]] void ChildFail(int pipe, int step) {
    const ChildFailure failure{step, errno};
    [[maybe_unused]] ssize_t n = write(pipe, &failure, sizeof failure);
    _exit(127);
}

// A new network namespace starts with its loopback interface down, and nothing could connect to
// the daemon's ports through it until it is up.
bool LoopbackUp() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that setting the two new ones keeps the rest.
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ioctl(s, SIOCSIFFLAGS, &request) == 0;
    }
    close(s);
    return ok;
}

// True means the child has been reaped: its PID may be reused, so it must not be signalled or
// waited for again. False covers both a running child and a failed waitpid.
bool HasExited(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

std::string DescribeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Stops a child by its PID: SIGTERM, a bounded wait, then SIGKILL.
void StopChild(pid_t pid, std::chrono::milliseconds bound) {
    // kill treats 0 and negative numbers as process groups or, for -1, every process it may
    // signal. The harness keeps -1 while no daemon runs, so this check is essential.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + bound;
    int status = 0;
    while (Clock::now() < deadline) {
        if (HasExited(pid, status)) return;
        std::this_thread::sleep_for(kPollStep);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait needs no bound; it removes the zombie.
    waitpid(pid, &status, 0);
}

}  // namespace

// Any PC/SC failure yields an empty list rather than an exception, which lets StartDaemon call
// this repeatedly while the daemon is not answering yet.
std::vector<std::string> PcscdHarness::ListReaders() {
    SCARDCONTEXT context = 0;
    std::vector<std::string> names;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return names;
    DWORD length = 0;
    // The first call only asks for the length. If the list outgrows it before the second call,
    // that call fails and the result is empty.
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::string buffer(length, '\0');
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS) {
            // The names lie one after another, each ended by a NUL, with one more NUL after the
            // last. "Virtual PCD 00 00" has 17 characters, so the second name starts at 18 and the
            // closing NUL is at 36.
            for (size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
                names.emplace_back(buffer.c_str() + at);
                at += names.back().size() + 1;
            }
        }
    }
    SCardReleaseContext(context);
    return names;
}

void PcscdHarness::StopProcess(pid_t pid, std::chrono::milliseconds bound) { StopChild(pid, bound); }

const char* PcscdHarness::ReaderName(int reader) {
    if (reader < 0 || reader >= kReaderCount) throw std::out_of_range("no such virtual reader");
    return kReaderNames[reader];
}

PcscdHarness::PcscdHarness(int handlesPerClient)
    : dir_("/tmp/zor-pcscd-" + std::to_string(getpid())), handlesPerClient_(handlesPerClient) {
    mkdir(dir_.c_str(), 0755);
    unlink((dir_ + "/pcscd.comm").c_str());
    unlink((dir_ + "/pcscd.pid").c_str());
    // The client library reads this once per process, so every harness of one
    // process uses the same directory.
    setenv("PCSCLITE_CSOCK_NAME", (dir_ + "/pcscd.comm").c_str(), 1);

    StartDaemon();
}

void PcscdHarness::StartDaemon() {
    // A running daemon is kept, so a repeated call does nothing.
    if (pid_ > 0) return;
    // Files left by an earlier daemon would otherwise be taken for those of the new one.
    unlink((dir_ + "/pcscd.comm").c_str());
    unlink((dir_ + "/pcscd.pid").c_str());
    const char* daemon = nullptr;
    for (const char* path : kDaemonPaths) {
        if (access(path, X_OK) == 0) {
            daemon = path;
            break;
        }
    }
    if (daemon == nullptr) throw std::runtime_error("pcscd cannot start: the pcscd program is not installed");

    // Everything the child needs is prepared before fork: between fork and exec
    // it only makes system calls.
    const std::string logPath = dir_ + "/pcscd.log";
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int report[2];
    if (log < 0 || pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pcscd cannot start: ") + std::strerror(errno));
    }
    const std::string socketDir = dir_;
    // Compared with getppid in the child: if the parent died before prctl took effect, the death
    // signal would never come. Linux ties that signal to the thread that forked, so this thread
    // must outlive the daemon.
    const pid_t parent = getpid();

    // Made before the fork: the child of a threaded process allocates nothing.
    const std::string limit = std::to_string(handlesPerClient_);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("pcscd cannot start: fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(report[0]);
        // A test that dies must not leave its daemon behind.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) ChildFail(report[1], 0);
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ChildFail(report[1], 1);
        // Without this the bind mount below could propagate to the host's mount namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail(report[1], 2);
        if (mkdir("/run/pcscd", 0755) != 0 && errno != EEXIST) ChildFail(report[1], 3);
        // The daemon keeps using its usual path, while its socket and PID file appear in the
        // harness's directory.
        if (mount(socketDir.c_str(), "/run/pcscd", nullptr, MS_BIND, nullptr) != 0) ChildFail(report[1], 4);
        if (!LoopbackUp()) ChildFail(report[1], 5);
        // The duplicates do not inherit close-on-exec, so they stay open in pcscd while the
        // original log descriptor closes.
        if (dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0) ChildFail(report[1], 6);
        // With handlesPerClient_ at 5 both limits are "5". The list ends at its first null, so
        // clearing element 2 leaves just "pcscd -f".
        const char* arguments[] = {"pcscd", "-f", "--max-card-handle-per-thread", limit.c_str(),
                                   "--max-card-handle-per-reader", limit.c_str(), nullptr};
        // Without a limit of its own the daemon keeps its default.
        if (handlesPerClient_ <= 0) arguments[2] = nullptr;
        execv(daemon, const_cast<char* const*>(arguments));
        ChildFail(report[1], 7);
    }
    // The parent's own write end must be closed, or the read below would never see the end of the
    // pipe after a successful exec.
    close(report[1]);
    close(log);
    ChildFailure failure{};
    ssize_t n;
    do {
        n = read(report[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    // A whole record means the child failed before exec; zero bytes mean that exec closed the
    // pipe. The record is small enough for a pipe write to be atomic, so it does not arrive in
    // parts.
    if (n == static_cast<ssize_t>(sizeof failure)) {
        waitpid(pid, nullptr, 0);
        std::string reason = std::string(kChildSteps[failure.step]) + " failed: " + std::strerror(failure.error);
        if (failure.step <= 4) reason += " (the integration tests need root for a private pcscd)";
        throw std::runtime_error("pcscd cannot start: " + reason);
    }
    pid_ = pid;

    // The pipe has already shown that exec succeeded, so this opens the namespace made by unshare
    // and not the parent's. If it cannot be opened, the loop below does not accept the start and
    // runs to its deadline.
    netns_ = open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    const auto deadline = Clock::now() + kStartBound;
    for (;;) {
        int status = 0;
        // Checked in each round so that a daemon that dies early is reported with its exit status
        // at once, not after 20 seconds.
        if (HasExited(pid_, status)) {
            pid_ = -1;
            throw std::runtime_error("pcscd cannot start: it " + DescribeExit(status) + ". Its output:\n" + Log());
        }
        const std::vector<std::string> names = ListReaders();
        size_t found = 0;
        for (const char* wanted : kReaderNames) {
            for (const auto& name : names) found += name == wanted;
        }
        if (found == kReaderCount && netns_ >= 0) break;
        if (Clock::now() >= deadline) {
            const std::string output = Log();
            // The constructor may be the caller, and an object whose constructor throws gets no
            // destructor call, so the daemon is stopped here.
            StopChild(pid_, kStopBound);
            pid_ = -1;
            throw std::runtime_error("pcscd started but did not list the two vpcd readers within " +
                                     std::to_string(kStartBound.count()) + " s. Its output:\n" + output);
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

// The daemon goes first, as it still uses the directory; rmdir removes the directory only if it is
// empty.
PcscdHarness::~PcscdHarness() {
    StopDaemon();
    unlink((dir_ + "/pcscd.log").c_str());
    rmdir(dir_.c_str());
}

// Resetting both members makes a second call harmless and lets StartDaemon start afresh.
void PcscdHarness::StopDaemon() {
    StopChild(pid_, kStopBound);
    pid_ = -1;
    if (netns_ >= 0) close(netns_);
    netns_ = -1;
}

// A log that is missing or empty gives an empty string.
std::string PcscdHarness::Log() const {
    std::ifstream in(dir_ + "/pcscd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::unique_ptr<SimVpcdClient> PcscdHarness::InsertCard(SimCard& card, int reader) {
    // Called for its range check, before the number is used to compute a port.
    ReaderName(reader);
    auto client = std::make_unique<SimVpcdClient>(
        card, SimVpcdClient::ConnectSocket(static_cast<uint16_t>(kFirstVpcdPort + reader), netns_));
    if (!WaitForCard(reader, true, kInsertBound)) {
        // The exception destroys the client, so a card that was not recognised is not left
        // connected.
        throw std::runtime_error(std::string("the simulated card did not appear in ") + ReaderName(reader));
    }
    return client;
}

pid_t PcscdHarness::InsertCardProcess(int reader, const std::vector<std::string>& arguments) {
    ReaderName(reader);
    std::vector<std::string> words = {ZOR_SIMCARD_VPCD_PROGRAM, "--port", std::to_string(kFirstVpcdPort + reader)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers refer into words, which must not change from here until execv.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int netns = netns_;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Status 126 means the setup before exec failed and 127 that exec itself failed;
        // DescribeExit puts the number into the message below.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = Clock::now() + kInsertBound;
    // Short waits of 100 ms let the loop notice a card process that has ended long before the
    // 10-second bound.
    while (!WaitForCard(reader, true, std::chrono::milliseconds(100))) {
        int status = 0;
        if (HasExited(pid, status)) {
            throw std::runtime_error("the simulated card process " + DescribeExit(status));
        }
        if (Clock::now() >= deadline) {
            StopChild(pid, kStopBound);
            throw std::runtime_error(std::string("the simulated card process did not appear in ") +
                                     ReaderName(reader));
        }
    }
    return pid;
}

void PcscdHarness::StopCardProcess(pid_t pid) { StopChild(pid, kStopBound); }

bool PcscdHarness::WaitForCard(int reader, bool present, std::chrono::milliseconds bound) {
    return WaitForCardIn(ReaderName(reader), present, bound);
}

// Returns false both when the time runs out and when no PC/SC context can be made.
bool PcscdHarness::WaitForCardIn(const std::string& reader, bool present, std::chrono::milliseconds bound) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // With this state the first call reports the current state at once, so a card already present
    // is not missed.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const auto deadline = Clock::now() + bound;
    bool reached = false;
    for (;;) {
        // May be negative once the deadline has passed; it is raised to 0 below, since as an
        // unsigned DWORD it would become a very long wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const LONG result =
            SCardGetStatusChange(context, static_cast<DWORD>(std::max<int64_t>(left.count(), 0)), &state, 1);
        if (result == SCARD_S_SUCCESS) {
            const bool hasCard = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                                 (state.dwEventState & SCARD_STATE_MUTE) == 0;
            if (hasCard == present) {
                reached = true;
                break;
            }
            // The state just seen becomes the baseline, so the next call blocks until something
            // differs from it.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (result != SCARD_E_TIMEOUT) {
            // Other errors can return immediately; the pause keeps the loop from spinning until
            // the deadline.
            std::this_thread::sleep_for(kPollStep);
        }
        if (Clock::now() >= deadline) break;
    }
    SCardReleaseContext(context);
    return reached;
}
