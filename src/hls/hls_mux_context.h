// The private context of the "vxhls" output format: all state of the segmenter and the playlist,
// grouped by the part that owns it. FFmpeg allocates it zeroed at priv_data_size and frees it with
// the output context, running no constructor or destructor: its all-zero state is its initial
// state.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "hls/current_segment.h"
#include "hls/packet_clock.h"
#include "hls/playlist_window.h"
#include "hls/segment_names.h"
#include "hls/split_grid.h"
#include "hls/ts_writer.h"
#include "vxhls.h"

namespace vxhls {

// The fields FFmpeg's option system sets (hls_output_format.cpp's table points at them).
struct HlsOptions {
    int64_t start_number;   // "start_number"
    float hls_time;         // "hls_time", seconds
    int32_t hls_list_size;  // "hls_list_size", 0 for no limit
    int32_t hls_wrap;       // "hls_wrap", 0 for no wrapping
    char* hls_base_url;     // "hls_base_url", owned by FFmpeg's option system
};

// The segments in their order: the one being written and how the next is named.
struct SegmentSeries {
    int64_t sequence;  // sequence number of the segment being written
    CurrentSegment current;
    SegmentNames names;
    int32_t open_failed;  // 1 after a split could not open the next segment
};

// Where packets lie on the clock that measures segments, and the grid they are cut on.
struct SegmentMeasure {
    int32_t video_stream_count;  // 0: every packet measures, in the first stream's time base
    PacketClock clock;
    SplitGrid grid;
};

struct HlsMuxContext {
    const AVClass* av_class;  // FFmpeg's option and logging systems require this first
    HlsOptions options;
    const CustomIoFactory* factory;  // from set_segmenter_settings; the header needs one
    SegmentSeries segments;
    SegmentMeasure measure;
    TsWriter writer;
    PlaylistWindow playlist;
};

}  // namespace vxhls
