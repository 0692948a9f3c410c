// The segment being written: where it started on its stream's clock, how long it is so far, and
// the first and last pts that its close reports to the host.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "wrapping_arithmetic.h"

namespace vxhls {

// A plain record inside the private context, which FFmpeg allocates zeroed; the header begins the
// first segment.
struct CurrentSegment {
    int64_t start_pts;     // the splitting packet's pts; durations are measured from it
    double duration;       // seconds so far, after the latest packet that measures
    int64_t end_pts;       // where the latest-ending frame that measures ends, same time base
    AVRational time_base;  // of start_pts and end_pts, once a packet has measured
    int64_t first_pts;     // pts of its first packet, AV_NOPTS_VALUE while it has none
    int64_t last_pts;
    int32_t fresh;  // 1 while it has received no packet

    // A new segment starting at `pts`, with no packet yet.
    void begin(int64_t pts) {
        start_pts = pts;
        duration = 0.0;
        end_pts = pts;
        first_pts = AV_NOPTS_VALUE;
        last_pts = AV_NOPTS_VALUE;
        fresh = 1;
    }

    // The latest packet that measures lies at `pts`: the duration so far runs from the start to
    // it.
    void measure_to(int64_t pts, AVRational pts_time_base) {
        duration = static_cast<double>(wrapping_subtract(pts, start_pts)) *
                   static_cast<double>(pts_time_base.num) / static_cast<double>(pts_time_base.den);
    }

    // Notes a frame that measures: the segment reaches at least to its end.
    void extend(int64_t end, AVRational end_time_base) {
        if (wrapping_subtract(end, end_pts) > 0) end_pts = end;
        time_base = end_time_base;
    }

    // The length of a finished segment, its last frame included: the whole media it holds.
    double full_duration() const {
        if (time_base.den == 0) return duration;
        const int64_t span = wrapping_subtract(end_pts, start_pts);
        return static_cast<double>(span) * static_cast<double>(time_base.num) /
               static_cast<double>(time_base.den);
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
