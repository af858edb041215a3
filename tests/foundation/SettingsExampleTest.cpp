// The example settings file that is installed beside the program: the
// program's own reader takes it whole, it holds every section and key the
// README documents, and no value in it could pass for a key.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "Terminal/foundation/IniFile.h"

using namespace Zor::Middleware::Terminal;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// (section, key) of every setting in the README's ini blocks.
std::set<std::pair<std::string, std::string>> DocumentedSettings(const std::string& readme) {
    std::set<std::pair<std::string, std::string>> settings;
    std::istringstream lines(readme);
    std::string line, section;
    bool inBlock = false;
    const std::regex sectionLine(R"(^\[([A-Za-z0-9]+)\]\s*$)");
    const std::regex keyLine(R"(^([A-Za-z][A-Za-z0-9]*)\s*=)");
    std::smatch match;
    while (std::getline(lines, line)) {
        if (line.rfind("```", 0) == 0) {
            inBlock = line == "```ini";
            continue;
        }
        if (!inBlock) continue;
        if (std::regex_search(line, match, sectionLine)) {
            section = match[1];
        } else if (std::regex_search(line, match, keyLine)) {
            settings.emplace(section, match[1]);
        }
    }
    return settings;
}

}  // namespace

TEST(SettingsExampleTest, HoldsEveryDocumentedSettingAndNoKey) {
    const IniFile example = IniFile::Load(ZOR_SETTINGS_EXAMPLE);
    ASSERT_EQ(example.ParseError(), 0);
    const auto documented = DocumentedSettings(ReadText(ZOR_README));
    // The README's blocks as they are read here: the logging, the keys, the
    // services and the chip initialisation among them.
    for (const auto& setting : {std::pair<std::string, std::string>{"Log", "IsEnabled"}, {"Gen2BaseCard", "StaticKey2"},
                                {"CasServiceFN", "HostName"}, {"Cms", "NamespaceUri"}, {"ChipInitialization", "TransportKey"}}) {
        ASSERT_EQ(documented.count(setting), 1u) << setting.first << " " << setting.second;
    }
    for (const auto& [section, key] : documented) {
        EXPECT_TRUE(example.GetLast(section, key).has_value()) << "[" << section << "] " << key;
    }
    // Placeholders and defaults only: nothing that reads as hex key material.
    std::istringstream lines(ReadText(ZOR_SETTINGS_EXAMPLE));
    std::string line;
    const std::regex hexRun("[0-9A-Fa-f]{12,}");
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        EXPECT_FALSE(std::regex_search(line, hexRun)) << line;
    }
}
