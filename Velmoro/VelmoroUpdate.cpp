// The update check: once per start the issuer's REST service is asked
// whether a newer version exists, and a newer one is announced in a box
// that points to the system's package manager. Nothing is downloaded or
// installed, and every failure of the check is silent.

#include "Velmoro.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>

#include "RestRequest.h"
#include "VelmoroLog.h"
#include "Terminal/foundation/Utilities.h"

using namespace Zor::Middleware::Terminal;

void Velmoro::SendCheckVersionRequest()
{
    PostRestRequest("check_version",
                    QJsonObject{
                        {"installed_version", QString::fromUtf8(_version.data(), qsizetype(_version.size()))},
                        {"product_code", _productCode},
                        {"platform", _platform},
                        {"machine_id", _machineId},
                    },
                    &Velmoro::CheckVersionReply);
}

void Velmoro::CheckVersionReply(QNetworkReply* reply)
{
    try {
        // The update check's object stands at the top level of the body.
        const RestReply answer = ReadRestReply(reply, QString());
        const bool required = answer.Flag("update_required");
        const QString latest = answer.Text("latest_version");
        if (!answer.failed && CompareVersions(_version, latest.toStdString()) == 1 && _platform == "linux") {
            const QString version = QString(" (%1)").arg(latest);
            if (required) {
                QMessageBox::warning(this, tr("Update Required") + version,
                                     "<p>"
                                         + tr("New critical update is available. Please start the update in package "
                                              "manager (Software Updater, Software, Synaptic, AUR, apt, dnf).")
                                         + "</p><p>" + tr("Please install update as soon as possible.") + "</p>",
                                     QMessageBox::Ok);
            } else {
                QMessageBox::information(this, tr("Update Available") + version,
                                         "<p>"
                                             + tr("New update is available. Please start the update in package "
                                                  "manager (Software Updater, Software, Synaptic, AUR, apt, dnf).")
                                             + "</p>",
                                         QMessageBox::Ok);
            }
        }
    } catch (const std::exception& e) {
        VelmoroLog().LogException(Severity::Warning, "Update check failed:", e);
    } catch (...) {
    }
    ReleaseRestReply(reply);
}
