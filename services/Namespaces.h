#pragma once

#include <string>

namespace Zor::Middleware::Cas {

// URI declared for the "cms" prefix until the configuration gives another.
// Nothing is written in that namespace; it is only declared on every envelope.
inline constexpr const char* DefaultCmsNamespace = "http://cms.invalid/cms";

// The "cms" row of the program's one namespace table, which every SOAP
// context uses (the web-service client and the job-file reader alike).
// Set it while the configuration is read, before any SOAP context is in use:
// the runtime reads the table without a lock. An empty URI is refused with -4.
void SetCmsNamespace(const std::string& uri);
std::string GetCmsNamespace();

}  // namespace Zor::Middleware::Cas
