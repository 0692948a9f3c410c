// The summary a run prints on standard output when it ends: segments and their duration, packets
// per stream, the audio added or left out, the source's clock jumps, bytes, refusals, the ending.
#pragma once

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
    int refused_packets;
    const std::string& ending;
};

void print_summary(const RunSummary& run);

}  // namespace vxhls_segment
