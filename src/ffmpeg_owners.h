// Owners of what the library allocates with FFmpeg's allocator: each frees it with the call that
// matches the allocation, when the owner goes.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "ffmpeg.h"

namespace vxhls {

// Memory from av_malloc and its siblings.
struct AvFree {
    void operator()(void* memory) const { av_freep(&memory); }
};
template <typename T>
using AvPtr = std::unique_ptr<T, AvFree>;

// An output context from avformat_alloc_output_context2 or avformat_alloc_context, freed with
// everything FFmpeg hangs on it.
struct FormatContextFree {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

// The library's own objects, from the ordinary allocator without exceptions: null for want of
// memory, so that nothing throws out of an FFmpeg callback or across the C interface.
template <typename T, typename... Args>
std::unique_ptr<T> make_nothrow(Args&&... args) {
    return std::unique_ptr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace vxhls
