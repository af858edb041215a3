/*
 * Checks line formatting, level filtering, file sharing and size-based rolling by running real
 * loggers against files in temporary directories. Most tests build INI text, configure a logger
 * from it, log a few lines and then read the files back through the parser in the test support
 * header, so what is compared is what reached the disk. Rolled files carry higher numbers the
 * older they are, so tests that check order read from the highest index down to the plain name.
 * Loggers configured with the same path share one file and roll it together, and several tests
 * depend on that.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <stdexcept>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Terminal/foundation/LogFile.h"
#include "Terminal/foundation/Logger.h"
#include "foundation/LogTestSupport.h"

using namespace Zor::Middleware::Terminal;
namespace fs = std::filesystem;

namespace {

IniFile Values(const std::string& text) { return IniFile::FromText(text); }

// A log directory of its own and loggers configured from INI text naming files in it.
class LoggerFiles : public ::testing::Test {
protected:
    std::string LogPath(const std::string& name = "Log.txt") const { return dir.File(name); }

    // The text in log lands in the [Log] section, while backends is appended after the DEFAULT
    // line and so still belongs to [LogBackends]. A test can thus give one logger a file of its
    // own, as with "Terminal = <path>", and leave the others on DEFAULT.
    std::string Settings(const std::string& log, const std::string& backends = "") const {
        return "[Log]\n" + log + "\n[LogBackends]\nDEFAULT = " + LogPath() + "\n" + backends;
    }

    // Loggers are built directly, without a LogManager, so two calls with one name give two
    // separate objects and no configuration file is watched.
    std::shared_ptr<Logger> Make(const std::string& name, const std::string& settings) {
        auto logger = std::make_shared<Logger>(name);
        logger->Configure(Values(settings));
        return logger;
    }

    // The number makes each line identifiable and the padding makes it long: a two-digit index
    // gives 5 + 2 + 1 + 120 = 128 characters before the prefix, so eight lines or fewer take a
    // file past 1024 bytes.
    static std::string Line(int i) { return "line " + std::to_string(i) + " " + std::string(120, 'x'); }

    // GoogleTest constructs a new fixture for each test, so no test finds log files left by
    // another.
    TempDir dir;
};

}  // namespace

TEST(LogFileFormat, LineCarriesProcessThreadTimeAndSeverity) {
    // tm_mon counts from 0, so 11 must come out as Dec and, further down, 0 as Jan.
    std::tm time{};
    time.tm_mon = 11;
    time.tm_mday = 20;
    time.tm_hour = 1;
    time.tm_min = 23;
    time.tm_sec = 45;
    EXPECT_EQ(FormatLogLine("P", 140218866575104ul, time, 678, Severity::Info, "WinSCard : text"),
              "[P.140218866575104, Dec 20 01:23:45.678; Informational]: WinSCard : text\n");
    // Small values check the zero padding: day 3 becomes 03 and 5 milliseconds become 005, while
    // the thread number 7 stays unpadded. The hour, minute and second are kept from the first
    // check.
    time.tm_mon = 0;
    time.tm_mday = 3;
    EXPECT_EQ(FormatLogLine("P", 7, time, 5, Severity::Debug, "x"), "[P.7, Jan 03 01:23:45.005; Debug]: x\n");
}

// Higher bits are masked off before the lookup: 16 + 6 = 22 leaves 6, "Informational", and 16 + 9
// = 25 leaves 9. Values from 8 to 15 have no word and come back as their decimal digits.
TEST(LogFileFormat, SeverityWordsUseTheLowFourBits) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Emergency"}, {1, "Alert"}, {2, "Critical"},      {3, "Error"}, {4, "Warning"},
        {5, "Notice"},    {6, "Informational"}, {7, "Debug"}, {8, "8"},     {15, "15"},
        {16 + 6, "Informational"}, {16 + 9, "9"},
    };
    for (const auto& [severity, word] : cases) EXPECT_EQ(LogSeverityWord(severity), word) << severity;
}

// Each refusal is a null result, not an exception. The last check makes sure that a failed open
// does not create the missing directory on the way.
TEST(LogFileFormat, RefusesOverlongNamesAndMissingDirectories) {
    TempDir dir;
    EXPECT_EQ(LogFile::Open("P", dir.File("missing/Log.txt")), nullptr);
    EXPECT_EQ(LogFile::Open("P", dir.File(std::string(1001, 'a'))), nullptr);
    EXPECT_EQ(LogFile::Open("P", ""), nullptr);
    EXPECT_FALSE(fs::exists(dir.File("missing")));
}

TEST(LoggerNames, RollFileNamesPutTheIndexBeforeTheExtension) {
    struct Case {
        std::string path;
        int64_t index;
        std::string expected;
    };
    // Index 0 is the live file and leaves the path as it is. Otherwise the number goes before the
    // last dot of the file name, so a.b.log gives a.b1.log. A dot in a directory name does not
    // count: /var/my.logs/trace has no extension and gets its 3 at the end. The last case does the
    // same for a path with backslashes.
    const std::vector<Case> cases = {
        {"/opt/app/Logs/Log.txt", 0, "/opt/app/Logs/Log.txt"},
        {"/opt/app/Logs/Log.txt", 1, "/opt/app/Logs/Log1.txt"},
        {"/opt/app/Logs/Log.txt", 12, "/opt/app/Logs/Log12.txt"},
        {"trace.log", 2, "trace2.log"},
        {"a.b.log", 1, "a.b1.log"},
        {"/var/my.logs/trace", 3, "/var/my.logs/trace3"},
        {"C:\\logs\\run.txt", 1, "C:\\logs\\run1.txt"},
    };
    for (const Case& c : cases) {
        Logger logger("Velmoro");
        // IsEnabled is left out, which keeps the logger off, so these paths are used for computing
        // names and no file is created at them.
        logger.Configure(Values("[LogBackends]\nDEFAULT = " + c.path + "\n"));
        EXPECT_EQ(logger.GetRollFileName(c.index), c.expected) << c.path << " " << c.index;
    }
}

TEST_F(LoggerFiles, WritesOneLineWithThePrefixPerCall) {
    auto logger = Make("Velmoro", Settings("IsEnabled = yes"));
    logger->Log(Severity::Info, "first");
    logger->Log(Severity::Error, "second with : colon");
    // The text and the exception's what() are joined by one space, which gives "Failed: boom".
    logger->LogException(Severity::Warning, "Failed:", std::runtime_error("boom"));
    const std::vector<std::string> lines = ReadFileLines(LogPath());
    // A fatal check, because the lines are indexed from here on.
    ASSERT_EQ(lines.size(), 3u);
    const ParsedLogLine first = ParseLogLine(lines[0]);
    ASSERT_TRUE(first.valid) << lines[0];
    EXPECT_EQ(first.severity, "Informational");
    EXPECT_EQ(first.logger, "Velmoro");
    EXPECT_EQ(first.message, "first");
    EXPECT_EQ(ParseLogLine(lines[1]).severity, "Error");
    // The parser takes letters alone as the logger name, so it splits at the first " : " and a
    // later one stays in the message.
    EXPECT_EQ(ParseLogLine(lines[1]).message, "second with : colon");
    EXPECT_EQ(ParseLogLine(lines[2]).message, "Failed: boom");
    // Splitting into lines would not reveal a missing final newline, so the raw text is checked
    // for it.
    EXPECT_EQ(ReadFileText(LogPath()).back(), '\n');
}

TEST_F(LoggerFiles, AppendsToAnExistingFile) {
    WriteFileText(LogPath(), "kept\n");
    auto logger = Make("Velmoro", Settings("IsEnabled = yes"));
    logger->Log(Severity::Info, "added");
    // Raw lines are compared here because "kept" has no prefix and LoggedMessages would report it
    // as malformed.
    const std::vector<std::string> lines = ReadFileLines(LogPath());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept");
}

TEST_F(LoggerFiles, DisabledOrUnopenableLoggersCreateNoFile) {
    // A missing or unrecognised IsEnabled value counts as off. In the last case logging is on but
    // the directory does not exist: the call must neither throw nor create that directory.
    const std::vector<std::string> settings = {
        Settings(""),
        Settings("IsEnabled = no"),
        Settings("IsEnabled = maybe"),
        "[Log]\nIsEnabled = yes\n[LogBackends]\nDEFAULT = " + dir.File("missing/Log.txt") + "\n",
    };
    for (const std::string& text : settings) {
        auto logger = Make("Velmoro", text);
        logger->Log(Severity::Critical, "never written");
        // The whole directory is checked, not just Log.txt, so a file under another name or a
        // newly made directory would fail too. The cases share this directory, so each has to
        // leave it empty for the next.
        EXPECT_TRUE(FileNames(dir.Path()).empty()) << text;
    }
}

TEST_F(LoggerFiles, LevelsAndTheCapOfThePcscAndCardLoggers) {
    struct Case {
        std::string level;
        std::string logger;
        std::vector<int> written;  // of Debug, Info, Warning, Error, Critical
    };
    // Lower numbers are more severe, and a level lets through its own number and those below it.
    // WinSCard and Terminal are capped at Info: DEBUG gives them 6, 4, 3, 2 without the 7, while
    // WARN is already stricter than the cap and applies unchanged. Level names are case-sensitive.
    const std::vector<Case> cases = {
        {"", "Velmoro", {6, 4, 3, 2}},
        {"LogLevel = DEBUG", "Velmoro", {7, 6, 4, 3, 2}},
        {"LogLevel = DEBUG", "WinSCard", {6, 4, 3, 2}},
        {"LogLevel = DEBUG", "Terminal", {6, 4, 3, 2}},
        {"LogLevel = WARN", "Terminal", {4, 3, 2}},
        {"LogLevel = ERR", "Velmoro", {3, 2}},
        {"LogLevel = CRITICAL", "WinSCard", {2}},
        {"LogLevel = debug", "Velmoro", {6, 4, 3, 2}},  // unknown name: a new logger stays at Info
        {"LogLevel = VERBOSE", "Velmoro", {6, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        // The logger of the previous round is gone by now, so removing the file gives each case an
        // empty start. In the first round there is nothing to remove, which is no error.
        fs::remove(LogPath());
        auto logger = Make(c.logger, Settings("IsEnabled = yes\n" + c.level));
        std::vector<int> written;
        for (int severity : {7, 6, 4, 3, 2}) {
            logger->Log(severity, std::to_string(severity));
            // IsEnabledFor is recorded beside the real write, so the test fails if its answer and
            // the file's content disagree.
            if (logger->IsEnabledFor(severity)) written.push_back(severity);
        }
        EXPECT_EQ(written, c.written) << c.level << " " << c.logger;
        std::vector<std::string> expected;
        for (int severity : c.written) expected.push_back(c.logger + " : " + std::to_string(severity));
        EXPECT_EQ(LoggedMessages(LogPath()), expected) << c.level << " " << c.logger;
    }
}

// Both directions are needed: falling back to Info would switch Debug off in the first half and
// Warning on in the second.
TEST_F(LoggerFiles, UnknownLevelNameKeepsThePreviousLevel) {
    auto logger = Make("Velmoro", Settings("IsEnabled = yes\nLogLevel = DEBUG"));
    logger->Configure(Values(Settings("IsEnabled = yes\nLogLevel = debug")));
    EXPECT_TRUE(logger->IsEnabledFor(Severity::Debug));
    logger->Configure(Values(Settings("IsEnabled = yes\nLogLevel = ERR")));
    logger->Configure(Values(Settings("IsEnabled = yes\nLogLevel = Warn")));
    EXPECT_FALSE(logger->IsEnabledFor(Severity::Warning));
    EXPECT_TRUE(logger->IsEnabledFor(Severity::Error));
}

TEST_F(LoggerFiles, RollingKeepsTheConfiguredNumberOfFiles) {
    struct Case {
        std::string settings;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"IsFileRollingEnabled = on\nFileRollMaxSize = 1\nFileRollCount = 2",
         {"Log.txt", "Log1.txt", "Log2.txt"}},
        {"IsFileRollingEnabled = on\nFileRollMaxSize = 1\nFileRollCount = 0", {"Log.txt"}},
        {"IsFileRollingEnabled = off\nFileRollMaxSize = 1\nFileRollCount = 2", {"Log.txt"}},
    };
    for (const Case& c : cases) {
        // The complete list of file names is compared, so each case needs a directory of its own.
        TempDir caseDir;
        const std::string path = caseDir.File("Log.txt");
        auto logger = std::make_shared<Logger>("Velmoro");
        // The back-end is given under the logger's own name here, without any DEFAULT entry.
        logger->Configure(Values("[Log]\nIsEnabled = yes\n" + c.settings + "\n[LogBackends]\nVelmoro = " + path));
        const int total = 100;  // about 16 KB: many rolls of 1 KB
        for (int i = 0; i < total; ++i) logger->Log(Severity::Info, Line(i));
        ASSERT_EQ(FileNames(caseDir.Path()), c.files) << c.settings;

        // Oldest to newest, the files hold consecutive lines ending with the last one.
        std::vector<std::string> messages;
        // The expected names run from newest to oldest, so walking them backwards puts the
        // messages in the order in which they were logged.
        for (auto name = c.files.rbegin(); name != c.files.rend(); ++name) {
            const std::string file = caseDir.File(*name);
            const auto part = LoggedMessages(file);
            messages.insert(messages.end(), part.begin(), part.end());
            if (*name != "Log.txt") {
                // A rolled file is closed by the line that took it past 1024 bytes.
                const auto size = fs::file_size(file);
                EXPECT_GT(size, 1024u) << file;
                // The added 1 stands for the newline, which is not part of the line as read.
                EXPECT_LT(size, 1024u + ReadFileLines(file).back().size() + 1) << file;
            }
        }
        ASSERT_FALSE(messages.empty());
        // Older lines may have been dropped by rolling, so the start is worked out from the end:
        // if 14 messages are left, the first must be number 100 - 14 = 86.
        const int first = total - static_cast<int>(messages.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i], "Velmoro : " + Line(first + static_cast<int>(i)));
        }
    }
}

// The file already holds 2001 bytes against a limit of 1024, so a single short line triggers the
// roll. Rolling comes after the write: the new line moves to Log1.txt with the old content, and
// Log.txt starts again at 0 bytes. A count that began at zero on opening would not roll here.
TEST_F(LoggerFiles, RollThresholdCountsTheSizeTheFileHadWhenOpened) {
    WriteFileText(LogPath(), std::string(2000, 'o') + "\n");
    auto logger = Make("Velmoro", Settings("IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollMaxSize = 1"));
    logger->Log(Severity::Info, "crosses the limit");
    EXPECT_EQ(FileNames(dir.Path()), (std::vector<std::string>{"Log.txt", "Log1.txt"}));
    EXPECT_EQ(fs::file_size(LogPath()), 0u);
}

TEST_F(LoggerFiles, SharedFileKeepsCallOrderAndRollsForBoth) {
    // A roll count of 20 leaves room for all 60 lines, so the comparison at the end can demand
    // every one of them.
    const std::string settings = Settings("IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollMaxSize = 1\nFileRollCount = 20");
    auto velmoro = Make("Velmoro", settings);
    auto terminal = Make("Terminal", settings);
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        auto& logger = i % 3 == 0 ? terminal : velmoro;
        logger->Log(Severity::Info, Line(i));
        expected.push_back(logger->GetName() + " : " + Line(i));
    }
    std::vector<std::string> messages;
    std::vector<std::string> names = FileNames(dir.Path());
    ASSERT_GE(names.size(), 5u);  // about 8 KB in 1 KB files
    // Names are built from the index because FileNames sorts as text, which puts Log10.txt before
    // Log2.txt. The existence check also shows that the numbering has no gaps.
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        const std::string name = i == 0 ? "Log.txt" : "Log" + std::to_string(i) + ".txt";
        ASSERT_TRUE(fs::exists(dir.File(name))) << name;
        const auto part = LoggedMessages(dir.File(name));
        messages.insert(messages.end(), part.begin(), part.end());
    }
    EXPECT_EQ(messages, expected);
}

TEST_F(LoggerFiles, FailedRenameLosesNoLinesAndLoggingGoesOn) {
    for (int count : {1, 2}) {
        TempDir caseDir;
        // A file cannot be renamed onto a directory, so this directory blocks the roll from
        // Log.txt to Log1.txt. With a count of 2 there is a further name to shift to, so the
        // failure may come at a later roll.
        fs::create_directory(caseDir.File("Log1.txt"));
        const std::string settings = "[Log]\nIsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollMaxSize = 1\n"
                                     "FileRollCount = " + std::to_string(count) +
                                     "\n[LogBackends]\nDEFAULT = " + caseDir.File("Log.txt") + "\n";
        auto velmoro = Make("Velmoro", settings);
        auto winscard = Make("WinSCard", settings);
        std::vector<std::string> expected;
        for (int i = 0; i < 60; ++i) {
            auto& logger = i % 2 ? winscard : velmoro;
            logger->Log(Severity::Info, Line(i));
            expected.push_back(logger->GetName() + " : " + Line(i));
        }
        // Whatever rolled before the failure plus the file that could not be rolled
        // hold every line, oldest first.
        std::vector<std::string> messages;
        for (const std::string name : {"Log2.txt", "Log1.txt", "Log.txt"}) {
            const std::string file = caseDir.File(name);
            // Passes over the blocking directory, whichever name it has by then, and names that do
            // not exist.
            if (!fs::is_regular_file(file)) continue;
            const auto part = LoggedMessages(file);
            messages.insert(messages.end(), part.begin(), part.end());
        }
        EXPECT_EQ(messages, expected) << "roll count " << count;
        // A file that rolls normally is replaced once it passes 1024 bytes, so a larger live file
        // shows that writing went on in it after the failed rename.
        EXPECT_GT(fs::file_size(caseDir.File("Log.txt")), 1024u) << "roll count " << count;
    }
}

TEST_F(LoggerFiles, LoggerWhoseFileChangesLeavesTheSharersWhereTheyWere) {
    const std::string shared = Settings("IsEnabled = yes");
    auto velmoro = Make("Velmoro", shared);
    auto terminal = Make("Terminal", shared);
    velmoro->Log(Severity::Info, "v1");
    terminal->Log(Severity::Info, "t1");

    // The entry under the logger's own name takes precedence over DEFAULT, so Terminal moves to
    // t.log while Velmoro keeps the shared file open.
    terminal->Configure(Values(Settings("IsEnabled = yes", "Terminal = " + LogPath("t.log"))));
    velmoro->Log(Severity::Info, "v2");
    terminal->Log(Severity::Info, "t2");

    EXPECT_EQ(LoggedMessages(LogPath()),
              (std::vector<std::string>{"Velmoro : v1", "Terminal : t1", "Velmoro : v2"}));
    EXPECT_EQ(LoggedMessages(LogPath("t.log")), (std::vector<std::string>{"Terminal : t2"}));

    // Back to the shared file: it joins the logger that still writes there.
    terminal->Configure(Values(shared));
    // Terminal writes first after its return, so this order holds only if both loggers append to
    // the same file and the earlier lines are kept.
    terminal->Log(Severity::Info, "t3");
    velmoro->Log(Severity::Info, "v3");
    EXPECT_EQ(LoggedMessages(LogPath()), (std::vector<std::string>{"Velmoro : v1", "Terminal : t1", "Velmoro : v2",
                                                                   "Terminal : t3", "Velmoro : v3"}));
}

TEST_F(LoggerFiles, LinesOfTwoThreadsNeverInterleave) {
    // Forty rolled files of 64 KB and the live one hold about 2.6 MB, well above what is written,
    // so no line is dropped and each can be accounted for.
    const std::string settings =
        Settings("IsEnabled = yes\nIsFileRollingEnabled = yes\nFileRollMaxSize = 64\nFileRollCount = 40");
    auto velmoro = Make("Velmoro", settings);
    auto terminal = Make("Terminal", settings);
    const int perThread = 3000;  // about 800 KB: a dozen rolls while both threads write
    auto writer = [&](const std::shared_ptr<Logger>& logger) {
        for (int i = 0; i < perThread; ++i) logger->Log(Severity::Info, Line(i));
    };
    // Each thread gets its own copy of the shared pointer, but the lambda refers to locals of this
    // test, so both joins must come before the test returns and before the files are read.
    std::thread a(writer, velmoro);
    std::thread b(writer, terminal);
    a.join();
    b.join();

    const std::vector<std::string> names = FileNames(dir.Path());
    // Without several rolls the test would not cover switching files while both threads write.
    ASSERT_GT(names.size(), 5u);
    // Holds the number expected next for each logger; a name seen for the first time starts at 0.
    std::map<std::string, int> next;
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        const std::string name = i == 0 ? "Log.txt" : "Log" + std::to_string(i) + ".txt";
        for (const std::string& line : ReadFileLines(dir.File(name))) {
            const ParsedLogLine parsed = ParseLogLine(line);
            ASSERT_TRUE(parsed.valid) << line;
            // Each thread's lines appear whole and in its own order.
            ASSERT_EQ(parsed.message, Line(next[parsed.logger]++)) << name;
        }
    }
    // A gap in the middle already fails in the loop, but lines missing from the end would not, so
    // the totals are checked as well.
    EXPECT_EQ(next["Velmoro"], perThread);
    EXPECT_EQ(next["Terminal"], perThread);
}
