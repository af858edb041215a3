// The REST requests' replies are bounded: a reply that announces or brings
// more than 1 MiB fails as soon as that shows, long before it could be held
// whole; one of 1 MiB is read. The service is a local HTTPS server on
// 127.0.0.1 whose certificate authority, made at test time, lies beside the
// program as [Rest] CaCertificate names it. The server counts what it sent of
// a body that keeps coming, which tells how much the client took.

#include <QCoreApplication>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "RestRequest.h"
#include "common/WipeWatch.h"
#include "simulators/services/SimHttpServer.h"
#include "simulators/services/SimTestPki.h"
#include "Terminal/foundation/Utilities.h"

namespace {

using Zor::Middleware::Terminal::GetModuleDirectory;
using Zor::Middleware::Terminal::GetModulePath;

// Far below what the server would send (SimHttpServer::kEndlessBound), far
// above what the client may take (1 MiB and the sockets' buffers).
constexpr size_t kTaken = size_t{16} << 20;

const std::string kJsonHead = "Content-Type: application/json\r\n";

SimHttpReply Raw(const std::string& bytes, const std::string& endless = "")
{
    SimHttpReply reply;
    reply.raw = bytes;
    reply.endless = endless;
    return reply;
}

// A JSON object of exactly `size` bytes: {"result":true,"pad":"xx..."}.
std::string JsonOfSize(size_t size)
{
    const std::string frame = "{\"result\":true,\"pad\":\"\"}";
    return "{\"result\":true,\"pad\":\"" + std::string(size - frame.size(), 'x') + "\"}";
}

} // namespace

class RestRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(_files.isValid());
        _pki = std::make_unique<SimTestPki>(_files.path().toStdString(), "rest", "Test REST Bound CA");
        _issued = _pki->IssueServer("rest-server", {"localhost"});
        _caName = std::filesystem::path(GetModulePath()).filename().string() + "-bound-ca.pem";
        std::filesystem::copy_file(_pki->CaFile(), GetModuleDirectory() + _caName,
                                   std::filesystem::copy_options::overwrite_existing);
        std::ofstream(GetModulePath() + ".cfg") << "[Rest]\nCaCertificate = " << _caName << "\n";
        RestRequest::SetTransferTimeout(std::chrono::seconds(20));
    }

    void cleanupTestCase()
    {
        std::remove((GetModuleDirectory() + _caName).c_str());
        std::remove((GetModulePath() + ".cfg").c_str());
    }

    void repliesOverTheBoundFailBeforeTheyAreHeld_data()
    {
        QTest::addColumn<int>("reply");
        for (int i = 0; i < int(Oversized().size()); ++i)
            QTest::newRow(Oversized()[size_t(i)].first) << i;
    }

    void repliesOverTheBoundFailBeforeTheyAreHeld()
    {
        QFETCH(int, reply);
        SimHttpServer server([&](const SimHttpRequest&) { return Oversized()[size_t(reply)].second; }, Tls());
        const RestReply read = Exchange(server);
        QVERIFY(read.failed);
        QVERIFY2(server.EndlessBytesSent() < kTaken,
                 qPrintable(QString("the client took %1 bytes").arg(server.EndlessBytesSent())));
    }

    // One mebibyte is read whole; one byte more fails. The body is asked for
    // as it is: a compressed one would be inflated beyond the bound.
    void aReplyOfTheBoundIsReadAndItsBodyIsNeverCompressed()
    {
        const std::string largest = JsonOfSize(size_t(MaxRestReplyBytes));
        const std::string over = JsonOfSize(size_t(MaxRestReplyBytes) + 1);
        for (const std::string* body : {&largest, &over}) {
            SimHttpServer server(
                [&](const SimHttpRequest&) { return SimHttpReply::Text(200, "OK", "application/json", *body); }, Tls());
            const RestReply read = Exchange(server);
            QCOMPARE(read.failed, body == &over);
            QCOMPARE(read.Flag("result"), body == &largest);
            QVERIFY(server.WaitForRequests(1, std::chrono::seconds(5)));
            QCOMPARE(server.Requests().front().Header("Accept-Encoding").value_or("(none)"), std::string("identity"));
        }
    }

    // A secret member goes into the body after the members, and the body is
    // wiped once its reply is done with.
    void aBodyWithASecretIsWipedWithItsReply()
    {
        const std::string digest(128, 'c');
        const Zor::Middleware::Terminal::SecretBuffer value = Zor::Middleware::Terminal::SecretBuffer::FromText(digest);
        SimHttpServer server(
            [](const SimHttpRequest&) { return SimHttpReply::Text(200, "OK", "application/json", "{\"result\":true}"); },
            Tls());
        WipeWatch watch;
        const RestReply read = Exchange(server, {"value", &value});
        QVERIFY(!read.failed);
        QVERIFY(server.WaitForRequests(1, std::chrono::seconds(5)));
        QCOMPARE(server.Requests().front().body,
                 std::string("{\n    \"version\": \"3.9.10\",\n    \"value\": \"") + digest + "\"\n}\n");
        QVERIFY(QTest::qWaitFor([&] { return watch.WipedContaining(WipeWatch::Bytes(digest.begin(), digest.end())); },
                                10000));
    }

private:
    static const std::vector<std::pair<const char*, SimHttpReply>>& Oversized()
    {
        static const std::vector<std::pair<const char*, SimHttpReply>> replies = {
            {"8 GB announced", Raw("HTTP/1.1 200 OK\r\n" + kJsonHead + "Content-Length: 8000000000\r\n\r\n{",
                                   std::string(65536, ' '))},
            {"8 GB announced with an error status",
             Raw("HTTP/1.1 404 Not Found\r\n" + kJsonHead + "Content-Length: 8000000000\r\n\r\n", std::string(65536, 'e'))},
            {"a body that keeps coming", Raw("HTTP/1.1 200 OK\r\n" + kJsonHead + "Connection: close\r\n\r\n{\"a\":\"",
                                             std::string(65536, 'x'))},
            {"chunks that keep coming",
             Raw("HTTP/1.1 200 OK\r\n" + kJsonHead + "Transfer-Encoding: chunked\r\n\r\n",
                 "10000\r\n" + std::string(65536, 'c') + "\r\n")},
        };
        return replies;
    }

    SimHttpServer::Tls Tls() const { return {_issued.certificateFile, _issued.keyFile}; }

    // One request to the server, its reply read as the window's slots read it.
    static RestReply Exchange(SimHttpServer& server, const RestSecretMember& secret = {})
    {
        QObject window;
        RestRequest request(&window, QString("https://localhost:%1").arg(server.Port()), "check_version");
        RestReply read;
        bool done = false;
        QObject::connect(request.Manager(), &QNetworkAccessManager::finished, &window, [&](QNetworkReply* reply) {
            read = ReadRestReply(reply, "");
            ReleaseRestReply(reply);
            done = true;
        });
        if (!request.Post(QJsonObject{{"version", "3.9.10"}}, secret))
            return read;
        if (!QTest::qWaitFor([&] { return done; }, 60000))
            qWarning("the request did not end");
        return read;
    }

    QTemporaryDir _files;
    std::unique_ptr<SimTestPki> _pki;
    SimTestPki::Issued _issued;
    std::string _caName;
};

QTEST_GUILESS_MAIN(RestRequestTest)
#include "RestRequestTest.moc"
