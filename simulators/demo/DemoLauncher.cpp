// The demo of `make run`: the program with a simulated eID card in a virtual
// reader and the issuer's REST service simulated, on this machine alone.
//   velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder>
//                [--new-card <demo-card-new.txt> | --fenn-card <demo-fenn-card.txt> | --fresh-card <job file>]
// As root it starts a private pcscd with the vpcd readers (as the tests do);
// otherwise it uses the system's pcscd when that lists the vpcd readers. It
// puts the demo card into "Virtual PCD 00 00" as a card process, writes the
// simulated card's test keys into the settings file beside the program (a link
// of the program inside the demo folder, so the build's own program and its
// settings stay as they are), keeps the user settings in the demo folder and
// starts the program. With --fenn-card it also puts that locked Fenn corporate
// card into "Virtual PCD 00 01" and starts the simulated card-management
// service (HTTPS on 127.0.0.1, its CA made at start) with one unlock action
// for it; the settings then name the service and carry the card's unlock PIN,
// six digits made at start. It always starts the simulated REST service
// (HTTPS on 127.0.0.1, its CA made at start; the settings trust that CA and
// the demo's user settings point restBaseUrl at it); with --new-card it puts
// that not-activated card into "Virtual PCD 00 01" and the service activates
// it online with a code made at start, which the demo prints; with
// --fresh-card it puts a freshly installed Yarv corporate card (status 1) into
// "Virtual PCD 00 01", writes a job file to personalise it from at the given
// path and the card type's personalisation keys, made at start, into the
// settings. When the
// program ends, or the demo is told to stop, it stops the cards, the services
// and pcscd by their PIDs and returns the program's exit status.

