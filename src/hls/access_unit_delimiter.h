// Access unit delimiters of H.264 and HEVC for FFmpeg's MPEG-TS muxer.
//
// Handed an access unit whose first units before a slice hold no delimiter, FFmpeg's MPEG-TS
// muxer allocates a buffer of the packet's size and more, writes a delimiter into it (and, on a
// key frame without parameter sets, the stream's Annex B extradata), copies the whole packet
// behind and frees the buffer after writing: one allocation per video frame. A packet that
// already reaches a delimiter first passes straight through. The framer builds that very packet
// itself, in one buffer kept for the muxer's life that grows to the largest frame, so the TS
// bytes stay the same without the allocation.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

// A plain record: all zero is its initial state; delimiter_framer_release frees it.
struct DelimiterFramer {
    uint8_t* buffer;   // av_malloc'd, `capacity` bytes plus AV_INPUT_BUFFER_PADDING_SIZE
    int64_t capacity;  // 0 until the first delimited packet
};

// What FFmpeg's MPEG-TS muxer puts in front of an access unit: nothing, or a delimiter of
// `delimiter_size` bytes followed by `extradata_size` bytes of the stream's extradata.
struct DelimiterPrefix {
    int32_t delimiter_size;  // 0, 6 (H.264) or 7 (HEVC)
    int32_t extradata_size;
};

// The muxer's rule for a packet of `par`'s stream (H.264 or HEVC; others get no prefix). Only
// for packets that begin with a start code: others take the muxer's own path of messages.
DelimiterPrefix mpegts_delimiter_prefix(const AVCodecParameters* par, const uint8_t* data,
                                        int32_t size, bool key);

// When `packet` is one that FFmpeg's MPEG-TS muxer would prefix, points its data and size at the
// prefixed access unit in the framer's buffer (valid until the next call); otherwise, or when
// the buffer cannot grow, leaves the packet unchanged for the muxer. A framed packet keeps no
// buffer reference: its data lives in the framer.
void delimit_access_unit(DelimiterFramer* framer, const AVCodecParameters* par, AVPacket* packet);

void delimiter_framer_release(DelimiterFramer* framer);

}  // namespace vxhls
