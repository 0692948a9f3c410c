// MPEG-4 Audio's samplingFrequencyIndex table, as ADTS headers carry the index; entries 13 to 15
// hold 0. The host side's own copy: it reaches the library through vxhls.h alone.
#pragma once

#include <cstdint>

namespace vxhls_media {

inline constexpr int32_t kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                     24000, 22050, 16000, 12000, 11025, 8000,
                                                     7350,  0,     0,     0};

}  // namespace vxhls_media
