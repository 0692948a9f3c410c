// Whether an AAC stream can be carried as the library writes it: its decoder configuration is one
// the library makes itself from a channel count and a rate (AAC-LC, 1024-sample frames, channel
// configuration 1 to 6 equal to the count, or 7 for 8 channels: 7.1). Anything else would reach
// players as audio they cannot decode: a layout described by a program config element (channel
// configuration 0, as FFmpeg's encoder writes 2.1 and quad), HE-AAC signalled in the configuration,
// or 960-sample frames.
#pragma once

#include <cstdint>
#include <string>

namespace vxhls_segment {

// What the configuration says, read from an AudioSpecificConfig (ISO 14496-3, 1.6.2.1).
struct AacConfig {
    bool valid = false;
    int object_type = 0;  // 2 for AAC-LC; 5 (SBR) and 29 (PS) are HE-AAC
    int sample_rate = 0;
    int channel_configuration = 0;  // 0: a program config element describes the channels
    bool frame_length_960 = false;
    bool sbr_signalled = false;  // explicit SBR through the sync extension
};

AacConfig read_aac_config(const uint8_t* data, int size);

// The channel configuration the library writes for `channels`, -1 for a count it does not carry.
int channel_configuration_of(int channels);

// Empty when the stream can be carried; otherwise the reason, to follow "audio stream #N (aac) ".
// `channels` is the stream's channel count as the demuxer gives it.
std::string aac_carriage_problem(const AacConfig& config, int channels);

}  // namespace vxhls_segment
