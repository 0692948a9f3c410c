// MPEG-4 Audio's samplingFrequencyIndex table; entries 13 to 15 hold 0.
#pragma once

#include <cstdint>

namespace vxhls {

inline constexpr int32_t SAMPLING_FREQUENCIES[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                                     24000, 22050, 16000, 12000, 11025, 8000,
                                                     7350,  0,     0,     0};

}  // namespace vxhls
