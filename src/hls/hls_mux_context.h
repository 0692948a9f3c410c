// The private context of the "vxhls" output format: all state of the segmenter and the playlist.
// FFmpeg allocates it zeroed at priv_data_size and frees it with the output context, running no
// constructor or destructor: its all-zero state is its initial state.
#pragma once

#include <cstdint>

#include "ffmpeg.h"
#include "hls/access_unit_delimiter.h"
#include "hls/adts_framer.h"
#include "hls/current_segment.h"
#include "hls/packet_clock.h"
#include "hls/pcr_filler.h"
#include "hls/playlist_window.h"
#include "vxhls.h"

namespace vxhls {

struct HlsMuxContext {
    const AVClass* av_class;         // FFmpeg's option and logging systems require this first
    const CustomIoFactory* factory;  // from set_segmenter_settings; the header needs one
    int64_t sequence;                // sequence number of the segment being written
    int64_t start_number;            // option "start_number"
    AVOutputFormat* ts_format;       // private copy of FFmpeg's "mpegts" descriptor
    AVFormatContext* ts_ctx;         // inner context writing the current segment; url is its name
    float hls_time;                  // option "hls_time", seconds
    int32_t hls_list_size;           // option "hls_list_size", 0 for no limit
    int32_t hls_wrap;                // option "hls_wrap", 0 for no wrapping
    int64_t segment_time_us;         // hls_time in microseconds
    int32_t video_stream_count;
    int64_t first_pts;  // pts of the muxer's first timed packet
    CurrentSegment segment;
    PacketClock packet_clock;  // where packets lie on the clock that measures segments
    PlaylistWindow playlist;
    char* name_template;       // "<url without its last component's extension, '%' doubled>%d.ts"
    int32_t name_prefix_size;  // > 0: names are that much of the template, the number, ".ts"
    char* hls_base_url;        // option "hls_base_url", owned by FFmpeg's option system
    int32_t segment_open_failed;  // 1 after a split could not open the next segment
    // Hot-path state of the writes into the segment: the AAC framing, the video's delimiters, the
    // latest duration rescaled (stream index + 1, 0 for none; audio frames all last alike), and
    // the MPEG-TS muxer's "mpegts_flags" field with the value of "resend_headers", looked up once
    // after its header (null when FFmpeg's option table does not give them).
    AdtsFramer adts;
    DelimiterFramer delimiter;
    PcrFiller pcr_filler;       // PCRs where the MPEG-TS muxer leaves more than 100 ms
    int32_t pcr_follows_audio;  // 1 while the video stalls: PCRs also lead up to each audio PES
    int32_t inner_shift_known;  // 1 once a packet with a dts was written
    int64_t last_dts;           // the latest dts written, in the time base of its stream
    int32_t last_dts_stream;
    int64_t inner_shift;  // added to inner timestamps (90 kHz): the mux delay less a first dts
    int32_t rescaled_stream;
    int64_t rescaled_from;
    int64_t rescaled_to;
    int* ts_flags;
    int ts_resend_headers;
    int64_t ts_held_audio_size;  // AAC frames up to this size wait in the MPEG-TS muxer for a flush
};

}  // namespace vxhls
