// One raw AAC-LC frame of silence (1024 samples) at a stream's rate and channel count, encoded
// once with libavcodec's AAC encoder: the tool writes it where the source's audio has a gap, or
// before audio that starts after the video, so every stretch of video has audio beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhls_segment {

// Gives the frame's bytes (no ADTS header), or an empty vector with a one-line reason when this
// FFmpeg cannot encode it in a form the library's decoder configuration describes.
std::vector<uint8_t> make_silent_aac_frame(int32_t sample_rate, int32_t channels,
                                           std::string* error);

}  // namespace vxhls_segment
