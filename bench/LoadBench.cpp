// The main window's card data load against the middleware's own reading of the
// same objects, over one private pcscd and vpcd with a card like the demo
// card (portrait, two certificates with their keys, four PIN objects), in one
// run. Each window round times the card's arrival (the reader action's tip
// naming the card, which OnCardInserted sets just before it selects and loads
// the card) to the load's end (its last widget update arrived and the loading
// flag gone). Each middleware round times a fresh card object of the same
// reader read cold: the reader's card, one transaction and the best secure
// channel, then the applet status, PIN objects, serial number file, applet
// version, card data, identity, three certificate files (parsed) and their
// private keys, and the portrait. The commands each side sent are counted to
// show they read the same.
//
// Then the real program, idle with both readers empty: its process CPU time
// over a minute.
//   load_bench [rounds] [idle seconds]

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CardBracket.h"
#include "Velmoro.h"
#include "VelmoroProbe.h"
#include "VelmoroRig.h"
#include "WindowProbe.h"
#include "simulators/card/SimApplet.h"
#include "simulators/demo/DemoCard.h"
#include "Terminal/certificates/Certificate.h"
#include "Terminal/card/CardObject.h"
#include "Terminal/card/SecurityDataObjects.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal;
using Clock = std::chrono::steady_clock;

namespace {

const char* const Reader = "Virtual PCD 00 00";

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processes events until condition holds; false after the bound.
bool Until(const std::function<bool()>& condition, int boundMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// What the window's load reads, read by the middleware alone.
void ReadCold(Card& card)
{
    card.Get<AppletStatus>("", ReadBehaviour::CacheAndCard)->GetStatus();
    for (const char* pin : {"01", "02", "03", "05"}) {
        try {
            card.Get<Pin>(pin, ReadBehaviour::CacheAndCard);
        } catch (const std::exception&) {
            // A PIN the card lacks is shown as missing.
        }
    }
    card.Get<File>("D003", ReadBehaviour::CacheAndCard);
    card.Get<AppletVersion>("", ReadBehaviour::CacheAndCard);
    card.Get<FileCardInfo>("", ReadBehaviour::CacheAndCard);
    card.Get<FileIdentity>("", ReadBehaviour::CacheAndCard);
    for (const char* slot : {"C000C001", "C000C002", "C000C003"}) {
        try {
            const auto file = card.Get<FileCertificate>(slot, ReadBehaviour::CacheAndCard);
            if (file && !file->Certificate.empty()) {
                Certificate certificate(file->Certificate);
                certificate.Parse();
            }
            card.Get<PrivateKey>(std::string(slot).substr(6), ReadBehaviour::CacheAndCard);
        } catch (const std::exception&) {
            // A slot the card lacks is as missing for the window.
        }
    }
    try {
        card.Get<FilePicture>("", ReadBehaviour::CacheAndCard);
    } catch (const std::exception&) {
        // No portrait shown.
    }
}

// User and system CPU time of a process so far, in seconds.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd of the line; utime and stime the 14th and 15th.
    for (int i = 3; i < 14; ++i)
        fields >> field;
    long utime = 0;
    long stime = 0;
    fields >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    try {
        QFile demo(ZOR_DEMO_CARD);
        if (!demo.open(QIODevice::ReadOnly))
            throw std::runtime_error("no demo card description");
        const SimCardDescription description = DemoCard::Expand(demo.readAll().toStdString());

        GuiRig rig;
        // The keys only: no logging on either side.
        rig.WriteSettings(SimMutualAuthentication::TestKeySettings());
        QApplication::setQuitOnLastWindowClosed(false);

        std::vector<double> window;
        std::vector<double> middleware;
        std::size_t windowCommands = 0;
        for (int round = 0; round <= rounds; ++round) {
            const GuiRig::InsertedCard inserted = rig.InsertCard(0, description);
            const auto start = Clock::now();
            {
                // The reader's card as the program builds it, in a PC/SC context of its own.
                ProgramCard program(0);
                const std::shared_ptr<Card> card = program.card;
                CardBracket bracket(card);
                bracket.OpenBest();
                ReadCold(*card);
            }
            const auto end = Clock::now();
            rig.RemoveCard(inserted);
            if (round == 0)
                continue;
            middleware.push_back(Milliseconds(end - start));
            std::printf("round %d: middleware %.1f ms\n", round, middleware.back());
        }

        {
            auto shown = rig.OpenWindow();
            Velmoro& velmoro = *shown;
            if (!Until([&] { return ReaderActions(velmoro).size() == 2; }))
                throw std::runtime_error("the window lists no readers");
            for (int round = 0; round <= rounds; ++round) {
                QAction* action = ReaderAction(velmoro, Reader);
                Clock::time_point arrival{};
                const auto watch = QObject::connect(action, &QAction::changed, action, [&] {
                    if (arrival == Clock::time_point{} && action->isEnabled())
                        arrival = Clock::now();
                });
                int finished = 0;
                const auto tasks = QObject::connect(&velmoro, &Velmoro::TaskFinished, &velmoro,
                                                    [&](bool, const QString&, const QString&) { ++finished; });
                SimCard sim(description.atr, description.uid);
                SimApplet applet(sim, description);
                auto inserted = rig.Pcscd().InsertCard(sim, 0);
                if (!Until([&] { return finished >= 1 && !VelmoroProbe::IsLoading(velmoro); }))
                    throw std::runtime_error("the load did not end");
                const Clock::time_point end = Clock::now();
                QObject::disconnect(watch);
                QObject::disconnect(tasks);
                if (LabelText(velmoro, "lCardStatusIconText") != "Activated")
                    throw std::runtime_error("the card did not load");
                windowCommands = sim.CommandLog().size();
                inserted.reset();
                if (!Until([&] { return !VelmoroProbe::CurrentCard(velmoro) && IsIdle(velmoro); }))
                    throw std::runtime_error("the card did not go");
                if (round == 0)
                    continue; // warm-up
                window.push_back(Milliseconds(end - arrival));
                std::printf("round %d: window %.1f ms\n", round, window.back());
            }
        }

        std::printf("card data load of the demo-like card, median of %d rounds:\n", rounds);
        std::printf("  window, arrival to last widget update  %zu commands  %.1f ms\n", windowCommands,
                    Median(window));
        std::printf("  middleware, cold read                  %.1f ms\n", Median(middleware));
        std::printf("  ratio                                  %.3f\n", Median(window) / Median(middleware));

        // The program itself, idle with both readers empty.
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(environment);
        program.start(ZOR_VELMORO_PROGRAM, {});
        if (!program.waitForStarted(10000))
            throw std::runtime_error("the program did not start");
        // Past its start-up.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const pid_t pid = pid_t(program.processId());
        const double before = ProcessCpuSeconds(pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        const double after = ProcessCpuSeconds(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        program.terminate();
        if (!program.waitForFinished(10000)) {
            program.kill();
            program.waitForFinished(5000);
        }
        if (before < 0 || after < 0)
            throw std::runtime_error("no CPU time of the program");
        std::printf("idle program, two empty readers, %.0f s: CPU %.3f s = %.3f %% of one core\n", wall,
                    after - before, 100.0 * (after - before) / wall);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "load_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
