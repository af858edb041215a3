#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

namespace Zor::Middleware::Terminal {

// Deployment keys are settings of the configuration file beside the program
// ("<program path>.cfg"), never values of the code. A key is hex text of
// exactly `length` bytes. A key that is missing, not hex or of another length
// is -11 naming the setting; the value itself never appears in a message or a
// log line.
SecretBuffer ReadKeySetting(const std::string& section, const std::string& name, size_t length);
// The same from a given configuration file.
SecretBuffer ReadKeySetting(const std::string& configurationPath, const std::string& section,
                            const std::string& name, size_t length);

}  // namespace Zor::Middleware::Terminal
