// SPDX-License-Identifier: Apache-2.0
#include "platform/memory.h"

#include <cstdlib>

namespace {

#if defined(BRIVELSTONE_ALLOC_HOOKS)
// The failure armed by a test and the counts it reads back; fail_all_from only matters while
// fail_at is not 0.
struct HookState {
    uint64_t attempts = 0;
    uint64_t fail_at = 0;  // 0: no single failure armed
    bool fail_all_from = false;
    // Signed, because a block freed on another thread than the one that obtained it lowers the
    // freeing thread's count, possibly below zero.
    int64_t live = 0;
};
thread_local HookState hooks;

// True when this allocation attempt is to fail.
bool hook_attempt_fails() {
    // Counted before the comparison, so the first attempt after arming is number 1.
    ++hooks.attempts;
    if (hooks.fail_at == 0) {
        return false;
    }
    // With fail_at at 3, the single mode fails attempt 3 only, the other mode 3, 4 and onwards.
    return hooks.fail_all_from ? hooks.attempts >= hooks.fail_at : hooks.attempts == hooks.fail_at;
}
void hook_live_changed(int64_t delta) {
    hooks.live += delta;
}
#else
bool hook_attempt_fails() {
    return false;
}
void hook_live_changed(int64_t) {}
#endif

}  // namespace

void* mem_alloc(size_t size) {
    if (hook_attempt_fails()) {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a lack of storage.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        hook_live_changed(1);
    }
    return block;
}

void* mem_resize(void* block, size_t size) {
    if (block == nullptr) {
        return mem_alloc(size);
    }
    if (hook_attempt_fails()) {
        return nullptr;
    }
    // The live count stays as it is, since one block takes the place of another.
    return std::realloc(block, size == 0 ? 1 : size);
}

void mem_free(void* block) {
    if (block != nullptr) {
        hook_live_changed(-1);
        std::free(block);
    }
}

void* mem_alloc_array(size_t count, size_t size) {
    // Testing size first avoids a division by zero. With 64-bit sizes and 8-byte elements, a count
    // of 2^61 is refused, as the product would wrap to 0.
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    return mem_alloc(count * size);
}

#if defined(BRIVELSTONE_ALLOC_HOOKS)
void mem_test_fail_at(uint64_t n) {
    hooks.attempts = 0;
    hooks.fail_at = n;
    hooks.fail_all_from = false;
}
void mem_test_fail_from(uint64_t n) {
    hooks.attempts = 0;
    hooks.fail_at = n;
    hooks.fail_all_from = true;
}
void mem_test_reset() {
    hooks.attempts = 0;
    hooks.fail_at = 0;
    hooks.fail_all_from = false;
}
MemTestCounters mem_test_counters() {
    return {hooks.attempts, hooks.live};
}
bool mem_test_hooks_available() {
    return true;
}
#else
void mem_test_fail_at(uint64_t) {}
void mem_test_fail_from(uint64_t) {}
void mem_test_reset() {}
// Zeros here mean that nothing is counted, so tests should consult mem_test_hooks_available first.
MemTestCounters mem_test_counters() {
    return {0, 0};
}
bool mem_test_hooks_available() {
    return false;
}
#endif
