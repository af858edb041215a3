#include "Terminal/winscard/CardContext.h"

#include <algorithm>
#include <cstring>

#include "Terminal/foundation/LogManager.h"
#include "Terminal/foundation/TerminalException.h"

namespace Zor::Middleware::Terminal::WinSCard {

namespace {

// Fetched while the program starts, so that the logging configuration is
// read, and its watch started, before main runs rather than at the first
// log line.
[[maybe_unused]] const std::shared_ptr<Logger> winScardLoggerAtStartup = LogManager::Instance().GetLogger("WinSCard");

// The Windows code for a stopped service interface, mapped although PC/SC Lite
// does not return it.
constexpr LONG kWindowsServiceStopped = 1717;

// PC/SC Lite's answers once the service has gone away under an established
// context: a stopped daemon, or one restarted since (the old context is
// unknown to it).
bool IsServiceLost(LONG result) {
    return result == kWindowsServiceStopped || result == SCARD_E_SERVICE_STOPPED || result == SCARD_E_NO_SERVICE ||
           result == SCARD_E_INVALID_HANDLE;
}

// Frees the list PC/SC allocated on every way out of a poll.
class ReaderList {
public:
    ReaderList(PcscApi& pcsc, SCARDCONTEXT context) : pcsc_(pcsc), context_(context) {}
    ~ReaderList() {
        if (list_ != nullptr) pcsc_.FreeMemory(context_, list_);
    }
    ReaderList(const ReaderList&) = delete;
    ReaderList& operator=(const ReaderList&) = delete;

    LONG Read() {
        length_ = SCARD_AUTOALLOCATE;
        return pcsc_.ListReaders(context_, nullptr, reinterpret_cast<char*>(&list_), &length_);
    }
    // The names, each ended by a zero byte, the list by an empty name; never
    // read beyond the length PC/SC reported.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (list_ == nullptr) return names;
        const char* at = list_;
        const char* end = list_ + length_;
        while (at < end && *at != '\0') {
            const size_t length = strnlen(at, static_cast<size_t>(end - at));
            names.emplace_back(at, length);
            at += length + 1;
        }
        return names;
    }
    // Gives the list back now, with its result.
    LONG Free() {
        const LONG result = list_ != nullptr ? pcsc_.FreeMemory(context_, list_) : SCARD_S_SUCCESS;
        list_ = nullptr;
        return result;
    }

private:
    PcscApi& pcsc_;
    SCARDCONTEXT context_;
    char* list_ = nullptr;
    DWORD length_ = 0;
};

}  // namespace

CardContext::CardContext(bool isCacheEnabled, bool isStatusMonitored, CardFactory createCard,
                         std::shared_ptr<PcscApi> pcsc)
    : isCacheEnabled_(isCacheEnabled),
      isStatusMonitored_(isStatusMonitored),
      createCard_(std::move(createCard)),
      pcsc_(std::move(pcsc)),
      logger_(LogManager::Instance().GetLogger("WinSCard")) {
    if (!createCard_) throw TerminalException(ErrorCode::InvalidArgument, "Card factory is empty.", "");
    EstablishContext();
    if (isStatusMonitored_) {
        timerConnection_.Connect([this] { Refresh(); });
    } else {
        Refresh();
    }
}

CardContext::~CardContext() {
    // Waits for a poll of this context that the timer thread runs right now.
    timerConnection_.Close();
    ReaderInserted.disconnect_all_slots();
    ReaderRemoved.disconnect_all_slots();
    std::unordered_map<std::string, std::shared_ptr<CardReader>> readers;
    SCARDCONTEXT context = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        readers.swap(readers_);
        context = context_;
        context_ = 0;
    }
    // Each reader waits for its own poll in progress; not under this lock.
    readers.clear();
    if (context != 0) pcsc_->ReleaseContext(context);
}

LONG CardContext::EstablishContext() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    SCARDCONTEXT context = 0;
    const LONG result = pcsc_->EstablishContext(SCARD_SCOPE_USER, &context);
    context_ = result == SCARD_S_SUCCESS ? context : 0;
    return result;
}

