#pragma once

#include <boost/signals2/connection.hpp>

#include <string>
#include <vector>

class QObject;

namespace Zor::Middleware::Terminal::WinSCard {
class CardContext;
class CardReader;
} // namespace Zor::Middleware::Terminal::WinSCard

// Carries the middleware's reader and card events, raised on the refresh
// timer's thread, to a window as queued calls of its slots by name
// ("OnReaderInserted", "OnReaderRemoved", "OnCardInserted", "OnCardRemoved",
// each with the reader name as QString), so that no widget code runs off the
// GUI thread. A forwarder only builds the text and posts the call: the
// refresh thread never waits for the GUI, and the events of one thread keep
// their order. Used on the GUI thread; the subscriptions end with the object.
class ReaderEvents
{
public:
    explicit ReaderEvents(QObject* receiver);
    ~ReaderEvents();

    ReaderEvents(const ReaderEvents&) = delete;
    ReaderEvents& operator=(const ReaderEvents&) = delete;

    // Readers added and removed.
    void WatchReaders(Zor::Middleware::Terminal::WinSCard::CardContext& context);
    // Cards put into and taken out of this reader.
    void WatchCards(Zor::Middleware::Terminal::WinSCard::CardReader& reader);

    // Queues receiver->slot(readerName decoded from UTF-8).
    static void Post(QObject* receiver, const char* slot, const std::string& readerName);

private:
    QObject* _receiver;
    std::vector<boost::signals2::scoped_connection> _connections;
};
