// The host's video codec codes and the FFmpeg codec ids they stand for.
#pragma once

#include <cstdint>

namespace vxhls {

// Gives the FFmpeg codec id of one of the five host codes, AV_CODEC_ID_NONE (0) for any other
// value. Nothing is passed through: an FFmpeg id handed in as a host code is not a known code.
int32_t map_video_codec(int32_t host_code);

}  // namespace vxhls
