// The demo of `make run`: the program with a simulated eID card in a virtual
// reader, on this machine alone.
//   velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder>
// As root it starts a private pcscd with the vpcd readers (as the tests do);
// otherwise it uses the system's pcscd when that lists the vpcd readers. It
// puts the demo card into "Virtual PCD 00 00" as a card process, writes the
// simulated card's test keys into the settings file beside the program (a link
// of the program inside the demo folder, so the build's own program and its
// settings stay as they are), keeps the user settings in the demo folder and
// starts the program. When the program ends, or the demo is told to stop, it
// stops the card and pcscd by their PIDs and returns the program's exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/demo/DemoCard.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCardReader = "Virtual PCD 00 00";
constexpr const char* kSecondReader = "Virtual PCD 00 01";
constexpr uint16_t kCardReaderPort = 35963;  // vpcd's port of its first reader
constexpr auto kCardBound = std::chrono::seconds(10);
constexpr auto kStopBound = std::chrono::seconds(10);

volatile sig_atomic_t programPid = -1;
volatile sig_atomic_t stopRequested = 0;

// Ctrl+C, a closed terminal or a SIGTERM to the demo end the program first;
// the demo then stops the rest as after a closed window.
void OnStop(int) {
    stopRequested = 1;
    if (programPid > 0) kill(programPid, SIGTERM);
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Lists(const std::vector<std::string>& names, const char* wanted) {
    for (const auto& name : names) {
        if (name == wanted) return true;
    }
    return false;
}

// The card as a vpcd client of the system's pcscd (vpcd listens on this
// machine's 127.0.0.1 then).
pid_t StartCardProcess(const std::string& description) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        const std::string port = std::to_string(kCardReaderPort);
        execl(ZOR_SIMCARD_VPCD_PROGRAM, "simcard_vpcd", "--port", port.c_str(), "--card", description.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!PcscdHarness::WaitForCardIn(kCardReader, true, kCardBound)) {
        PcscdHarness::StopProcess(pid, kStopBound);
        throw std::runtime_error(std::string("the demo card did not appear in ") + kCardReader);
    }
    return pid;
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The settings file beside the demo's program: logging into the demo folder
// and the simulated card's test keys for every card type.
std::string DemoSettings(const fs::path& logs) {
    return "; Written by the demo at every start: the simulated card's test keys, never a deployment's.\n"
           "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[LogBackends]\nDEFAULT = " +
           (logs / "Log.txt").string() + "\n" + SimMutualAuthentication::TestKeySettings();
}

// The program as a link inside the demo folder (a copy where no link can be
// made): the program reads the settings file beside itself.
fs::path PlaceProgram(const fs::path& program, const fs::path& dir) {
    const fs::path placed = dir / program.filename();
    std::error_code error;
    fs::remove(placed, error);
    fs::create_hard_link(program, placed, error);
    if (error) fs::copy_file(program, placed, fs::copy_options::overwrite_existing);
    return placed;
}

pid_t StartProgram(const fs::path& program, const fs::path& userSettings) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(126);
        setenv("XDG_CONFIG_HOME", userSettings.c_str(), 1);
        execl(program.c_str(), program.filename().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int ExitStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

void Usage() {
    std::cerr << "usage: velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder>\n";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path program, card, dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program") {
            program = argv[i + 1];
        } else if (option == "--card") {
            card = argv[i + 1];
        } else if (option == "--dir") {
            dir = argv[i + 1];
        } else {
            Usage();
            return 2;
        }
    }
    if (program.empty() || card.empty() || dir.empty() || argc % 2 == 0) {
        Usage();
        return 2;
    }
    // Everything the demo starts writes here; the standard output says where.
    std::cout.setf(std::ios::unitbuf);

    std::unique_ptr<PcscdHarness> pcscd;
    pid_t cardPid = -1;
    int result = 1;
    try {
        dir = fs::absolute(dir);
        const fs::path userSettings = dir / "config";
        const fs::path logs = dir / "Logs";
        fs::create_directories(userSettings);
        fs::create_directories(logs);

        std::ifstream in(card, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read the demo card " + card.string());
        std::stringstream text;
        text << in.rdbuf();
        const fs::path state = dir / "demo-card.state";
        DemoCard::Expand(text.str()).Save(state.string());

        const fs::path placed = PlaceProgram(fs::absolute(program), dir);
        WriteText(placed.string() + ".cfg", DemoSettings(logs));

        if (geteuid() == 0) {
            try {
                pcscd = std::make_unique<PcscdHarness>();
                std::cout << "Demo: private pcscd (PID " << pcscd->DaemonPid() << ") with the readers " << kCardReader
                          << " and " << kSecondReader << "\n";
            } catch (const std::exception& e) {
                std::cout << "Demo: no private pcscd (" << e.what() << "); trying the system's pcscd\n";
                unsetenv("PCSCLITE_CSOCK_NAME");
            }
        }
        if (pcscd) {
            cardPid = pcscd->InsertCardProcess(0, {"--card", state.string()});
        } else {
            const std::vector<std::string> readers = PcscdHarness::ListReaders();
            if (!Lists(readers, kCardReader) || !Lists(readers, kSecondReader)) {
                std::cerr << "The demo needs the virtual readers \"" << kCardReader << "\" and \"" << kSecondReader
                          << "\". Run it as root (sudo make run) for a private pcscd, or install vsmartcard-vpcd "
                             "and pcscd (scripts/install-deps.sh does) and restart pcscd so that it lists them. "
                             "`make run DEMO=0` starts the program alone.\n";
                return 1;
            }
            std::cout << "Demo: the system's pcscd with the readers " << kCardReader << " and " << kSecondReader
                      << "\n";
            cardPid = StartCardProcess(state.string());
        }
        std::cout << "Demo: simulated eID card (PID " << cardPid << ") in " << kCardReader << "\n"
                  << "Demo PINs: identification PIN 123456, signature PIN 654321, PUK 1234567890\n";

        InstallStopHandlers();
        const pid_t pid = StartProgram(placed, userSettings);
        programPid = pid;
        if (stopRequested) kill(pid, SIGTERM);
        std::cout << "Demo: " << placed.filename().string() << " (PID " << pid << "); settings, user settings and logs in "
                  << dir.string() << "\n";
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        programPid = -1;
        result = ExitStatus(status);
    } catch (const std::exception& e) {
        std::cerr << "velmoro_demo: " << e.what() << "\n";
        result = 1;
    }
    if (pcscd) {
        if (cardPid > 0) pcscd->StopCardProcess(cardPid);
        pcscd.reset();
    } else {
        PcscdHarness::StopProcess(cardPid, kStopBound);
    }
    std::cout << "Demo: stopped\n";
    return result;
}
