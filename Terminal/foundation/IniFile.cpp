/*
 * Loads an INI text through inih and answers lookups from memory. Load and FromText hand inih the
 * Add callback, which files each value under its lower-cased section and key; Find lowers the
 * names asked for in the same way, and the getters build on it. Stored values are wiped through
 * Wipe before the map drops them.
 */
#include "Terminal/foundation/IniFile.h"

#include <ini.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
    IniFile file;
    FILE* stream = std::fopen(path.c_str(), "r");
    if (stream == nullptr) {
        file.parseError_ = -1;
        return file;
    }
    // The file is read through a buffer of our own, so that its bytes can be
    // wiped once parsed.
    SecretBuffer buffer(BUFSIZ, 0x00);
    // Must come before the first read, and the buffer must outlive the stream: fclose below runs
    // before buffer is destroyed on return.
    std::setvbuf(stream, reinterpret_cast<char*>(buffer.data()), _IOFBF, buffer.size());
    file.parseError_ = ini_parse_file(stream, &IniFile::Add, &file);
    std::fclose(stream);
    return file;
}

IniFile IniFile::FromText(const std::string& text) {
    IniFile file;
    file.parseError_ = ini_parse_string(text.c_str(), &IniFile::Add, &file);
    return file;
}

IniFile::IniFile(IniFile&& other) noexcept : values_(std::move(other.values_)), parseError_(other.parseError_) {
    // A moved-from map is only guaranteed valid, not empty; clearing it leaves the source without
    // values.
    other.values_.clear();
}

IniFile& IniFile::operator=(IniFile&& other) noexcept {
    if (this != &other) {
        Wipe();
        values_ = std::move(other.values_);
        other.values_.clear();
        parseError_ = other.parseError_;
    }
    return *this;
}

IniFile::~IniFile() { Wipe(); }

void IniFile::Wipe() noexcept {
    for (auto& [name, values] : values_) {
        for (std::string& value : values) WipeBytes(value);
    }
    values_.clear();
}

int IniFile::Add(void* user, const char* section, const char* key, const char* value) {
    auto* file = static_cast<IniFile*>(user);
    // A repeated name adds to its list instead of replacing it, so a list in the map has at least
    // one value, which GetLast relies on.
    file->values_[{Lower(section), Lower(key)}].emplace_back(value != nullptr ? value : "");
    return 1;
}

const std::vector<std::string>* IniFile::Find(const std::string& section, const std::string& key) const {
    const auto found = values_.find({Lower(section), Lower(key)});
    return found == values_.end() ? nullptr : &found->second;
}

std::string IniFile::Get(const std::string& section, const std::string& key, const std::string& fallback) const {
    const std::vector<std::string>* values = Find(section, key);
    if (values == nullptr) return fallback;
    // Sized once: the value may be a key, and a growth would leave a copy of
    // its first lines in freed memory.
    size_t size = 0;
    for (const std::string& value : *values) size += value.size() + 1;
    std::string joined;
    joined.reserve(size);
    for (const std::string& value : *values) {
        // Empty values at the front add no line break: "" then "a" gives "a", while "a" then ""
        // gives "a" and a line break.
        if (!joined.empty()) joined += '\n';
        joined += value;
    }
    return joined;
}

std::optional<std::string> IniFile::GetLast(const std::string& section, const std::string& key) const {
    const std::vector<std::string>* values = Find(section, key);
    if (values == nullptr) return std::nullopt;
    return values->back();
}

long IniFile::GetInteger(const std::string& section, const std::string& key, long fallback) const {
    const std::string text = Get(section, key, "");
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 0);
    // strtol leaves end at the start when it finds no number; "12ab" gives 12, and an out-of-range
    // number the nearest limit of long.
    return end > text.c_str() ? number : fallback;
}

bool IniFile::GetBoolean(const std::string& section, const std::string& key, bool fallback) const {
    const std::string text = Lower(Get(section, key, ""));
    // A key given twice, as yes then no, matches neither list and gives the fallback.
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    return fallback;
}

}  // namespace Zor::Middleware::Terminal
