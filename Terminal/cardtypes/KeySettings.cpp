/*
 * Loads one deployment key from an INI file and returns it as bytes, or throws an error that names
 * the setting but not its value. The short overload fills in the file beside the program and calls
 * the other.
 */
#include "Terminal/cardtypes/KeySettings.h"

#include <INIReader.h>

#include "Terminal/foundation/Conversions.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"

namespace Zor::Middleware::Terminal {

SecretBuffer ReadKeySetting(const std::string& section, const std::string& name, size_t length) {
    return ReadKeySetting(GetModulePath() + ".cfg", section, name, length);
}

SecretBuffer ReadKeySetting(const std::string& configurationPath, const std::string& section,
                            const std::string& name, size_t length) {
    const std::string setting = "[" + section + "] " + name;
    const INIReader values(configurationPath);
    // INIReader reports a syntax error as a positive line number and a file it cannot open as a
    // negative value.
    if (values.ParseError() > 0) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(values.ParseError()), "");
    }
    // An unreadable file holds no keys: the setting is reported missing.
    std::string text = values.ParseError() == 0 ? values.Get(section, name, "") : std::string();
    const bool missing = text.empty();
    SecretBuffer key;
    bool hex = true;
    try {
        key = StringToBytes(text, Encoding::Hex);
    } catch (const TerminalException&) {
        hex = false;
    }
    // The checks above only record their result, because throwing before this wipe would leave the
    // key text in memory.
    WipeBytes(text);
    if (missing) throw TerminalException(ErrorCode::InvalidConfiguration, setting + " is required", "");
    if (!hex) throw TerminalException(ErrorCode::InvalidConfiguration, setting + " is not hexadecimal", "");
    // For a length of 32 the text needs 64 hex digits; 62 digits decode to 31 bytes and are
    // refused.
    if (key.size() != length) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                setting + " must be " + std::to_string(length) + " bytes", "");
    }
    return key;
}

}  // namespace Zor::Middleware::Terminal
