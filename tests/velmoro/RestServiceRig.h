#pragma once

// The local REST service for the window tests: a certification authority
// made at test time, the simulated service over HTTPS on 127.0.0.1 with a
// certificate it issued, the authority's file beside the test program named
// by [Rest] CaCertificate in the settings file, and restBaseUrl in the user
// settings pointing at the service. Each request's transfer time-out is
// lowered so that a silent service ends a test in seconds.
//
//   GuiRig rig;
//   RestServiceRig rest(rig);        // after the rig, before the window
//   rest.Service().AddCard(...);
//   auto window = rig.OpenWindow();  // sends check_version to the service

#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "RestRequest.h"
#include "VelmoroRig.h"
#include "simulators/services/SimRestService.h"
#include "simulators/services/SimTestPki.h"
#include "Terminal/foundation/Utilities.h"

class RestServiceRig
{
public:
    static constexpr std::chrono::milliseconds kTransferTimeout{3000};

    explicit RestServiceRig(GuiRig& rig)
        : _rig(rig)
    {
        if (!_files.isValid())
            throw std::runtime_error("the REST rig cannot make its temporary folder");
        const std::string folder = _files.path().toStdString();
        _pki = std::make_unique<SimTestPki>(folder, "rest", "Test REST Service CA");
        _unknownPki = std::make_unique<SimTestPki>(folder, "unknown", "Unknown REST Service CA");
        const SimTestPki::Issued issued = _pki->IssueServer("rest-server", {"localhost"});
        const SimTestPki::Issued unknown = _unknownPki->IssueServer("unknown-server", {"localhost"});
        _service = std::make_unique<SimRestService>("/pravennaCard",
                                                    SimHttpServer::Tls{issued.certificateFile, issued.keyFile});
        _unknownService = std::make_unique<SimRestService>(
            "/pravennaCard", SimHttpServer::Tls{unknown.certificateFile, unknown.keyFile});
        _plainService = std::make_unique<SimRestService>("/pravennaCard");

        // The authority's file beside the program, as a deployment places it.
        const std::string program = Zor::Middleware::Terminal::GetModulePath();
        _caName = std::filesystem::path(program).filename().string() + "-rest-ca.pem";
        std::filesystem::copy_file(_pki->CaFile(), Zor::Middleware::Terminal::GetModuleDirectory() + _caName,
                                   std::filesystem::copy_options::overwrite_existing);
        rig.WriteSettings(Settings());
        UseBaseUrl(QString::fromStdString(_service->BaseUrl()));
        RestRequest::SetTransferTimeout(kTransferTimeout);
    }

    ~RestServiceRig()
    {
        std::remove((Zor::Middleware::Terminal::GetModuleDirectory() + _caName).c_str());
        QSettings().remove("restBaseUrl");
    }

    RestServiceRig(const RestServiceRig&) = delete;
    RestServiceRig& operator=(const RestServiceRig&) = delete;

    // The rig's standard settings with [Rest] CaCertificate.
    std::string Settings() const { return _rig.StandardSettings() + "[Rest]\nCaCertificate = " + _caName + "\n"; }

    // The service the program trusts.
    SimRestService& Service() { return *_service; }
    // The same service with a certificate of an authority the program does not know.
    SimRestService& UnknownService() { return *_unknownService; }
    // The same service over plain HTTP.
    SimRestService& PlainService() { return *_plainService; }

    static void UseBaseUrl(const QString& url) { QSettings().setValue("restBaseUrl", url); }

private:
    GuiRig& _rig;
    QTemporaryDir _files;
    std::unique_ptr<SimTestPki> _pki;
    std::unique_ptr<SimTestPki> _unknownPki;
    std::unique_ptr<SimRestService> _service;
    std::unique_ptr<SimRestService> _unknownService;
    std::unique_ptr<SimRestService> _plainService;
    std::string _caName;
};
