// The segment being written: where it started on its stream's clock, how long it is so far, and
// the first and last pts that its close reports to the host.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// A plain record inside the private context, which FFmpeg allocates zeroed; the header begins the
// first segment.
struct CurrentSegment {
    int64_t start_pts;  // the splitting packet's pts; durations are measured from it
    double duration;    // seconds so far, after the latest packet that measures
    int64_t first_pts;  // pts of its first packet, AV_NOPTS_VALUE while it has none
    int64_t last_pts;
    int32_t fresh;  // 1 while it has received no packet

    // A new segment starting at `pts`, with no packet yet.
    void begin(int64_t pts) {
        start_pts = pts;
        duration = 0.0;
        first_pts = AV_NOPTS_VALUE;
        last_pts = AV_NOPTS_VALUE;
        fresh = 1;
    }

    // Notes a packet that goes into the segment.
    void take(int64_t pts) {
        if (fresh) {
            first_pts = pts;
            fresh = 0;
        }
        last_pts = pts;
    }
};

}  // namespace vxhls
