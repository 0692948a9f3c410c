// What the feed loop has handed to the library, for the progress line and the summary.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace vxhls_segment {

struct FeedCounts {
    uint64_t video_packets = 0;
    uint64_t audio_packets = 0;  // the source's frames written
    int64_t first_video_us = AV_NOPTS_VALUE;
    int64_t latest_video_us = AV_NOPTS_VALUE;
};

}  // namespace vxhls_segment
