// The run's figures as the metrics show them: a plain copy the run takes at each segment and
// progress tick, which the metrics file and the HTTP endpoint format.
#pragma once

#include <cstdint>

#include "segment/common/upload_counts.h"

namespace vxhls_segment {

struct MetricsSnapshot {
    uint64_t segments = 0;
    uint64_t segment_bytes = 0;
    double media_seconds = 0;  // the closed segments' durations summed
    double last_segment_seconds = 0;
    double longest_segment_seconds = 0;
    double last_segment_unix_s = 0;  // when the latest segment was closed; 0: none yet
    uint64_t reconnects = 0;
    double away_seconds = 0;  // the source's absences, the current one included
    uint64_t joined_video_parts = 0;
    uint64_t silent_audio_frames = 0;
    double silent_audio_seconds = 0;
    UploadCounts uploads;  // shown when the output is a URL
};

}  // namespace vxhls_segment
