// What the muxer refused, as its layers report it upward; the exports turn it into the host's
// fixed text.
#pragma once

#include <cstdint>

namespace vxhls {

enum class Refusal : int32_t {
    kNone,
    kCreateMuxer,
    kWriteHeader,
    kWriteVideoFrame,
    kWriteSoundFrame,
    kInvalidStreamType,
    kWriteTrailer,
};

}  // namespace vxhls
