/*
 * Replaces FFmpeg's allocators and operator new so that calls made directly from libvxhls.so's
 * code can be counted on one thread. Each replacement takes its own return address, has
 * count_caller compare it with the address range found by locate_library, then forwards to the
 * real allocator or to malloc. The counting state is per thread, while the library's range is
 * shared by the process. alloc_counting_start and alloc_counting_stop belong on the same thread,
 * around the measured work; the stop adds the C-level count from the counting allocator.
 */
#include "alloc_counter.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "alloc/counting_allocator.h"

using vxhls_alloc::allocation_calls_start;
using vxhls_alloc::allocation_calls_stop;
using vxhls_alloc::stop_counting_heap_bytes;

namespace vxhls_bench {
namespace {

// Muxers run on threads side by side here: the heap count's one shared counter stays off their way.
const bool kHeapCountStopped = (stop_counting_heap_bytes(), true);

// Per thread, so a start on one thread leaves the others uncounted and the increment needs no
// atomic.
thread_local bool t_counting = false;
thread_local AllocCounts t_counts;

// Both stay 0 until the library is found. No address is below an end of 0, so until then no call
// counts as ours.
std::atomic<uintptr_t> g_library_begin{0};
std::atomic<uintptr_t> g_library_end{0};
std::atomic<bool> g_library_searched{false};

int find_library(struct dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libvxhls.so") == nullptr)
        return 0;
    // These extremes let the first loadable segment set both ends. With a load address of 0x1000
    // and segments at 0x0 (size 0x500) and 0x2000 (size 0x300), the range runs from 0x1000 up to,
    // but not including, 0x3300.
    uintptr_t begin = UINTPTR_MAX;
    uintptr_t end = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (start < begin) begin = start;
        if (start + segment.p_memsz > end) end = start + segment.p_memsz;
    }
    g_library_begin = begin;
    g_library_end = end;
    // A non-zero result ends dl_iterate_phdr's walk at the first match.
    return 1;
}

void locate_library() {
    if (g_library_searched.exchange(true)) return;
    dl_iterate_phdr(find_library, nullptr);
}

inline void count_caller(void* caller) {
    if (!t_counting) return;
    const auto address = reinterpret_cast<uintptr_t>(caller);
    if (address >= g_library_begin.load(std::memory_order_relaxed) &&
        address < g_library_end.load(std::memory_order_relaxed)) {
        ++t_counts.ours;
    }
}

template <typename F>
F next_symbol(const char* name) {
    // RTLD_NEXT looks past this binary's own definition; a plain lookup could find the wrapper
    // itself and recurse.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void* new_or_null(size_t size, void* caller) {
    count_caller(caller);
    // malloc(0) may give null, which new_or_throw would take for a failure, so an empty request
    // asks for one byte.
    return malloc(size == 0 ? 1 : size);
}

void* new_or_throw(size_t size, void* caller) {
    void* pointer = new_or_null(size, caller);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

void alloc_counting_start() {
    locate_library();
    t_counts = AllocCounts{};
    t_counting = true;
    allocation_calls_start();
}

AllocCounts alloc_counting_stop() {
    t_counts.all = allocation_calls_stop();
    t_counting = false;
    return t_counts;
}

bool alloc_counter_knows_library() {
    locate_library();
    return g_library_end.load() != 0;
}

}  // namespace vxhls_bench

// The replacements below are global, as the functions they replace.

// ---- FFmpeg's allocators: calls from the library's own code.

#define VXHLS_BENCH_FORWARD(ret, name, params, args)              \
    extern "C" ret name params {                                  \
        using Real = ret(*) params;                               \
        static Real real = vxhls_bench::next_symbol<Real>(#name); \
        vxhls_bench::count_caller(__builtin_return_address(0));   \
        return real args;                                         \
    }

// The last argument is the parenthesised call list pasted after `real`. The return address is read
// inside the generated wrapper, so it names the wrapper's caller.
VXHLS_BENCH_FORWARD(void*, av_malloc, (size_t size), (size))
VXHLS_BENCH_FORWARD(void*, av_mallocz, (size_t size), (size))
VXHLS_BENCH_FORWARD(void*, av_calloc, (size_t count, size_t size), (count, size))
VXHLS_BENCH_FORWARD(void*, av_malloc_array, (size_t count, size_t size), (count, size))
VXHLS_BENCH_FORWARD(void*, av_realloc, (void* pointer, size_t size), (pointer, size))
VXHLS_BENCH_FORWARD(void*, av_realloc_array, (void* pointer, size_t count, size_t size),
                    (pointer, count, size))
VXHLS_BENCH_FORWARD(char*, av_strdup, (const char* text), (text))
VXHLS_BENCH_FORWARD(char*, av_strndup, (const char* text, size_t length), (text, length))
VXHLS_BENCH_FORWARD(void*, av_memdup, (const void* pointer, size_t size), (pointer, size))

#undef VXHLS_BENCH_FORWARD

// ---- operator new: calls from the library's own code.

void* operator new(size_t size) {
    // Read here and passed down: inside the helper it would point back into this file instead of
    // at the code that used new.
    return vxhls_bench::new_or_throw(size, __builtin_return_address(0));
}
void* operator new[](size_t size) {
    return vxhls_bench::new_or_throw(size, __builtin_return_address(0));
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return vxhls_bench::new_or_null(size, __builtin_return_address(0));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return vxhls_bench::new_or_null(size, __builtin_return_address(0));
}
// Pairs with the malloc in new_or_null; every delete form below must keep using free for the same
// reason.
void operator delete(void* pointer) noexcept {
    free(pointer);
}
void operator delete[](void* pointer) noexcept {
    free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    free(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    free(pointer);
}
