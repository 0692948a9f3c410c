/*
 * Fills one settings record from a few parameters and fixed test values, so that a time_base_den
 * of 10 gives video ticks of 1/10 second.
 */
#include "muxer_settings.h"

namespace vxhls_test {

HlsMuxerSettings muxer_settings(CustomIoFactory* factory, int32_t codec, int32_t time_base_den,
                                bool audio) {
    HlsMuxerSettings settings{};
    settings.io_factory = factory;
    settings.video_codec = codec;
    settings.time_base_den = time_base_den;
    settings.time_base_num = 1;
    settings.width = 64;
    settings.height = 48;
    settings.has_audio = audio ? 1 : 0;
    // The audio values are set even without audio; has_audio alone tells the two cases apart.
    settings.audio_channels = 2;
    settings.audio_sample_rate = 48000;
    settings.audio_bit_rate = 64000;
    return settings;
}

}  // namespace vxhls_test
