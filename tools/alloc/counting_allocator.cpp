/*
 * Takes over the C allocation functions of the process and passes the calls on to glibc's __libc_
 * entry points, keeping two counts on the way. New blocks add their usable size to one shared
 * atomic total and freed ones subtract it, while realloc books the difference. Call counting is
 * per thread and runs between a start and a stop.
 */
#include "alloc/counting_allocator.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

// The allocator has no object to live in: the process is its scope.
std::atomic<bool> g_counting_bytes{true};
std::atomic<int64_t> g_bytes_in_use{0};
thread_local bool t_counting_calls = false;
thread_local uint64_t t_calls = 0;

// Asks glibc for the block's size, so free can subtract it without the size being stored anywhere
// here.
int64_t usable(void* pointer) {
    return static_cast<int64_t>(malloc_usable_size(pointer));
}

// One allocation call that gave `pointer`.
void* allocated(void* pointer) {
    // Failed calls count too; only the byte total needs a block.
    if (t_counting_calls) ++t_calls;
    if (pointer != nullptr && g_counting_bytes.load(std::memory_order_relaxed)) {
        g_bytes_in_use.fetch_add(usable(pointer));
    }
    return pointer;
}

void* aligned(size_t alignment, size_t size) {
    return allocated(__libc_memalign(alignment, size));
}

}  // namespace

namespace vxhls_alloc {

int64_t heap_bytes_in_use() {
    return g_bytes_in_use.load();
}

void stop_counting_heap_bytes() {
    g_counting_bytes = false;
}

void allocation_calls_start() {
    t_calls = 0;
    t_counting_calls = true;
}

uint64_t allocation_calls_stop() {
    t_counting_calls = false;
    return t_calls;
}

}  // namespace vxhls_alloc

extern "C" {

void* malloc(size_t size) {
    return allocated(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    return allocated(__libc_calloc(count, size));
}

void free(void* pointer) {
    if (pointer != nullptr && g_counting_bytes.load(std::memory_order_relaxed)) {
        // Read before the release, as the block may not be looked at afterwards.
        g_bytes_in_use.fetch_sub(usable(pointer));
    }
    __libc_free(pointer);
}

void* realloc(void* pointer, size_t size) {
    const bool bytes = g_counting_bytes.load(std::memory_order_relaxed);
    // Has to be taken before the call, which may free the old block. Growing from 24 to 40 usable
    // bytes then adds 16.
    const int64_t old = pointer != nullptr && bytes ? usable(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (t_counting_calls) ++t_calls;
    if (!bytes) return moved;
    // A null result for a nonzero size is a failure that leaves the old block live, so neither
    // branch touches the total.
    if (moved != nullptr) {
        g_bytes_in_use.fetch_add(usable(moved) - old);
    } else if (size == 0) {
        g_bytes_in_use.fetch_sub(old);  // freed
    }
    return moved;
}

void* reallocarray(void* pointer, size_t count, size_t size) {
    // Dividing finds an overflow before the product is formed; the zero test in front keeps the
    // division defined.
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(pointer, count * size);
}

void* memalign(size_t alignment, size_t size) {
    return aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return aligned(alignment, size);
}

void* valloc(size_t size) {
    return aligned(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = aligned(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"
