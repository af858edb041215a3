// The REST replies' bound on arbitrary replies: the input is what a local
// HTTP server on 127.0.0.1 answers, byte for byte; with the first byte odd,
// the last bytes of the input then come again and again after a complete
// head (a body that keeps coming). Whatever comes, the bounded reply must end, fail when it
// announced more than the bound or kept coming, and never have been taken
// far beyond the bound unless it came in chunks.
#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "RestRequest.h"
#include "simulators/services/SimHttpServer.h"

namespace {

std::mutex replyMutex;
SimHttpReply nextReply;

// Far below what the server would send of a body that keeps coming.
constexpr size_t kTaken = size_t{16} << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static SimHttpServer server([](const SimHttpRequest&) {
        std::lock_guard<std::mutex> lock(replyMutex);
        return nextReply;
    });
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // Only a body keeps coming: a head that never ends is Qt's own parser's to
    // end, byte by byte, far slower than a run may take.
    const bool endless = (data[0] & 1) != 0 && bytes.find("\r\n\r\n") != std::string::npos;
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        nextReply = SimHttpReply{};
        nextReply.raw = bytes;
        // The last bytes, repeated into pieces of 64 KiB at least: fewer writes, faster runs.
        if (endless) {
            const std::string tail = bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0);
            while (nextReply.endless.size() < 65536) nextReply.endless += tail;
        }
    }
    const size_t sentBefore = server.EndlessBytesSent();

    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1/check_version").arg(server.Port())));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(1000);
    QNetworkReply* reply = manager.post(request, QByteArray("{}"));
    BoundRestReply(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    if (!reply->isFinished()) abort();  // the bound must never keep a reply from ending

    bool known = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    const RestReply read = ReadRestReply(reply, "");
    if (known && announced > MaxRestReplyBytes && !read.failed) abort();
    // A chunked body is read ahead by Qt's own HTTP thread, past the reply's
    // read buffer, until the cut reaches it: it ends, but what it
    // took depends on how fast the peer sends.
    const bool chunked = reply->rawHeader("Transfer-Encoding").toLower().contains("chunked");
    const size_t taken = server.EndlessBytesSent() - sentBefore;
    if (taken >= kTaken && !chunked) abort();
    delete reply;
    return 0;
}
