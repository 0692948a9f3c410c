// When the input's media time 0 was filmed, on the wall clock: what the source says of it where
// it says so (an RTSP camera's RTCP sender reports, a file's creation_time), else the clock when
// the input was opened. For --program-date-time.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace vxhls_segment {

struct SourceStart {
    int64_t unix_ms = 0;  // milliseconds since 1970-01-01T00:00:00Z
    std::string origin;   // where it came from, for the summary
};

// For the input `context`, just opened (its streams found), at `opened_unix_ms` on the wall clock.
SourceStart source_start(const AVFormatContext* context, int64_t opened_unix_ms);

// The wall clock now, in milliseconds since 1970-01-01T00:00:00Z.
int64_t wall_clock_ms();

}  // namespace vxhls_segment
