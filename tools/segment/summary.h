// The summary a run prints on standard output when it ends: segments and their duration, packets
// per stream, the audio added or left out, the source's clock jumps, the reconnects, bytes,
// refusals, the ending.
#pragma once

#include <cstdint>
#include <string>

#include "segment/feed_counts.h"
#include "segment/file_host.h"
#include "segment/input_reader.h"
#include "segment/interleaver.h"

namespace vxhls_segment {

struct RunSummary {
    const std::string& playlist_path;
    const FileHostStats& written;
    const InputDescription& input;
    const FeedCounts& fed;
    const Interleaver::Counts& order;
    uint64_t joined_video_parts;  // video packets that were parts of the frame before them
    int refused_packets;
    const std::string& ending;
    bool reconnecting;                  // --reconnect: the reconnects are shown
    int new_muxers;                     // reconnects that found another layout
    const std::string& continued_from;  // --continue: this run's first segment; empty: a new one
};

void print_summary(const RunSummary& run);

}  // namespace vxhls_segment
