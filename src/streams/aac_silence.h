// A silent raw AAC LC frame (1024 samples of silence) for a channel configuration: what fills a
// gap in the audio, since players that feed a media buffer stop at a hole in one track.
#pragma once

#include <cstdint>

namespace vxhls {

// The largest frame written: configuration 7, five elements.
constexpr int32_t kSilentAacFrameMax = 32;

// Writes the frame for channel configuration 1..7 into out (kSilentAacFrameMax bytes) and gives
// its size; gives 0 for any other configuration (0: a layout that no silent frame describes).
int32_t write_silent_aac_frame(uint8_t* out, int32_t channel_configuration);

// The channel configuration that an AudioSpecificConfig (at least 2 bytes) declares.
int32_t channel_configuration_of(const uint8_t* decoder_config);

}  // namespace vxhls
