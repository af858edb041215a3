// The demo of `make run`: the program with a simulated eID card in a virtual
// reader and the issuer's services simulated, on this machine alone.
//   velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder>
//                [--new-card <demo-card-new.txt> | --fenn-card <demo-fenn-card.txt> | --fresh-card <job file> |
//                 --health-card <demo-health-card.txt> | --blank-chip <job file>]
// One demo runs per folder: it takes a lock on a file there before it touches
// anything else, and a second start with the same folder refuses with the
// first one's PID. As root it starts a private pcscd with the vpcd readers
// (as the tests do); otherwise it uses the system's pcscd when that lists the
// vpcd readers. It puts the demo card into "Virtual PCD 00 00" as a card
// process, writes the simulated card's test keys into the settings file
// beside the program (a link of the program inside the demo folder, so the
// build's own program and its settings stay as they are), keeps the user
// settings in the demo folder and starts the program. It always starts the
// simulated REST service (HTTPS on 127.0.0.1, its CA made at start; the
// settings trust that CA and the demo's user settings point restBaseUrl at
// it). The card of "Virtual PCD 00 01":
//   --new-card     that not-activated card, which the service activates online
//                  with a code made at start, which the demo prints;
//   --fenn-card    that locked Fenn corporate card, with the simulated
//                  card-management service (HTTPS on 127.0.0.1, its CA made
//                  at start) holding one unlock action for it; the settings
//                  name the service and carry the card's unlock PIN, six
//                  digits made at start;
//   --fresh-card   a freshly installed Yarv corporate card (status 1), a job
//                  file to personalise it from at the given path and the card
//                  type's personalisation keys, made at start, in the settings;
//   --health-card  that health card, whose additional certificate slot takes
//                  an import, with the card-management service the import's
//                  channel opens through and a PKCS#12 file made at start,
//                  whose password the demo prints;
//   --blank-chip   a blank chip, the directory of the applet packages its
//                  initialisation loads and the chip's keys in the settings,
//                  then, to personalise the initialised chip (an eID card), a
//                  job file at the given path, the eID card's personalisation
//                  keys and the simulated signing service of its document
//                  security object (plain TCP on 127.0.0.1); all made at start.
// When the program ends, or the demo is told to stop (SIGINT, SIGTERM,
// SIGHUP), it stops the cards, the services and pcscd by their PIDs; it
// returns the program's exit status, or 0 when it was told to stop.

#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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
#include "simulators/demo/DemoChip.h"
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
// the demo then stops the rest as after a closed window. Told to stop while
// it starts, it starts nothing more.
void OnStop(int) {
    stopRequested = 1;
    if (programPid > 0) kill(programPid, SIGTERM);
}

struct Stopped {};

void StopIfAsked() {
    if (stopRequested) throw Stopped{};
}

