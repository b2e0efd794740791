// SPDX-License-Identifier: Apache-2.0
// The module's one allocation function and its release and resize functions.
//
// Every block the module obtains comes from mem_alloc or mem_resize and goes
// back through mem_free, so that out-of-storage paths can be tested: in builds
// with BRIVELSTONE_ALLOC_HOOKS, a test can make the Nth allocation of the
// current thread fail and count the blocks still live on that thread.
#pragma once

#include <cstddef>
#include <cstdint>

// A new block of at least `size` bytes (a size of 0 is served as 1 byte), or
// null when no storage can be had. Aligned for any scalar type.
void* mem_alloc(size_t size);

// Resizes `block` (null behaves as mem_alloc) keeping its contents up to the
// smaller size. On failure returns null and leaves `block` valid and unchanged.
void* mem_resize(void* block, size_t size);

// Releases a block from mem_alloc or mem_resize; null is allowed.
void mem_free(void* block);

// `count` objects of `size` bytes each, or null when the product would wrap.
void* mem_alloc_array(size_t count, size_t size);

// Typed array allocation: `count` elements of T, uninitialised.
template <typename T>
T* mem_alloc_n(size_t count) {
    return static_cast<T*>(mem_alloc_array(count, sizeof(T)));
}

// Test hooks, per thread. Available in every build; they only act where the
// library was compiled with BRIVELSTONE_ALLOC_HOOKS.
struct MemTestCounters {
    uint64_t allocations;  // allocation attempts (mem_alloc and growing mem_resize) so far
    int64_t live_blocks;   // blocks obtained and not yet released
};

// Makes the `n`th allocation attempt from now on fail (1 = the next one); 0 disarms.
void mem_test_fail_at(uint64_t n);
// Makes every allocation attempt from the `n`th on fail (0 disarms).
void mem_test_fail_from(uint64_t n);
// Resets the attempt count (not the live count) and disarms any failure.
void mem_test_reset();
MemTestCounters mem_test_counters();
bool mem_test_hooks_available();
