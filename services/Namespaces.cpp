#include "services/Namespaces.h"

#include <mutex>

#include "Terminal/foundation/TerminalException.h"
#include "services/JobBinding.h"

// The runtime finds the program's namespace table under this global name. On
// output every row is declared on the envelope; on input a URI matches a row
// when it equals the first URI or fits the pattern of the second, so SOAP 1.2
// envelopes and older dated XML Schema namespaces are read as well.
struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns", "urn:sEIDWebService", nullptr, nullptr},
    {"cms", Zor::Middleware::Cas::DefaultCmsNamespace, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The runtime library calls back into the job binding (soap_getelement,
// soap_putheader, soap_fault, ...). This reference brings that object file in
// wherever the table is linked, which zor_services' link options ensure.
__attribute__((used)) static void* const KeepRuntimeCallbacks = reinterpret_cast<void*>(&soap_getelement);

namespace Zor::Middleware::Cas {

namespace {

constexpr size_t CmsRow = 5;

std::mutex& CmsMutex() {
    static std::mutex m;
    return m;
}

// Holds the configured text for the life of the program; the table points into it.
std::string& CmsStorage() {
    static std::string uri = DefaultCmsNamespace;
    return uri;
}

}  // namespace

void SetCmsNamespace(const std::string& uri) {
    if (uri.empty()) {
        throw Terminal::TerminalException(Terminal::ErrorCode::InvalidArgument, "Namespace URI is empty.", "");
    }
    std::lock_guard<std::mutex> lock(CmsMutex());
    std::string& storage = CmsStorage();
    storage = uri;
    namespaces[CmsRow].ns = storage.c_str();
}

std::string GetCmsNamespace() {
    std::lock_guard<std::mutex> lock(CmsMutex());
    return namespaces[CmsRow].ns;
}

}  // namespace Zor::Middleware::Cas
