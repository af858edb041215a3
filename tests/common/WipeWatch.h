#pragma once

// Sees every wipe of the middleware while it lives, through the secret
// buffer's test hook: what each wiped buffer held, and whether it held only
// zeros afterwards. One watch at a time.

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Terminal/foundation/SecretBuffer.h"

class WipeWatch {
public:
    using Bytes = std::vector<uint8_t>;
    using SecretBuffer = Zor::Middleware::Terminal::SecretBuffer;

    WipeWatch() {
        Active() = this;
        SecretBuffer::SetWipeObserver(&WipeWatch::Observe);
    }
    ~WipeWatch() {
        SecretBuffer::SetWipeObserver(nullptr);
        Active() = nullptr;
    }
    WipeWatch(const WipeWatch&) = delete;
    WipeWatch& operator=(const WipeWatch&) = delete;

    // Whether a buffer holding exactly these bytes was wiped, and zeros were left.
    bool Wiped(const Bytes& bytes) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(wiped_.begin(), wiped_.end(), [&](const Wipe& w) { return w.zeroed && w.before == bytes; });
    }
    // Whether a buffer holding these bytes somewhere inside was wiped to zeros.
    bool WipedContaining(const Bytes& bytes) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(wiped_.begin(), wiped_.end(), [&](const Wipe& w) {
            return w.zeroed && std::search(w.before.begin(), w.before.end(), bytes.begin(), bytes.end()) !=
                                   w.before.end();
        });
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return wiped_.size();
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        wiped_.clear();
    }

private:
    struct Wipe {
        Bytes before;
        bool zeroed = false;
    };

    static WipeWatch*& Active() {
        static WipeWatch* active = nullptr;
        return active;
    }

    static void Observe(const uint8_t* data, size_t size, SecretBuffer::WipeStage stage) {
        WipeWatch* watch = Active();
        if (watch == nullptr) return;
        std::lock_guard<std::mutex> lock(watch->mutex_);
        if (stage == SecretBuffer::WipeStage::Before) {
            watch->pending_[data] = Bytes(data, data + size);
            return;
        }
        const auto found = watch->pending_.find(data);
        if (found == watch->pending_.end()) return;
        Wipe wipe;
        wipe.before = std::move(found->second);
        wipe.zeroed = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
        watch->pending_.erase(found);
        watch->wiped_.push_back(std::move(wipe));
    }

    mutable std::mutex mutex_;
    std::map<const uint8_t*, Bytes> pending_;
    std::vector<Wipe> wiped_;
};
