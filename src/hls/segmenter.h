// The behaviour of the "vxhls" output format: cuts MPEG-TS segments through FFmpeg's own MPEG-TS
// muxer on key frames against a fixed hls_time grid, and has the playlist rewritten after every
// segment. The outer context's url is the playlist name.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "hls/segment_names.h"
#include "vxhls.h"

namespace vxhls {

// What the muxer hands the segmenter before the header.
struct SegmenterSettings {
    const CustomIoFactory* factory;  // serves every segment and playlist stream
    float segment_seconds;           // the split grid's step, as the option "hls_time"
    int32_t list_size;  // entries the playlist keeps, 0 for all, as the option "hls_list_size"
};

// Stores the settings in the private context of `s`, a context on a "vxhls" format. The two
// values go into the fields that the options "hls_time" and "hls_list_size" set, unchecked: they
// are the caller's to keep within the options' ranges.
void set_segmenter_settings(AVFormatContext* s, const SegmenterSettings& settings);

// While the video stalls and the audio runs on (`follows`), PCR-only packets go before audio
// packets too, 100 ms apart up to each one's decode time less the mux delay; the muxer places the
// returning video no earlier than that audio, so the PCR never steps back.
void set_pcr_follows_audio(AVFormatContext* s, bool follows);

int segmenter_write_header(AVFormatContext* s);
int segmenter_write_packet(AVFormatContext* s, AVPacket* packet);
int segmenter_write_trailer(AVFormatContext* s);
// Releases what the header built when no trailer did (FFmpeg calls it when its own header steps
// fail after ours, and when the context is freed).
void segmenter_deinit(AVFormatContext* s);

}  // namespace vxhls