#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "simulators/card/PcscdHarness.h"
#include "simulators/card/SimMutualAuthentication.h"
#include "simulators/demo/DemoCard.h"
#include "simulators/demo/DemoJob.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCardReader = "Virtual PCD 00 00";
constexpr const char* kSecondReader = "Virtual PCD 00 01";
constexpr uint16_t kCardReaderPort = 35963;  // vpcd's port of its first reader (the second: one more)
constexpr const char* kFennUnlockAction = "DEMO-UNLOCK-1:1";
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
// machine's 127.0.0.1 then), in the first reader or the second.
pid_t StartCardProcess(const std::string& description, int reader) {
    const char* readerName = reader == 0 ? kCardReader : kSecondReader;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        const std::string port = std::to_string(kCardReaderPort + reader);
        execl(ZOR_SIMCARD_VPCD_PROGRAM, "simcard_vpcd", "--port", port.c_str(), "--card", description.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    if (!PcscdHarness::WaitForCardIn(readerName, true, kCardBound)) {
        PcscdHarness::StopProcess(pid, kStopBound);
        throw std::runtime_error(std::string("the demo card did not appear in ") + readerName);
    }
    return pid;
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A simulated service as a process of its own (arguments[0]: its program);
// returns its PID, and in port the port it wrote into portFile, once it listens.
pid_t StartListening(std::vector<std::string> arguments, const fs::path& portFile, const std::string& what,
                     uint16_t& port) {
    std::error_code ignored;
    fs::remove(portFile, ignored);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + kCardBound;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        unsigned value = 0;
        if (in >> value && value > 0 && value <= 65535) {
            port = static_cast<uint16_t>(value);
            return pid;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error("the " + what + " ended at start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    PcscdHarness::StopProcess(pid, kStopBound);
    throw std::runtime_error("the " + what + " did not start listening");
}

// The simulated card-management service with one unlock action.
pid_t StartService(const fs::path& dir, uint16_t& port) {
    return StartListening({ZOR_SIMCAS_SERVICE_PROGRAM, "--dir", dir.string(), "--action", kFennUnlockAction},
                          dir / "cas-service-port", "simulated service", port);
}

// What the REST service knows of the not-activated card: its number, the
// holder's identification number and the initial identification PIN, as its
// description gives them (card-data card-number, identity oib, pin 02 value=).
struct ServiceCard {
    std::string cardNumber;
    std::string oib;
    std::string initialPin;
};

ServiceCard ReadServiceCard(const std::string& description) {
    ServiceCard card;
    std::istringstream lines(description);
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.rfind("card-data card-number ", 0) == 0) {
            card.cardNumber = line.substr(22);
        } else if (line.rfind("identity oib ", 0) == 0) {
            card.oib = line.substr(13);
        } else if (line.rfind("pin 02 ", 0) == 0) {
            const size_t at = line.find(" value=");
            if (at != std::string::npos) {
                const size_t end = line.find(' ', at + 7);
                card.initialPin = line.substr(at + 7, end == std::string::npos ? end : end - at - 7);
            }
        }
    }
    if (card.cardNumber.empty() || card.oib.empty() || card.initialPin.empty())
        throw std::runtime_error("the not-activated card needs its card number, OIB and pin 02");
    return card;
}

// The simulated REST service, activating the card (when there is one) with the code.
pid_t StartRestService(const fs::path& dir, const std::string& code, const std::optional<ServiceCard>& card,
                       uint16_t& port) {
    std::vector<std::string> arguments = {ZOR_SIMREST_PROGRAM, "--dir", dir.string(), "--code", code};
    if (card) {
        arguments.push_back("--card");
        arguments.push_back(card->cardNumber + ":" + card->oib + ":" + card->initialPin);
    }
    return StartListening(arguments, dir / "rest-service-port", "simulated REST service", port);
}

// The demo's user settings point the program at the REST service; whatever
// else the program keeps there stays.
void UseRestService(const fs::path& userSettings, uint16_t port) {
    QSettings settings(QString::fromStdString((userSettings / "Pravenna" / "Pravenna Middleware.conf").string()),
                       QSettings::IniFormat);
    settings.setValue("restBaseUrl", QString("https://127.0.0.1:%1/pravennaCard").arg(port));
    settings.sync();
    if (settings.status() != QSettings::NoError) throw std::runtime_error("cannot write the demo's user settings");
}

// Six decimal digits, made for this run (an unlock PIN, an activation code).
std::string MakeSixDigits() {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string pin;
    for (int i = 0; i < 6; ++i) pin += static_cast<char>('0' + digit(random));
    return pin;
}

// Both service sections name the simulated service; its CA file lies below
// the demo folder, beside the program's link. The unlock PIN is written as
// the program reads PINs from its settings: the hex of the digits' codes.
std::string ServiceSettings(uint16_t port, const std::string& caFile, const std::string& unlockPin) {
    const std::string service = "HostName = localhost\nPort = " + std::to_string(port) +
                                "\nUseSsl = yes\nSslCaCertificate = " + caFile + "\nTimeout = 10\n";
    std::string codes;
    for (char digit : unlockPin) codes += "3" + std::string(1, digit);
    return "[CasService]\n" + service + "[CasServiceFN]\n" + service + "[FennCorporateCard]\nUnlockPin = " + codes +
           "\n";
}

// The settings file beside the demo's program: logging into the demo folder,
// the simulated card's test keys for every card type and the REST service's
// CA file (below the demo folder, beside the program's link).
std::string DemoSettings(const fs::path& logs) {
    return "; Written by the demo at every start: the simulated card's test keys, never a deployment's.\n"
           "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[LogBackends]\nDEFAULT = " +
           (logs / "Log.txt").string() + "\n" + SimMutualAuthentication::TestKeySettings() +
           "[Rest]\nCaCertificate = rest/rest-service-ca.pem\n";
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
    std::cerr << "usage: velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder> "
                 "[--new-card <demo-card-new.txt> | --fenn-card <demo-fenn-card.txt> | --fresh-card <job file>]\n";
}

}  // namespace

int main(int argc, char** argv) {
    fs::path program, card, dir, fennCard, newCard, freshJob;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program") {
            program = argv[i + 1];
        } else if (option == "--card") {
            card = argv[i + 1];
        } else if (option == "--dir") {
            dir = argv[i + 1];
        } else if (option == "--fenn-card") {
            fennCard = argv[i + 1];
        } else if (option == "--new-card") {
            newCard = argv[i + 1];
        } else if (option == "--fresh-card") {
            freshJob = argv[i + 1];
        } else {
            Usage();
            return 2;
        }
    }
    // One card at the most for the second reader.
    const int secondCards = int(!newCard.empty()) + int(!fennCard.empty()) + int(!freshJob.empty());
    if (program.empty() || card.empty() || dir.empty() || secondCards > 1 || argc % 2 == 0) {
        Usage();
        return 2;
    }
    // Everything the demo starts writes here; the standard output says where.
    std::cout.setf(std::ios::unitbuf);

    std::unique_ptr<PcscdHarness> pcscd;
    pid_t cardPid = -1;
    pid_t fennPid = -1;
    pid_t servicePid = -1;
    pid_t newCardPid = -1;
    pid_t freshPid = -1;
    pid_t restPid = -1;
    int result = 1;
    try {
        dir = fs::absolute(dir);
        const fs::path userSettings = dir / "config";
        const fs::path logs = dir / "Logs";
        fs::create_directories(userSettings);
        fs::create_directories(logs);

        const auto expand = [](const fs::path& from, const fs::path& to) {
            std::ifstream in(from, std::ios::binary);
            if (!in) throw std::runtime_error("cannot read the demo card " + from.string());
            std::stringstream text;
            text << in.rdbuf();
            DemoCard::Expand(text.str()).Save(to.string());
        };
        const fs::path state = dir / "demo-card.state";
        expand(card, state);
        const fs::path fennState = dir / "demo-fenn-card.state";
        const fs::path newState = dir / "demo-card-new.state";
        const fs::path freshState = dir / "fresh-card.state";
        if (!freshJob.empty()) {
            freshJob = fs::absolute(freshJob);
            DemoJob::FreshCard().Save(freshState.string());
            WriteText(freshJob, DemoJob::JobXml());
        }
        std::optional<ServiceCard> serviceCard;
        if (!newCard.empty()) {
            std::ifstream in(newCard, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            serviceCard = ReadServiceCard(text.str());
            expand(newCard, newState);
        }
        const std::string activationCode = MakeSixDigits();
        uint16_t restPort = 0;
        const fs::path restDir = dir / "rest";
        fs::create_directories(restDir);
        restPid = StartRestService(restDir, activationCode, serviceCard, restPort);
        UseRestService(userSettings, restPort);

        const fs::path placed = PlaceProgram(fs::absolute(program), dir);
        std::string settings = DemoSettings(logs);
        if (!freshJob.empty()) settings += DemoJob::PersonalizationSettings();
        std::string unlockPin;
        uint16_t servicePort = 0;
        if (!fennCard.empty()) {
            expand(fennCard, fennState);
            const fs::path serviceDir = dir / "service";
            fs::create_directories(serviceDir);
            servicePid = StartService(serviceDir, servicePort);
            unlockPin = MakeSixDigits();
            settings += ServiceSettings(servicePort, "service/cas-service-ca.pem", unlockPin);
        }
        WriteText(placed.string() + ".cfg", settings);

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
            if (!fennCard.empty()) fennPid = pcscd->InsertCardProcess(1, {"--card", fennState.string()});
            if (serviceCard) newCardPid = pcscd->InsertCardProcess(1, {"--card", newState.string()});
            if (!freshJob.empty()) freshPid = pcscd->InsertCardProcess(1, {"--card", freshState.string()});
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
            cardPid = StartCardProcess(state.string(), 0);
            if (!fennCard.empty()) fennPid = StartCardProcess(fennState.string(), 1);
            if (serviceCard) newCardPid = StartCardProcess(newState.string(), 1);
            if (!freshJob.empty()) freshPid = StartCardProcess(freshState.string(), 1);
        }
        std::cout << "Demo: simulated eID card (PID " << cardPid << ") in " << kCardReader << "\n"
                  << "Demo PINs: identification PIN 123456, signature PIN 654321, PUK 1234567890\n";
        if (!fennCard.empty()) {
            std::cout << "Demo: simulated card-management service (PID " << servicePid << ") on 127.0.0.1:"
                      << servicePort << " with one unlock action\n"
                      << "Demo: locked Fenn corporate card (PID " << fennPid << ") in " << kSecondReader
                      << "; choose that reader: the card is unlocked with the identification PIN " << unlockPin
                      << " ([FennCorporateCard] UnlockPin)\n";
        }
        std::cout << "Demo: simulated REST service (PID " << restPid << ") on https://127.0.0.1:" << restPort
                  << "/pravennaCard\n";
        if (serviceCard) {
            std::cout << "Demo: not-activated eID card (PID " << newCardPid << ") in " << kSecondReader
                      << "; choose that reader, then Card > Activate Card: the activation code is "
                      << activationCode << " (offline: initial PIN " << serviceCard->initialPin << ")\n";
        }
        if (freshPid > 0) {
            std::cout << "Demo: fresh corporate card (PID " << freshPid << ") in " << kSecondReader << "\n"
                      << "Demo job file: " << freshJob.string()
                      << " (choose that reader, then Card > Import Data and Card > Personalize Card)\n";
        }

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
        for (pid_t pid : {cardPid, fennPid, newCardPid, freshPid}) {
            if (pid > 0) pcscd->StopCardProcess(pid);
        }
        pcscd.reset();
    } else {
        PcscdHarness::StopProcess(cardPid, kStopBound);
        PcscdHarness::StopProcess(fennPid, kStopBound);
        PcscdHarness::StopProcess(newCardPid, kStopBound);
        PcscdHarness::StopProcess(freshPid, kStopBound);
    }
    PcscdHarness::StopProcess(servicePid, kStopBound);
    PcscdHarness::StopProcess(restPid, kStopBound);
    std::cout << "Demo: stopped\n";
    return result;
}
