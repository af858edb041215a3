#pragma once

#include <cstddef>
#include <string>

#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// Deployment keys, PINs and other secrets are settings of the configuration
// file beside the program ("<program path>.cfg"), never values of the code.
// Each is hex text of exactly `length` bytes under a key of a section; a value
// too long for one line of the file (199 characters) goes on in indented
// lines. A setting that is missing, not hex or of another length is -11
// naming it ("[Section] Key is required", "... is not hexadecimal", "... must
// be N bytes"), a file that does not parse -11 "Invalid configuration at line
// N"; a file that cannot be opened holds no settings. The value itself never
// appears in a message or a log line.
SecretBuffer ReadKeySetting(const std::string& section, const std::string& key, size_t length);
// The same from a given configuration file.
SecretBuffer ReadKeySetting(const std::string& configurationPath, const std::string& section, const std::string& key,
                            size_t length);
// The same from a file loaded once for several settings.
SecretBuffer ReadKeySetting(const IniFile& settings, const std::string& section, const std::string& key,
                            size_t length);

// A built-in PIN value: a key setting of exactly `length` bytes, each the
// ASCII code of a decimal digit ("313233343536" is the PIN 123456); any other
// byte is -11 "[Section] Key must be ASCII digits".
SecretBuffer ReadPinSetting(const std::string& section, const std::string& key, size_t length);
SecretBuffer ReadPinSetting(const std::string& configurationPath, const std::string& section, const std::string& key,
                            size_t length);
SecretBuffer ReadPinSetting(const IniFile& settings, const std::string& section, const std::string& key,
                            size_t length);

}  // namespace Zor::Middleware::Terminal
