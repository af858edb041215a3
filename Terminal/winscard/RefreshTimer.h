#pragma once

#include <boost/signals2/connection.hpp>
#include <functional>
#include <memory>
#include <mutex>

#include "Terminal/foundation/Timer.h"

namespace Zor::Middleware::Terminal::WinSCard {

// The one process-wide timer that drives the polling of the PC/SC context and
// of every monitored reader: its Elapsed slots run on its own thread every
// 350 ms, in connection order.
class RefreshTimer : private Timer {
public:
    // Built, and so started, on first use; stopped and joined at program exit.
    static RefreshTimer& Instance();

    using Timer::Elapsed;

    static constexpr int64_t kIntervalMs = 350;

private:
    RefreshTimer();
};

// A refresh bound to the RefreshTimer that cannot outlive its owner: once
// Close has returned, no call of the refresh is in progress and none starts.
// Close must not be called from inside the refresh itself.
class RefreshConnection {
public:
    RefreshConnection() = default;
    ~RefreshConnection();

    RefreshConnection(const RefreshConnection&) = delete;
    RefreshConnection& operator=(const RefreshConnection&) = delete;

    void Connect(std::function<void()> refresh);
    void Close();

private:
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };
    std::shared_ptr<Gate> gate_;
    boost::signals2::connection connection_;
};

}  // namespace Zor::Middleware::Terminal::WinSCard
