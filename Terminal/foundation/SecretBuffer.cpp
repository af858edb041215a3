/*
 * Overwrites secret bytes before their memory is released or reused. SecretBuffer wraps a vector
 * and sends its wipes through WipeBytes, and it moves to larger memory itself because a vector
 * growing on its own would free the old block with the bytes still in it. For memory that OpenSSL
 * allocates, InstallWipingFree puts in allocation functions that clear a block before freeing it.
 * They must be installed before OpenSSL makes its first allocation.
 */
#include "Terminal/foundation/SecretBuffer.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

namespace Zor::Middleware::Terminal {

namespace {

std::atomic<SecretBuffer::WipeObserver> wipeObserver{nullptr};

}  // namespace

void WipeBytes(void* data, size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    // Read once, so both stages go to the same observer even if another thread changes it in
    // between.
    const SecretBuffer::WipeObserver observer = wipeObserver.load(std::memory_order_acquire);
    if (observer) observer(static_cast<const uint8_t*>(data), size, SecretBuffer::WipeStage::Before);
    OPENSSL_cleanse(data, size);
    if (observer) observer(static_cast<const uint8_t*>(data), size, SecretBuffer::WipeStage::After);
}

void WipeBytes(std::vector<uint8_t>& bytes) noexcept { WipeBytes(bytes.data(), bytes.size()); }

void WipeBytes(std::string& text) noexcept { WipeBytes(text.data(), text.size()); }

void WipeOptional(std::unique_ptr<std::vector<uint8_t>>& field) noexcept {
    if (!field) return;
    // The reset alone would free the vector with its bytes intact.
    WipeBytes(*field);
    field.reset();
}

namespace {

// The block's bytes as the allocator sized it are wiped before it goes back.
void WipeAndFree(void* block, const char*, int) noexcept {
    if (block == nullptr) return;
    OPENSSL_cleanse(block, malloc_usable_size(block));
    std::free(block);
}

void* Allocate(size_t size, const char*, int) noexcept { return size == 0 ? nullptr : std::malloc(size); }

// A growth moves the bytes into a new block and wipes the old one; a block
// large enough already is kept.
void* Reallocate(void* block, size_t size, const char* file, int line) noexcept {
    if (block == nullptr) return Allocate(size, file, line);
    // As with realloc in OpenSSL, size 0 frees the block.
    if (size == 0) {
        WipeAndFree(block, file, line);
        return nullptr;
    }
    const size_t held = malloc_usable_size(block);
    // A smaller request also keeps the block. Bytes past the new size stay until the block is
    // freed, when its whole usable size is wiped.
    if (size <= held) return block;
    void* larger = std::malloc(size);
    // As with realloc, the old block stays valid and remains the caller's when memory runs out.
    if (larger == nullptr) return nullptr;
    // The requested size is not recorded, so the whole usable size is copied; it fits because size
    // is greater than held here.
    std::memcpy(larger, block, held);
    WipeAndFree(block, file, line);
    return larger;
}

}  // namespace

bool InstallWipingFree() noexcept {
    // OpenSSL refuses the change once it has allocated. The check below still gives true if an
    // earlier call had put these functions in.
    if (CRYPTO_set_mem_functions(Allocate, Reallocate, WipeAndFree) == 1) return true;
    CRYPTO_malloc_fn malloc = nullptr;
    CRYPTO_realloc_fn realloc = nullptr;
    CRYPTO_free_fn free = nullptr;
    CRYPTO_get_mem_functions(&malloc, &realloc, &free);
    return free == WipeAndFree;
}

void SecretBuffer::SetWipeObserver(WipeObserver observer) noexcept {
    wipeObserver.store(observer, std::memory_order_release);
}

SecretBuffer::SecretBuffer(std::vector<uint8_t>&& bytes) noexcept : bytes_(std::move(bytes)) {}

SecretBuffer::SecretBuffer(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

SecretBuffer::SecretBuffer(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

SecretBuffer::SecretBuffer(size_t size, uint8_t value) : bytes_(size, value) {}

SecretBuffer SecretBuffer::FromText(const std::string& text) {
    return SecretBuffer(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

SecretBuffer::SecretBuffer(const SecretBuffer& other) : bytes_(other.bytes_) {}

// A moved vector hands its memory over whole: nothing is left in the source.
SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecretBuffer& SecretBuffer::operator=(const SecretBuffer& other) {
    // Clearing first would destroy the source when a buffer is assigned to itself.
    if (this != &other) {
        // The vector may free its block during the assignment, so the old bytes are wiped before
        // it. If the copy then fails, the buffer is left empty.
        Clear();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
        Clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecretBuffer& SecretBuffer::operator=(std::vector<uint8_t>&& bytes) noexcept {
    Clear();
    bytes_ = std::move(bytes);
    return *this;
}

SecretBuffer::~SecretBuffer() { WipeBytes(bytes_); }

void SecretBuffer::Clear() noexcept {
    // The wipe covers the current size, so it has to come before clear() sets that to 0.
    WipeBytes(bytes_);
    bytes_.clear();
}

void SecretBuffer::Grow(size_t capacity) {
    if (capacity <= bytes_.capacity()) return;
    std::vector<uint8_t> larger;
    // At least doubling keeps repeated appends cheap: from a capacity of 16, a need of 17 gives 32
    // and a need of 100 gives 100. Reserving comes before the wipe, so a failed allocation leaves
    // the bytes untouched.
    larger.reserve(std::max(capacity, 2 * bytes_.capacity()));
    larger.assign(bytes_.begin(), bytes_.end());
    WipeBytes(bytes_);
    // The wiped block passes to the local vector, which frees it on return.
    bytes_.swap(larger);
}

void SecretBuffer::Resize(size_t size) {
    if (size < bytes_.size()) {
        // Going from 8 bytes to 4 wipes bytes 4 to 7 while they still belong to the vector.
        WipeBytes(bytes_.data() + size, bytes_.size() - size);
    } else {
        Grow(size);
    }
    bytes_.resize(size, 0);
}

void SecretBuffer::Append(const uint8_t* data, size_t size) {
    if (size == 0) return;
    // std::less orders pointers into unrelated memory, for which the built-in < gives no
    // guaranteed result.
    const std::less<const uint8_t*> before;
    if (!before(data, bytes_.data()) && before(data, bytes_.data() + bytes_.size())) {
        // Its own bytes: a growth would move them from under the copy.
        const SecretBuffer copy(data, size);
        // The copy lies outside this buffer, so the call goes one level deep; the copy is wiped
        // when it leaves scope.
        Append(copy.data(), copy.size());
        return;
    }
    // With the room made here, the insert below does not reallocate and leaves no unwiped block
    // behind.
    Grow(bytes_.size() + size);
    bytes_.insert(bytes_.end(), data, data + size);
}

void SecretBuffer::Append(const std::vector<uint8_t>& bytes) { Append(bytes.data(), bytes.size()); }

}  // namespace Zor::Middleware::Terminal
