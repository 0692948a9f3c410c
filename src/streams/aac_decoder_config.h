// The AAC decoder configuration: an MPEG-4 Audio AudioSpecificConfig for AAC LC that states
// explicitly that no SBR is present (5 bytes).
#pragma once

#include <cstdint>

#include "streams/aac_sampling_frequencies.h"

namespace vxhls {

constexpr int32_t kAacDecoderConfigSize = 5;

// Samples per AAC frame, as the configuration declares (frameLengthFlag 0).
constexpr int64_t kAacFrameSamples = 1024;

// The first index whose rate equals sample_rate, 0 when none does (a rate of 0 gives 13).
int32_t sampling_frequency_index(int32_t sample_rate);

// The channelConfiguration that describes `channels` channels: 1 to 6 for 1 to 6 channels, 7 for
// 8 (7.1). -1 for any other count: no configuration that an MPEG-TS segment can carry (ADTS has
// three bits for it) describes it.
int32_t aac_channel_configuration(int32_t channels);

// Packs the configuration into out[0..4]; channel_configuration is written into its four bits.
void write_aac_decoder_config(uint8_t* out, int32_t frequency_index, int32_t channel_configuration);

}  // namespace vxhls
