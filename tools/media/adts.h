// The ADTS header in front of an AAC frame, as MPEG-TS and .aac files carry it. The library takes
// raw frames, so a host strips it; its fields also give the stream's AudioSpecificConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vxhls_media {

struct AdtsHeader {
    int32_t header_size = 0;  // 7, or 9 with a CRC
    int32_t frame_size = 0;   // header included
    int32_t object_type = 0;  // MPEG-4 audio object type (2: AAC LC)
    int32_t rate_index = 0;   // samplingFrequencyIndex
    int32_t channels = 0;     // channelConfiguration
};

// Parses the fixed header at the start of `data`. True when the sync word is there and the frame
// it announces, header included, fits within `size`.
bool parse_adts_header(const uint8_t* data, int32_t size, AdtsHeader* header);

// The size of the ADTS header of a packet that holds exactly one ADTS frame, 0 for anything else
// (a raw frame): what to strip to get the raw frame.
size_t adts_header_size(const uint8_t* data, int32_t size);

// The sample rate the header's index stands for, 0 for the reserved indices.
int32_t adts_sample_rate(const AdtsHeader& header);

// The two-byte AudioSpecificConfig (object type, frequency index, channel configuration).
std::vector<uint8_t> adts_audio_specific_config(const AdtsHeader& header);

}  // namespace vxhls_media
