// ADTS framing of raw AAC for FFmpeg's MPEG-TS muxer.
//
// Handed a raw AAC frame, FFmpeg's MPEG-TS muxer runs a nested ADTS muxer into a freshly allocated
// buffer (about 3,800 instructions and 2 allocations per frame); a frame that already begins with
// an ADTS syncword passes straight through. The framer writes the very header that nested muxer
// would write, from the stream's AudioSpecificConfig, in front of the frame in one buffer kept for
// the muxer's life, so the TS bytes stay the same at a fraction of the cost. (Only with the
// "latm" mpegts_flag, which the library never sets, would that muxer wrap AAC otherwise.)
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace vxhls {

constexpr int32_t kAdtsHeaderSize = 7;
// The 13-bit frame length of ADTS, header included.
constexpr int32_t kAdtsMaxFrameSize = (1 << 13) - 1;

// A plain record: all zero is its initial state; adts_framer_release frees it.
struct AdtsFramer {
    uint8_t* buffer;    // av_malloc'd on first use, kAdtsMaxFrameSize plus padding
    int32_t no_memory;  // 1 once the buffer could not be allocated: frames stay raw
};

// The header FFmpeg's ADTS muxer writes for a raw frame of `payload_size` bytes with this
// AudioSpecificConfig. False, with nothing written, for a configuration or size that muxer
// handles otherwise (a program config element, an escape or reserved value, a frame too long):
// those frames are left to FFmpeg.
bool write_adts_header(const uint8_t* config, int32_t config_size, int32_t payload_size,
                       uint8_t header[kAdtsHeaderSize]);

// When `par` is AAC and `packet` a raw frame that FFmpeg would wrap in ADTS, points the packet's
// data and size at the ADTS frame in the framer's buffer (valid until the next call); otherwise
// leaves the packet unchanged. A framed packet keeps no buffer reference: its data lives in the
// framer.
void adts_frame_packet(AdtsFramer* framer, const AVCodecParameters* par, AVPacket* packet);

void adts_framer_release(AdtsFramer* framer);

}  // namespace vxhls
