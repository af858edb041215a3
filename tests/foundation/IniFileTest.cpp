// The configuration file reader: read side by side with inih's own INIReader,
// whose rules the logging and key settings were written against, and with
// the service configuration's rule that a key given twice keeps its last value.
#include <INIReader.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Terminal/foundation/IniFile.h"
#include "common/TempDir.h"
#include "common/WipeWatch.h"

using namespace Zor::Middleware::Terminal;

namespace {

struct Probe {
    const char* section;
    const char* key;
};

// Every way of reading a key gives what INIReader gives for the same text.
void ExpectSameAsIniReader(const IniFile& file, const INIReader& reference, const std::vector<Probe>& probes) {
    EXPECT_EQ(file.ParseError(), reference.ParseError());
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::string(p.section) + "/" + p.key);
        EXPECT_EQ(file.Get(p.section, p.key, "<none>"), reference.Get(p.section, p.key, "<none>"));
        EXPECT_EQ(file.GetInteger(p.section, p.key, -77), reference.GetInteger(p.section, p.key, -77));
        EXPECT_EQ(file.GetBoolean(p.section, p.key, true), reference.GetBoolean(p.section, p.key, true));
        EXPECT_EQ(file.GetBoolean(p.section, p.key, false), reference.GetBoolean(p.section, p.key, false));
    }
}

}  // namespace

TEST(IniFileTest, ReadsAsInihsOwnReader) {
    const std::vector<Probe> probes = {{"S", "A"}, {"s", "a"}, {"S", "B"}, {"S", "C"}, {"", "A"},
                                       {"T", "A"}, {"S", "D"}, {"Other", "A"}};
    const char* const texts[] = {
        "",
        "[S]\nA = 1\n",
        "[S]\nA = yes\nb = OFF\nc=Maybe\n",
        "[s]\na = 0x1F\nB = -12\nC = 010\nD = 12abc\n",
        "A = before any section\n[S]\nA = x\n",
        "[S]\nA = first\nA = second\n",                // given twice: both, joined
        "[S]\nA = first\n  continued\n",                // continued on an indented line
        "[S]\nA =\nA = later\n",                        // an empty first value
        "[S]\nA = one ; inline comment\nB = two # not a comment\n",
        "; comment\n# comment\n[S]\nA : colon\n",
        "\xEF\xBB\xBF[S]\nA = after a BOM\n",
        "[S]\nA = 1\nbroken line\nB = 2\n",            // the error line, the rest still read
        "[S\nA = 1\n",
        "[S]\n[T]\nA = t\n[S]\nA = back\n",
        "[S]\nA = \xC4\x8D\xC4\x87 upper bytes\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ExpectSameAsIniReader(IniFile::FromText(text), INIReader(text, std::char_traits<char>::length(text)), probes);
    }
}

TEST(IniFileTest, LoadsAFileOnceAsInihDoes) {
    TempDir dir;
    const std::string path = dir.File("program.cfg");
    WriteFileText(path, "[Log]\nIsEnabled = yes\nLogLevel = INFO\n[K]\nKey = 00112233\n");
    const std::vector<Probe> probes = {{"Log", "IsEnabled"}, {"log", "loglevel"}, {"K", "Key"}, {"K", "Other"}};
    ExpectSameAsIniReader(IniFile::Load(path), INIReader(path), probes);

    // No file is -1; a directory opens and reads as an empty file, as inih reads it.
    ExpectSameAsIniReader(IniFile::Load(dir.File("missing.cfg")), INIReader(dir.File("missing.cfg")), probes);
    EXPECT_EQ(IniFile::Load(dir.File("missing.cfg")).ParseError(), -1);
    ExpectSameAsIniReader(IniFile::Load(dir.Path().string()), INIReader(dir.Path().string()), probes);
    EXPECT_EQ(IniFile().ParseError(), 0);
    EXPECT_EQ(IniFile().Get("Log", "IsEnabled", "none"), "none");
}

TEST(IniFileTest, LastValueOfAKeyGivenTwice) {
    struct Case {
        const char* text;
        std::optional<std::string> last;
    } cases[] = {
        {"[S]\nA = first\nA = second\n", "second"},
        {"[S]\nA = first\nA =\n", ""},
        {"[S]\nA =\nA = later\n", "later"},
        {"[s]\na = lower\n", "lower"},
        {"[S]\nB = other\n", std::nullopt},
        {"[T]\nA = elsewhere\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IniFile::FromText(c.text).GetLast("S", "A"), c.last);
    }
}

// What the file held is wiped: the values with the object, the bytes read
// from the file once it is parsed; a moved file keeps its values.
TEST(IniFileTest, ValuesAndTheReadBufferAreWiped) {
    TempDir dir;
    const std::string path = dir.File("program.cfg");
    const std::string text = "[K]\nKey = 00112233445566778899AABBCCDDEEFF\n";
    WriteFileText(path, text);
    WipeWatch watch;
    {
        IniFile loaded = IniFile::Load(path);
        EXPECT_TRUE(watch.WipedContaining(std::vector<uint8_t>(text.begin(), text.end())));
        watch.Forget();
        const IniFile moved = std::move(loaded);
        EXPECT_EQ(watch.Count(), 0u);
        EXPECT_EQ(moved.Get("K", "Key", ""), "00112233445566778899AABBCCDDEEFF");
    }
    const std::string value = "00112233445566778899AABBCCDDEEFF";
    EXPECT_TRUE(watch.Wiped(std::vector<uint8_t>(value.begin(), value.end())));
}
