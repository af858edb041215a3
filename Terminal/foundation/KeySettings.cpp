#include "Terminal/foundation/KeySettings.h"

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
    if (settings.ParseError() > 0) {
        throw TerminalException(ErrorCode::InvalidConfiguration,
                                "Invalid configuration at line " + std::to_string(settings.ParseError()), "");
    }
    std::string text = settings.Get(section, key, "");
    const bool missing = text.empty();
    SecretBuffer value;
    bool hex = true;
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

}  // namespace Zor::Middleware::Terminal
