#include "Terminal/winscard/RefreshTimer.h"

#include "Terminal/foundation/LogManager.h"

namespace Zor::Middleware::Terminal::WinSCard {

RefreshTimer& RefreshTimer::Instance() {
    // The refreshes log; the log manager must outlive the timer's thread, so it
    // is built first and therefore destroyed after the timer.
    LogManager::Instance();
    static RefreshTimer instance;
    return instance;
}

RefreshTimer::RefreshTimer() : Timer(kIntervalMs) { Start(); }

RefreshConnection::~RefreshConnection() { Close(); }

void RefreshConnection::Connect(std::function<void()> refresh) {
    Close();
    auto gate = std::make_shared<Gate>();
    connection_ = RefreshTimer::Instance().Elapsed.connect([gate, refresh = std::move(refresh)] {
        std::lock_guard<std::mutex> lock(gate->mutex);
        if (gate->open) refresh();
    });
    gate_ = std::move(gate);
}

void RefreshConnection::Close() {
    if (gate_) {
        // Waits for a refresh in progress; later ticks find the gate shut.
        std::lock_guard<std::mutex> lock(gate_->mutex);
        gate_->open = false;
    }
    connection_.disconnect();
    gate_.reset();
}

}  // namespace Zor::Middleware::Terminal::WinSCard
