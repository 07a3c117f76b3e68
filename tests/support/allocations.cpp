/*
 * Counts the bytes this process holds from the allocator: the C allocation functions are replaced
 * by wrappers that forward to glibc's internal __libc_ functions and add or subtract each block's
 * usable size from one atomic total, raising a running maximum as it grows. start() makes the
 * current total the baseline; peak() answers the maximum beyond it. Under the address sanitizer
 * nothing is counted and peak() is 0.
 */
#include "support/allocations.h"

#if !defined(__SANITIZE_ADDRESS__)

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<long long> held{0}, highest{0}, base{0};

void* counted(void* block) {
    if (block) {
        // Usable size rather than the requested size, so released() subtracts exactly what was
        // added for the same block.
        const long long now = held += (long long)malloc_usable_size(block);
        long long seen = highest.load(std::memory_order_relaxed);
        // Raises the maximum only while now exceeds it, retrying when another thread changed it in
        // between.
        while (now > seen && !highest.compare_exchange_weak(seen, now)) {
        }
    }
    return block;
}

void released(void* block) {
    if (block) held -= (long long)malloc_usable_size(block);
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* block, size_t size) {
    // Taken off first; when realloc fails for a nonzero size the old block is still held, so it is
    // counted back.
    released(block);
    void* moved = __libc_realloc(block, size);
    if (!moved && size != 0 && block) return counted(block); // failed: the old block stays
    return counted(moved);
}

void free(void* block) {
    released(block);
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    // Alignment must be a power of two and a multiple of the pointer size: with 8-byte pointers,
    // 16 passes and 12 fails.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* made = counted(__libc_memalign(alignment, size));
    if (!made && size != 0) return ENOMEM;
    *block = made;
    return 0;
}

void* valloc(size_t size) {
    return counted(__libc_memalign(4096, size));
}

} // extern "C"

namespace kvmr::test::allocations {

bool counted() {
    return true;
}

void start() {
    base = held.load();
    highest = base.load();
}

long long peak() {
    return highest.load() - base.load();
}

} // namespace kvmr::test::allocations

#else

namespace kvmr::test::allocations {

bool counted() {
    return false;
}
void start() {}
long long peak() {
    return 0;
}

} // namespace kvmr::test::allocations

#endif
