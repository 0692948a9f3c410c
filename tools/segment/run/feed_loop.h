// The loop at the heart of a run: each packet from the reader, placed on the muxer's clock and
// paced with --realtime, goes to HlsMuxerWriteDataPacket, until the input ends, a signal comes or
// the output fails.
#pragma once

#include "segment/common/feed_counts.h"
#include "segment/common/progress_line.h"
#include "segment/input/input_reader.h"
#include "segment/output/presentation_output.h"
#include "segment/run/joined_clock.h"
#include "segment/run/metrics_publisher.h"
#include "vxhls.h"

namespace vxhls_segment {

// Gives the reader's last result: 0 at the end of the input (or when stopped, or when the output
// failed), a negative AVERROR when the input broke off or stalled. `video_time_base` is the
// muxer's; `input` is what `reader` reads, for the metrics. A start on the wall clock the source
// tells only once it streams (RTCP sender reports) goes to the output's date-times.
int feed_muxer(HlsMuxer* muxer, InputReader& reader, const InputDescription& input,
               JoinedClock& clock, AVRational video_time_base, PresentationOutput& output,
               ProgressLine& progress, MetricsPublisher& metrics, bool realtime,
               FeedCounts* counts);

}  // namespace vxhls_segment
