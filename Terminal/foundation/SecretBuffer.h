#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Zor::Middleware::Terminal {

// Overwrites the bytes with zeros in a way the compiler cannot drop as a dead
// store. Every wipe of the middleware goes through here; nothing is wiped for
// a null pointer or a size of 0.
void WipeBytes(void* data, size_t size) noexcept;
// The bytes the vector or text holds (its size, not its capacity); it keeps its size.
void WipeBytes(std::vector<uint8_t>& bytes) noexcept;
void WipeBytes(std::string& text) noexcept;
// An optional field of secret bytes (a card object's PIN or key value) goes
// back to absent, its bytes wiped first.
void WipeOptional(std::unique_ptr<std::vector<uint8_t>>& field) noexcept;

// Makes OpenSSL allocate through functions that wipe every block the library
// lets go, freed or left behind by a growth, so that none of the key parts,
// PINs and session keys it handles stays in freed memory. The library takes
// them only before its first allocation: every program calls this first
// thing, before anything uses OpenSSL. True when the wiping functions are
// (now or already) the library's.
bool InstallWipingFree() noexcept;

// Bytes that must not outlive their use: PIN data, keys and session keys,
// random challenges, passwords. They are wiped when the buffer is destroyed,
// cleared, assigned over or moved from, and when a growth through the buffer
// moves them to new memory, so no copy stays behind in freed memory.
//
// The bytes are read through View(); Edit() hands out the vector for work
// that keeps its size (ciphers transform in place). What grows or shrinks it
// goes through the buffer's own members, which wipe what they leave behind.
class SecretBuffer {
public:
    SecretBuffer() noexcept = default;
    // Takes the vector's bytes over without copying them.
    explicit SecretBuffer(std::vector<uint8_t>&& bytes) noexcept;
    explicit SecretBuffer(const std::vector<uint8_t>& bytes);
    SecretBuffer(const uint8_t* data, size_t size);
    // size bytes of the value.
    SecretBuffer(size_t size, uint8_t value);
    // The text's characters, one byte each.
    static SecretBuffer FromText(const std::string& text);

    SecretBuffer(const SecretBuffer& other);
    SecretBuffer(SecretBuffer&& other) noexcept;
    SecretBuffer& operator=(const SecretBuffer& other);
    SecretBuffer& operator=(SecretBuffer&& other) noexcept;
    // Takes the vector's bytes over; the old ones are wiped first.
    SecretBuffer& operator=(std::vector<uint8_t>&& bytes) noexcept;
    ~SecretBuffer();

    // Wipes the bytes and leaves the buffer empty.
    void Clear() noexcept;
    // Bytes past the new size are wiped; new bytes are zero.
    void Resize(size_t size);
    void Append(const uint8_t* data, size_t size);
    void Append(const std::vector<uint8_t>& bytes);
    void Append(const SecretBuffer& bytes) { Append(bytes.data(), bytes.size()); }

    const std::vector<uint8_t>& View() const noexcept { return bytes_; }
    std::vector<uint8_t>& Edit() noexcept { return bytes_; }

    size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    uint8_t* data() noexcept { return bytes_.data(); }
    uint8_t operator[](size_t index) const { return bytes_[index]; }
    uint8_t& operator[](size_t index) { return bytes_[index]; }

    // Test hook: when set, sees every wipe of WipeBytes twice while the memory
    // is still the owner's, first with the bytes as they were, then as they
    // are afterwards. Null switches it off. Never set outside tests.
    enum class WipeStage { Before, After };
    using WipeObserver = void (*)(const uint8_t* data, size_t size, WipeStage stage);
    static void SetWipeObserver(WipeObserver observer) noexcept;

private:
    // Moves the bytes into new memory of at least `capacity` bytes, wiping the old.
    void Grow(size_t capacity);

    std::vector<uint8_t> bytes_;
};

}  // namespace Zor::Middleware::Terminal
