// What the output side has written so far, for the progress line and the summary.
#pragma once

#include <cstdint>

namespace vxhls_segment {

struct WrittenCounts {
    int segments_closed = 0;
    double media_seconds = 0;  // the sum of closed segments' durations
    uint64_t segment_bytes = 0;
    double last_segment_seconds = 0;     // the latest closed segment's duration
    uint64_t last_segment_bytes = 0;     // and its bytes
    double longest_segment_seconds = 0;  // the longest closed segment's duration
};

}  // namespace vxhls_segment
