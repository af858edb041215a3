#include "RestRequest.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>

#include "VelmoroLog.h"
#include "Terminal/foundation/IniFile.h"
#include "Terminal/foundation/Utilities.h"

using namespace Zor::Middleware::Terminal;

namespace {

std::atomic<long long> transferTimeoutMs{30000};

// Set on a reply cut off at the bound, so that its failure says why.
const char* const kTooLarge = "restReplyTooLarge";

} // namespace

void BoundRestReply(QNetworkReply* reply)
{
    reply->setReadBufferSize(MaxRestReplyBytes + 1);
    const auto cutOff = [reply] {
        if (reply->property(kTooLarge).toBool())
            return;
        reply->setProperty(kTooLarge, true);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cutOff] {
        // Again now that the transfer runs: a limit set before it began may not reach it.
        reply->setReadBufferSize(MaxRestReplyBytes + 1);
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > MaxRestReplyBytes)
            cutOff();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, cutOff](qint64 received, qint64 total) {
        if (received > MaxRestReplyBytes || total > MaxRestReplyBytes || reply->bytesAvailable() > MaxRestReplyBytes)
            cutOff();
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, cutOff] {
        if (reply->bytesAvailable() > MaxRestReplyBytes)
            cutOff();
    });
}

namespace {

// The trusted authorities of the REST requests: the system's, and the one of
// [Rest] CaCertificate beside the program when that is set.
QSslConfiguration TlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const IniFile settings = IniFile::Load(GetModulePath() + ".cfg");
    const std::string caFile = settings.GetLast("Rest", "CaCertificate").value_or("");
    if (caFile.empty())
        return configuration;
    // Appended as written, also to an absolute path: the file lies beside the program.
    const QString path = QString::fromStdString(GetModuleDirectory() + caFile);
    const QList<QSslCertificate> authorities = QSslCertificate::fromPath(path, QSsl::Pem);
    if (authorities.isEmpty()) {
        VelmoroLog().Log(Severity::Warning, "[Rest] CaCertificate: no certificate could be read from "
                                                + path.toStdString() + "; only the system's authorities are trusted.");
        return configuration;
    }
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + authorities);
    return configuration;
}

} // namespace

RestRequest::RestRequest(QObject* window, const QString& baseUrl, const QString& endpoint)
    : _manager(new QNetworkAccessManager(window))
    , _endpoint(endpoint)
{
    const QUrl url(QString("%1/%2").arg(baseUrl, endpoint));
    // Holder data, the code's digest and the encrypted initial PIN travel in
    // these requests: never in the clear, never to an unchecked peer.
    _allowed = url.isValid() && url.scheme() == "https" && !url.host().isEmpty();
    _request.setUrl(url);
    _request.setRawHeader("Accept", "application/json");
    _request.setRawHeader("Content-Type", "application/json");
    // What is held is what came: a compressed body would be inflated past any bound.
    _request.setRawHeader("Accept-Encoding", "identity");
    _request.setTransferTimeout(int(TransferTimeout().count()));
    if (_allowed)
        _request.setSslConfiguration(TlsConfiguration());
}

namespace {

// The members written indented, and the secret member as the last one, in
// one buffer sized once, so that no growth leaves a copy of the secret.
QByteArray Body(const QJsonObject& members, const RestSecretMember& secret)
{
    const QByteArray written = QJsonDocument(members).toJson(QJsonDocument::Indented);
    if (secret.value == nullptr)
        return written;
    const QByteArray end = members.isEmpty() ? QByteArray("}\n") : QByteArray("\n}\n");
    const QByteArray name = QJsonDocument(QJsonObject{{secret.name, QString()}}).toJson(QJsonDocument::Compact);
    // {"name":""} without its braces and the empty value's quotes: "name":
    const QByteArray quotedName = name.mid(1, name.size() - 5);
    const QByteArray front = written.left(written.size() - end.size()) + (members.isEmpty() ? "\n" : ",\n");
    QByteArray body;
    body.reserve(front.size() + 4 + quotedName.size() + 3 + qsizetype(secret.value->size()) + 1 + 3);
    body.append(front).append("    ").append(quotedName).append(": \"");
    body.append(reinterpret_cast<const char*>(secret.value->data()), qsizetype(secret.value->size()));
    body.append("\"\n}\n");
    return body;
}

// Holds a body with a secret as a child of its reply and wipes it, where it
// lies, in the buffer Qt sent it from, when the reply goes (whose
// connections the reply's release cuts, so no signal is waited for).
class WipedBody : public QObject
{
public:
    WipedBody(const QByteArray& body, QObject* reply)
        : QObject(reply)
        , _body(body)
    {
    }
    ~WipedBody() override { WipeBytes(const_cast<char*>(_body.constData()), size_t(_body.size())); }

private:
    QByteArray _body;
};

} // namespace

bool RestRequest::Post(const QJsonObject& members, const RestSecretMember& secret)
{
    if (!_allowed) {
        VelmoroLog().Log(Severity::Warning, "restBaseUrl is not an https address: the request "
                                                + _endpoint.toStdString() + " is not sent.");
        _manager->deleteLater();
        _manager = nullptr;
        return false;
    }
    const QByteArray body = Body(members, secret);
    QNetworkReply* reply = _manager->post(_request, body);
    BoundRestReply(reply);
    if (secret.value != nullptr)
        new WipedBody(body, reply);
    return true;
}

void RestRequest::SetTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeoutMs = timeout.count();
}

std::chrono::milliseconds RestRequest::TransferTimeout()
{
    return std::chrono::milliseconds(transferTimeoutMs.load());
}

bool RestReply::Flag(const QString& name) const
{
    const QJsonValue value = object.value(name);
    return value.isBool() && value.toBool();
}

QString RestReply::Text(const QString& name) const
{
    const QJsonValue value = object.value(name);
    return value.isString() ? value.toString() : QString();
}

RestReply ReadRestReply(QNetworkReply* reply, const QString& responseKey)
{
    RestReply read;
    if (reply == nullptr)
        return read;
    if (reply->property(kTooLarge).toBool()) {
        VelmoroLog().Log(Severity::Warning, "REST request " + reply->url().path().toStdString()
                                                + " failed: the reply is larger than "
                                                + std::to_string(MaxRestReplyBytes) + " bytes.");
        return read;
    }
    if (reply->error() != QNetworkReply::NoError) {
        VelmoroLog().Log(Severity::Warning, "REST request " + reply->url().path().toStdString()
                                                + " failed: " + reply->errorString().toStdString());
        return read;
    }
    read.failed = false;
    const QJsonObject top = QJsonDocument::fromJson(reply->read(MaxRestReplyBytes)).object();
    read.object = responseKey.isEmpty() ? top : top.value(responseKey).toObject();
    return read;
}

void ReleaseRestReply(QNetworkReply* reply)
{
    if (reply == nullptr)
        return;
    QNetworkAccessManager* manager = reply->manager();
    reply->deleteLater();
    reply->disconnect();
    if (manager != nullptr) {
        manager->disconnect();
        manager->deleteLater();
    }
}
