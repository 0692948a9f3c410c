// What a muxer is made for, from the input's description: the video's codec and size and the
// audio's rate and channels. A source opened again with the same layout goes on in the same
// muxer; another layout needs a muxer of its own.
#pragma once

#include <cstdint>
#include <string>

#include "segment/input/input_description.h"

namespace vxhls_segment {

struct StreamLayout {
    std::string video_codec;
    int32_t host_video_codec = 0;  // VXHLS_VIDEO_*, as the codec's name says
    int32_t width = 0;
    int32_t height = 0;
    bool has_audio = false;
    int32_t audio_sample_rate = 0;
    int32_t audio_channels = 0;
};

StreamLayout layout_of(const InputDescription& input);

// "h264 320x240"; "aac 44100 Hz 2 ch", or "none" without audio.
std::string video_text(const StreamLayout& layout);
std::string audio_text(const StreamLayout& layout);

// Empty when the layouts are the same; otherwise what changed, e.g. "video h264 320x240 to
// h264 160x120".
std::string layout_change(const StreamLayout& before, const StreamLayout& after);

}  // namespace vxhls_segment
