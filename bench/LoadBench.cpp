// The main window's card data load against the middleware's own reading of the
// same objects, over one private pcscd and vpcd with cards like the demo card
// (portrait, two certificates with their keys, four PIN objects), in one run,
// a middleware round and a window round pair by pair. Each window round times
// the card's arrival in the window's reader (the reader action enabled, which
// OnCardInserted does just before it selects and loads the card) to the load's
// end (its last widget update arrived and the loading flag gone). Each
// middleware round times a fresh card object of the other reader read cold:
// one transaction and the best secure channel, then the applet status, PIN
// objects, serial number file, applet version, card data, identity, three
// certificate files (parsed) and their private keys, and the portrait. The
// commands each side sent are counted to show they read the same.
//
// Then the real program, idle with both readers empty: its process CPU time
// over a minute.
//   load_bench [rounds] [idle seconds]

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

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
#include <utility>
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

// The window's card goes into the first reader, the middleware's into the other.
constexpr int WindowReader = 0;
constexpr int MiddlewareReader = 1;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Waits for events until condition holds, looking at it after each batch of
// events as the program's own event loop would run them, without spinning;
// false after the bound.
bool Until(const std::function<bool()>& condition, int boundMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    // Wakes the wait now and then to look at the bound.
    QTimer tick;
    tick.start(100);
    while (!condition()) {
        if (timer.elapsed() > boundMs)
            return false;
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets the window finish what it still has to do (the layouts and repaints
// that the last card's arrival or removal asked for, which wait behind new
// events), as it has long done when a person changes cards: neither side's
// time carries the other's leftovers.
void Settle()
{
    // A layout may post a repaint, a repaint another layout.
    for (int pass = 0; pass < 8; ++pass)
        QCoreApplication::sendPostedEvents();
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

// One simulated card of the demo-like description in a reader, in this
// process: its command log counts what each side sent.
struct CardInReader
{
    CardInReader(PcscdHarness& pcscd, const SimCardDescription& description, int reader)
        : sim(description.atr, description.uid)
        , applet(sim, description)
        , inserted(pcscd.InsertCard(sim, reader))
    {
    }
    SimCard sim;
    SimApplet applet;
    std::unique_ptr<SimVpcdClient> inserted;
};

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

        auto shown = rig.OpenWindow();
        Velmoro& velmoro = *shown;
        if (!GuiRig::ListsEveryReader(velmoro))
            throw std::runtime_error("the window lists no readers");
        QAction* windowReader = ReaderAction(velmoro, PcscdHarness::ReaderName(WindowReader));
        QAction* otherReader = ReaderAction(velmoro, PcscdHarness::ReaderName(MiddlewareReader));

        // Puts a card into the window's reader and times its arrival (the
        // reader action enabled, which OnCardInserted does once it has made the
        // card object, just before it selects and loads the card) to the
        // load's end (its last widget update arrived and the loading flag gone).
        std::size_t windowCommands = 0;
        const auto windowRound = [&]() -> std::pair<std::unique_ptr<CardInReader>, double> {
            Clock::time_point arrival{};
            std::size_t before = 0;
            std::unique_ptr<CardInReader> card;
            const auto watch = QObject::connect(windowReader, &QAction::changed, windowReader, [&] {
                if (arrival == Clock::time_point{} && windowReader->isEnabled()) {
                    arrival = Clock::now();
                    before = card->sim.CommandLog().size(); // those of the card object's making
                }
            });
            int finished = 0;
            const auto tasks = QObject::connect(&velmoro, &Velmoro::TaskFinished, &velmoro,
                                                [&](bool, const QString&, const QString&) { ++finished; });
            Settle();
            card = std::make_unique<CardInReader>(rig.Pcscd(), description, WindowReader);
            if (!Until([&] { return finished >= 1 && !VelmoroProbe::IsLoading(velmoro); }))
                throw std::runtime_error("the load did not end");
            const Clock::time_point end = Clock::now();
            QObject::disconnect(watch);
            QObject::disconnect(tasks);
            if (LabelText(velmoro, "lCardStatusIconText") != "Activated")
                throw std::runtime_error("the card did not load");
            windowCommands = card->sim.CommandLog().size() - before;
            return {std::move(card), Milliseconds(end - arrival)};
        };

        // A fresh card object of the other reader, as the program builds it in
        // a PC/SC context of its own, read cold: from the card object made
        // (as the window's time starts) to the bracket closed.
        std::size_t middlewareCommands = 0;
        const auto middlewareRound = [&] {
            CardInReader card(rig.Pcscd(), description, MiddlewareReader);
            // The window has made its own card object of that reader (it
            // announces the card) and stays with its selected reader.
            if (!Until([&] { return otherReader->isEnabled() && IsIdle(velmoro); }))
                throw std::runtime_error("the window did not see the other reader's card");
            Settle();
            double took = 0;
            {
                ProgramCard program(MiddlewareReader);
                card.sim.ClearLog();
                const auto start = Clock::now();
                {
                    CardBracket bracket(program.card);
                    bracket.OpenBest();
                    ReadCold(*program.card);
                }
                took = Milliseconds(Clock::now() - start);
            }
            middlewareCommands = card.sim.CommandLog().size();
            card.inserted.reset();
            if (!Until([&] { return !otherReader->isEnabled(); }))
                throw std::runtime_error("the window did not see the other reader's card go");
            return took;
        };

        // Pair by pair, a middleware round then a window round, so that a
        // change of load on the machine falls on both sides of a pair alike.
        // The two are kept apart by the readers: the middleware reads its card
        // in the other reader while the window's reader still holds the card
        // of the window round before, loaded and selected. The window keeps
        // its selected reader while that reader's card stays, so it only
        // announces the other reader's card (made and polled before the
        // middleware's time starts) and loads nothing of it; that card is out,
        // and seen out by the window, before the window's card is taken out,
        // so the window never selects the other reader, and each window round
        // runs with the other reader empty. The first pair is a warm-up.
        std::unique_ptr<CardInReader> loaded = windowRound().first;
        std::vector<double> window;
        std::vector<double> middleware;
        std::vector<double> ratios;
        for (int round = 0; round <= rounds; ++round) {
            const double m = middlewareRound();
            loaded.reset();
            if (!Until([&] { return !VelmoroProbe::CurrentCard(velmoro) && IsIdle(velmoro); }))
                throw std::runtime_error("the card did not go");
            auto [card, w] = windowRound();
            loaded = std::move(card);
            if (round == 0)
                continue; // warm-up
            middleware.push_back(m);
            window.push_back(w);
            ratios.push_back(w / m);
            std::printf("round %d: middleware %.1f ms, window %.1f ms, ratio %.3f\n", round, m, w, ratios.back());
        }
        loaded.reset();

        std::printf("card data load of the demo-like card, median of %d rounds:\n", rounds);
        std::printf("  window, arrival to last widget update  %zu commands  %.1f ms\n", windowCommands,
                    Median(window));
        std::printf("  middleware, cold read                  %zu commands  %.1f ms\n", middlewareCommands,
                    Median(middleware));
        std::printf("  ratio                                  %.3f (median of the rounds' own ratios %.3f)\n",
                    Median(window) / Median(middleware), Median(ratios));
        shown.reset();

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
