#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"
#include "common/TestHelpers.h"
#include "foundation/LogTestSupport.h"

using namespace Zor::Middleware::Terminal;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A configuration file in a directory of its own; each version gets a modification
// time a few seconds further on, so the watch sees it without waiting for the clock.
class LogConfiguration : public ::testing::Test {
protected:
    std::string ConfigPath() const { return dir.File("tool.cfg"); }
    std::string LogPath(const std::string& name = "Log.txt") const { return dir.File(name); }

    void Write(const std::string& text) {
        WriteFileText(ConfigPath(), text);
        const timespec stamp{std::time(nullptr) + 10 * ++version_, 0};
        const timespec times[2] = {stamp, stamp};
        ASSERT_EQ(utimensat(AT_FDCWD, ConfigPath().c_str(), times, 0), 0);
    }

    std::string Settings(const std::string& log) const {
        return "[Log]\n" + log + "\n[LogBackends]\nDEFAULT = " + LogPath() + "\n";
    }

    TempDir dir;

private:
    int version_ = 0;
};

}  // namespace

TEST_F(LogConfiguration, BackendsNameEachLoggersFile) {
    Write("[log]\nisenabled = TRUE\n\n[logbackends]\nterminal = " + LogPath("t.log") + "\nDEFAULT = " +
          LogPath("d.log") + "\n[CasService]\nHostName = cas.example\n");
    LogManager manager(ConfigPath());
    for (const char* name : {"Velmoro", "WinSCard", "Terminal"}) manager.GetLogger(name)->Log(Severity::Info, "hello");
    EXPECT_EQ(LoggedMessages(LogPath("t.log")), (std::vector<std::string>{"Terminal : hello"}));
    EXPECT_EQ(LoggedMessages(LogPath("d.log")), (std::vector<std::string>{"Velmoro : hello", "WinSCard : hello"}));
}

TEST_F(LogConfiguration, SameNameGivesTheSameLogger) {
    Write(Settings("IsEnabled = yes"));
    LogManager manager(ConfigPath());
    auto first = manager.GetLogger("Velmoro");
    EXPECT_EQ(manager.GetLogger("Velmoro"), first);
    EXPECT_NE(manager.GetLogger("Terminal"), first);
    ExpectTerminalError([&] { manager.ConfigureLogger(nullptr); }, -4, "Logger is required");
}

TEST_F(LogConfiguration, MissingOrBrokenFileLeavesLoggingOff) {
    // No file at all, then a file that is broken from the start.
    {
        LogManager manager(ConfigPath());
        manager.GetLogger("Velmoro")->Log(Severity::Critical, "lost");
    }
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes") + "this line is no key\n");
    {
        LogManager manager(ConfigPath());
        manager.GetLogger("Velmoro")->Log(Severity::Critical, "lost");
    }
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"tool.cfg"}));
}

TEST_F(LogConfiguration, AnnouncesEachConfigurationAtDebugLevel) {
    Write(Settings("IsEnabled = yes\nLogLevel = DEBUG"));
    LogManager manager(ConfigPath());
    manager.GetLogger("Velmoro");
    manager.GetLogger("Terminal");  // capped at Info: its announcement is not written
    EXPECT_EQ(LoggedMessages(LogPath()), (std::vector<std::string>{"Velmoro : Log Velmoro initialized"}));
    EXPECT_EQ(ParseLogLine(ReadFileLines(LogPath())[0]).severity, "Debug");
}

TEST_F(LogConfiguration, WatchAppliesAChangeWithinAboutASecond) {
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = INFO"));
    LogManager manager(ConfigPath());
    auto velmoro = manager.GetLogger("Velmoro");
    velmoro->Log(Severity::Debug, "not yet");

    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = DEBUG"));
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Contains(LoggedMessages(LogPath()), "Velmoro : Log Velmoro initialized"); }));
    EXPECT_LT(std::chrono::steady_clock::now() - changed, 5s);
    velmoro->Log(Severity::Debug, "now");
    EXPECT_EQ(LoggedMessages(LogPath()),
              (std::vector<std::string>{"Velmoro : Log Velmoro initialized", "Velmoro : now"}));
}

