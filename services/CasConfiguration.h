#pragma once

#include <optional>
#include <string>

namespace Zor::Middleware::Cas {

// One endpoint of the card-management web service, read from a section of the
// program's configuration file ("<program path>.cfg"):
//
//   [CasService]                ; or [CasServiceFN] for the Fenn corporate card
//   HostName = cms.example.org  ; required
//   Port = 443                  ; required, not 0; 0x.. hexadecimal, 0.. octal
//   UseSsl = true               ; only false/no/off/0 turn TLS off
//   SslCaCertificate = cacert.pem  ; file beside the program
//   Timeout = 30                ; seconds for connecting, sending, receiving
//
//   [Cms]
//   CmsSslCaCertificate = cms-ca.pem  ; file beside the program
//   NamespaceUri = https://cms.example.org/cms  ; the "cms" namespace URI
//
// Section and key names match in any letter case.
class CasConfiguration {
public:
    static constexpr int DefaultTimeout = 30;

    std::string HostName;
    long Port = 0;
    bool UseSsl = true;
    // The program's directory (with its '/') followed by the configured file name.
    std::string SslCaCertificate;
    // Same form, from the [Cms] section.
    std::string CmsSslCaCertificate;
    int Timeout = DefaultTimeout;

    // Fill the record from [CasService] (Load) or [CasServiceFN] (LoadFN) of
    // the file at this path. Throws TerminalException -11 with "Configuration
    // not found", "Invalid configuration at line <n>", "HostName is required",
    // "Port is required" or "Timeout is invalid"; the fields read before the
    // failing one stay filled. A non-empty [Cms] NamespaceUri becomes the URI
    // of the "cms" namespace of every SOAP context.
    void Load(const std::string& path);
    void LoadFN(const std::string& path);

    // The process-wide records, loaded from "<program path>.cfg" on first use
    // and unchanged afterwards. A failed load leaves the record unbuilt: the
    // next call loads again. When the main record cannot be loaded from that
    // path, it is loaded from FallbackPath of it, where there is one.
    static const CasConfiguration& Instance();
    static const CasConfiguration& InstanceFN();

    // The path with the last occurrence of the product word "Pravenna"
    // removed, or nothing when the word does not occur.
    static std::optional<std::string> FallbackPath(const std::string& path);

private:
    void LoadSection(const std::string& path, const std::string& section);
};

}  // namespace Zor::Middleware::Cas
