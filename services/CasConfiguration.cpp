#include "services/CasConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/TerminalException.h"
#include "Terminal/foundation/Utilities.h"
#include "services/Namespaces.h"

namespace Zor::Middleware::Cas {

namespace {

using Terminal::ErrorCode;
using Terminal::TerminalException;

const char* const MainSection = "CasService";
const char* const FennSection = "CasServiceFN";
const char* const CmsSection = "Cms";
const char* const DefaultCaFile = "cacert.pem";
const char* const ProductWord = "Pravenna";

[[noreturn]] void Invalid(const std::string& message) {
    throw TerminalException(ErrorCode::InvalidConfiguration, message, "");
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The leading number of the text, with C's base detection ("0x" hexadecimal,
// a leading "0" octal) and an optional sign; 0 when there is none.
long ReadPort(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 0);
}

// TLS stays on unless the section turns it off in so many words.
bool ReadUseSsl(const std::optional<std::string>& text) {
    if (!text) return true;
    const std::string value = Lower(*text);
    return !(value == "false" || value == "no" || value == "off" || value == "0");
}

// Whole seconds, at least one: 0 would let a silent service hold the caller
// for ever, and the SOAP runtime reads a negative value as microseconds.
int ReadTimeout(const std::optional<std::string>& text) {
    if (!text) return CasConfiguration::DefaultTimeout;
    const bool digits = !text->empty() && std::all_of(text->begin(), text->end(), [](unsigned char c) {
        return std::isdigit(c) != 0;
    });
    errno = 0;
    const long value = digits ? std::strtol(text->c_str(), nullptr, 10) : 0;
    if (value < 1 || value > INT_MAX || errno == ERANGE) Invalid("Timeout is invalid");
    return static_cast<int>(value);
}

CasConfiguration LoadMainInstance() {
    const std::string path = Terminal::GetModulePath() + ".cfg";
    CasConfiguration configuration;
    try {
        configuration.Load(path);
    } catch (...) {
        const std::optional<std::string> fallback = CasConfiguration::FallbackPath(path);
        if (!fallback) throw;
        configuration = CasConfiguration();
        configuration.Load(*fallback);
    }
    return configuration;
}

CasConfiguration LoadFennInstance() {
    CasConfiguration configuration;
    configuration.LoadFN(Terminal::GetModulePath() + ".cfg");
    return configuration;
}

}  // namespace

void CasConfiguration::Load(const std::string& path) { LoadSection(path, MainSection); }

void CasConfiguration::LoadFN(const std::string& path) { LoadSection(path, FennSection); }

void CasConfiguration::LoadSection(const std::string& path, const std::string& section) {
    const Terminal::IniFile file = Terminal::IniFile::Load(path);
    if (file.ParseError() < 0) Invalid("Configuration not found");
    if (file.ParseError() > 0) Invalid("Invalid configuration at line " + std::to_string(file.ParseError()));
    // A key given twice keeps its last value.
    const auto get = [&file](const std::string& name, const std::string& key) { return file.GetLast(name, key); };

    HostName = get(section, "HostName").value_or("");
    if (HostName.empty()) Invalid("HostName is required");

    Port = ReadPort(get(section, "Port").value_or(""));
    if (Port == 0) Invalid("Port is required");

    UseSsl = ReadUseSsl(get(section, "UseSsl"));

    // The configured text is appended as written, also when it is itself an
    // absolute path: the files are always taken from beside the program.
    const std::string directory = Terminal::GetModuleDirectory();
    SslCaCertificate = directory + get(section, "SslCaCertificate").value_or(DefaultCaFile);

    Timeout = ReadTimeout(get(section, "Timeout"));

    CmsSslCaCertificate = directory + get(CmsSection, "CmsSslCaCertificate").value_or(DefaultCaFile);

    const std::string cmsNamespace = get(CmsSection, "NamespaceUri").value_or("");
    if (!cmsNamespace.empty() && cmsNamespace != GetCmsNamespace()) SetCmsNamespace(cmsNamespace);
}

// Function-local statics: the first call builds the record while concurrent
// first calls wait; when building throws, the record stays unbuilt and the
// next call tries again.
const CasConfiguration& CasConfiguration::Instance() {
    static const CasConfiguration instance = LoadMainInstance();
    return instance;
}

const CasConfiguration& CasConfiguration::InstanceFN() {
    static const CasConfiguration instance = LoadFennInstance();
    return instance;
}

std::optional<std::string> CasConfiguration::FallbackPath(const std::string& path) {
    const size_t at = path.rfind(ProductWord);
    if (at == std::string::npos) return std::nullopt;
    std::string shortened = path;
    shortened.erase(at, std::char_traits<char>::length(ProductWord));
    return shortened;
}

}  // namespace Zor::Middleware::Cas
