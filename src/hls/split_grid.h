// The split grid: segments are cut on a fixed step from the muxer's first timed packet, so a late
// key frame shortens the next segment rather than moving every later split point on. The decision
// alone, a pure function of the grid, the segments opened so far and the packet's place.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// A plain record inside the private context, which FFmpeg allocates zeroed; the header sets it.
struct SplitGrid {
    int64_t step_us;     // hls_time in microseconds
    int64_t origin_pts;  // pts of the muxer's first timed packet, AV_NOPTS_VALUE before
};

// hls_time in microseconds, multiplied in single precision and truncated toward zero; values
// beyond the 64-bit range saturate.
int64_t split_grid_step_us(float hls_time);

// Whether a packet that may split, at `pts` in `time_base`, ends the current segment: it lies at
// or past the next grid point (`segments_opened` steps from the origin, the current segment
// included) and later than `segment_start_pts`, as no playlist entry lasts 0 s.
bool split_is_due(const SplitGrid& grid, uint64_t segments_opened, int64_t segment_start_pts,
                  int64_t pts, AVRational time_base);

}  // namespace vxhls
