// What the feed loop has handed to the library, and how often the source went away, for the
// progress line and the summary.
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
    int64_t last_packet_wall_us = 0;  // av_gettime_relative() when the latest packet was written

    // --reconnect: the source opened again, and the wall time between the last packet before
    // each loss and the first after it.
    uint64_t reconnects = 0;
    int64_t away_us = 0;
    int64_t away_since_us = 0;  // while the source is away: the last packet's wall time; else 0
};

}  // namespace vxhls_segment
