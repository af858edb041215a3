#pragma once

// Keeps a copy of every heap block the process frees while it watches, on any
// thread, so that the test can look afterwards for secrets the freed memory
// still held: a key part, a PIN or a session key that was never wiped. The
// secrets need not be known while the watch runs (session keys are learnt
// from the card afterwards). One watch at a time; the copies live in memory
// of the watch's own, outside the heap, and are wiped with it.
//
// A secret is found in a block when the block holds a run of it at least
// kRun bytes long (the whole secret when it is shorter), as it stands or
// with its bytes reversed (the order a big number's words keep them in on
// this machine).

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/AllocationHooks.h"

class FreedMemoryWatch {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr size_t kRun = 12;

    struct Secret {
        std::string name;
        Bytes bytes;
    };
    struct Finding {
        std::string secret;
        size_t blockSize = 0;
        size_t offset = 0;  // of the run in the block
        bool reversed = false;
    };

    // Watches from now on; `capacity` bytes of copies at most (more fails the check).
    explicit FreedMemoryWatch(size_t capacity = size_t{256} << 20) : capacity_(capacity) {
        if (!AllocationHooks::Install()) throw std::runtime_error("the sanitizer runtime shows no frees");
        copies_ = Map(capacity_);
        blocks_ = static_cast<Block*>(Map(kMaxBlocks * sizeof(Block)));
        if (Active().exchange(this) != nullptr) throw std::logic_error("one freed-memory watch at a time");
        AllocationHooks::FreeObserver().store(&FreedMemoryWatch::Observe);
    }
    ~FreedMemoryWatch() {
        Stop();
        std::memset(copies_, 0, std::min(used_.load(), capacity_));
        ::munmap(copies_, capacity_);
        ::munmap(blocks_, kMaxBlocks * sizeof(Block));
    }
    FreedMemoryWatch(const FreedMemoryWatch&) = delete;
    FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

    // Ends the watch; the frees in progress on other threads are waited for.
    void Stop() {
        if (Active().load() != this) return;
        AllocationHooks::FreeObserver().store(nullptr);
        Active().store(nullptr);
        while (InFlight().load() != 0) std::this_thread::yield();
    }

    size_t BlocksSeen() const { return std::min(count_.load(), kMaxBlocks); }
    size_t BytesSeen() const { return std::min(used_.load(), capacity_); }
    // Whether every freed block found room for its copy.
    bool Complete() const { return count_.load() <= kMaxBlocks && used_.load() <= capacity_; }

    // Every freed block that held a run of one of the secrets (call after Stop).
    std::vector<Finding> Find(const std::vector<Secret>& secrets) const {
        // Each run of kRun bytes (or whole short secret) of each secret, forwards and
        // backwards, by its first four bytes.
        struct Run {
            const Secret* secret;
            Bytes bytes;
            bool reversed;
        };
        std::vector<Run> runs;
        for (const Secret& secret : secrets) {
            if (secret.bytes.size() < 4) throw std::logic_error("secret too short to look for: " + secret.name);
            const size_t length = std::min(secret.bytes.size(), kRun);
            for (int reversed = 0; reversed < 2; ++reversed) {
                Bytes bytes = secret.bytes;
                if (reversed) std::reverse(bytes.begin(), bytes.end());
                for (size_t at = 0; at + length <= bytes.size(); ++at) {
                    runs.push_back({&secret, Bytes(bytes.begin() + at, bytes.begin() + at + length), reversed != 0});
                }
            }
        }
        std::unordered_multimap<uint32_t, const Run*> byPrefix;
        for (const Run& run : runs) byPrefix.emplace(Prefix(run.bytes.data()), &run);

        std::vector<Finding> found;
        for (size_t i = 0; i < BlocksSeen(); ++i) {
            const Block& block = blocks_[i];
            const uint8_t* data = static_cast<const uint8_t*>(copies_) + block.offset;
            std::vector<const Secret*> reported;
            for (size_t at = 0; at + 4 <= block.size; ++at) {
                const auto [first, last] = byPrefix.equal_range(Prefix(data + at));
                for (auto it = first; it != last; ++it) {
                    const Run& run = *it->second;
                    if (at + run.bytes.size() > block.size ||
                        std::memcmp(data + at, run.bytes.data(), run.bytes.size()) != 0 ||
                        std::find(reported.begin(), reported.end(), run.secret) != reported.end()) {
                        continue;
                    }
                    reported.push_back(run.secret);
                    found.push_back({run.secret->name, block.size, at, run.reversed});
                }
            }
        }
        return found;
    }

    static std::string Describe(const std::vector<Finding>& findings) {
        std::string text;
        for (const Finding& f : findings) {
            text += f.secret + " in a freed block of " + std::to_string(f.blockSize) + " bytes at " +
                    std::to_string(f.offset) + (f.reversed ? " (reversed)" : "") + "\n";
        }
        return text;
    }

private:
    struct Block {
        size_t offset;
        size_t size;
    };
    static constexpr size_t kMaxBlocks = size_t{4} << 20;

    static void* Map(size_t size) {
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED) throw std::runtime_error("no memory for the freed-memory watch");
        return memory;
    }
    static uint32_t Prefix(const uint8_t* p) {
        uint32_t value;
        std::memcpy(&value, p, sizeof value);
        return value;
    }
    // Frees being copied: counted before the watch is looked up, so Stop sees each one.
    static std::atomic<int>& InFlight() {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<FreedMemoryWatch*>& Active() {
        static std::atomic<FreedMemoryWatch*> active{nullptr};
        return active;
    }

    // Inside the allocator: copies the block into the watch's own memory, allocating nothing.
    static void Observe(const volatile void* block) {
        if (block == nullptr) return;
        InFlight().fetch_add(1);
        if (FreedMemoryWatch* watch = Active().load()) {
            const size_t size = AllocationHooks::BlockSize(block);
            const size_t index = watch->count_.fetch_add(1);
            const size_t offset = watch->used_.fetch_add(size);
            if (index < kMaxBlocks && offset + size <= watch->capacity_) {
                const auto* from = const_cast<const uint8_t*>(static_cast<const volatile uint8_t*>(block));
                uint8_t* to = static_cast<uint8_t*>(watch->copies_) + offset;
                for (size_t i = 0; i < size; ++i) to[i] = from[i];
                watch->blocks_[index] = {offset, size};
            } else if (index < kMaxBlocks) {
                watch->blocks_[index] = {0, 0};
            }
        }
        InFlight().fetch_sub(1);
    }

    const size_t capacity_;
    void* copies_ = nullptr;
    Block* blocks_ = nullptr;
    std::atomic<size_t> count_{0};
    std::atomic<size_t> used_{0};
};
