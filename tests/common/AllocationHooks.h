#pragma once

// The sanitizer runtime's allocation hooks, which the tests' allocation
// watches share: the runtime takes only a few hook pairs per process, so the
// pair is installed once, on first use, and hands every allocation and free
// to the one allocation observer and the one free observer set at the time.
// The observers run inside the allocator, on whichever thread allocates:
// they must not allocate.

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

namespace AllocationHooks {

using Allocated = void (*)(const volatile void* block, size_t size);
using Freed = void (*)(const volatile void* block);

inline std::atomic<Allocated>& AllocationObserver() {
    static std::atomic<Allocated> observer{nullptr};
    return observer;
}
inline std::atomic<Freed>& FreeObserver() {
    static std::atomic<Freed> observer{nullptr};
    return observer;
}

// Installs the pair once; false where the sanitizer runtime has no hooks.
inline bool Install() {
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr &&
        __sanitizer_install_malloc_and_free_hooks(
            [](const volatile void* block, size_t size) {
                if (const Allocated observer = AllocationObserver().load()) observer(block, size);
            },
            [](const volatile void* block) {
                if (const Freed observer = FreeObserver().load()) observer(block);
            }) != 0;
    return installed;
}

// The size the block was allocated with (it is still allocated while a free observer sees it).
inline size_t BlockSize(const volatile void* block) { return __sanitizer_get_allocated_size(block); }

}  // namespace AllocationHooks
