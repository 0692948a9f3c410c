// A counting C allocator (Linux, glibc). Linked into an executable, it replaces malloc, calloc,
// realloc, reallocarray, free and the aligned allocators of the whole process, FFmpeg's and the
// library's included, with glibc's own behind two counts:
//   the heap in use: the usable size of every live block, process-wide, from the start;
//   the allocation calls of one thread while that thread counts them.
#pragma once

#include <cstdint>

namespace vxhls_alloc {

// Bytes in live blocks, as glibc sizes them (mallinfo2 would also count the chunks glibc keeps
// cached per thread).
int64_t heap_bytes_in_use();

// Stops the heap count for good: a benchmark running threads side by side keeps them off its one
// shared counter. heap_bytes_in_use means nothing afterwards.
void stop_counting_heap_bytes();

// Clears this thread's count of allocation calls and starts counting them.
void allocation_calls_start();

// Stops counting on this thread and gives the calls counted since the start.
uint64_t allocation_calls_stop();

}  // namespace vxhls_alloc
