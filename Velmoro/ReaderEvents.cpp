/*
 * Subscribes to the middleware's signals and turns each one into a queued slot call on a single
 * receiver. WatchReaders covers readers coming and going, WatchCards the cards of one reader, and
 * both send through Post. The connections gathered in _connections are scoped, so destroying the
 * vector ends them.
 */
#include "ReaderEvents.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <algorithm>

#include "ThreadHandOff.h"
#include "Terminal/winscard/CardContext.h"
#include "Terminal/winscard/CardReader.h"

using namespace Zor::Middleware::Terminal::WinSCard;

ReaderEvents::ReaderEvents(QObject* receiver)
    : _receiver(receiver)
{
}

ReaderEvents::~ReaderEvents() = default;

void ReaderEvents::Post(QObject* receiver, const char* slot, const std::string& readerName)
{
    InvokeByName(receiver, slot, Qt::QueuedConnection,
                 Q_ARG(QString, QString::fromUtf8(readerName.data(), qsizetype(readerName.size()))));
}

void ReaderEvents::WatchReaders(CardContext& context)
{
    // The lambdas capture this copy and not the forwarder itself: disconnecting does not wait for
    // a slot already running, which may therefore outlast this object.
    QObject* receiver = _receiver;
    _connections.emplace_back(
        context.ReaderInserted.connect([receiver](std::string name) { Post(receiver, "OnReaderInserted", name); }));
    _connections.emplace_back(
        context.ReaderRemoved.connect([receiver](std::string name) { Post(receiver, "OnReaderRemoved", name); }));
}

// Call it once for each reader object: a second call while the first subscription lives would post
// every card event twice.
void ReaderEvents::WatchCards(CardReader& reader)
{
    // Subscriptions of readers that have gone are disconnected already.
    _connections.erase(std::remove_if(_connections.begin(), _connections.end(),
                                      [](const auto& connection) { return !connection.connected(); }),
                       _connections.end());
    QObject* receiver = _receiver;
    _connections.emplace_back(
        reader.CardInserted.connect([receiver](std::string name) { Post(receiver, "OnCardInserted", name); }));
    _connections.emplace_back(
        reader.CardRemoved.connect([receiver](std::string name) { Post(receiver, "OnCardRemoved", name); }));
}