TEST_F(LogConfiguration, SyntaxErrorChangesNothingAndTheFixedFileApplies) {
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes"));
    LogManager manager(ConfigPath());
    auto velmoro = manager.GetLogger("Velmoro");

    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = DEBUG") + "[Broken\n");
    manager.Initialize();  // the same read the watch does, without waiting for it
    velmoro->Log(Severity::Debug, "still at info");
    velmoro->Log(Severity::Info, "info goes on");
    EXPECT_EQ(LoggedMessages(LogPath()), (std::vector<std::string>{"Velmoro : info goes on"}));

    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = DEBUG"));
    ASSERT_TRUE(WaitFor([&] { return velmoro->IsEnabledFor(Severity::Debug); }));
    velmoro->Log(Severity::Debug, "debug now");
    EXPECT_TRUE(Contains(LoggedMessages(LogPath()), "Velmoro : debug now"));
}

TEST_F(LogConfiguration, WatchStaysOnAndFollowsLaterVersions) {
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = ERR"));
    LogManager manager(ConfigPath());
    auto velmoro = manager.GetLogger("Velmoro");
    // Each version is applied once, also after the watch has been switched off in the file.
    for (const std::string level : {"WARN", "CRITICAL", "INFO"}) {
        Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = no\nLogLevel = " + level));
        const int expected = level == "WARN" ? Severity::Warning : level == "CRITICAL" ? Severity::Critical : Severity::Info;
        ASSERT_TRUE(WaitFor([&] { return velmoro->IsEnabledFor(expected) && !velmoro->IsEnabledFor(expected + 1); }))
            << level;
    }
}

TEST_F(LogConfiguration, DestroyingAWatchingManagerWhileItReReadsReturns) {
    // The watch slot takes the manager's lock; the destructor must not hold it while
    // it waits for the timer thread.
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes"));
    auto manager = std::make_unique<LogManager>(ConfigPath());
    auto velmoro = manager->GetLogger("Velmoro");
    Write(Settings("IsEnabled = yes\nIsMonitoringEnabled = yes\nLogLevel = WARN"));
    std::thread logging([&] {
        for (int i = 0; i < 2000; ++i) velmoro->Log(Severity::Error, "busy");
    });
    manager.reset();  // the timer fires once more while this waits for it
    logging.join();
    velmoro->Log(Severity::Error, "after the manager");
    EXPECT_TRUE(Contains(LoggedMessages(LogPath()), "Velmoro : after the manager"));
}

// The process-wide manager reads "<program path>.cfg" and, by default, logs to
// "Logs/Log.txt" beside the program: a copy of a small program in a directory of
// its own shows both.
class ProgramBesideItsConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        program = dir.File("logprobe");
        fs::copy_file(fs::path(ZOR_PROBE_DIR) / "log_probe", program);
        fs::create_directory(dir.File("Logs"));
    }

    int Run() {
        const std::string command = "cd / && '" + program + "' 'probe line'";
        return std::system(command.c_str());
    }

    TempDir dir;
    std::string program;
};

TEST_F(ProgramBesideItsConfiguration, NoConfigurationMeansNoLogFile) {
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(fs::is_empty(dir.File("Logs")));
}

// The card and PC/SC layers fetch their loggers while the program starts, so
// the configuration is read before main: a program with them that removes its
// configuration first still logs by it, one without them does not.
TEST(ProgramStart, LayersReadTheConfigurationBeforeMain) {
    struct Case {
        const char* probe;
        std::vector<std::string> logged;
    };
    for (const Case& c : {Case{"log_probe", {}},
                          Case{"layer_log_probe", {"Velmoro : probe line", "WinSCard : probe line",
                                                   "Terminal : probe line"}}}) {
        SCOPED_TRACE(c.probe);
        const TempDir dir;
        const std::string program = dir.File(c.probe);
        fs::copy_file(fs::path(ZOR_PROBE_DIR) / c.probe, program);
        fs::create_directory(dir.File("Logs"));
        WriteFileText(program + ".cfg", "[Log]\nIsEnabled = yes\n");
        const std::string command = "cd / && '" + program + "' 'probe line' --configuration-gone";
        EXPECT_EQ(std::system(command.c_str()), 0);
        EXPECT_FALSE(fs::exists(program + ".cfg"));
        if (c.logged.empty()) {
            EXPECT_TRUE(fs::is_empty(dir.File("Logs")));
        } else {
            EXPECT_EQ(LoggedMessages(dir.File("Logs/Log.txt")), c.logged);
        }
    }
}

TEST_F(ProgramBesideItsConfiguration, EnabledLogWritesInfoToTheDefaultFile) {
    WriteFileText(program + ".cfg", "[Log]\nIsEnabled = yes\n");
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(LoggedMessages(dir.File("Logs/Log.txt")),
              (std::vector<std::string>{"Velmoro : probe line", "WinSCard : probe line", "Terminal : probe line"}));
}
