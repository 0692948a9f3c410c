// The settings record the API tests create their muxers with.
#pragma once

#include <cstdint>

#include "vxhls.h"

namespace vxhls_test {

// A 64x48 video stream of `codec` in 1/time_base_den, with stereo AAC at 48 kHz and 64 kbit/s
// when `audio`.
HlsMuxerSettings muxer_settings(CustomIoFactory* factory, int32_t codec, int32_t time_base_den,
                                bool audio);

}  // namespace vxhls_test
