#pragma once

// Records the reader and card events of the reader tracking, from whatever
// thread they fire on: "+name" for an insertion, "-name" for a removal.

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Terminal/cardtypes/CardRegistry.h"
#include "Terminal/winscard/RefreshTimer.h"
#include "common/TempDir.h"

// Readers build their cards through the card registry, as the program wires them.
inline Zor::Middleware::Terminal::CardFactory ReaderCardFactory() {
    return Zor::Middleware::Terminal::CardRegistry::ReaderCardFactory();
}

class EventLog {
public:
    void Connect(boost::signals2::signal<void(std::string)>& inserted,
                 boost::signals2::signal<void(std::string)>& removed) {
        inserted.connect([this](std::string name) { Add("+" + name); });
        removed.connect([this](std::string name) { Add("-" + name); });
    }
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // Everything recorded since the last Take.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> events;
        events.swap(events_);
        return events;
    }
    std::vector<std::string> Peek() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_) n += e == event;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Counts the refresh timer's ticks, so that a test can wait for ticks instead of time.
class TickCounter {
public:
    TickCounter()
        : connection_(Zor::Middleware::Terminal::WinSCard::RefreshTimer::Instance().Elapsed.connect([this] {
              ++ticks_;
          })) {}
    bool WaitTicks(int count) {
        const int target = ticks_ + count;
        return WaitFor([&] { return ticks_ >= target; }, std::chrono::seconds(5));
    }

private:
    std::atomic<int> ticks_{0};
    boost::signals2::scoped_connection connection_;
};
