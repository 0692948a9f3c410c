// The AAC decoder configuration: an MPEG-4 Audio AudioSpecificConfig for AAC LC that states
// explicitly that no SBR is present (5 bytes).
#pragma once

#include <cstdint>

#include "streams/aac_sampling_frequencies.h"

namespace vxhls {

constexpr int32_t kAacDecoderConfigSize = 5;

// The first index whose rate equals sample_rate, 0 when none does (a rate of 0 gives 13).
int32_t sampling_frequency_index(int32_t sample_rate);

// Packs the configuration into out[0..4]. channels must lie within 0..15: it is written into its
// four bits untranslated.
void write_aac_decoder_config(uint8_t* out, int32_t frequency_index, int32_t channels);

}  // namespace vxhls
