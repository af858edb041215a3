// Imports arbitrary bytes as a PKCS#12 file, with a password and without one,
// so that files with and without a MAC, encrypted or not, go through every
// way the import reads them. Only TerminalException may come out, and nothing
// may be read outside the data or leaked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Terminal/certificates/ImportedCertificate.h"
#include "Terminal/foundation/TerminalException.h"

using namespace Zor::Middleware::Terminal;

namespace {

// The import reads a file: one for the whole run, removed at its end.
const std::string& InputFile() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fuzz-pkcs12-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        if (descriptor < 0) std::abort();
        close(descriptor);
        return pattern;
    }();
    static const bool removedAtExit = std::atexit([] { std::remove(InputFile().c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = InputFile();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    for (const char* password : {"fuzz", ""}) {
        ImportedCertificate imported;
        try {
            imported.Load(path, CertificateFormat::Pkcs12, SecretBuffer::FromText(password));
        } catch (const TerminalException&) {
        }
    }
    return 0;
}
