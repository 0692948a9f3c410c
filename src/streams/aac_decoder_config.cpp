#include "streams/aac_decoder_config.h"

namespace vxhls {

int32_t sampling_frequency_index(int32_t sample_rate) {
    for (int32_t index = 0; index < 16; ++index) {
        if (SAMPLING_FREQUENCIES[index] == sample_rate) return index;
    }
    return 0;
}

void write_aac_decoder_config(uint8_t* out, int32_t frequency_index, int32_t channels) {
    // audioObjectType 2 (5 bits), samplingFrequencyIndex (4), channelConfiguration (4),
    // frameLengthFlag, dependsOnCoreCoder, extensionFlag (0 each), syncExtensionType 0x2B7 (11),
    // extension audioObjectType 5 (5), sbrPresentFlag 0, then zero bits to the byte boundary.
    const auto index = static_cast<uint32_t>(frequency_index) & 0xF;
    const auto count = static_cast<uint32_t>(channels) & 0xF;
    out[0] = static_cast<uint8_t>(0x10 | (index >> 1));
    out[1] = static_cast<uint8_t>(((index & 1) << 7) | (count << 3));
    out[2] = 0x56;
    out[3] = 0xE5;
    out[4] = 0x00;
}

}  // namespace vxhls
