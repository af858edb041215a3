#pragma once

#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <chrono>

#include "Terminal/foundation/SecretBuffer.h"

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

// A member of a request body that carries a secret (a digest of the
// activation code): its name, and its value as text of the characters
// [0-9A-Za-z] only, which JSON writes as they are. None when value is null.
struct RestSecretMember
{
    QString name;
    const Zor::Middleware::Terminal::SecretBuffer* value = nullptr;
};

// One request of the issuer's REST API, in the one form the window sends
// them all: a network access manager of its own (a child of the window), the
// address "<restBaseUrl>/<endpoint>", the headers "Accept" and
// "Content-Type" both "application/json", and a POST of one JSON object of
// string members written indented.
//
// The base address must be an https address; anything else is refused
// before anything is sent. The server is checked as Qt checks it by default
// (its certificate chain and its host name), against the system's
// certificate authorities and the one of [Rest] CaCertificate, a file
// beside the program, when that is set. Each request gives up after a
// transfer time-out (30 s), and then fails as any other request. A reply is
// held only up to MaxRestReplyBytes: one that announces more, or sends more,
// is cut off as soon as that shows and fails (its body is asked for as it
// is, never compressed, so the bound is on what is held).
constexpr qint64 MaxRestReplyBytes = qint64{1} << 20;

class RestRequest
{
public:
    // The manager and the request (nothing is sent yet).
    RestRequest(QObject* window, const QString& baseUrl, const QString& endpoint);

    // The manager whose finished(QNetworkReply*) signal carries the reply;
    // null once a refused Post has released it.
    QNetworkAccessManager* Manager() const { return _manager; }

    // POSTs the members, and the secret member after them when there is one.
    // false when the base address is refused: nothing is sent, a Warning
    // naming the setting is logged and the manager is released. A body with
    // a secret member is wiped when its reply goes.
    bool Post(const QJsonObject& members, const RestSecretMember& secret = {});

    // The transfer time-out of the requests made from now on. A seam for the
    // tests, which cannot wait 30 s for a silent service.
    static void SetTransferTimeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds TransferTimeout();

private:
    QNetworkAccessManager* _manager;
    QNetworkRequest _request;
    QString _endpoint;
    bool _allowed = false;
};

// A reply of the REST API as its slot reads it.
struct RestReply
{
    // The request failed: no reply, a network or TLS failure, a time-out, an
    // HTTP error status or a reply over the bound.
    bool failed = true;
    // The object under the response key (the top-level object when the key
    // is empty); empty when the body is not a JSON object or has no object
    // under the key.
    QJsonObject object;

    // A member of the object; one that is missing or of another JSON type
    // reads as false or "".
    bool Flag(const QString& name) const;
    QString Text(const QString& name) const;
};

// Cuts the reply off once it announces or brings more than MaxRestReplyBytes:
// it is aborted, and ReadRestReply then reads it as failed. Qt keeps what
// came in the reply's buffer, limited to one byte over the bound, so a body
// that keeps coming is never held whole. Every Post's reply is bounded so.
void BoundRestReply(QNetworkReply* reply);

// Reads the whole reply (reply may be null: a request that was refused).
RestReply ReadRestReply(QNetworkReply* reply, const QString& responseKey);

// The end of every reply's handling: the reply scheduled for deletion, every
// connection of it cut, and its manager released.
void ReleaseRestReply(QNetworkReply* reply);

// ReleaseRestReply when the slot's scope ends, on every way out.
class RestReplyRelease
{
public:
    explicit RestReplyRelease(QNetworkReply* reply)
        : _reply(reply)
    {
    }
    ~RestReplyRelease() { ReleaseRestReply(_reply); }
    RestReplyRelease(const RestReplyRelease&) = delete;
    RestReplyRelease& operator=(const RestReplyRelease&) = delete;

private:
    QNetworkReply* _reply;
};
