#pragma once

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/TempDir.h"

// One file line as the log back-end writes it: prefix, logger name, message.
struct ParsedLogLine {
    bool valid = false;
    std::string severity;
    std::string logger;
    std::string message;
};

inline ParsedLogLine ParseLogLine(const std::string& line) {
    static const std::regex shape(
        R"(^\[P\.[0-9]+, (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}; )"
        R"(([A-Za-z0-9]+)\]: ([A-Za-z]+) : (.*)$)");
    std::smatch match;
    ParsedLogLine parsed;
    if (!std::regex_match(line, match, shape)) return parsed;
    parsed.valid = true;
    parsed.severity = match[2];
    parsed.logger = match[3];
    parsed.message = match[4];
    return parsed;
}

// The messages of a log file, in file order; a line of another shape fails the test.
inline std::vector<std::string> LoggedMessages(const std::string& path) {
    std::vector<std::string> messages;
    for (const std::string& line : ReadFileLines(path)) {
        const ParsedLogLine parsed = ParseLogLine(line);
        EXPECT_TRUE(parsed.valid) << "malformed line in " << path << ": " << line;
        messages.push_back(parsed.logger + " : " + parsed.message);
    }
    return messages;
}

// The files of a directory, by name, sorted.
inline std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}
