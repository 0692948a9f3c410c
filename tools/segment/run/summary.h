// The summary a run prints on standard output when it ends: segments and their duration, packets
// per stream (with each layout the run wrote, as it changed across reconnects), the audio added
// or left out, the source's clock jumps, the reconnects, bytes, refusals, the ending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "segment/common/feed_counts.h"
#include "segment/common/upload_counts.h"
#include "segment/common/written_counts.h"
#include "segment/input/interleaver.h"
#include "segment/run/stream_layout.h"

namespace vxhls_segment {

struct RunSummary {
    const std::string& playlist_path;
    const WrittenCounts& written;
    // The layouts written, in order: the first opening's, then each other one a reconnect found
    // (a new muxer each).
    const std::vector<StreamLayout>& layouts;
    const FeedCounts& fed;
    const Interleaver::Counts& order;
    double silent_seconds;        // the silent audio frames', at the rate of the layout of each
    uint64_t joined_video_parts;  // video packets that were parts of the frame before them
    int refused_packets;
    const std::string& ending;
    bool reconnecting;                  // --reconnect: the reconnects are shown
    int new_muxers;                     // reconnects that found another layout
    const std::string& continued_from;  // --continue: this run's first segment; empty: a new one
    // --program-date-time: where the first opening's start on the wall clock came from; empty: off
    const std::string& date_times_from;
    const UploadCounts& uploads;  // a URL OUTPUT's; else `remote` is false
};

void print_summary(const RunSummary& run);

// What the summary says of the layouts: "h264 320x240", or as they changed, each repeat in a row
// once and for video the size alone where the codec stays ("h264 320x240, then 160x120, then
// hevc 1920x1080"); of a long run of changes the first three and the last two, with the count of
// those between ("..., then 4 more, then ..."). The audio's "aac 44100 Hz 2 ch", or "none".
std::string video_changes(const std::vector<StreamLayout>& layouts);
std::string audio_changes(const std::vector<StreamLayout>& layouts);

}  // namespace vxhls_segment
