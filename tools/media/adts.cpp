/*
 * Unpacks the bit fields of an ADTS header and derives from them the length to strip, the sample
 * rate and the decoder configuration. The last two take a header that parse_adts_header has
 * filled.
 */
#include "media/adts.h"

#include "media/aac_sampling_frequencies.h"

namespace vxhls_media {

bool parse_adts_header(const uint8_t* p, int32_t size, AdtsHeader* h) {
    // The mask 0xF6 also requires the two layer bits to be 0 but ignores the version and CRC bits,
    // so 0xF1 and 0xF9 both pass.
    if (size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
    const bool protection_absent = (p[1] & 0x01) != 0;
    h->header_size = protection_absent ? 7 : 9;
    h->object_type = ((p[2] >> 6) & 0x03) + 1;
    h->rate_index = (p[2] >> 2) & 0x0F;
    h->channels = ((p[2] & 0x01) << 2) | ((p[3] >> 6) & 0x03);
    h->frame_size = ((p[3] & 0x03) << 11) | (p[4] << 3) | (p[5] >> 5);
    return h->frame_size >= h->header_size && h->frame_size <= size;
}

size_t adts_header_size(const uint8_t* data, int32_t size) {
    AdtsHeader header;
    if (!parse_adts_header(data, size, &header) || header.frame_size != size) return 0;
    return static_cast<size_t>(header.header_size);
}

int32_t adts_sample_rate(const AdtsHeader& header) {
    return kSamplingFrequencies[header.rate_index & 0x0F];
}

std::vector<uint8_t> adts_audio_specific_config(const AdtsHeader& header) {
    // AAC LC (2) at 48 kHz (index 3) in stereo gives 0x1000 | 0x180 | 0x10 = 0x1190, stored high
    // byte first.
    const int config =
        (header.object_type << 11) | (header.rate_index << 7) | (header.channels << 3);
    return {static_cast<uint8_t>(config >> 8), static_cast<uint8_t>(config & 0xFF)};
}

}  // namespace vxhls_media