void CardContext::ReleaseContext() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pcsc_->ReleaseContext(context_);
    context_ = 0;
}

void CardContext::Refresh() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A subscriber calling a getter from inside a signal of this poll must not
    // start a second poll over the map the first one is walking.
    if (refreshing_) return;
    refreshing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{refreshing_};

    if (context_ == 0) {
        EstablishContext();
        return;
    }
    ReaderList list(*pcsc_, context_);
    const LONG result = list.Read();
    if (result == SCARD_S_SUCCESS) {
        RefreshReaders(list.Names());
        const LONG freed = list.Free();
        if (freed != SCARD_S_SUCCESS) {
            throw TerminalException(
                ErrorCode::InternalError,
                "Get readers internal error. Failed to free memory. Error " + std::to_string(freed) + ".", "");
        }
    } else if (IsServiceLost(result)) {
        list.Free();
        ReleaseContext();
        EstablishContext();
        RemoveAllReaders();
    } else if (result == SCARD_E_NO_READERS_AVAILABLE) {
        RemoveAllReaders();
    } else {
        throw TerminalException(ErrorCode::InternalError,
                                "Failed to get readers. Error " + std::to_string(result) + ".", "");
    }
}

void CardContext::RefreshReaders(const std::vector<std::string>& listed) {
    // Kept before any signal fires, so that a subscriber asking for the names
    // sees the readers known at that moment in this order.
    listed_ = listed;
    for (const std::string& name : listed) {
        const auto found = readers_.find(name);
        if (found != readers_.end() && found->second) continue;
        std::shared_ptr<CardReader> reader;
        try {
            reader =
                std::make_shared<CardReader>(context_, name, isCacheEnabled_, isStatusMonitored_, createCard_, pcsc_);
        } catch (const std::exception& e) {
            // Not announced; the next poll tries again.
            logger_->Log(Severity::Warning, "Unable to add reader '" + name + "'. " + e.what());
            continue;
        }
        readers_[name] = std::move(reader);
        ReaderInserted(name);
    }
    for (auto entry = readers_.begin(); entry != readers_.end();) {
        const std::string name = entry->first;
        if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
            entry = readers_.erase(entry);
            readerFailures_.erase(name);
            ReaderRemoved(name);
            continue;
        }
        const std::shared_ptr<CardReader> reader = entry->second;
        ++entry;
        if (!reader) continue;
        try {
            reader->Refresh();
            readerFailures_.erase(name);
        } catch (const std::exception& e) {
            // One failing reader must not stop the others from being polled.
            std::string& last = readerFailures_[name];
            if (last != e.what()) {
                last = e.what();
                logger_->Log(Severity::Warning, "Unable to refresh reader '" + name + "'. " + last);
            }
        }
    }
}

void CardContext::RemoveAllReaders() {
    // The readers still exist while their removal is announced.
    for (const auto& [name, reader] : readers_) ReaderRemoved(name);
    readers_.clear();
    listed_.clear();
    readerFailures_.clear();
}

std::vector<std::string> CardContext::GetReaderNames() {
    if (!isStatusMonitored_) Refresh();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const std::string& name : listed_) {
        if (readers_.count(name) != 0) names.push_back(name);
    }
    return names;
}

std::vector<std::shared_ptr<CardReader>> CardContext::GetReaders() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isStatusMonitored_) Refresh();
    std::vector<std::shared_ptr<CardReader>> readers;
    for (const std::string& name : listed_) {
        const auto found = readers_.find(name);
        if (found != readers_.end()) readers.push_back(found->second);
    }
    return readers;
}

std::shared_ptr<CardReader> CardContext::GetReader(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!isStatusMonitored_) Refresh();
    const auto found = readers_.find(name);
    return found != readers_.end() ? found->second : nullptr;
}

}  // namespace Zor::Middleware::Terminal::WinSCard
