// The loop at the heart of a run: each packet from the reader, placed on the muxer's clock and
// paced with --realtime, goes to HlsMuxerWriteDataPacket, until the input ends, a signal comes or
// the output fails.
#pragma once

#include "segment/feed_counts.h"
#include "segment/file_host.h"
#include "segment/input_reader.h"
#include "segment/joined_clock.h"
#include "segment/progress_line.h"
#include "vxhls.h"

namespace vxhls_segment {

// Gives the reader's last result: 0 at the end of the input (or when stopped, or when the output
// failed), a negative AVERROR when the input broke off or stalled. `video_time_base` is the
// muxer's.
int feed_muxer(HlsMuxer* muxer, InputReader& reader, JoinedClock& clock, AVRational video_time_base,
               const FileHost& host, ProgressLine& progress, bool realtime, FeedCounts* counts);

}  // namespace vxhls_segment
