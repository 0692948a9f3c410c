// Where an earlier presentation ends as players see it, so that a --continue run's clock can go
// on from there: the end of the last packet of its last segment (its pts plus its duration, audio
// included) and its last video dts, read from the segment file with libavformat. The segment's
// own timestamps are what a player has seen, whatever the playlist's durations add up to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "segment/output/earlier_playlist.h"

namespace vxhls_segment {

struct PresentationEnd {
    AVRational time_base{1, 90000};           // MPEG-TS time
    int64_t end = AV_NOPTS_VALUE;             // AV_NOPTS_VALUE: not known
    int64_t last_video_dts = AV_NOPTS_VALUE;  // AV_NOPTS_VALUE: not known

    bool known() const { return end != AV_NOPTS_VALUE; }
};

// The end of the presentation listed as `segments` in `folder`: read from the last segment file
// that libavformat reads, plus the listed durations of those after it; when none reads, the
// listed durations alone, counted from 0. Not known when nothing is listed.
PresentationEnd presentation_end(const std::string& folder,
                                 const std::vector<ListedSegment>& segments);

}  // namespace vxhls_segment