// One demo per folder: a second one would rewrite the settings, the
// services' CA files and ports and the program's link under the first, whose
// window then fails to read its cards. The lock is taken before anything
// else in the folder is touched and lasts as long as this process, however it
// ends; close-on-exec, so that no process the demo starts holds it on.
class FolderLock {
public:
    explicit FolderLock(const fs::path& file) {
        fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(errno));
            return;
        }
        held_ = true;
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    ~FolderLock() { close(fd_); }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool Held() const { return held_; }

    // The PID the holder wrote; it writes it right after taking the lock, so
    // it may be a moment late. 0 when none came.
    long HolderPid() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            char text[32] = {};
            const ssize_t size = pread(fd_, text, sizeof text - 1, 0);
            char* end = nullptr;
            const long pid = size > 0 ? std::strtol(text, &end, 10) : 0;
            if (pid > 0 && end != nullptr && *end == '\n') return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return 0;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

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
pid_t StartCardProcess(std::vector<std::string> arguments, int reader) {
    const char* readerName = reader == 0 ? kCardReader : kSecondReader;
    arguments.insert(arguments.begin(), {ZOR_SIMCARD_VPCD_PROGRAM, "--port", std::to_string(kCardReaderPort + reader)});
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

// The simulated card-management service, with the actions given.
pid_t StartService(const fs::path& dir, const std::vector<std::string>& actions, uint16_t& port) {
    std::vector<std::string> arguments = {ZOR_SIMCAS_SERVICE_PROGRAM, "--dir", dir.string()};
    for (const std::string& action : actions) {
        arguments.push_back("--action");
        arguments.push_back(action);
    }
    return StartListening(arguments, dir / "cas-service-port", "simulated service", port);
}

// The simulated signing service of the eID card's document security object.
pid_t StartSodService(const fs::path& dir, uint16_t& port) {
    return StartListening({ZOR_SIMSOD_SERVICE_PROGRAM, "--dir", dir.string()}, dir / "sod-service-port",
                          "simulated signing service", port);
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

// Characters drawn for this run from the alphabet (an unlock PIN, an
// activation code, a password).
std::string MakeCode(int length, const std::string& alphabet) {
    std::random_device random;
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string code;
    for (int i = 0; i < length; ++i) code += alphabet[pick(random)];
    return code;
}

std::string MakeSixDigits() { return MakeCode(6, "0123456789"); }

// A service section naming the simulated service; its CA file lies below the
// demo folder, beside the program's link.
std::string ServiceSection(const char* section, uint16_t port, const std::string& caFile) {
    return std::string("[") + section + "]\nHostName = localhost\nPort = " + std::to_string(port) +
           "\nUseSsl = yes\nSslCaCertificate = " + caFile + "\nTimeout = 10\n";
}

// Both service sections name the simulated service. The unlock PIN is written
// as the program reads PINs from its settings: the hex of the digits' codes.
std::string FennServiceSettings(uint16_t port, const std::string& caFile, const std::string& unlockPin) {
    std::string codes;
    for (char digit : unlockPin) codes += "3" + std::string(1, digit);
    return ServiceSection("CasService", port, caFile) + ServiceSection("CasServiceFN", port, caFile) +
           "[FennCorporateCard]\nUnlockPin = " + codes + "\n";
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

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the demo card " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteBytes(const fs::path& path, const SimBytes& bytes) {
    WriteText(path, std::string(bytes.begin(), bytes.end()));
}

void Usage() {
    std::cerr << "usage: velmoro_demo --program <Velmoro> --card <demo-card.txt> --dir <demo folder> "
                 "[--new-card <demo-card-new.txt> | --fenn-card <demo-fenn-card.txt> | --fresh-card <job file> | "
                 "--health-card <demo-health-card.txt> | --blank-chip <job file>]\n";
}

// What the demo started, to be stopped by PID.
struct Started {
    std::unique_ptr<PcscdHarness> pcscd;
    std::vector<pid_t> cards;
    std::vector<pid_t> services;

    ~Started() {
        if (pcscd) {
            for (pid_t pid : cards) pcscd->StopCardProcess(pid);
            pcscd.reset();
        } else {
            for (pid_t pid : cards) PcscdHarness::StopProcess(pid, kStopBound);
        }
        for (pid_t pid : services) PcscdHarness::StopProcess(pid, kStopBound);
    }
};

// The card of the second reader and what goes with it.
struct SecondCard {
    std::string option;  // "--new-card", ...; empty for none
    fs::path path;       // the card's description, or the job file to write
};

int RunDemo(const fs::path& program, const fs::path& card, const fs::path& dir, const SecondCard& second,
            Started& started) {
    const fs::path userSettings = dir / "config";
    const fs::path logs = dir / "Logs";
    fs::create_directories(userSettings);
    fs::create_directories(logs);
    const auto is = [&](const char* option) { return second.option == option; };

    const auto expand = [](const fs::path& from, const fs::path& to) {
        DemoCard::Expand(ReadText(from)).Save(to.string());
    };
    const fs::path state = dir / "demo-card.state";
    expand(card, state);
    // The second reader's card as its card process reads it.
    fs::path secondState;
    fs::path jobFile;
    std::optional<ServiceCard> serviceCard;
    std::string settings = DemoSettings(logs);
    if (is("--new-card")) {
        serviceCard = ReadServiceCard(ReadText(second.path));
        secondState = dir / "demo-card-new.state";
        expand(second.path, secondState);
    } else if (is("--fenn-card")) {
        secondState = dir / "demo-fenn-card.state";
        expand(second.path, secondState);
    } else if (is("--fresh-card")) {
        jobFile = fs::absolute(second.path);
        secondState = dir / "fresh-card.state";
        DemoJob::FreshCard().Save(secondState.string());
        WriteText(jobFile, DemoJob::JobXml());
        settings += DemoJob::PersonalizationSettings();
    } else if (is("--health-card")) {
        secondState = dir / "demo-health-card.state";
        expand(second.path, secondState);
    } else if (is("--blank-chip")) {
        jobFile = fs::absolute(second.path);
        secondState = dir / "blank-chip.state";
        const DemoChip::Keys keys = DemoChip::MakeKeys();
        DemoChip::BlankChip(keys).Save(secondState.string());
        const fs::path applets = dir / "applets";
        DemoChip::WriteApplets(applets.string());
        WriteText(jobFile, DemoJob::JobXml());
        settings += DemoChip::InitializationSettings(keys, applets.string()) +
                    DemoJob::PersonalizationSettings("ZorEidCard");
    }

    const std::string activationCode = MakeSixDigits();
    uint16_t restPort = 0;
    const fs::path restDir = dir / "rest";
    fs::create_directories(restDir);
    started.services.push_back(StartRestService(restDir, activationCode, serviceCard, restPort));
    const pid_t restPid = started.services.back();
    UseRestService(userSettings, restPort);
    StopIfAsked();

    const fs::path placed = PlaceProgram(fs::absolute(program), dir);
    std::string unlockPin;
    std::string password;
    uint16_t servicePort = 0;
    pid_t servicePid = -1;
    if (is("--fenn-card") || is("--health-card")) {
        const fs::path serviceDir = dir / "service";
        fs::create_directories(serviceDir);
        servicePid = StartService(serviceDir, is("--fenn-card") ? std::vector<std::string>{kFennUnlockAction}
                                                                : std::vector<std::string>{},
                                  servicePort);
        started.services.push_back(servicePid);
        if (is("--fenn-card")) {
            unlockPin = MakeSixDigits();
            settings += FennServiceSettings(servicePort, "service/cas-service-ca.pem", unlockPin);
        } else {
            settings += ServiceSection("CasService", servicePort, "service/cas-service-ca.pem");
        }
        StopIfAsked();
    }
    const fs::path pkcs12 = dir / "demo-certificate.p12";
    if (is("--health-card")) {
        password = MakeCode(10, "abcdefghjkmnpqrstuvwxyz23456789");
        DemoCard::CertificateIssuer issuer(DemoCard::HolderName(ReadText(second.path)));
        WriteBytes(pkcs12, issuer.IssuePkcs12("authentication", password));
    }
    uint16_t sodPort = 0;
    pid_t sodPid = -1;
    if (is("--blank-chip")) {
        sodPid = StartSodService(dir / "sod", sodPort);
        started.services.push_back(sodPid);
        settings += "[Sod]\nAddress = 127.0.0.1\nPort = " + std::to_string(sodPort) + "\nTimeout = 10000\n";
        StopIfAsked();
    }
    WriteText(placed.string() + ".cfg", settings);

    if (geteuid() == 0) {
        try {
            started.pcscd = std::make_unique<PcscdHarness>();
            std::cout << "Demo: private pcscd (PID " << started.pcscd->DaemonPid() << ") with the readers "
                      << kCardReader << " and " << kSecondReader << "\n";
        } catch (const std::exception& e) {
            std::cout << "Demo: no private pcscd (" << e.what() << "); trying the system's pcscd\n";
            unsetenv("PCSCLITE_CSOCK_NAME");
        }
        StopIfAsked();
    }
    if (!started.pcscd) {
        const std::vector<std::string> readers = PcscdHarness::ListReaders();
        if (!Lists(readers, kCardReader) || !Lists(readers, kSecondReader)) {
            std::cerr << "The demo needs the virtual readers \"" << kCardReader << "\" and \"" << kSecondReader
                      << "\". Run it as root (sudo make run) for a private pcscd, or install vsmartcard-vpcd "
                         "and pcscd (scripts/install-deps.sh does) and restart pcscd so that it lists them. "
                         "`make run DEMO=0` starts the program alone.\n";
            return 1;
        }
        std::cout << "Demo: the system's pcscd with the readers " << kCardReader << " and " << kSecondReader << "\n";
    }
    // The cards as card processes, of the private pcscd or of the system's.
    const auto insert = [&](int reader, const std::vector<std::string>& arguments) {
        const pid_t pid =
            started.pcscd ? started.pcscd->InsertCardProcess(reader, arguments) : StartCardProcess(arguments, reader);
        started.cards.push_back(pid);
        return pid;
    };
    const pid_t cardPid = insert(0, {"--card", state.string()});
    // The second card, as it is when it is taken out, is kept to be put back.
    const fs::path takenOut = dir / "taken-out-card.state";
    pid_t secondPid = secondState.empty() ? -1 : insert(1, {"--card", secondState.string(), "--state-out", takenOut.string()});
    StopIfAsked();
    std::cout << "Demo: simulated eID card (PID " << cardPid << ") in " << kCardReader << "\n"
              << "Demo PINs: identification PIN 123456, signature PIN 654321, PUK 1234567890\n";
    if (is("--fenn-card")) {
        std::cout << "Demo: simulated card-management service (PID " << servicePid << ") on 127.0.0.1:" << servicePort
                  << " with one unlock action\n"
                  << "Demo: locked Fenn corporate card (PID " << secondPid << ") in " << kSecondReader
                  << "; choose that reader: the card is unlocked with the identification PIN " << unlockPin
                  << " ([FennCorporateCard] UnlockPin)\n";
    }
    std::cout << "Demo: simulated REST service (PID " << restPid << ") on https://127.0.0.1:" << restPort
              << "/pravennaCard\n";
    if (serviceCard) {
        std::cout << "Demo: not-activated eID card (PID " << secondPid << ") in " << kSecondReader
                  << "; choose that reader, then Card > Activate Card: the activation code is " << activationCode
                  << " (offline: initial PIN " << serviceCard->initialPin << ")\n";
    }
    if (is("--fresh-card")) {
        std::cout << "Demo: fresh corporate card (PID " << secondPid << ") in " << kSecondReader << "\n"
                  << "Demo job file: " << jobFile.string()
                  << " (choose that reader, then Card > Import Data and Card > Personalize Card)\n";
    }
    if (is("--health-card")) {
        std::cout << "Demo: simulated card-management service (PID " << servicePid << ") on 127.0.0.1:" << servicePort
                  << " for the channel of the import\n"
                  << "Demo: health card (PID " << secondPid << ") in " << kSecondReader
                  << "; choose that reader, then on the Certificates tab the import button of the additional "
                     "certificate\n"
                  << "Demo PKCS#12 file: " << pkcs12.string() << " with the password " << password << "\n";
    }
    if (is("--blank-chip")) {
        std::cout << "Demo: simulated signing service (PID " << sodPid << ") on 127.0.0.1:" << sodPort
                  << " for the eID card's security object\n"
                  << "Demo: blank chip (PID " << secondPid << ") in " << kSecondReader
                  << "; choose that reader, then Card > Initialize Card (applet directory " << (dir / "applets").string()
                  << "); once it is initialised press Enter here, choose its reader again, then Card > Import Data and "
                     "Card > Personalize Card\n"
                  << "Demo job file: " << jobFile.string() << "\n";
    }

    if (secondPid > 0) {
        std::cout << "Demo: press Enter here to take the card out of " << kSecondReader
                  << " and put it back, as it is then\n";
    }

    const pid_t pid = StartProgram(placed, userSettings);
    programPid = pid;
    if (stopRequested) kill(pid, SIGTERM);
    std::cout << "Demo: " << placed.filename().string() << " (PID " << pid << "); settings, user settings and logs in "
              << dir.string() << "\n";
    // A virtual reader has no card to pull: a line on the standard input
    // stands for the hand that takes the second card out and puts it back
    // (a chip, once initialised, is then read as the card it has become).
    const auto reinsert = [&] {
        if (started.pcscd) {
            started.pcscd->StopCardProcess(secondPid);
        } else {
            PcscdHarness::StopProcess(secondPid, kStopBound);
        }
        std::erase(started.cards, secondPid);
        secondPid = -1;
        if (!PcscdHarness::WaitForCardIn(kSecondReader, false, kCardBound))
            throw std::runtime_error(std::string("the card did not leave ") + kSecondReader);
        secondPid = insert(1, {"--card", takenOut.string(), "--state-out", takenOut.string()});
        std::cout << "Demo: the card of " << kSecondReader << " was taken out and put back (PID " << secondPid << ")\n";
    };
    bool readInput = secondPid > 0;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (poll(&input, readInput ? 1 : 0, 200) <= 0) continue;
        char line[256];
        const ssize_t size = read(STDIN_FILENO, line, sizeof line);
        if (size <= 0) {
            readInput = false;
        } else if (std::memchr(line, '\n', static_cast<size_t>(size)) != nullptr && secondPid > 0 && !stopRequested) {
            try {
                reinsert();
            } catch (const std::exception& e) {
                std::cout << "Demo: " << e.what() << "\n";
            }
        }
    }
    programPid = -1;
    return stopRequested ? 0 : ExitStatus(status);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path program, card, dir;
    std::vector<SecondCard> seconds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program") {
            program = argv[i + 1];
        } else if (option == "--card") {
            card = argv[i + 1];
        } else if (option == "--dir") {
            dir = argv[i + 1];
        } else if (option == "--new-card" || option == "--fenn-card" || option == "--fresh-card" ||
                   option == "--health-card" || option == "--blank-chip") {
            seconds.push_back({option, argv[i + 1]});
        } else {
            Usage();
            return 2;
        }
    }
    // One card at the most for the second reader.
    if (program.empty() || card.empty() || dir.empty() || seconds.size() > 1 || argc % 2 == 0) {
        Usage();
        return 2;
    }
    // Everything the demo starts writes here; the standard output says where.
    std::cout.setf(std::ios::unitbuf);

    dir = fs::absolute(dir);
    std::unique_ptr<FolderLock> lock;
    try {
        fs::create_directories(dir);
        lock = std::make_unique<FolderLock>(dir / "demo.lock");
    } catch (const std::exception& e) {
        std::cerr << "velmoro_demo: " << e.what() << "\n";
        return 1;
    }
    if (!lock->Held()) {
        const long holder = lock->HolderPid();
        std::cerr << "velmoro_demo: the demo is already running (PID "
                  << (holder > 0 ? std::to_string(holder) : std::string("unknown")) << ") in " << dir.string()
                  << "; close its window or stop it first\n";
        return 1;
    }
    InstallStopHandlers();

    int result = 1;
    {
        Started started;
        try {
            result = RunDemo(program, card, dir, seconds.empty() ? SecondCard{} : seconds.front(), started);
        } catch (const Stopped&) {
            result = 0;
        } catch (const std::exception& e) {
            std::cerr << "velmoro_demo: " << e.what() << "\n";
            result = 1;
        }
    }
    std::cout << "Demo: stopped\n";
    return result;
}
