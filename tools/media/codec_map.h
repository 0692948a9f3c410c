// FFmpeg's video codec ids to the host codes of the public header: the way back of the library's
// own map, for hosts that read their video with libavformat.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vxhls_media {

// The host code (VXHLS_VIDEO_*) for an FFmpeg codec id, or 0 when the library has none.
int32_t host_video_codec_of(AVCodecID id);

// The codecs that have a host code, by FFmpeg's names, for messages.
const char* supported_video_codecs();

}  // namespace vxhls_media
