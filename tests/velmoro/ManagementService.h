#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "VelmoroRig.h"
#include "simulators/services/SimCasService.h"
#include "simulators/services/SimTestPki.h"
#include "Terminal/foundation/Utilities.h"

// The simulated management service over HTTPS with a CA made for this run,
// and the rig's settings with the service section that points the remote
// channel (type 5) at it. Made before the first remote channel reads the
// settings, which it does once per process.
class ManagementService
{
public:
    explicit ManagementService(GuiRig& rig)
        : _pki(_files.path().toStdString(), "management", "Management Test CA")
    {
        const SimTestPki::Issued issued = _pki.IssueServer("service", {"localhost"});
        _service = std::make_unique<SimCasService>(SimCasService::TestKeys(32),
                                                   SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
        // The CA file is taken from beside the program.
        const std::filesystem::path program(Zor::Middleware::Terminal::GetModulePath());
        const std::string caName = program.filename().string() + "-ca.pem";
        _caCopy = (program.parent_path() / caName).string();
        std::filesystem::copy_file(_pki.CaFile(), _caCopy, std::filesystem::copy_options::overwrite_existing);
        _section = "HostName = localhost\nPort = " + std::to_string(_service->Port())
                   + "\nUseSsl = yes\nSslCaCertificate = " + caName + "\nTimeout = 10\n";
        rig.WriteSettings(rig.StandardSettings() + "[CasService]\n" + _section);
    }
    ~ManagementService()
    {
        _service.reset();
        std::error_code ignored;
        std::filesystem::remove(_caCopy, ignored);
    }
    ManagementService(const ManagementService&) = delete;
    ManagementService& operator=(const ManagementService&) = delete;

    SimCasService& Service() { return *_service; }
    // The keys of a service section that names this service.
    const std::string& Section() const { return _section; }
    // Whether the service authenticated a card since `since` calls.
    bool AuthenticatedSince(size_t since) const
    {
        const auto calls = _service->Calls();
        for (size_t i = since; i < calls.size(); ++i) {
            if (calls[i].operation == "MutualAuthenticate")
                return true;
        }
        return false;
    }

private:
    QTemporaryDir _files;
    SimTestPki _pki;
    std::unique_ptr<SimCasService> _service;
    std::string _caCopy;
    std::string _section;
};
