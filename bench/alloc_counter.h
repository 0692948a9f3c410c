// Counts heap allocations on the calling thread while counting is on.
//
// The benchmark binary interposes FFmpeg's allocators (av_malloc, av_mallocz, av_calloc,
// av_malloc_array, av_realloc, av_realloc_array, av_strdup, av_strndup, av_memdup) and C++'s
// operator new; the C allocator is the counting one of tools/alloc. Two counts come out:
//   ours: calls of FFmpeg's allocators or operator new made directly from the library's code
//         (their return address lies in libvxhls.so);
//   all:  C-level allocations by anyone (FFmpeg included) on this thread.
#pragma once

#include <cstdint>

namespace vxhls_bench {

struct AllocCounts {
    uint64_t ours = 0;
    uint64_t all = 0;
};

void alloc_counting_start();        // clears this thread's counts and starts counting
AllocCounts alloc_counting_stop();  // stops and gives the counts since the start

// Whether calls from the library can be told apart (libvxhls.so was found in memory).
bool alloc_counter_knows_library();

}  // namespace vxhls_bench
