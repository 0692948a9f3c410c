// What an opened input turned out to be: the streams chosen and what the muxer's settings need.
#pragma once

#include <cstdint>
#include <string>

#include "segment/input/source_start.h"

extern "C" {
#include <libavutil/rational.h>
}

namespace vxhls_segment {

struct InputStreamInfo {
    int index = -1;  // input stream index
    AVRational time_base{0, 1};
    std::string codec_name;
};

struct InputDescription {
    InputStreamInfo video;
    int32_t host_video_codec = 0;  // VXHLS_VIDEO_*
    int32_t width = 0;
    int32_t height = 0;
    InputStreamInfo audio;  // index -1: no audio
    int32_t audio_channels = 0;
    int32_t audio_sample_rate = 0;
    int32_t audio_bit_rate = 0;
    std::string audio_note;    // why audio is left out, for a warning; empty when it is kept
    std::string silence_note;  // why gaps in the audio cannot be filled; empty when they can
    SourceStart start;         // when its media time 0 was on the wall clock

    bool has_audio() const { return audio.index >= 0; }
};

}  // namespace vxhls_segment
