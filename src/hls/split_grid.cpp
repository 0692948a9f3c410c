/*
 * Converts the segment length to whole microseconds, then multiplies that step by the segments
 * opened to get the split point a packet's elapsed time must reach.
 */
#include "hls/split_grid.h"

#include "wrapping_arithmetic.h"

namespace vxhls {

int64_t split_grid_step_us(float hls_time) {
    const float product = hls_time * 1000000.0f;
    // Negated so that NaN enters too and gives 0.
    if (!(product < 9.2233720368547758e18f)) return product > 0 ? INT64_MAX : 0;
    return static_cast<int64_t>(product);
}

bool split_is_due(const SplitGrid& grid, uint64_t segments_opened, int64_t segment_start_pts,
                  int64_t pts, AVRational time_base) {
    const int64_t elapsed = wrapping_subtract(pts, grid.origin_pts);
    int64_t split_point_us;
    // Dividing finds an overflow before the multiplication can make it; a zero step must skip the
    // division.
    if (grid.step_us != 0 && segments_opened > static_cast<uint64_t>(INT64_MAX / grid.step_us)) {
        split_point_us = INT64_MAX;
    } else {
        // With 2 s steps and 3 segments opened this is 6000000, so a packet 5.9 s past the origin
        // does not split.
        split_point_us = static_cast<int64_t>(segments_opened) * grid.step_us;
    }
    const bool spans_time = wrapping_subtract(pts, segment_start_pts) > 0;
    return spans_time &&
           av_compare_ts(elapsed, time_base, split_point_us, AVRational{1, 1000000}) >= 0;
}

}  // namespace vxhls
