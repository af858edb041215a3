#pragma once

#include <winscard.h>

#include <boost/signals2/signal.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Terminal/card/CardFactory.h"
#include "Terminal/foundation/Logger.h"
#include "Terminal/winscard/CardReader.h"
#include "Terminal/winscard/PcscApi.h"
#include "Terminal/winscard/RefreshTimer.h"

namespace Zor::Middleware::Terminal::WinSCard {

// One PC/SC context and the readers seen in it: one CardReader per listed
// reader name, readers that appear and go announced through two signals, and
// a stopped PC/SC service survived by establishing a new context. The signals
// fire with the context's lock held (on the refresh thread when monitored):
// subscribers hand work to another thread.
class CardContext {
public:
    // Establishing the context never throws (a missing one is tried again on
    // every poll). When monitored the RefreshTimer polls, otherwise the
    // constructor polls once and every getter polls again. Every reader gets
    // createCard to build its cards with (-4 "Card factory is empty." when it
    // is empty).
    CardContext(bool isCacheEnabled, bool isStatusMonitored, CardFactory createCard,
                std::shared_ptr<PcscApi> pcsc = PcscApi::System());
    // Not to be destroyed from inside its own signals.
    virtual ~CardContext();

    CardContext(const CardContext&) = delete;
    CardContext& operator=(const CardContext&) = delete;

    // One poll of the reader list, and of each listed reader. A reader whose
    // poll fails is logged and skipped; -1 "Failed to get readers. Error <n>."
    // for an unexpected PC/SC answer.
    void Refresh();

    // The readers in the order PC/SC listed them at the last poll, the order
    // in which ReaderInserted announced them: the same readers always come in
    // the same order, whatever the map's own order.
    std::vector<std::string> GetReaderNames();
    std::vector<std::shared_ptr<CardReader>> GetReaders();
    // The reader of that name, or an empty pointer.
    std::shared_ptr<CardReader> GetReader(const std::string& name);

    LONG EstablishContext();
    void ReleaseContext();

    boost::signals2::signal<void(std::string)> ReaderInserted;
    boost::signals2::signal<void(std::string)> ReaderRemoved;

private:
    void RefreshReaders(const std::vector<std::string>& listed);
    void RemoveAllReaders();

    const bool isCacheEnabled_;
    const bool isStatusMonitored_;
    const CardFactory createCard_;
    SCARDCONTEXT context_ = 0;
    std::recursive_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<CardReader>> readers_;
    // The names PC/SC listed at the last poll, in its order; the getters give
    // those of them that readers_ holds.
    std::vector<std::string> listed_;
    // The last failure logged per reader, so that a reader failing on every
    // tick is logged once, not three times a second.
    std::unordered_map<std::string, std::string> readerFailures_;
    bool refreshing_ = false;
    std::shared_ptr<PcscApi> pcsc_;
    std::shared_ptr<Logger> logger_;
    RefreshConnection timerConnection_;
};

}  // namespace Zor::Middleware::Terminal::WinSCard
