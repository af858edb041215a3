// Reads arbitrary text as a configuration file and compares every key it
// names with what inih's own INIReader reads from the same text: the joined
// value, the number and the truth value, and the parse result. Any difference
// aborts.
#include <INIReader.h>
#include <ini.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Terminal/foundation/IniFile.h"

using Zor::Middleware::Terminal::IniFile;

namespace {

using Names = std::set<std::pair<std::string, std::string>>;

int Collect(void* user, const char* section, const char* key, const char*) {
    static_cast<Names*>(user)->emplace(section, key);
    return 1;
}

void Require(bool same) {
    if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers take zero-terminated text: stop at the first zero byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();
    const IniFile file = IniFile::FromText(text);
    const INIReader reference(text.data(), text.size());
    Require(file.ParseError() == reference.ParseError());
    Names names;
    ini_parse_string(text.c_str(), &Collect, &names);
    names.emplace("", "");
    for (const auto& [section, key] : names) {
        // No value begins with a line break: a joined value puts one only after a non-empty part.
        const std::string none = "\nnone";
        const std::string value = file.Get(section, key, none);
        Require(value == reference.Get(section, key, none));
        Require(file.GetInteger(section, key, -77) == reference.GetInteger(section, key, -77));
        Require(file.GetBoolean(section, key, true) == reference.GetBoolean(section, key, true));
        Require(file.GetBoolean(section, key, false) == reference.GetBoolean(section, key, false));
        // The last value the key was given is the joined value's last line.
        const std::optional<std::string> last = file.GetLast(section, key);
        Require(last.has_value() == (value != none));
        if (last) Require(*last == value.substr(value.rfind('\n') + 1));
    }
    return 0;
}
