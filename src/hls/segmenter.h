// The behaviour of the "vxhls" output format: cuts MPEG-TS segments through FFmpeg's own MPEG-TS
// muxer on key frames against a fixed hls_time grid, and has the playlist rewritten after every
// segment. The outer context's opaque holds the CustomIoFactory; its url is the playlist name.
#pragma once

#include "ffmpeg.h"

namespace vxhls {

// Size of the segment name buffer, allocated once per inner context.
constexpr int SEGMENT_NAME_SIZE = 2048;

int segmenter_write_header(AVFormatContext* s);
int segmenter_write_packet(AVFormatContext* s, AVPacket* packet);
int segmenter_write_trailer(AVFormatContext* s);
// Releases what the header built when no trailer did (FFmpeg calls it when its own header steps
// fail after ours, and when the context is freed).
void segmenter_deinit(AVFormatContext* s);

}  // namespace vxhls
