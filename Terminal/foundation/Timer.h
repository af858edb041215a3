#pragma once

#include <atomic>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <future>
#include <mutex>

namespace Zor::Middleware::Terminal {

// Calls the slots of Elapsed from a thread of its own, one interval after Start and
// then one interval after each firing has finished (a fixed delay, not a fixed rate).
// Exceptions that leave a slot end that firing and are dropped.
class Timer {
public:
    explicit Timer(int64_t intervalMs);
    virtual ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Starts the worker thread; does nothing while the timer runs. Never waits for a firing.
    void Start();
    // Asks the worker to end after the cycle in progress; does not wait for it.
    void Stop();
    bool IsRunning() const;

    boost::signals2::signal<void()> Elapsed;

private:
    void Run();
    // Called by the worker after each firing: true to go on, false once it has retired.
    bool ContinueOrRetire();

    const int64_t interval_;
    mutable std::mutex mutex_;
    std::future<void> worker_;
    std::atomic<bool> running_{false};
    bool workerActive_ = false;  // guarded by mutex_: a worker exists that has not decided to end
};

}  // namespace Zor::Middleware::Terminal
