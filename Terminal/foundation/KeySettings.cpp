/*
 * Reads a key or PIN of fixed length, written in hexadecimal, from the configuration. The
 * overloads without an IniFile load one, by default from the module's path with .cfg added, and
 * end in the overload that takes it, which does the checks. ReadPinSetting goes through
 * ReadKeySetting and then tests that the bytes are digits. A missing or malformed setting throws
 * InvalidConfiguration naming its section and key.
 */
#include "Terminal/foundation/KeySettings.h"

#include <algorithm>
#include <vector>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

SecretBuffer ReadKeySetting(const std::string& section, const std::string& key, size_t length) {
    return ReadKeySetting(GetModulePath() + ".cfg", section, key, length);
}

SecretBuffer ReadKeySetting(const std::string& configurationPath, const std::string& section, const std::string& key,
                            size_t length) {
    return ReadKeySetting(IniFile::Load(configurationPath), section, key, length);
}

SecretBuffer ReadKeySetting(const IniFile& settings, const std::string& section, const std::string& key,
                            size_t length) {
    const std::string setting = "[" + section + "] " + key;
    // Only a line number is reported here; a file that could not be opened has -1 and no values,
    // so it ends as "is required" below.
    if (settings.ParseError() > 0) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(settings.ParseError()), "");
    }
    // A line holds at most 199 characters: a long value goes on in indented
    // lines, which the reader joins with line breaks.
    std::string lines = settings.Get(section, key, "");
    std::string text;
    text.reserve(lines.size());
    for (const char c : lines) {
        // Only line breaks are dropped: "0011" and "2233" on two lines give "00112233", while a
        // space inside stays and fails as not hexadecimal.
        if (c != '\n') text += c;
    }
    WipeBytes(lines);
    const bool missing = text.empty();
    SecretBuffer value;
    bool hex = true;
    // The failure is noted instead of passed on, so that text is wiped on this path too. Empty
    // text converts to no bytes without an exception, hence the separate missing flag.
    try {
        value = StringToBytes(text, Encoding::Hex);
    } catch (const TerminalException&) {
        hex = false;
    }
    WipeBytes(text);
    if (missing) throw TerminalException(ErrorCode::InvalidConfiguration, setting + " is required", "");
    if (!hex) throw TerminalException(ErrorCode::InvalidConfiguration, setting + " is not hexadecimal", "");
    if (value.size() != length) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                setting + " must be " + std::to_string(length) + " bytes", "");
    }
    return value;
}

SecretBuffer ReadPinSetting(const std::string& section, const std::string& key, size_t length) {
    return ReadPinSetting(IniFile::Load(GetModulePath() + ".cfg"), section, key, length);
}

SecretBuffer ReadPinSetting(const std::string& configurationPath, const std::string& section, const std::string& key,
                            size_t length) {
    return ReadPinSetting(IniFile::Load(configurationPath), section, key, length);
}

SecretBuffer ReadPinSetting(const IniFile& settings, const std::string& section, const std::string& key,
                            size_t length) {
    SecretBuffer pin = ReadKeySetting(settings, section, key, length);
    // A PIN the PIN dialog could never enter would lock the holder out.
    const std::vector<uint8_t>& bytes = pin.View();
    // The bytes are the PIN's ASCII codes: with length 4, 31323334 in the file is the PIN 1234.
    if (!std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= '0' && b <= '9'; })) {
        throw TerminalException(ErrorCode::InvalidConfiguration, "[" + section + "] " + key + " must be ASCII digits",
                                "");
    }
    return pin;
}

}  // namespace Zor::Middleware::Terminal
