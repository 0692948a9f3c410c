// The progress line a terminal shows while the tool runs: segments, media time and speed, four
// times a second at most, the reconnects, and a URL's uploads; while the source is away, the next
// attempt.
#pragma once

#include <cstdint>

#include "segment/common/console.h"
#include "segment/common/feed_counts.h"
#include "segment/common/upload_counts.h"
#include "segment/common/written_counts.h"

namespace vxhls_segment {

class ProgressLine {
public:
    explicit ProgressLine(Console& console);

    // Rewrites the line when it is due and standard error is a terminal.
    void update(const WrittenCounts& written, const FeedCounts& fed, const UploadCounts& uploads);
    // While --reconnect waits for the source: the attempt that comes next and when.
    void reconnecting(const FeedCounts& fed, int attempt, double next_in_s);

private:
    Console& console_;
    int64_t run_start_us_;
    int64_t next_us_ = 0;
};

}  // namespace vxhls_segment
