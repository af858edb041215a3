/*
 * Checks the foundation helpers for encoding, random text, number and version formatting, type
 * names, module paths and optional fields. Tables of inputs and expected results pin the exact
 * text or sign, so changing an edge case in a helper means changing its row here. The tests share
 * no state and can run in any order. The last one starts a separate probe program through a shell,
 * as a process cannot change how it was itself started.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "common/TestHelpers.h"

using namespace Zor::Middleware::Terminal;

// Stand-ins with the names of card object classes (this test links no card code).
namespace Zor::Middleware::Terminal {
// The empty bodies suffice because only the qualified names are tested; moving these types to
// another namespace would break the expected strings.
class Pin {};
template <typename T>
class SmartObjectCollection {};
class FileCertificate {};
}  // namespace Zor::Middleware::Terminal

TEST(Utilities, Base64Table) {
    // RFC 4648 section 10 test vectors.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    // The explicit length 3 in the last case keeps its zero byte. FB FF 00 splits into the 6-bit
    // values 62, 63, 60, 0, which covers both '+' and '/'.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), static_cast<uint32_t>(in.size())), out);
    }
}

TEST(Utilities, RandomStringIsAlphanumericAndSpread) {
    EXPECT_EQ(GenerateRandomString(0), "");
    EXPECT_EQ(GenerateRandomString(-3), "");
    const std::string one = GenerateRandomString(8);
    ASSERT_EQ(one.size(), 8u);
    for (char c : one) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;

    // 62 000 draws: each of the 62 characters should appear about 1000 times.
    std::map<char, int> counts;
    for (char c : GenerateRandomString(62000)) counts[c]++;
    EXPECT_EQ(counts.size(), 62u);
    // The standard deviation is about 31, so the bounds lie more than six deviations from 1000 and
    // a uniform generator practically never fails them.
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 800) << c;
        EXPECT_LT(n, 1200) << c;
    }
    EXPECT_NE(GenerateRandomString(16), GenerateRandomString(16));
}

TEST(Utilities, FormatNumberTable) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {3.0, 2, "3.0"}, {3.5, 2, "3.50"}, {1.004, 2, "1.0"}, {7.25, 0, "7"},
        {12.345, 1, "12.3"}, {0.0, 3, "0.0"}, {1536.0 / 1024, 2, "1.50"}, {-2.0, 2, "-2.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value, c.decimals), c.text) << c.value;
}

// 1 means the second version is higher. Numeric parts compare as numbers, so 3.10.0 is above
// 3.9.9. Swapping the arguments need not flip the sign: an empty text against "1.0" gives -1 both
// ways.
TEST(Utilities, CompareVersionsTable) {
    const struct {
        const char* first;
        const char* second;
        int result;
    } cases[] = {
        {"3.9.10", "3.9.10", 0}, {"3.9.10", "3.9.11", 1}, {"3.10.0", "3.9.9", -1},
        {"3.9.10", "3.9", -1},   {"3.9.a", "3.9.b", 1},   {"", "1.0", -1},
        {"1.0", "", -1},         {"", "", 0},             {"3.9", "3.9.1", 1},
        {"3.9", "3.9.0", -1},    {"3.09", "3.9", -1},     {"3.9.10", "4", 1},
        {"3.9.10", "3.9.9", -1}, {"2.1", "10.0", 1},      {"3.9.b", "3.9.a", -1},
        // A part the second text lacks, whatever it holds.
        {"3.9.-1", "3.9", -1},   {"3.9..1", "3.9", -1},   {"3.9.!", "3.9", -1},
        {"3.9.0", "3.9", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.first, c.second), c.result) << c.first << " vs " << c.second;
    }
}

TEST(Utilities, DemangleGivesQualifiedNames) {
    EXPECT_EQ(TypeName<Pin>(), "Zor::Middleware::Terminal::Pin");
    EXPECT_EQ(TypeName<SmartObjectCollection<FileCertificate>>(),
              "Zor::Middleware::Terminal::SmartObjectCollection<Zor::Middleware::Terminal::FileCertificate>");
    ExpectTerminalError([] { Demangle("not a mangled name"); }, -1, "__cxa_demangle error.");
}

TEST(Utilities, ModulePathIsThisTestProgram) {
    const std::string path = GetModulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("foundation_tests"), std::string::npos) << path;
    const std::string dir = GetModuleDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // Searching backwards from position 0 can match only there, so this tests that the directory
    // is a prefix of the path.
    EXPECT_EQ(path.rfind(dir, 0), 0u);
}

TEST(Utilities, AssignOptionalAllocatesOnceAndReplaces) {
    std::unique_ptr<std::vector<uint8_t>> field;
    AssignOptional(std::vector<uint8_t>{1, 2, 3}, field);
    ASSERT_TRUE(field);
    // The second call must assign into the existing vector; a new allocation would change this
    // address.
    const auto* allocation = field.get();
    AssignOptional(std::vector<uint8_t>{9}, field);
    EXPECT_EQ(field.get(), allocation);
    EXPECT_EQ(*field, std::vector<uint8_t>{9});
    AssignOptional(std::vector<uint8_t>{}, field);
    ASSERT_TRUE(field);  // present but empty is not absent
    EXPECT_TRUE(field->empty());

    std::unique_ptr<uint8_t> byte;
    AssignOptional(uint8_t{7}, byte);
    ASSERT_TRUE(byte);
    EXPECT_EQ(*byte, 7);
}

TEST(Utilities, ModulePathOfAProgramStartedThroughPath) {
    const std::string dir = ZOR_PROBE_DIR;
    // The shell finds the probe through PATH while the working directory is /, so neither a bare
    // program name nor that directory would lead to the expected path.
    const std::string command = "cd / && PATH='" + dir + "' module_path_probe";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096] = {};
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    EXPECT_EQ(pclose(pipe), 0);
    std::string path = line;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    EXPECT_EQ(path, dir + "/module_path_probe");
}
