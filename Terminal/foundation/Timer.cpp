#include "Terminal/foundation/Timer.h"

#include <cerrno>
#include <ctime>

namespace Zor::Middleware::Terminal {

namespace {

// Sleeps the whole interval; a signal that interrupts the sleep does not shorten it.
void SleepFor(int64_t ms) {
    if (ms <= 0) return;
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace

Timer::Timer(int64_t intervalMs) : interval_(intervalMs) {}

Timer::~Timer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    // The signal must outlive the last firing, so wait here, before the members go.
    if (worker_.valid()) worker_.wait();
}

void Timer::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    // A worker that was stopped but has not yet finished its cycle simply carries on:
    // it checks the flag again after its firing, so no second worker overlaps it.
    if (workerActive_) return;
    try {
        // The previous worker, if any, has already decided to end; this wait only
        // covers its return.
        worker_ = std::async(std::launch::async, [this] { Run(); });
        workerActive_ = true;
    } catch (...) {
        running_ = false;  // no worker: a later Start may try again
        throw;
    }
}

void Timer::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
}

bool Timer::IsRunning() const { return running_; }

bool Timer::ContinueOrRetire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return true;
    workerActive_ = false;
    return false;
}

void Timer::Run() {
    if (!ContinueOrRetire()) return;
    do {
        SleepFor(interval_);
        try {
            Elapsed();
        } catch (...) {
            // A failing slot must not stop the timer.
        }
    } while (ContinueOrRetire());
}

}  // namespace Zor::Middleware::Terminal
