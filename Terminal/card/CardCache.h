#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Zor::Middleware::Terminal {

class CardObject;

// The clock of the card cache: monotonic, so a change of the wall clock
// neither keeps stale entries nor drops fresh ones.
using CacheClock = std::chrono::steady_clock;

// When cached entries stop being good.
template <typename Key, typename Object>
class CacheStrategy {
public:
    virtual ~CacheStrategy() = default;
    virtual void Touch(const Key& key) = 0;
    virtual void Remove(const Key& key) = 0;
    virtual void OnAccess(const Key& key) = 0;
    virtual void Clear() = 0;
    virtual bool IsValid(const Key& key) const = 0;
    // Appends the expired keys that sort before the first key still valid.
    virtual void GetExpired(std::vector<Key>& keys) const = 0;
};

// Entries are good for 300 seconds after they were stored, however often read.
template <typename Key, typename Object>
class CardCacheStrategy : public CacheStrategy<Key, Object> {
public:
    static constexpr std::chrono::seconds Lifetime{300};
    using Clock = std::function<CacheClock::time_point()>;

    ~CardCacheStrategy() override = default;

    void Touch(const Key& key) override { stamps_[key] = Now(); }
    void Remove(const Key& key) override { stamps_.erase(key); }
    void OnAccess(const Key&) override {}
    void Clear() override { stamps_.clear(); }
    bool IsValid(const Key& key) const override {
        const auto stamp = stamps_.find(key);
        return stamp != stamps_.end() && IsFresh(stamp->second);
    }
    void GetExpired(std::vector<Key>& keys) const override {
        for (const auto& [key, stamp] : stamps_) {
            if (IsFresh(stamp)) break;
            keys.push_back(key);
        }
    }

    bool HasStamp(const Key& key) const { return stamps_.count(key) != 0; }

    // For tests: the time source (steady_clock::now when not set).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
    CacheClock::time_point Now() const { return clock_ ? clock_() : CacheClock::now(); }
    bool IsFresh(CacheClock::time_point stamp) const { return Now() - stamp <= Lifetime; }

    std::map<Key, CacheClock::time_point> stamps_;
    Clock clock_;
};

// Objects under keys, each with its time stamp in the strategy; an item and its
// stamp are added and removed together. Guarded by a mutex of its own, so the
// typed access of two threads cannot corrupt it.
template <typename Key, typename Object, typename Strategy>
class Cache {
public:
    using Items = std::map<Key, std::shared_ptr<Object>>;

    virtual ~Cache() = default;

    // Stores the object (replacing an entry under the key and renewing its age),
    // then sweeps expired entries.
    virtual void Put(const Key& key, std::shared_ptr<Object> object) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!items_.empty()) Remove(items_.find(key));
        items_.emplace(key, std::move(object));
        strategy_.Touch(key);
        RemoveExpired();
    }

    // The object while its entry is valid; an expired entry is dropped.
    virtual std::shared_ptr<Object> Get(const Key& key) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (items_.empty()) return nullptr;
        const auto item = items_.find(key);
        if (item == items_.end()) return nullptr;
        if (strategy_.IsValid(key)) return item->second;
        Remove(item);
        return nullptr;
    }

    virtual void Clear() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        strategy_.Clear();
        items_.clear();
    }

    virtual void RemoveExpired() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<Key> expired;
        strategy_.GetExpired(expired);
        for (const Key& key : expired) Remove(items_.find(key));
    }

    // Drops the entry under the key, when there is one.
    void RemoveKey(const Key& key) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Remove(items_.find(key));
    }

    // Drops every entry for which predicate(key, object) holds.
    void RemoveIf(const std::function<bool(const Key&, const std::shared_ptr<Object>&)>& predicate) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::vector<Key> doomed;
        for (const auto& [key, object] : items_)
            if (predicate(key, object)) doomed.push_back(key);
        for (const Key& key : doomed) Remove(items_.find(key));
    }

    // Whether an item (valid or not) and a time stamp are held under the key.
    bool HoldsItem(const Key& key) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return items_.count(key) != 0;
    }
    bool HoldsStamp(const Key& key) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return strategy_.HasStamp(key);
    }
    size_t Size() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return items_.size();
    }

    Strategy& GetStrategy() { return strategy_; }

protected:
    // Removes the item at the position and its key's time stamp; the end position is ignored.
    virtual void Remove(typename Items::iterator position) {
        if (position == items_.end()) return;
        strategy_.Remove(position->first);
        items_.erase(position);
    }

private:
    Strategy strategy_;
    Items items_;
    std::recursive_mutex mutex_;
};

// The card's cache of card objects by CacheKey.
template <typename Key, typename Object>
class CardCache : public Cache<Key, Object, CardCacheStrategy<Key, Object>> {
public:
    ~CardCache() override = default;

    template <typename T>
    void Put(const Key& key, std::shared_ptr<T> object) {
        Cache<Key, Object, CardCacheStrategy<Key, Object>>::Put(key, std::shared_ptr<Object>(std::move(object)));
    }
};

}  // namespace Zor::Middleware::Terminal
